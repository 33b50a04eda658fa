// Opening an older released version from its release tag.

#include <gtest/gtest.h>

#include <string>

#include "content/document/document_size.hpp"
#include "lifecycle/released_version.hpp"
#include "support/test_env.hpp"
#include "support/test_repo.hpp"

namespace tarvo::core {
namespace {

using test::GitRepo;

// The body follows the closing front matter line with nothing in between, so an empty body yields
// the bare head, whose length the size limit test counts from.
std::string released_text(const std::string& version, const std::string& body) {
  return "---\ndoc_id: POL-001\ntitle: Quality policy\nversion: \"" + version + "\"\nstatus: released\n---\n" + body;
}

// POL-001 released as 1.0 and as 2.0 (annotated tags, as a release writes them), and the
// working folder carrying an unsaved edit on top of 2.0.
class ReleasedVersion : public ::testing::Test {
 protected:
  // Order matters: each tag lands on the commit made just before it. The last write is not
  // committed and carries version 2.1, which has no tag, so a read that took the working folder's
  // file would show a version and body no test expects.
  void SetUp() override {
    repo.commit_file("POL-001.md", released_text("1.0", "First text.\n"), "release 1.0");
    repo.git({"tag", "-a", "release/POL-001/1.0", "-m", "record 1.0"});
    repo.commit_file("POL-001.md", released_text("2.0", "Second text.\n"), "release 2.0");
    repo.git({"tag", "-a", "release/POL-001/2.0", "-m", "record 2.0"});
    test::write_file(repo.path() / "POL-001.md", released_text("2.1", "Unsaved edit.\n"));
  }

  // Git ends its output with a newline, which has to go before the hash can equal the one in the
  // view.
  std::string short_commit(const std::string& rev) const {
    std::string out = repo.git({"rev-parse", "--short", rev});
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  GitRepo repo;
};

TEST_F(ReleasedVersion, ReadsTheTaggedCommitsFileNotTheWorkingFolder) {
  for (const std::string version : {"1.0", "2.0"}) {
    auto view = read_released_version(test::open_session(repo.path()), "POL-001", version);
    // The assertion ends the test on failure, so the lines below may dereference the view.
    ASSERT_TRUE(view) << version << ": " << view.error().detail;
    EXPECT_EQ(view->meta.version, version);
    EXPECT_EQ(view->body_html, version == "1.0" ? "<p>First text.</p>\n" : "<p>Second text.</p>\n");
    EXPECT_EQ(view->file_name, "POL-001.md");
    EXPECT_EQ(view->repo.branch, "release/POL-001/" + version);
    // An annotated tag is an object with a hash of its own. The ^{commit} suffix peels it to the
    // commit it names; without it the comparison would be against the tag object's hash.
    EXPECT_EQ(view->repo.short_commit, short_commit("release/POL-001/" + version + "^{commit}"));
  }
  // A sub-folder of the working tree finds the repository too; nothing was changed.
  std::filesystem::create_directories(repo.path() / "sub");
  EXPECT_TRUE(read_released_version(test::open_session(repo.path() / "sub"), "POL-001", "1.0"));
  // The blank first column means nothing was staged, and the M that the edit from SetUp is still
  // there. The empty sub-folder does not show up, since git does not track empty folders.
  EXPECT_EQ(repo.git({"status", "--porcelain"}), " M POL-001.md\n");
}

// A release of a body committed above the document size limit (by plain git) is refused; one
// of exactly the limit opens. Loose and packed alike, since a pack stores the size elsewhere.
TEST_F(ReleasedVersion, ABodyAboveTheSizeLimitIsRefusedLooseAndPacked) {
  const std::string head = released_text("3.0", "");
  // The filler leaves room for the head and the final newline. The head is 78 bytes here, so the
  // text is 78 + (limit - 79) + 1, exactly the limit.
  const std::string at_limit = head + std::string(kMaxDocumentBytes - head.size() - 1, 'x') + "\n";
  repo.commit_file("POL-001.md", at_limit, "release 3.0");
  repo.git({"tag", "-a", "release/POL-001/3.0", "-m", "record 3.0"});
  // One byte more than the accepted text, so the two releases pin the boundary from both sides.
  repo.commit_file("POL-001.md", at_limit + "y", "release 4.0");
  repo.git({"tag", "-a", "release/POL-001/4.0", "-m", "record 4.0"});
  for (const bool packed : {false, true}) {
    // The loose pass has to come first, because gc moves the objects into a pack and the second
    // pass then reads the same two releases from there.
    if (packed) repo.git({"gc", "-q"});
    auto fits = read_released_version(test::open_session(repo.path()), "POL-001", "3.0");
    ASSERT_TRUE(fits) << packed << ": " << fits.error().detail;
    EXPECT_EQ(fits->meta.version, "3.0");
    auto above = read_released_version(test::open_session(repo.path()), "POL-001", "4.0");
    ASSERT_FALSE(above) << packed;
    EXPECT_EQ(above.error().code, CoreErrorCode::document_too_large) << packed;
  }
}

TEST_F(ReleasedVersion, AnythingButAReleaseTagWithARootFileIsNotReleased) {
  // A branch of the tag's name, a tag on a file kept in a sub-folder, a tag naming a blob.
  repo.git({"branch", "release/POL-001/3.0"});
  // The new branch keeps main's history apart. Removing the file with --cached drops it from the
  // index but leaves it on disk, so the root file can be absent from the commit tagged 4.0.
  repo.git({"checkout", "-q", "-b", "other"});
  repo.git({"rm", "-q", "POL-001.md", "--cached"});
  std::filesystem::create_directories(repo.path() / "docs");
  repo.commit_file("docs/POL-001.md", released_text("4.0", "Elsewhere.\n"), "moved");
  repo.git({"tag", "-a", "release/POL-001/4.0", "-m", "record 4.0"});
  const std::string blob = repo.git({"rev-parse", "HEAD:docs/POL-001.md"});
  // The cut at 40 keeps the hash's hex digits and drops the newline git printed after it.
  repo.git({"tag", "release/POL-001/5.0", blob.substr(0, 40)});
  // 9.9 has no reference of any kind; the other three each have one that must not count as a
  // release.
  for (const char* version : {"9.9", "3.0", "4.0", "5.0"}) {
    auto view = read_released_version(test::open_session(repo.path()), "POL-001", version);
    ASSERT_FALSE(view) << version;
    EXPECT_EQ(view.error().code, CoreErrorCode::not_released) << version;
  }
  auto other = read_released_version(test::open_session(repo.path()), "POL-002", "1.0");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().code, CoreErrorCode::not_released);
}

// The expected code is invalid_path, not not_released: the form is judged by itself, even where a
// cleaned-up version of the input would name a real release.
TEST_F(ReleasedVersion, IdsAndVersionsOfAnotherFormNeverBecomeReferenceNames) {
  struct Case {
    const char* doc_id;
    // A std::string can hold a NUL byte. The case built with length 5 keeps "1.0", NUL and "x";
    // read as a C string it would end at 1.0, which is released. The suffixes @{0}, ~1 and ^ are
    // git revision syntax and could likewise resolve from the 1.0 tag.
    std::string version;
  };
  const Case cases[] = {
      {"POL-001/../../x", "1.0"}, {"../main", "1.0"}, {"pol-001", "1.0"}, {"POL-001\n", "1.0"},
      {"", "1.0"},                {"POL-001", ""},    {"POL-001", "1..0"}, {"POL-001", "1.0/../2.0"},
      {"POL-001", "../2.0"},      {"POL-001", ".1"},  {"POL-001", "1."},   {"POL-001", "1.0\x01"},
      {"POL-001", "1.0 "},        {"POL-001", std::string("1.0\0x", 5)},  {"POL-001", "v1.0"},
      {"POL-001", "1.0@{0}"},     {"POL-001", "1.0~1"}, {"POL-001", "1.0^"},
  };
  for (const Case& c : cases) {
    auto view = read_released_version(test::open_session(repo.path()), c.doc_id, c.version);
    ASSERT_FALSE(view) << c.doc_id << " " << c.version;
    EXPECT_EQ(view.error().code, CoreErrorCode::invalid_path) << c.doc_id << " " << c.version;
  }
  // The accepted side of the same rule: one to three numeric parts, parts of several digits, and a
  // suffix after a hyphen.
  for (const char* version : {"1.0", "1.10", "10.0.1", "2.0-rc1", "3"}) EXPECT_TRUE(is_version_form(version)) << version;
}

// The byte 0xFF never occurs in UTF-8. It comes out as the three bytes EF BF BD, the encoding of
// U+FFFD, and the text around it is kept.
TEST_F(ReleasedVersion, ABadlyEncodedReleasedFileOpensWithReplacementCharacters) {
  repo.commit_file("POL-001.md", released_text("3.0", "Bad \xff byte.\n"), "release 3.0");
  repo.git({"tag", "-a", "release/POL-001/3.0", "-m", "record 3.0"});
  auto view = read_released_version(test::open_session(repo.path()), "POL-001", "3.0");
  ASSERT_TRUE(view) << view.error().detail;
  EXPECT_EQ(view->body_html, "<p>Bad \xEF\xBF\xBD byte.</p>\n");
}

TEST_F(ReleasedVersion, AnUnreadableHeadAndAMissingRepositoryAnswerTheirCodes) {
  // The bracket opens a YAML list that never closes. The tag and the root file both exist, so the
  // failure can only come from parsing the head.
  repo.commit_file("POL-001.md", "---\ndoc_id: [unclosed\n---\nx\n", "broken");
  repo.git({"tag", "-a", "release/POL-001/3.0", "-m", "record 3.0"});
  auto broken = read_released_version(test::open_session(repo.path()), "POL-001", "3.0");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().code, CoreErrorCode::frontmatter_invalid);

  test::TempDir outside;
  auto none = read_released_version(test::open_session(outside.path()), "POL-001", "1.0");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, CoreErrorCode::git_failed);
}

}  // namespace
}  // namespace tarvo::core
