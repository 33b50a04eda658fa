/*
 * Checks how a Markdown file becomes a view with its head fields, its body as HTML, its file name
 * and the branch and commit of the repository. load_document_view needs a repository around the
 * path, while read_document and read_document_body work on a file anywhere. build_document_view
 * does the same from text already in memory, with name and position given by the caller. The error
 * codes show which check comes first, and the last test fixes which ids may become file names.
 */
#include "content/document/document.hpp"

#include <gtest/gtest.h>

#include "support/test_env.hpp"
#include "support/test_repo.hpp"

namespace tarvo::core {
namespace {

using test::GitRepo;
using test::TempDir;

// Git ends its output with a line end, which has to go before the text can equal short_commit.
std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The version has no quotes, yet it must be read as the text "1.0" and not as a number that could
// lose its zero.
const char* kDocument =
    "---\ndoc_id: POL-001\ntitle: Quality policy\nversion: 1.0\nstatus: released\naddresses: [\"5.2\"]\n---\n"
    "# Policy\n\nWe <b>mean</b> it.\n";

TEST(DocumentView, FromTheWorkingFolderWithHeadPosition) {
  GitRepo repo;
  repo.commit_file("POL-001.md", kDocument);
  auto view = load_document_view(test::open_session(repo.path() / "POL-001.md"), repo.path() / "POL-001.md").value();
  EXPECT_EQ(view.meta.doc_id, "POL-001");
  EXPECT_EQ(view.meta.version, "1.0");
  EXPECT_EQ(view.meta.addresses, std::vector<std::string>{"5.2"});
  // HTML in the source is escaped and shown as text, so a document cannot add its own tags to the
  // page.
  EXPECT_EQ(view.body_html, "<h1>Policy</h1>\n<p>We &lt;b&gt;mean&lt;/b&gt; it.</p>\n");
  EXPECT_EQ(view.repo.branch, "main");
  EXPECT_EQ(view.repo.short_commit, trimmed(repo.git({"rev-parse", "--short", "HEAD"})));
  EXPECT_EQ(view.file_name, "POL-001.md");

  // The view is of the file as it is on disk, committed or not.
  test::write_file(repo.path() / "sub/Mixed-Case.Markdown", "no head *here*");
  auto loose = load_document_view(test::open_session(repo.path() / "sub/Mixed-Case.Markdown"), repo.path() / "sub/Mixed-Case.Markdown").value();
  // A file without a head is no error: the fields stay at their defaults and the whole text is
  // body.
  EXPECT_EQ(loose.meta, DocumentMeta{});
  EXPECT_EQ(loose.body_html, "<p>no head <em>here</em></p>\n");
  EXPECT_EQ(loose.file_name, "Mixed-Case.Markdown");
}

// A repository without a commit gives an empty position and the view still succeeds. With a
// detached HEAD only the branch is missing.
TEST(DocumentView, DetachedAndUnbornHeads) {
  GitRepo fresh;
  test::write_file(fresh.path() / "a.md", "x");
  EXPECT_EQ(load_document_view(test::open_session(fresh.path() / "a.md"), fresh.path() / "a.md").value().repo, RepoInfo{});

  GitRepo repo;
  repo.commit_file("a.md", "x");
  repo.git({"checkout", "-q", "--detach"});
  auto view = load_document_view(test::open_session(repo.path() / "a.md"), repo.path() / "a.md").value();
  EXPECT_EQ(view.repo.branch, std::nullopt);
  EXPECT_TRUE(view.repo.short_commit);
}

TEST(DocumentView, FailuresInOrder) {
  GitRepo repo;
  test::write_file(repo.path() / "bad.md", "---\ntitle: [unclosed\n---\nbody text\n");
  test::write_file(repo.path() / "latin1.md", "caf\xe9");
  EXPECT_EQ(load_document_view(test::open_session(repo.path() / "bad.md"), repo.path() / "bad.md").error(), CoreErrorCode::frontmatter_invalid);
  EXPECT_EQ(read_document(repo.path() / "bad.md").error(), CoreErrorCode::frontmatter_invalid);
  // The body is cut out without parsing the head, so it can be read even where the head is invalid
  // YAML.
  EXPECT_EQ(read_document_body(repo.path() / "bad.md").value(), "body text\n");

  // The lone byte E9 is not valid UTF-8, and "." is a folder. Both are reported as read_failed.
  for (const char* name : {"latin1.md", "."}) {
    EXPECT_EQ(load_document_view(test::open_session(repo.path() / name), repo.path() / name).error(), CoreErrorCode::read_failed) << name;
    EXPECT_EQ(read_document(repo.path() / name).error(), CoreErrorCode::read_failed) << name;
    EXPECT_EQ(read_document_body(repo.path() / name).error(), CoreErrorCode::read_failed) << name;
  }
  // A missing file: the repository is looked up from the missing path itself, which fails first.
  EXPECT_EQ(load_document_view(test::open_session(repo.path() / "missing.md"), repo.path() / "missing.md").error(), CoreErrorCode::not_in_git_repo);
  EXPECT_EQ(read_document(repo.path() / "missing.md").error(), CoreErrorCode::read_failed);

  TempDir outside;
  test::write_file(outside / "POL-001.md", kDocument);
  EXPECT_EQ(load_document_view(test::open_session(outside / "POL-001.md"), outside / "POL-001.md").error(), CoreErrorCode::not_in_git_repo);
  EXPECT_EQ(read_document(outside / "POL-001.md").value().meta.doc_id, "POL-001");

  // The file exists, but its name is not UTF-8, which is refused as invalid_path.
  test::write_file(repo.path() / "odd\xff.md", "x");
  EXPECT_EQ(load_document_view(test::open_session(repo.path() / "odd\xff.md"), repo.path() / "odd\xff.md").error(), CoreErrorCode::invalid_path);

  // A link in the working folder is read only when it resolves inside it.
  std::filesystem::create_symlink(outside / "POL-001.md", repo.path() / "POL-001.md");
  EXPECT_EQ(load_document_view(test::open_session(repo.path() / "POL-001.md"), repo.path() / "POL-001.md").error(), CoreErrorCode::invalid_path);
  test::write_file(repo.path() / "docs" / "POL-002.md", kDocument);
  std::filesystem::create_symlink(repo.path() / "docs" / "POL-002.md", repo.path() / "POL-002.md");
  EXPECT_TRUE(load_document_view(test::open_session(repo.path() / "POL-002.md"), repo.path() / "POL-002.md").has_value());
}

// The cut takes the closing dashes and their own line end, here two bytes. The empty line after it
// stays in the body. Dashes further down in a text that does not begin with a head are left alone.
TEST(DocumentBody, HeadCutWithItsLineEnding) {
  TempDir dir;
  test::write_file(dir / "a.md", "---\r\ndoc_id: A-1\r\n---\r\n\r\nbody\r\n");
  EXPECT_EQ(read_document_body(dir / "a.md").value(), "\r\nbody\r\n");
  test::write_file(dir / "b.md", "no head\n---\n");
  EXPECT_EQ(read_document_body(dir / "b.md").value(), "no head\n---\n");
}

// The position names a tag instead of a branch, and the view passes it on unchanged without
// needing a repository.
TEST(BuildDocumentView, KeepsTheCallersNameAndPosition) {
  const RepoInfo position{"release/POL-001/1.0", "abc1234"};
  auto view = build_document_view(kDocument, "POL-001.md", position).value();
  EXPECT_EQ(view.repo, position);
  EXPECT_EQ(view.file_name, "POL-001.md");
  EXPECT_EQ(view.meta.title, "Quality policy");
  EXPECT_EQ(build_document_view("---\n: [\n---\n", "x.md", {}).error(), CoreErrorCode::frontmatter_invalid);
}

// An id is two to eight capital ASCII letters, a dash and ASCII digits to the end.
// document_file_name applies the same rule before it adds ".md", so "../POL-001" gives
// invalid_path and not a path that leaves the folder.
TEST(DocumentIds, OnlyThePlainIdFormBecomesAFileName) {
  for (const char* id : {"POL-001", "SPEC-1", "AB-0", "ABCDEFGH-12345", "REC-010"}) {
    EXPECT_TRUE(is_document_id(id)) << id;
    EXPECT_EQ(document_file_name(id).value(), std::string(id) + ".md");
  }
  for (const char* id : {"", "P-001", "ABCDEFGHI-1", "pol-001", "POL-", "POL-01a", "POL_001", "../POL-001",
                         "POL-001/..", "POL-001.md", "POL--1", "-001", "POL-\xd9\xa1", "POL-1 "}) {
    EXPECT_FALSE(is_document_id(id)) << id;
    EXPECT_EQ(document_file_name(id).error(), CoreErrorCode::invalid_path) << id;
  }
}

}  // namespace
}  // namespace tarvo::core
