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
#include "git/reference_folder.hpp"
#include "lifecycle/drafts_list.hpp"
#include "support/test_env.hpp"

namespace tarvo::core {
namespace {

using test::GitRepo;
using test::TempDir;
namespace fs = std::filesystem;

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

void annotated_tag(const GitRepo& repo, const std::string& name, const std::string& message,
                   const std::string& target = "HEAD") {
  repo.git({"tag", "-a", name, "-m", message, target});
}

TEST(RepositoryDiscovery, FileFolderAndSubfolderGiveTheSameAnswer) {
  GitRepo repo;
  repo.commit_file("POL-001.md", "x");
  repo.commit_file("sub/deeper/a.md", "y");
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
  for (const fs::path& path : {dir.path(), dir / "loose.md", dir / "missing.md"}) {
    EXPECT_EQ(repository_root(path).error(), CoreErrorCode::not_in_git_repo);
    EXPECT_EQ(head_info(path).error(), CoreErrorCode::not_in_git_repo);
    EXPECT_EQ(head_branch_name(path).error(), CoreErrorCode::not_in_git_repo);
    EXPECT_EQ(list_release_tags(path).error(), CoreErrorCode::not_in_git_repo);
    EXPECT_EQ(latest_release_tag(path, "POL-001").error(), CoreErrorCode::not_in_git_repo);
  }
  EXPECT_EQ(open_repository(fs::path(std::string("a\0b", 3))).error(), CoreErrorCode::not_in_git_repo);
}

TEST(RepositoryDiscovery, BareRepositoryHasNoRootButAnswersHead) {
  GitRepo source;
  source.commit_file("a.md", "x");
  TempDir dir;
  test::run({"git", "clone", "-q", "--bare", source.path().string(), (dir / "bare.git").string()});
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
  EXPECT_EQ(detached.branch, std::nullopt);
  EXPECT_EQ(detached.short_commit, trimmed(repo.git({"rev-parse", "--short", "HEAD"})));
}

TEST(HeadInfo, ShortIdFollowsCoreAbbrevLikeGit) {
  GitRepo repo;
  repo.commit_file("a.md", "1");
  repo.git({"config", "core.abbrev", "12"});
  auto info = head_info(repo.path()).value();
  EXPECT_EQ(info.short_commit, trimmed(repo.git({"rev-parse", "--short", "HEAD"})));
  EXPECT_EQ(info.short_commit->size(), 12u);
}

TEST(MainBranchTree, MainThenMasterThenNone) {
  GitRepo repo;
  EXPECT_EQ(main_branch_tree(open_repository(repo.path())->get()), nullptr);  // unborn main
  repo.git({"checkout", "-q", "-b", "master"});
  repo.commit_file("a.md", "on master");
  {
    auto git = open_repository(repo.path()).value();
    EXPECT_EQ(main_branch_file(git.get(), "a.md"), "on master");
  }
  repo.git({"checkout", "-q", "-b", "main"});
  repo.commit_file("a.md", "on main");
  repo.git({"checkout", "-q", "-b", "other"});
  repo.commit_file("a.md", "on other");
  auto git = open_repository(repo.path()).value();
  EXPECT_EQ(main_branch_file(git.get(), "a.md"), "on main");
  repo.git({"branch", "-q", "-D", "main", "master"});
  EXPECT_EQ(main_branch_tree(git.get()), nullptr);
  EXPECT_EQ(main_branch_file(git.get(), "a.md"), std::nullopt);
}

TEST(MainBranchTree, FilesThatCountAsAbsent) {
  GitRepo repo;
  repo.commit_file("sub/b.md", "nested");
  repo.commit_file("latin1.md", "caf\xe9");
  auto git = open_repository(repo.path()).value();
  EXPECT_EQ(main_branch_file(git.get(), "sub/b.md"), "nested");
  EXPECT_EQ(main_branch_file(git.get(), "sub"), std::nullopt);  // a folder
  EXPECT_EQ(main_branch_file(git.get(), "missing.md"), std::nullopt);
  EXPECT_EQ(main_branch_file(git.get(), "latin1.md"), std::nullopt);
  EXPECT_EQ(main_branch_file(git.get(), std::string_view("sub/b.md\0x", 10)), std::nullopt);
}

TEST(ReleaseVersions, NumericPartByPart) {
  const std::tuple<const char*, const char*, int> cases[] = {
      {"1.10", "1.9", 1},  {"1.0.1", "1.0", 1}, {"10.0", "2.0", 1}, {"1.0", "1.0", 0},
      {"1.01", "1.1", 0},  {"2", "1.9", 1},     {"1.0-rc", "1.0", 1}, {"1.b", "1.a", 1},
      {"1.9", "1.a", -1},  {"", "1", -1},       {"1.", "1", 1},
  };
  for (const auto& [a, b, order] : cases) {
    EXPECT_EQ(compare_release_versions(a, b), order) << a << " vs " << b;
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
  repo.git({"tag", "release/POL-001/9.9"});  // lightweight: ignored everywhere
  annotated_tag(repo, "release/POL-0010/5.0", "other document");

  auto latest = latest_release_with_files(repo.path(), "POL-001", {"POL-001.md", "missing.md"}).value();
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->message, "record 1.10\n");
  ASSERT_EQ(latest->files.size(), 2u);
  EXPECT_EQ(latest->files[0], "v1.10");  // as it stood at the tag, not at the tip
  EXPECT_EQ(latest->files[1], std::nullopt);

  EXPECT_EQ(latest_release_tag(repo.path(), "POL-0010").value(), "other document\n");
  EXPECT_EQ(latest_release_tag(repo.path(), "POL-00").value(), std::nullopt);
  EXPECT_EQ(latest_release_tag(repo.path(), "PRO-001").value(), std::nullopt);

  auto tags = list_release_tags(repo.path()).value();
  std::vector<std::string> names;
  for (const auto& tag : tags) names.push_back(tag.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"release/POL-001/1.10", "release/POL-001/1.9", "release/POL-0010/5.0"}));
}

TEST(ReleaseTags, PatchVersionAndInvalidMessages) {
  GitRepo repo;
  repo.commit_file("POL-001.md", "a");
  annotated_tag(repo, "release/POL-001/1.0", "one");
  annotated_tag(repo, "release/POL-001/1.0.1", "one-one");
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
  const std::vector<std::string> ids = {"POL-*", "POL-00?", "POL-00[12]",
                                        "*",     "POL-001\\", std::string("POL-001\0x", 9)};
  for (const std::string& id : ids) {
    EXPECT_EQ(latest_release_tag(repo.path(), id).value(), std::nullopt) << id;
    EXPECT_TRUE(release_tag_commits(git.get(), id, "one\n").value().empty()) << id;
  }
  test::write_file(repo.path() / ".git/refs/tags/release/PRO-001/1.0", "ref: refs/heads/missing\n");
  EXPECT_EQ(latest_release_tag(repo.path(), "POL-001").value(), "one\n");
  EXPECT_EQ(latest_release_tag(repo.path(), "PRO-001").value(), std::nullopt);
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
  annotated_tag(repo, "release/POL-001/0.1", "older record");
  auto git = open_repository(repo.path()).value();

  auto hex = [](const std::vector<std::optional<git_oid>>& commits) {
    std::vector<std::string> out;
    for (const auto& commit : commits) out.push_back(commit ? git_oid_tostr_s(&*commit) : "none");
    std::sort(out.begin(), out.end());
    return out;
  };
  auto on_branch = [&] {
    return commits_on_main_branch(git.get(), release_tag_commits(git.get(), "POL-001", "record\n").value());
  };
  EXPECT_EQ(hex(release_tag_commits(git.get(), "POL-001", "record\n").value()), std::vector<std::string>{first});
  EXPECT_TRUE(on_branch());

  // A second tag with the same record, on a commit off the release branch, spoils it.
  annotated_tag(repo, "release/POL-001/copy", "record", "side");
  auto latest = latest_release_with_files(repo.path(), "POL-001", {}).value();
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->message, "record\n");
  auto expected = std::vector<std::string>{first, side};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(hex(latest->tagged_commits), expected);
  EXPECT_FALSE(on_branch());
  EXPECT_FALSE(commits_on_main_branch(git.get(), latest->tagged_commits));

  repo.git({"merge", "-q", "--no-edit", "side"});
  EXPECT_TRUE(on_branch());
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
  repo.git({"tag", "release/POL-001/0.9", "HEAD~1"});  // lightweight
  annotated_tag(repo, "release/POL-0010/5.0", "sibling");
  annotated_tag(repo, "release/POL-001x/1.0", "another sibling");
  repo.git({"branch", "release-like"});
  const fs::path loose = repo.path() / ".git" / "refs" / "tags" / "release" / "POL-001";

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
  const std::vector<Step> steps = {
      {"all loose", [] {}},
      {"all packed", [&] { repo.git({"pack-refs", "--all"}); }},
      {"a loose file overrides its packed line", [&] { repo.git({"tag", "-f", "-a", "release/POL-001/1.1", "-m", "moved", "HEAD~1"}); }},
      {"one more loose beside the packed", [&] { annotated_tag(repo, "release/POL-001/2.0", "three"); }},
      {"a lock file and a half-written file",
       [&] {
         test::write_file(loose / "3.0.lock", std::string(40, 'a') + "\n");
         test::write_file(loose / "3.1", "not a reference\n");
       }},
      {"a symbolic reference", [&] { test::write_file(loose / "latest", "ref: refs/tags/release/POL-001/1.0\n"); }},
      {"a symbolic reference to nowhere", [&] { test::write_file(loose / "gone", "ref: refs/tags/nowhere\n"); }},
      {"a nested name", [&] { annotated_tag(repo, "release/POL-001/old/1.0", "nested"); }},
      {"packed again", [&] {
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
  for (const std::string folder : {"refs/tags/release/../../", "refs/tags/release/POL-001", "refs//tags/",
                                   "tags/release/POL-001/", "refs/tags/release/./POL-001/", "refs\\tags/"}) {
    SCOPED_TRACE(folder);
    auto refs = references_in_folder(git.get(), folder);
    ASSERT_TRUE(refs);
    EXPECT_TRUE(refs->empty());
  }
  for (const std::string id : {"../POL-001", "..", "POL-001/.."}) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(document_release_tag_entries(git.get(), id)->empty());
    EXPECT_FALSE(latest_release_with_files(git.get(), id, {}).value());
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
      for (int j = 0; j < 20; ++j)
        if (latest_release_tag(repo.path(), "POL-001").value_or(std::nullopt) == "m\n") ++good;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(good, 80);
}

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
  const int looked_up = git_remote_lookup(&raw, git.get(), "origin");
#if defined(__SANITIZE_ADDRESS__)
  __lsan_enable();
#endif
  ASSERT_EQ(looked_up, 0);
  git_ptr<git_remote> remote(raw);
  git_push_options options = GIT_PUSH_OPTIONS_INIT;

  EXPECT_FALSE(push_refspecs(remote.get(), {std::string("refs/heads/main\0x", 17)}, &options));
  ASSERT_TRUE(push_refspecs(remote.get(), {"refs/heads/main:refs/heads/main", "refs/heads/wip/POL-001:refs/heads/wip/POL-001"},
                            &options));
  const auto heads = test::run({"git", "-C", bare.string(), "for-each-ref", "--format=%(refname)"}).out;
  EXPECT_EQ(heads, "refs/heads/main\nrefs/heads/wip/POL-001\n");
  ASSERT_TRUE(push_refspecs(remote.get(), {":refs/heads/wip/POL-001"}, &options));
  EXPECT_EQ(test::run({"git", "-C", bare.string(), "for-each-ref", "--format=%(refname)"}).out, "refs/heads/main\n");

  auto failed = push_refspecs(remote.get(), {"refs/heads/nosuch:refs/heads/x"}, &options);
  ASSERT_FALSE(failed);
  EXPECT_LT(failed.error().code, 0);
  EXPECT_FALSE(failed.error().message.empty());
}

TEST(LocalDraftBranches, OnlyWipBranches) {
  GitRepo repo;
  repo.commit_file("a.md", "1");
  for (const char* branch : {"wip/POL-001", "wip/REC-002", "wipe", "feature/wip/x"})
    repo.git({"branch", branch});
  auto git = open_repository(repo.path()).value();
  auto drafts = list_local_draft_branches(git.get()).value();
  std::sort(drafts.begin(), drafts.end(), [](auto& a, auto& b) { return a.branch < b.branch; });
  EXPECT_EQ(drafts, (std::vector<DraftBranch>{{"POL-001", "wip/POL-001"}, {"REC-002", "wip/REC-002"}}));
}

}  // namespace
}  // namespace tarvo::core
