/*
 * Tests the repository layer on temporary repositories built with the git command, and holds its
 * answers against fixed values or against what git and libgit2 say of the same state. The tests go
 * from finding a repository and its HEAD through release tags and folders of references to the
 * reference writers, pushes and draft branches. For the writers, the repository is copied before
 * the change, the copies get the same change from libgit2 or git, and the files and reflogs are
 * compared. Several tests keep a repository open while git or a plain file write changes it from
 * outside, so their answers depend on fresh reads.
 */
#include "git/repository.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "git/document_tags.hpp"
#include "git/loose_reference.hpp"
#include "git/packed_refs.hpp"
#include "git/reference_folder.hpp"
#include "lifecycle/drafts_list.hpp"
#include "support/test_env.hpp"

namespace tarvo::core {
namespace {

using test::GitRepo;
using test::TempDir;
namespace fs = std::filesystem;

// Git ends its output with a newline, which would spoil a comparison with an id: "abc\n" becomes
// "abc". Text of line ends alone becomes empty.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

void annotated_tag(const GitRepo& repo, const std::string& name, const std::string& message,
                   const std::string& target = "HEAD") {
  // `-a` makes a tag object with a message of its own, which is what counts as a release here. Git
  // ends the message with a newline, so "one" is read back as "one\n". The default target is HEAD
  // at the moment of the call, so the commit has to come first.
  repo.git({"tag", "-a", name, "-m", message, target});
}

TEST(RepositoryDiscovery, FileFolderAndSubfolderGiveTheSameAnswer) {
  GitRepo repo;
  repo.commit_file("POL-001.md", "x");
  repo.commit_file("sub/deeper/a.md", "y");
  // A file stands for the folder it is in, and the search climbs from there: the start two folders
  // down has to end at the same root as the root itself.
  for (const fs::path& path : {repo.path(), repo.path() / "POL-001.md", repo.path() / "sub/deeper",
                               repo.path() / "sub/deeper/a.md"}) {
    auto root = repository_root(path);
    ASSERT_TRUE(root) << path;
    EXPECT_EQ(*root, repo.path());
    auto info = head_info(path);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->branch, "main");
    EXPECT_EQ(info->short_commit, trimmed(repo.git({"rev-parse", "--short", "HEAD"})));
  }
}

TEST(RepositoryDiscovery, OutsideAnyRepository) {
  TempDir dir;
  test::write_file(dir / "loose.md", "x");
  // A path that does not exist gives the same error as one that lies outside a repository, so
  // callers have a single case to handle.
  for (const fs::path& path : {dir.path(), dir / "loose.md", dir / "missing.md"}) {
    EXPECT_EQ(repository_root(path).error(), CoreErrorCode::not_in_git_repo);
    EXPECT_EQ(head_info(path).error(), CoreErrorCode::not_in_git_repo);
    EXPECT_EQ(head_branch_name(path).error(), CoreErrorCode::not_in_git_repo);
    EXPECT_EQ(list_release_tags(path).error(), CoreErrorCode::not_in_git_repo);
    EXPECT_EQ(latest_release_tag(path, "POL-001").error(), CoreErrorCode::not_in_git_repo);
  }
  // The explicit length keeps the NUL inside the path. Passed on as a C string it would end at "a"
  // and name a different place; it has to be an error instead.
  EXPECT_EQ(open_repository(fs::path(std::string("a\0b", 3))).error(), CoreErrorCode::not_in_git_repo);
}

TEST(RepositoryDiscovery, BareRepositoryHasNoRootButAnswersHead) {
  GitRepo source;
  source.commit_file("a.md", "x");
  TempDir dir;
  test::run({"git", "clone", "-q", "--bare", source.path().string(), (dir / "bare.git").string()});
  // A bare repository has no working tree and so no root to give, but it does have a HEAD and
  // commits, which is why head_info still answers.
  EXPECT_EQ(repository_root(dir / "bare.git").error(), CoreErrorCode::not_in_git_repo);
  auto info = head_info(dir / "bare.git");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->branch, "main");
  EXPECT_TRUE(info->short_commit);
}

TEST(HeadInfo, States) {
  GitRepo repo;
  EXPECT_EQ(head_info(repo.path()), (RepoInfo{}));  // no commit yet: both absent
  repo.commit_file("a.md", "1");
  repo.git({"checkout", "-q", "-b", "wip/POL-001"});
  EXPECT_EQ(head_branch_name(repo.path()).value(), "wip/POL-001");
  repo.git({"checkout", "-q", "--detach"});
  auto detached = head_info(repo.path()).value();
  // The two fields are independent: a detached HEAD has a commit but no branch, while a repository
  // without commits has neither.
  EXPECT_EQ(detached.branch, std::nullopt);
  EXPECT_EQ(detached.short_commit, trimmed(repo.git({"rev-parse", "--short", "HEAD"})));
}

TEST(HeadInfo, ShortIdFollowsCoreAbbrevLikeGit) {
  GitRepo repo;
  repo.commit_file("a.md", "1");
  // Git's default for so small a repository is shorter than 12 digits, so the length checked below
  // can only come from this setting.
  repo.git({"config", "core.abbrev", "12"});
  auto info = head_info(repo.path()).value();
  EXPECT_EQ(info.short_commit, trimmed(repo.git({"rev-parse", "--short", "HEAD"})));
  EXPECT_EQ(info.short_commit->size(), 12u);
}

TEST(MainBranchTree, MainThenMasterThenNone) {
  GitRepo repo;
  EXPECT_EQ(main_branch_tree(open_repository(repo.path())->get()), nullptr);  // unborn main
  // Nothing is committed yet, so this merely points HEAD at another unborn branch. The commit that
  // follows creates master, and main stays absent until it is branched off further down.
  repo.git({"checkout", "-q", "-b", "master"});
  repo.commit_file("a.md", "on master");
  {
    auto git = open_repository(repo.path()).value();
    EXPECT_EQ(main_branch_file(git.get(), "a.md"), "on master");
  }
  repo.git({"checkout", "-q", "-b", "main"});
  repo.commit_file("a.md", "on main");
  repo.git({"checkout", "-q", "-b", "other"});
  // HEAD is now on a third branch with a different text. Reading "on main" below shows that the
  // file comes from the main branch, not from what is checked out.
  repo.commit_file("a.md", "on other");
  auto git = open_repository(repo.path()).value();
  EXPECT_EQ(main_branch_file(git.get(), "a.md"), "on main");
  // Git allows this because HEAD is on `other`. The repository opened above stays in use, so it
  // must notice that the branches are gone; `other` does not step in for them.
  repo.git({"branch", "-q", "-D", "main", "master"});
  EXPECT_EQ(main_branch_tree(git.get()), nullptr);
  EXPECT_EQ(main_branch_file(git.get(), "a.md"), std::nullopt);
}

TEST(MainBranchTree, FilesThatCountAsAbsent) {
  GitRepo repo;
  repo.commit_file("sub/b.md", "nested");
  // The byte E9 is an accented letter in Latin-1 but no complete character in UTF-8. Such a file
  // counts as absent, just like a folder or a missing path.
  repo.commit_file("latin1.md", "caf\xe9");
  auto git = open_repository(repo.path()).value();
  EXPECT_EQ(main_branch_file(git.get(), "sub/b.md"), "nested");
  EXPECT_EQ(main_branch_file(git.get(), "sub"), std::nullopt);  // a folder
  EXPECT_EQ(main_branch_file(git.get(), "missing.md"), std::nullopt);
  EXPECT_EQ(main_branch_file(git.get(), "latin1.md"), std::nullopt);
  // Eight characters of path, the NUL and an x make 10. If the path were cut at the NUL, this
  // would find sub/b.md and answer "nested".
  EXPECT_EQ(main_branch_file(git.get(), std::string_view("sub/b.md\0x", 10)), std::nullopt);
}

TEST(ReleaseVersions, NumericPartByPart) {
  // Parts are compared as numbers where both are numbers: 10 is above 9, and 01 equals 1. A number
  // ranks below a part that is none, so "1.9" comes before "1.a", and "1.0-rc" ranks above "1.0".
  // When one version runs out first the longer one wins, even if its extra part is empty, as in
  // "1." against "1".
  const std::tuple<const char*, const char*, int> cases[] = {
      {"1.10", "1.9", 1},  {"1.0.1", "1.0", 1}, {"10.0", "2.0", 1}, {"1.0", "1.0", 0},
      {"1.01", "1.1", 0},  {"2", "1.9", 1},     {"1.0-rc", "1.0", 1}, {"1.b", "1.a", 1},
      {"1.9", "1.a", -1},  {"", "1", -1},       {"1.", "1", 1},
  };
  for (const auto& [a, b, order] : cases) {
    EXPECT_EQ(compare_release_versions(a, b), order) << a << " vs " << b;
    // Swapping the arguments must turn the sign round, or sorting by this comparison would have no
    // firm order.
    EXPECT_EQ(compare_release_versions(b, a), -order) << b << " vs " << a;
  }
}

TEST(ReleaseTags, LatestIsNumericAndIgnoresLightweightAndOtherDocuments) {
  GitRepo repo;
  repo.commit_file("POL-001.md", "v1.9");
  annotated_tag(repo, "release/POL-001/1.9", "record 1.9");
  repo.commit_file("POL-001.md", "v1.10");
  annotated_tag(repo, "release/POL-001/1.10", "record 1.10");
  repo.commit_file("POL-001.md", "later");
  // By number this would be the latest, so it would win if lightweight tags counted. The next tag
  // tests the other side: POL-0010 begins with POL-001, so a match on the bare text would mix the
  // two documents.
  repo.git({"tag", "release/POL-001/9.9"});  // lightweight: ignored everywhere
  annotated_tag(repo, "release/POL-0010/5.0", "other document");

  // The files come back in the order asked for, one entry per path; a path the tagged commit does
  // not have keeps its place as an empty entry.
  auto latest = latest_release_with_files(repo.path(), "POL-001", {"POL-001.md", "missing.md"}).value();
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->message, "record 1.10\n");
  ASSERT_EQ(latest->files.size(), 2u);
  EXPECT_EQ(latest->files[0], "v1.10");  // as it stood at the tag, not at the tip
  EXPECT_EQ(latest->files[1], std::nullopt);

  EXPECT_EQ(latest_release_tag(repo.path(), "POL-0010").value(), "other document\n");
  // An id that is only the beginning of others has no release. That is a successful answer without
  // a value, not an error: value() would throw on one.
  EXPECT_EQ(latest_release_tag(repo.path(), "POL-00").value(), std::nullopt);
  EXPECT_EQ(latest_release_tag(repo.path(), "PRO-001").value(), std::nullopt);

  auto tags = list_release_tags(repo.path()).value();
  std::vector<std::string> names;
  for (const auto& tag : tags) names.push_back(tag.name);
  // The order of the listing is not tested. Sorted as plain text, 1.10 comes before 1.9, the
  // reverse of their order as versions.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"release/POL-001/1.10", "release/POL-001/1.9", "release/POL-0010/5.0"}));
}

TEST(ReleaseTags, PatchVersionAndInvalidMessages) {
  GitRepo repo;
  repo.commit_file("POL-001.md", "a");
  annotated_tag(repo, "release/POL-001/1.0", "one");
  annotated_tag(repo, "release/POL-001/1.0.1", "one-one");
  // A message that is not valid UTF-8 takes its tag out of the running. 2.0 would be the latest,
  // but 1.0.1 is returned and the listing holds two tags.
  test::write_file(repo.path() / "msg", "caf\xe9\n");
  repo.git({"tag", "-a", "release/POL-001/2.0", "-F", (repo.path() / "msg").string()});
  EXPECT_EQ(latest_release_tag(repo.path(), "POL-001").value(), "one-one\n");
  EXPECT_EQ(list_release_tags(repo.path()).value().size(), 2u);
}

// Only the document's own references are read: an id never widens into a pattern, and a
// reference that cannot be resolved is skipped, the document's own included.
TEST(ReleaseTags, LookupsReadOnlyTheDocumentsOwnTags) {
  GitRepo repo;
  repo.commit_file("POL-001.md", "a");
  annotated_tag(repo, "release/POL-001/1.0", "one");
  annotated_tag(repo, "release/POL-002/1.0", "two");
  auto git = open_repository(repo.path()).value();
  // Read as patterns, the first four would match existing tags. The last is POL-001, a NUL and an
  // x, 9 characters in all, and would find the tag of POL-001 if it were cut at the NUL.
  const std::vector<std::string> ids = {"POL-*", "POL-00?", "POL-00[12]",
                                        "*",     "POL-001\\", std::string("POL-001\0x", 9)};
  for (const std::string& id : ids) {
    EXPECT_EQ(latest_release_tag(repo.path(), id).value(), std::nullopt) << id;
    EXPECT_TRUE(release_tag_commits(git.get(), id, "one\n").value().empty()) << id;
  }
  // The one reference this document has points nowhere. The result is "no release" rather than an
  // error.
  test::write_file(repo.path() / ".git/refs/tags/release/PRO-001/1.0", "ref: refs/heads/missing\n");
  EXPECT_EQ(latest_release_tag(repo.path(), "POL-001").value(), "one\n");
  EXPECT_EQ(latest_release_tag(repo.path(), "PRO-001").value(), std::nullopt);
  // As 9.0 this would be the latest version. Since it cannot be resolved, the lookup falls back to
  // 1.0 instead of failing for the whole document.
  test::write_file(repo.path() / ".git/refs/tags/release/POL-001/9.0", "ref: refs/tags/missing\n");
  EXPECT_EQ(latest_release_tag(repo.path(), "POL-001").value(), "one\n");
  EXPECT_EQ(release_tag_commits(git.get(), "POL-001", "one\n").value().size(), 1u);
}

// The commits of every annotated tag of the document with one message, and whether they all
// lie on the release branch.
TEST(ReleaseTags, TaggedCommitsAndTheReleaseBranch) {
  GitRepo repo;
  repo.commit_file("POL-001.md", "a");
  const std::string first = trimmed(repo.git({"rev-parse", "HEAD"}));
  annotated_tag(repo, "release/POL-001/1.0", "record");
  repo.git({"checkout", "-q", "-b", "side"});
  repo.commit_file("POL-001.md", "side");
  const std::string side = trimmed(repo.git({"rev-parse", "HEAD"}));
  repo.git({"checkout", "-q", "main"});
  repo.git({"tag", "release/POL-001/0.9", "side"});  // lightweight: ignored
  // HEAD is back on main, so this tag names the same commit as 1.0 but has another message. If the
  // message were not compared, `first` would turn up twice below.
  annotated_tag(repo, "release/POL-001/0.1", "older record");
  auto git = open_repository(repo.path()).value();

  // Sorted text, so that the order in which tags are read does not matter. git_oid_tostr_s reuses
  // its buffer, so each id is copied into a string before the next call.
  auto hex = [](const std::vector<std::optional<git_oid>>& commits) {
    std::vector<std::string> out;
    for (const auto& commit : commits) out.push_back(commit ? git_oid_tostr_s(&*commit) : "none");
    std::sort(out.begin(), out.end());
    return out;
  };
  // Reads the tags and the branch anew on every call, so the same check can be repeated after a
  // tag is added and after the merge.
  auto on_branch = [&] {
    return commits_on_main_branch(git.get(), release_tag_commits(git.get(), "POL-001", "record\n").value());
  };
  EXPECT_EQ(hex(release_tag_commits(git.get(), "POL-001", "record\n").value()), std::vector<std::string>{first});
  EXPECT_TRUE(on_branch());

  // A second tag with the same record, on a commit off the release branch, spoils it.
  annotated_tag(repo, "release/POL-001/copy", "record", "side");
  // Both tags carry the same message, so that check holds whichever of them ranks as the latest.
  // The commits are gathered from both, the one off the branch included.
  auto latest = latest_release_with_files(repo.path(), "POL-001", {}).value();
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->message, "record\n");
  auto expected = std::vector<std::string>{first, side};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(hex(latest->tagged_commits), expected);
  EXPECT_FALSE(on_branch());
  EXPECT_FALSE(commits_on_main_branch(git.get(), latest->tagged_commits));

  // main has not moved since `side` left it, so the merge simply moves main forward: `side`
  // becomes its tip and `first` the parent. Both tagged commits are then on the branch.
  repo.git({"merge", "-q", "--no-edit", "side"});
  EXPECT_TRUE(on_branch());
  // An empty list is refused, although "all of none" would be true by logic: without a tagged
  // commit nothing is shown to be released. One unknown commit among good ones is refused as well.
  EXPECT_FALSE(commits_on_main_branch(git.get(), {}));
  const std::vector<std::optional<git_oid>> with_none{latest->tagged_commits[0], std::nullopt};
  EXPECT_FALSE(commits_on_main_branch(git.get(), with_none));
}

// One folder of references as git itself lists them, whether they are loose, packed, packed and
// overridden by a loose file, or beside lock files, symbolic references and a sibling folder
// whose name begins with the same text.
TEST(ReferenceFolder, ListsWhatGitLists) {
  GitRepo repo;
  repo.commit_file("POL-001.md", "a");
  annotated_tag(repo, "release/POL-001/1.0", "one");
  repo.commit_file("POL-001.md", "b");
  annotated_tag(repo, "release/POL-001/1.1", "two");
  // Unlike the release lookups, the folder listing includes lightweight tags; it reports
  // references and does not judge what they point to.
  repo.git({"tag", "release/POL-001/0.9", "HEAD~1"});  // lightweight
  annotated_tag(repo, "release/POL-0010/5.0", "sibling");
  annotated_tag(repo, "release/POL-001x/1.0", "another sibling");
  repo.git({"branch", "release-like"});
  const fs::path loose = repo.path() / ".git" / "refs" / "tags" / "release" / "POL-001";

  // Opens the repository afresh for each step. The target is compared as stored: for an annotated
  // tag that is the id of the tag object, as in git's %(objectname), not the commit.
  const auto ours = [&] {
    auto git = open_repository(repo.path()).value();
    auto refs = references_in_folder(git.get(), "refs/tags/release/POL-001/");
    EXPECT_TRUE(refs) << refs.error().detail;
    std::vector<std::string> out;
    for (const FolderReference& ref : refs.value_or(std::vector<FolderReference>{})) {
      out.push_back(ref.name + " " + git_oid_tostr_s(&ref.target));
      // A peeled id, where packed-refs gives one, is what the tag peels to.
      if (ref.peeled) {
        EXPECT_EQ(git_oid_tostr_s(&*ref.peeled), trimmed(repo.git({"rev-parse", ref.name + "^{}"}))) << ref.name;
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  const auto gits = [&] {
    std::vector<std::string> out;
    std::string text = repo.git({"for-each-ref", "--format=%(refname) %(objectname)", "refs/tags/release/POL-001/"});
    // Cuts the output into lines. The loop relies on for-each-ref ending every line with a
    // newline, the last one included.
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find('\n', at);
      out.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  struct Step {
    std::string name;
    std::function<void()> apply;
  };
  // The steps build on one another: each is applied to what the earlier ones left, so their order
  // is part of the test. The override, for example, means something only because the step before
  // it packed the same tag.
  const std::vector<Step> steps = {
      {"all loose", [] {}},
      {"all packed", [&] { repo.git({"pack-refs", "--all"}); }},
      {"a loose file overrides its packed line", [&] { repo.git({"tag", "-f", "-a", "release/POL-001/1.1", "-m", "moved", "HEAD~1"}); }},
      {"one more loose beside the packed", [&] { annotated_tag(repo, "release/POL-001/2.0", "three"); }},
      {"a lock file and a half-written file",
       [&] {
         // The content is a well-formed id, so only the ending of the name shows that this is no
         // reference. The file after it is the opposite case, a good name with unusable content.
         test::write_file(loose / "3.0.lock", std::string(40, 'a') + "\n");
         test::write_file(loose / "3.1", "not a reference\n");
       }},
      {"a symbolic reference", [&] { test::write_file(loose / "latest", "ref: refs/tags/release/POL-001/1.0\n"); }},
      {"a symbolic reference to nowhere", [&] { test::write_file(loose / "gone", "ref: refs/tags/nowhere\n"); }},
      {"a nested name", [&] { annotated_tag(repo, "release/POL-001/old/1.0", "nested"); }},
      {"packed again", [&] {
         // These are taken away first, so that git packs proper references only. `latest` stays:
         // pack-refs does not pack symbolic references, so it remains a loose file beside the
         // packed tags.
         fs::remove(loose / "3.0.lock");
         fs::remove(loose / "3.1");
         fs::remove(loose / "gone");
         repo.git({"pack-refs", "--all"});
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.apply();
    std::vector<std::string> expected = gits();
    EXPECT_EQ(ours(), expected);
  }
}

TEST(ReferenceFolder, ANameThatLeadsOutsideTheReferencesFindsNothing) {
  GitRepo repo;
  repo.commit_file("POL-001.md", "a");
  annotated_tag(repo, "release/POL-001/1.0", "one");
  auto git = open_repository(repo.path()).value();
  // Followed as a path, the first would climb to `refs/` and list far too much. The others lack
  // the closing slash or the leading `refs/`, or hold an empty part, a dot or a backslash. The
  // answer is an empty list, not an error.
  for (const std::string folder : {"refs/tags/release/../../", "refs/tags/release/POL-001", "refs//tags/",
                                   "tags/release/POL-001/", "refs/tags/release/./POL-001/", "refs\\tags/"}) {
    SCOPED_TRACE(folder);
    auto refs = references_in_folder(git.get(), folder);
    ASSERT_TRUE(refs);
    EXPECT_TRUE(refs->empty());
  }
  for (const std::string id : {"../POL-001", "..", "POL-001/.."}) {
    SCOPED_TRACE(id);
    // The id becomes part of a folder name, so `..` inside it must not reach the tags of other
    // documents.
    EXPECT_TRUE(document_release_tag_entries(git.get(), id)->empty());
    EXPECT_FALSE(latest_release_with_files(git.get(), id, {}).value());
  }
}

// ---- packed-refs and the loose reference writer ---------------------------------------------

// An id's hex text in a buffer of its own (git_oid_tostr_s needs libgit2's per-thread state,
// which only an opened repository sets up).
std::string hex_of(const git_oid* id) {
  // One more than the 40 hex digits, for the closing NUL; with less room git_oid_tostr would cut
  // the id short.
  char text[GIT_OID_HEXSZ + 1];
  git_oid_tostr(text, sizeof text, id);
  return text;
}

git_oid oid_of(const std::string& hex_text) {
  git_oid id;
  // EXPECT, because ASSERT returns without a value and does not compile in a function that has to
  // return one.
  EXPECT_EQ(git_oid_fromstr(&id, trimmed(hex_text).c_str()), 0) << hex_text;
  return id;
}

// The lines of a file, each with the identity and time of a reflog line cut out ("<old> <new>
// \t<message>"), so that lines written a second apart compare equal.
std::vector<std::string> reflog_lines(const fs::path& file) {
  std::vector<std::string> lines;
  if (!fs::exists(file)) return lines;
  const std::string text = test::read_file(file);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    const std::size_t tab = line.find('\t');
    // 82 characters are two ids of 40 digits with a space after each. What lies between them and
    // the tab is the identity and time, which is dropped. A line without a tab, such as the one in
    // HEAD, keeps just its first 82 characters.
    lines.push_back(line.substr(0, 82) + "|" + (tab == std::string::npos ? "" : line.substr(tab)));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

// Found by binary search in a sorted file and by reading every line of an unsorted one, the same.
TEST(PackedRefs, FindsNamesAndFoldersSortedOrNot) {
  GitRepo repo;
  repo.commit_file("a.md", "a");
  for (const std::string name : {"release/A/1.0", "release/A/1.1", "release/AB/1.0", "release/B/1.0", "z"}) {
    annotated_tag(repo, name, name);
  }
  repo.git({"branch", "wip/A"});
  repo.git({"pack-refs", "--all"});
  const fs::path common = repo.path() / ".git";
  const std::string sorted_text = test::read_file(common / "packed-refs");
  ASSERT_NE(sorted_text.find(" sorted"), std::string::npos);
  // The same entries, the header without its sorted trait and the lines reversed.
  std::vector<std::string> blocks;
  for (std::size_t at = sorted_text.find('\n') + 1; at < sorted_text.size();) {
    std::size_t end = sorted_text.find('\n', at) + 1;
    // In packed-refs a line starting with `^` holds the peeled id of the tag on the line above it.
    // The two are kept as one block; reversed line by line, the ids would end up under the wrong
    // tags.
    if (end < sorted_text.size() && sorted_text[end] == '^') end = sorted_text.find('\n', end) + 1;
    blocks.push_back(sorted_text.substr(at, end - at));
    at = end;
  }
  std::string unsorted = "# pack-refs with: peeled fully-peeled \n";
  for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) unsorted += *it;

  for (const bool sorted : {true, false}) {
    SCOPED_TRACE(sorted ? "sorted" : "unsorted");
    test::write_file(common / "packed-refs", sorted ? sorted_text : unsorted);
    const PackedRefs packed = PackedRefs::open(common).value();
    EXPECT_EQ(packed.sorted(), sorted);
    std::vector<std::string> names;
    // The closing slash keeps out release/AB. In the sorted file the matches come in name order,
    // in the other in the order they are met.
    packed.for_each_with_prefix("refs/tags/release/A/", [&](const PackedRef& ref) {
      names.emplace_back(ref.name);
      ASSERT_TRUE(ref.peeled);
      EXPECT_EQ(hex_of(&*ref.peeled), trimmed(repo.git({"rev-parse", std::string(ref.name) + "^{}"})));
    });
    std::vector<std::string> expected = {"refs/tags/release/A/1.0", "refs/tags/release/A/1.1"};
    if (!sorted) std::reverse(expected.begin(), expected.end());  // the file's order
    EXPECT_EQ(names, expected);
    for (const std::string name : {"refs/heads/main", "refs/heads/wip/A", "refs/tags/z", "refs/tags/release/B/1.0"}) {
      const auto found = packed.find(name);
      ASSERT_TRUE(found) << name;
      EXPECT_EQ(hex_of(&found->target), trimmed(repo.git({"rev-parse", name}))) << name;
    }
    // Near misses for a binary search: folders that are the beginning of a stored name, a name
    // that falls between two entries, one after the last entry and one before the first.
    for (const std::string name : {"refs/heads/wip", "refs/tags/release/A", "refs/tags/y", "refs/tags/zz", "refs/a"}) {
      EXPECT_FALSE(packed.find(name)) << name;
    }
  }
  fs::remove(common / "packed-refs");
  // A repository whose references were never packed has no such file. That opens as an empty set,
  // not as an error.
  EXPECT_FALSE(PackedRefs::open(common).value().find("refs/heads/main"));
}

// One reference write each, checked with git itself, and where it is allowed beside what libgit2
// and `git update-ref` write for the same change in a copy of the repository.
TEST(LooseReference, WritesWhatGitWrites) {
  struct Case {
    std::string name;
    std::string ref;                                   // the reference written
    std::function<void(const GitRepo&)> prepare;       // the state before the write
    std::string precondition;                          // "any", "absent" or "first": names HEAD~1
    int refusal = 0;                                   // libgit2's code when refused
  };
  // The first eight cases must succeed, the rest be refused with the code given. A branch `wip`
  // and a branch `wip/POL-001` cannot exist together, since one name would have to be a file and a
  // folder at once; the cases test this from both sides, loose and packed. Empty folders in the
  // way are no obstacle.
  const std::vector<Case> cases = {
      {"a new branch", "refs/heads/wip/POL-001", [](const GitRepo&) {}, "absent"},
      {"an existing loose branch", "refs/heads/wip/POL-001",
       [](const GitRepo& r) { r.git({"branch", "wip/POL-001", "HEAD~1"}); }, "first"},
      {"a branch only in packed-refs", "refs/heads/wip/POL-001",
       [](const GitRepo& r) {
         r.git({"branch", "wip/POL-001", "HEAD~1"});
         r.git({"pack-refs", "--all"});
       },
       "first"},
      {"the branch HEAD is on", "refs/heads/wip/POL-001",
       [](const GitRepo& r) { r.git({"checkout", "-q", "-b", "wip/POL-001", "HEAD~1"}); }, "first"},
      {"the packed branch HEAD is on", "refs/heads/main",
       [](const GitRepo& r) {
         r.git({"reset", "-q", "--hard", "HEAD~1"});
         r.git({"pack-refs", "--all"});
       },
       "first"},
      {"a new tag", "refs/tags/release/POL-001/1.0", [](const GitRepo&) {}, "absent"},
      {"a new branch where no reflog exists yet", "refs/heads/wip/POL-001",
       [](const GitRepo& r) { fs::remove_all(r.path() / ".git/logs"); }, "absent"},
      {"a branch in an empty folder left behind", "refs/heads/wip/POL-001",
       [](const GitRepo& r) { fs::create_directories(r.path() / ".git/refs/heads/wip/POL-001/old"); }, "any"},
      {"a stale lock file", "refs/heads/wip/POL-001",
       [](const GitRepo& r) {
         r.git({"branch", "wip/POL-001", "HEAD~1"});
         test::write_file(r.path() / ".git/refs/heads/wip/POL-001.lock", "foreign\n");
       },
       "any", GIT_ELOCKED},
      {"a branch that moved meanwhile", "refs/heads/wip/POL-001",
       [](const GitRepo& r) { r.git({"branch", "wip/POL-001", "HEAD"}); }, "first", GIT_EMODIFIED},
      {"a new branch that exists packed", "refs/heads/wip/POL-001",
       [](const GitRepo& r) {
         r.git({"branch", "wip/POL-001", "HEAD~1"});
         r.git({"pack-refs", "--all"});
       },
       "absent", GIT_EEXISTS},
      {"a packed branch whose name is a folder of it", "refs/heads/wip/POL-001",
       [](const GitRepo& r) {
         r.git({"branch", "wip", "HEAD~1"});
         r.git({"pack-refs", "--all"});
       },
       "any", GIT_ERROR},
      {"a loose branch whose name is a folder of it", "refs/heads/wip/POL-001",
       [](const GitRepo& r) { r.git({"branch", "wip", "HEAD~1"}); }, "any", GIT_ERROR},
      {"branches below its name", "refs/heads/wip",
       [](const GitRepo& r) { r.git({"branch", "wip/POL-001", "HEAD~1"}); }, "any", GIT_ERROR},
      {"no branch or tag", "HEAD", [](const GitRepo&) {}, "any", GIT_EINVALIDSPEC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GitRepo repo;
    repo.commit_file("POL-001.md", "a");
    repo.commit_file("POL-001.md", "b");
    // Read before prepare() runs, because one case moves main back by a commit: `main` would then
    // name the first commit, and `main~1` nothing.
    const git_oid first = oid_of(repo.git({"rev-parse", "main~1"}));
    const git_oid second = oid_of(repo.git({"rev-parse", "main"}));
    c.prepare(repo);
    // The target: the other commit than the one the reference names before.
    const bool at_first = c.precondition == "first" || c.refusal == GIT_ELOCKED;
    // An existing branch made at main~1, for instance, is moved on to main, while a new branch has
    // no earlier value and is made at main~1.
    const git_oid target = at_first ? second : (c.refusal == GIT_EMODIFIED ? second : first);
    const ReferencePrecondition precondition = c.precondition == "absent" ? ReferencePrecondition::absent()
                                               : c.precondition == "first" ? ReferencePrecondition::naming(first)
                                                                           : ReferencePrecondition::anything();
    const std::string message = "Update POL-001\n";

    // Copies made before the write, for libgit2 and for git update-ref.
    TempDir copies;
    // The copies come after prepare() and before the write, so all three repositories start from
    // the same state, reflogs included.
    test::run({"cp", "-a", repo.path().string(), (copies / "libgit2").string()});
    test::run({"cp", "-a", repo.path().string(), (copies / "git").string()});
    const std::string packed_before =
        fs::exists(repo.path() / ".git/packed-refs") ? test::read_file(repo.path() / ".git/packed-refs") : "";
    const std::string before = test::run({"git", "-C", repo.path().string(), "for-each-ref"}).out;

    auto git = open_repository(repo.path()).value();
    const auto written = write_reference(git.get(), c.ref, target, precondition, message);
    if (c.refusal != 0) {
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error().code, c.refusal) << written.error().message;
      // A refusal must leave no trace: the references read as before, and a lock file made by
      // someone else keeps its content. The error has to name that file.
      EXPECT_EQ(test::run({"git", "-C", repo.path().string(), "for-each-ref"}).out, before);
      if (c.refusal == GIT_ELOCKED) {
        EXPECT_EQ(test::read_file(repo.path() / ".git/refs/heads/wip/POL-001.lock"), "foreign\n");
        EXPECT_NE(written.error().message.find("POL-001.lock"), std::string::npos);
      }
      continue;
    }
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(trimmed(repo.git({"rev-parse", c.ref})), hex_of(&target));
    EXPECT_EQ(test::read_file(repo.path() / ".git" / c.ref), std::string(hex_of(&target)) + "\n");
    EXPECT_FALSE(fs::exists(repo.path() / ".git" / (c.ref + ".lock")));
    if (!packed_before.empty()) {
      // A new value for a packed branch goes into a loose file, which takes precedence over the
      // packed line. The old line stays in packed-refs, byte for byte.
      EXPECT_EQ(test::read_file(repo.path() / ".git/packed-refs"), packed_before);
    }
    EXPECT_EQ(test::run({"git", "-C", repo.path().string(), "fsck", "--no-progress"}).exit_code, 0);

    // libgit2's own write of the same change, in its copy: the same files, byte for byte but for
    // the second of the reflog lines.
    {
      auto other = open_repository(copies / "libgit2").value();
      // A null id asks libgit2 for no check of the current value. The flag before it is 0 for
      // "absent", so that an existing reference is an error, and 1 where overwriting is allowed.
      const git_oid* expected_now = c.precondition == "first" ? &first : nullptr;
      git_reference* made = nullptr;
      ASSERT_EQ(git_reference_create_matching(&made, other.get(), c.ref.c_str(), &target,
                                              c.precondition == "absent" ? 0 : 1, expected_now, message.c_str()),
                0);
      git_reference_free(made);
    }
    // HEAD's own log matters too: a write to the branch HEAD is on is recorded there as well,
    // while a write to another branch must leave it alone.
    for (const std::string& log : {"logs/" + c.ref, std::string("logs/HEAD")}) {
      SCOPED_TRACE(log);
      const auto lines = reflog_lines(repo.path() / ".git" / log);
      EXPECT_EQ(lines, reflog_lines(copies / "libgit2/.git" / log));
      const std::string ours = fs::exists(repo.path() / ".git" / log) ? test::read_file(repo.path() / ".git" / log) : "";
      const std::string theirs =
          fs::exists(copies / "libgit2/.git" / log) ? test::read_file(copies / "libgit2/.git" / log) : "";
      // The lines were compared without identity and time; equal sizes show that this left-out
      // text has the same length in both files. Two missing logs count as equal.
      EXPECT_EQ(ours.size(), theirs.size());
    }
    // git update-ref: the same reference and the same reflog entries, as git reads them back.
    std::vector<std::string> update{"git", "-C", (copies / "git").string(), "update-ref", "-m", "Update POL-001",
                                    c.ref, hex_of(&target)};
    // The last argument of update-ref is the value expected before the write. An id of zeros means
    // that the reference must not exist yet, and leaving the argument out means no check.
    if (c.precondition == "first") update.emplace_back(hex_of(&first));
    if (c.precondition == "absent") update.emplace_back(std::string(GIT_OID_HEXSZ, '0'));
    ASSERT_EQ(test::run(update).exit_code, 0);
    const auto reflog = [](const fs::path& root, const std::string& ref) {
      return test::run({"git", "-C", root.string(), "reflog", "show", "--format=%H %gs", ref, "--"}).out;
    };
    EXPECT_EQ(reflog(repo.path(), c.ref), reflog(copies / "git", c.ref));
    EXPECT_EQ(reflog(repo.path(), "HEAD"), reflog(copies / "git", "HEAD"));
    EXPECT_EQ(test::read_file(repo.path() / ".git" / c.ref), test::read_file(copies / "git/.git" / c.ref));
  }
}

// Two writers of one branch, each expecting the value it read: exactly one wins, the other is
// refused, and the branch and its reflog hold the winner's change only.
TEST(LooseReference, ConcurrentWritersNeverBothWin) {
  GitRepo repo;
  repo.commit_file("POL-001.md", "a");
  repo.commit_file("POL-001.md", "b");
  repo.git({"branch", "wip/POL-001", "HEAD~1"});
  const git_oid first = oid_of(repo.git({"rev-parse", "main~1"}));
  const git_oid second = oid_of(repo.git({"rev-parse", "main"}));
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    // Puts the branch back to the value the writers expect; without this the second round would
    // have no winner.
    repo.git({"update-ref", "refs/heads/wip/POL-001", hex_of(&first)});
    std::atomic<int> wins{0};
    std::atomic<int> refusals{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
      writers.emplace_back([&] {
        // Every thread opens a repository of its own, so the writers meet only through the files
        // on disk, as separate processes would.
        auto git = open_repository(repo.path()).value();
        auto written = write_reference(git.get(), "refs/heads/wip/POL-001", second,
                                       ReferencePrecondition::naming(first), "race");
        // A loser either finds the lock file taken or gets the lock and sees that the branch has
        // moved. Any other error is counted nowhere, so the 3 refusals expected beside the 1 win
        // would not be reached.
        if (written) ++wins;
        else if (written.error().code == GIT_ELOCKED || written.error().code == GIT_EMODIFIED) ++refusals;
      });
    }
    for (std::thread& t : writers) t.join();
    EXPECT_EQ(wins.load(), 1);
    EXPECT_EQ(refusals.load(), 3);
    EXPECT_EQ(trimmed(repo.git({"rev-parse", "wip/POL-001"})), hex_of(&second));
  }
  EXPECT_EQ(test::run({"git", "-C", repo.path().string(), "fsck", "--no-progress"}).exit_code, 0);
}

// HEAD pointed at a branch, and a loose branch deleted, beside libgit2 doing the same in a copy:
// the same files, the same reflog lines but for their second, and git reads the result.
TEST(LooseReference, HeadAndDeletionAsLibgit2DoesThem) {
  for (const bool packed : {false, true}) {
    SCOPED_TRACE(packed ? "packed" : "loose");
    GitRepo repo;
    repo.commit_file("POL-001.md", "a");
    repo.commit_file("POL-001.md", "b");
    repo.git({"branch", "wip/POL-001", "HEAD~1"});
    repo.git({"branch", "wip/POL-002", "HEAD~1"});
    if (packed) repo.git({"pack-refs", "--all"});
    TempDir copies;
    test::run({"cp", "-a", repo.path().string(), (copies / "libgit2").string()});
    auto ours = open_repository(repo.path()).value();
    auto theirs = open_repository(copies / "libgit2").value();
    const auto same_files = [&](const std::string& what) {
      SCOPED_TRACE(what);
      for (const std::string& file : {std::string("HEAD"), std::string("logs/HEAD"),
                                      std::string("logs/refs/heads/wip/POL-001")}) {
        // Also works for HEAD itself: its single line is shorter than the cut at 82 characters and
        // is compared whole.
        EXPECT_EQ(reflog_lines(repo.path() / ".git" / file), reflog_lines(copies / "libgit2/.git" / file)) << file;
      }
      EXPECT_EQ(test::run({"git", "-C", repo.path().string(), "for-each-ref"}).out,
                test::run({"git", "-C", (copies / "libgit2").string(), "for-each-ref"}).out);
      // Deleting the last branch in a folder can leave the folder behind empty. Whether it stays,
      // here and under logs, has to match what libgit2 does.
      EXPECT_EQ(fs::exists(repo.path() / ".git/refs/heads/wip"), fs::exists(copies / "libgit2/.git/refs/heads/wip"));
      EXPECT_EQ(fs::exists(repo.path() / ".git/logs/refs/heads/wip"),
                fs::exists(copies / "libgit2/.git/logs/refs/heads/wip"));
      EXPECT_EQ(test::run({"git", "-C", repo.path().string(), "fsck", "--no-progress"}).exit_code, 0);
    };

    // To the draft and back, and once more to where HEAD is already.
    for (const std::string branch : {"refs/heads/wip/POL-001", "refs/heads/main", "refs/heads/main"}) {
      // Moves HEAD alone, without touching the index or the files. The second move to main changes
      // nothing, but what it does to the reflog must still agree with libgit2.
      ASSERT_TRUE(point_head_at(ours.get(), branch)) << branch;
      ASSERT_EQ(git_repository_set_head(theirs.get(), branch.c_str()), 0);
      same_files("HEAD at " + branch);
    }
    EXPECT_EQ(trimmed(repo.git({"symbolic-ref", "HEAD"})), "refs/heads/main");

    const git_oid first = oid_of(repo.git({"rev-parse", "main~1"}));
    const git_oid second = oid_of(repo.git({"rev-parse", "main"}));
    const std::string before = test::run({"git", "-C", repo.path().string(), "for-each-ref"}).out;
    // The branch is at the first commit, so expecting the second is wrong. The result has three
    // outcomes: an error when refused, true when deleted, and false when the branch is packed and
    // nothing was done, which leaves the deletion to the caller. For the packed branch that comes
    // before any complaint about the expected value.
    const auto refused = delete_loose_reference(ours.get(), "refs/heads/wip/POL-001", second);
    if (packed) {
      // Only libgit2 rewrites packed-refs: nothing was changed here.
      ASSERT_TRUE(refused);
      EXPECT_FALSE(*refused);
      EXPECT_EQ(test::run({"git", "-C", repo.path().string(), "for-each-ref"}).out, before);
      continue;
    }
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, GIT_EMODIFIED);
    EXPECT_EQ(test::run({"git", "-C", repo.path().string(), "for-each-ref"}).out, before);

    test::write_file(repo.path() / ".git/refs/heads/wip/POL-001.lock", "foreign\n");
    const auto locked = delete_loose_reference(ours.get(), "refs/heads/wip/POL-001", first);
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error().code, GIT_ELOCKED);
    EXPECT_EQ(test::read_file(repo.path() / ".git/refs/heads/wip/POL-001.lock"), "foreign\n");
    // The refused deletion left the foreign lock where it was, so the test removes it; otherwise
    // the deletions below would be refused too.
    fs::remove(repo.path() / ".git/refs/heads/wip/POL-001.lock");

    // The order matters: after the first deletion the folder still holds POL-002, after the second
    // it is empty. The files are compared with libgit2's after each one.
    for (const std::string name : {"refs/heads/wip/POL-001", "refs/heads/wip/POL-002"}) {
      const auto deleted = delete_loose_reference(ours.get(), name, first);
      ASSERT_TRUE(deleted) << deleted.error().message;
      EXPECT_TRUE(*deleted);
      git_reference* ref = nullptr;
      ASSERT_EQ(git_reference_lookup(&ref, theirs.get(), name.c_str()), 0);
      EXPECT_EQ(git_reference_delete(ref), 0);
      // git_reference_delete removes the reference on disk but does not free the handle.
      git_reference_free(ref);
      same_files("deleted " + name);
    }
    EXPECT_EQ(delete_loose_reference(ours.get(), "refs/heads/wip/POL-001", first).error().code, GIT_ENOTFOUND);
  }
}

TEST(ReleaseTags, FileAtObjectNeedsAnAnnotatedTag) {
  GitRepo repo;
  repo.commit_file("a.md", "tagged");
  annotated_tag(repo, "release/A-1/1.0", "m");
  auto git = open_repository(repo.path()).value();
  git_object* raw = nullptr;
  ASSERT_EQ(git_revparse_single(&raw, git.get(), "release/A-1/1.0"), 0);
  git_ptr<git_object> tag(raw);
  EXPECT_EQ(read_file_at_object(git.get(), tag.get(), "a.md"), "tagged");
  ASSERT_EQ(git_revparse_single(&raw, git.get(), "HEAD"), 0);
  git_ptr<git_object> commit(raw);
  // The commit holds the same a.md as the tag, so the empty answer comes from the kind of object,
  // not from a missing file.
  EXPECT_EQ(read_file_at_object(git.get(), commit.get(), "a.md"), std::nullopt);
}

TEST(ReleaseTags, ConcurrentCallsShareNothing) {
  GitRepo repo;
  repo.commit_file("POL-001.md", "a");
  annotated_tag(repo, "release/POL-001/1.0", "m");
  std::vector<std::thread> threads;
  std::atomic<int> good = 0;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      // 4 threads with 20 calls each make the 80 expected below. value_or turns an error into "no
      // release", so a failed call shows up as a missing count instead of an exception that would
      // end the program.
      for (int j = 0; j < 20; ++j)
        if (latest_release_tag(repo.path(), "POL-001").value_or(std::nullopt) == "m\n") ++good;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(good, 80);
}

// A minimal signer for the test: the helper is given an optional of this type, and its answer is
// the name, with the role left unused.
struct FakeSigner {
  std::string name;
  std::string role;
};

TEST(SmallHelpers, AuthorNameAndShorthand) {
  EXPECT_EQ(signer_name_or_default(std::optional<FakeSigner>()), "tarvo");
  EXPECT_EQ(signer_name_or_default(std::optional<FakeSigner>(FakeSigner{"Ada", "admin"})), "Ada");

  GitRepo repo;
  repo.commit_file("a.md", "1");
  auto git = open_repository(repo.path()).value();
  git_reference* head = nullptr;
  ASSERT_EQ(git_repository_head(&head, git.get()), 0);
  // The git_ptr takes over `head` and frees it at the end of the statement. An empty pointer gives
  // an empty answer.
  EXPECT_EQ(reference_shorthand(git_ptr<git_reference>(head)), "main");
  EXPECT_EQ(reference_shorthand(nullptr), std::nullopt);
}

TEST(PushRefspecs, PushesToABareRemoteAndRefusesNul) {
  GitRepo repo;
  repo.commit_file("a.md", "1");
  repo.git({"branch", "wip/POL-001"});
  TempDir dir;
  const auto bare = dir / "remote.git";
  test::run({"git", "init", "-q", "--bare", bare.string()});
  repo.git({"remote", "add", "origin", bare.string()});

  auto git = open_repository(repo.path()).value();
  git_remote* raw = nullptr;
#if defined(__SANITIZE_ADDRESS__)
  // libgit2 1.5 leaks a regex match block on every config look-up that does not match.
  __lsan_disable();
#endif
  // Leak checking is off for this one call only. The result is checked after it is back on,
  // because an ASSERT that returned in between would leave it off for the tests that follow.
  const int looked_up = git_remote_lookup(&raw, git.get(), "origin");
#if defined(__SANITIZE_ADDRESS__)
  __lsan_enable();
#endif
  ASSERT_EQ(looked_up, 0);
  git_ptr<git_remote> remote(raw);
  git_push_options options = GIT_PUSH_OPTIONS_INIT;

  // 15 characters of name, the NUL and an x make 17. Cut at the NUL, this would be a valid refspec
  // and push main; it must be refused as a whole.
  EXPECT_FALSE(push_refspecs(remote.get(), {std::string("refs/heads/main\0x", 17)}, &options));
  ASSERT_TRUE(push_refspecs(remote.get(), {"refs/heads/main:refs/heads/main", "refs/heads/wip/POL-001:refs/heads/wip/POL-001"},
                            &options));
  const auto heads = test::run({"git", "-C", bare.string(), "for-each-ref", "--format=%(refname)"}).out;
  EXPECT_EQ(heads, "refs/heads/main\nrefs/heads/wip/POL-001\n");
  // A refspec with nothing before the colon deletes the reference on the remote.
  ASSERT_TRUE(push_refspecs(remote.get(), {":refs/heads/wip/POL-001"}, &options));
  EXPECT_EQ(test::run({"git", "-C", bare.string(), "for-each-ref", "--format=%(refname)"}).out, "refs/heads/main\n");

  // The source does not exist locally, so the push fails with one of libgit2's negative codes, and
  // its message has to reach the caller.
  auto failed = push_refspecs(remote.get(), {"refs/heads/nosuch:refs/heads/x"}, &options);
  ASSERT_FALSE(failed);
  EXPECT_LT(failed.error().code, 0);
  EXPECT_FALSE(failed.error().message.empty());
}

TEST(LocalDraftBranches, OnlyWipBranches) {
  GitRepo repo;
  repo.commit_file("a.md", "1");
  // The last two are traps: `wipe` shares the first letters but has no slash after them, and
  // `feature/wip/x` has the folder in the wrong place. The branch must start with `wip/`.
  for (const char* branch : {"wip/POL-001", "wip/REC-002", "wipe", "feature/wip/x"})
    repo.git({"branch", branch});
  auto git = open_repository(repo.path()).value();
  auto drafts = list_local_draft_branches(git.get()).value();
  // The order of the list is not tested, so it is sorted first. The document id is the branch name
  // without its `wip/`: `wip/POL-001` gives POL-001.
  std::sort(drafts.begin(), drafts.end(), [](auto& a, auto& b) { return a.branch < b.branch; });
  EXPECT_EQ(drafts, (std::vector<DraftBranch>{{"POL-001", "wip/POL-001"}, {"REC-002", "wip/REC-002"}}));
}

}  // namespace
}  // namespace tarvo::core
