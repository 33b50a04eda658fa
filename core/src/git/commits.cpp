#include "git/commits.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "git/repository.hpp"
#include "git/commit_text.hpp"
#include "git/git_call.hpp"
#include "git/index_file.hpp"
#include "git/loose_reference.hpp"
#include "git/tree_files.hpp"
#include "git/worktree_update.hpp"
#include "base/fs.hpp"
#include "base/text.hpp"

namespace tarvo::core {

namespace {

constexpr std::string_view kHeadsPrefix = "refs/heads/";
constexpr std::string_view kSignatureHeader = "gpgsig";

// libgit2 takes C strings: a NUL inside would silently cut the text short.
Result<std::string> c_text(std::string_view text, std::string_view what) {
  if (text.find('\0') != std::string_view::npos) {
    return fail(CoreErrorCode::git_failed, std::string(what) + " holds a NUL character");
  }
  return std::string(text);
}

Result<git_ptr<git_reference>> lookup_local_branch(git_repository* repo, const std::string& name) {
  return git_out("branch " + name, git_branch_lookup, repo, name.c_str(), GIT_BRANCH_LOCAL);
}

// Whether a local branch exists; a failed look-up other than "not found" is a failure.
Result<bool> local_branch_exists(git_repository* repo, const char* name) {
  git_reference* ref = nullptr;
  const int rc = git_branch_lookup(&ref, repo, name, GIT_BRANCH_LOCAL);
  git_ptr<git_reference> owned(ref);
  if (rc == 0) return true;
  if (rc == GIT_ENOTFOUND) return false;
  return git_failure(std::string("branch ") + name);
}

Result<void> checkout_tree_safely(git_repository* repo, const git_object* tree) {
  git_checkout_options options = GIT_CHECKOUT_OPTIONS_INIT;
  // Safe: a change in the working folder is never overwritten; a conflict fails the call.
  options.checkout_strategy = GIT_CHECKOUT_SAFE;
  if (git_checkout_tree(repo, tree, &options) != 0) return git_failure("checkout");
  return {};
}

Result<git_ptr<git_index>> open_index(git_repository* repo) {
  git_index* index = nullptr;
  if (git_repository_index(&index, repo) != 0) return git_failure("open index");
  return git_ptr<git_index>(index);
}

// Moves the working folder and the index from HEAD's tree to the tree `target`, only on the paths
// in which the two differ: the thousands of unchanged files and index entries are not even looked
// at, and where only files at the root differ neither root tree is parsed (tree_files.hpp). Safe:
// a change in the working folder is never overwritten. The index file is patched in place and
// written where it can be (index_file.hpp); else libgit2's index, opened into `index` when not
// given, moves in memory. Without a HEAD commit the whole tree is checked out (and the index
// written by the checkout). Whether `index` changed in memory and is still to be written.
// `already_moved` judges a path already as in `target` (see check_changes_apply).
Result<bool> move_worktree_from_head(git_repository* repo, git_ptr<git_index>& index, const git_oid& target,
                                     AlreadyMoved already_moved = AlreadyMoved::refused) {
  const auto tree_of = [&](const git_oid& id) { return git_out("tree", git_tree_lookup, repo, &id); };
  git_object* raw_head = nullptr;
  if (git_revparse_single(&raw_head, repo, "HEAD^{commit}") != 0) {
    auto tree = TRY(tree_of(target));
    TRY(checkout_tree_safely(repo, reinterpret_cast<const git_object*>(tree.get())));
    if (!index) index = TRY(open_index(repo));
    if (git_index_read(index.get(), /*force=*/1) != 0) return git_failure("read index");
    return false;
  }
  git_ptr<git_object> head(raw_head);
  const git_oid head_tree = *git_commit_tree_id(reinterpret_cast<git_commit*>(head.get()));
  if (git_oid_equal(&head_tree, &target)) return false;
  auto changes = TRY(root_file_changes(repo, head_tree, target));
  if (!changes) {
    auto from = TRY(tree_of(head_tree));
    auto to = TRY(tree_of(target));
    changes = TRY(tree_changes(repo, from.get(), to.get()));
  }
  if (changes->empty()) return false;
  if (auto patch = TRY(IndexPatch::open(repo, *changes))) {
    TRY(check_changes_apply(repo, *patch, *changes, already_moved));
    TRY(apply_changes(repo, *patch, *changes));
    TRY(patch->write());
    return false;
  }
  if (!index) index = TRY(open_index(repo));
  // Judged against the index as it stands on disk now, as a checkout would.
  if (git_index_read(index.get(), /*force=*/0) != 0) return git_failure("read index");
  TRY(check_changes_apply(repo, index.get(), *changes, already_moved));
  TRY(apply_changes(repo, index.get(), *changes));
  return true;
}

Result<git_oid> write_index_tree(git_index* index) {
  git_oid tree_id;
  if (git_index_write_tree(&tree_id, index) != 0) return git_failure("write tree");
  return tree_id;
}

// The tree of the index, built from `base` by changing only the entries in which the two
// differ. Writing the whole index instead would check every one of its thousands of blobs
// against the object database. A conflicted index, and a difference the update cannot express
// (a folder staged in place of a file), are left to writing the whole index.
Result<git_oid> write_index_tree_from(git_repository* repo, git_index* index, git_tree* base) {
  if (git_index_has_conflicts(index)) return write_index_tree(index);  // refused there, as ever
  git_diff_options options = GIT_DIFF_OPTIONS_INIT;
  options.flags = GIT_DIFF_INCLUDE_TYPECHANGE;
  options.ignore_submodules = GIT_SUBMODULE_IGNORE_NONE;  // a staged submodule commit counts too
  git_diff* raw_diff = nullptr;
  if (git_diff_tree_to_index(&raw_diff, repo, base, index, &options) != 0) return git_failure("compare index");
  git_ptr<git_diff> diff(raw_diff);

  std::vector<git_tree_update> updates;
  updates.reserve(git_diff_num_deltas(diff.get()));
  for (std::size_t i = 0; i < git_diff_num_deltas(diff.get()); ++i) {
    const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
    git_tree_update update{};
    switch (delta->status) {
      case GIT_DELTA_ADDED:
      case GIT_DELTA_MODIFIED:
      case GIT_DELTA_TYPECHANGE:
        update.action = GIT_TREE_UPDATE_UPSERT;
        update.id = delta->new_file.id;
        update.filemode = static_cast<git_filemode_t>(delta->new_file.mode);
        update.path = delta->new_file.path;
        break;
      case GIT_DELTA_DELETED:
        update.action = GIT_TREE_UPDATE_REMOVE;
        update.path = delta->old_file.path;
        break;
      default:  // a conflict, or anything else the index alone must decide
        return write_index_tree(index);
    }
    updates.push_back(update);
  }
  git_oid tree_id;
  if (git_tree_create_updated(&tree_id, repo, base, updates.size(), updates.data()) != 0) {
    return write_index_tree(index);
  }
  return tree_id;
}

// Whether HEAD's commit has the tree `id`, judged from the commit alone; an unborn or broken
// HEAD has none.
Result<bool> head_tree_is(git_repository* repo, const git_oid& id) {
  git_object* head = nullptr;
  if (git_revparse_single(&head, repo, "HEAD^{commit}") != 0) return false;
  git_ptr<git_object> owned(head);
  return git_oid_equal(git_commit_tree_id(reinterpret_cast<git_commit*>(head)), &id) != 0;
}

}  // namespace

// A repository-relative path that stays inside the working folder: plain names only, and
// never into the repository's own `.git` folder (hooks written there would run later).
bool is_plain_relative_path(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos || path.find('\\') != std::string_view::npos) {
    return false;
  }
  for (std::string_view part : split(path, '/')) {
    if (part.empty() || part == "." || part == ".." || equals_ascii_ci(part, ".git")) return false;
  }
  return true;
}

// Creates the missing folders of `relative` below `root`. A folder on the way that is a
// symbolic link is refused: repository contents must not lead a write outside the tree.
Result<void> create_parent_folders(const std::filesystem::path& root, std::string_view relative) {
  std::filesystem::path folder = root;
  const auto parts = split(relative, '/');
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    folder /= std::string(parts[i]);
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(folder, ec);
    if (std::filesystem::is_symlink(status)) {
      return fail(CoreErrorCode::invalid_path, "folder is a symbolic link: " + folder.string());
    }
    if (std::filesystem::is_directory(status)) continue;
    if (!std::filesystem::create_directory(folder, ec) || ec) {
      return fail(CoreErrorCode::read_failed, "cannot create folder " + folder.string() + ": " + ec.message());
    }
  }
  return {};
}

Result<std::string> main_branch_name(git_repository* repo) {
  if (TRY(local_branch_exists(repo, "main"))) return std::string("main");
  if (TRY(local_branch_exists(repo, "master"))) return std::string("master");
  return fail(CoreErrorCode::not_in_git_repo, "no local branch main or master");
}

Result<git_ptr<git_commit>> main_branch_commit(git_repository* repo) {
  git_object* commit = nullptr;
  int rc = 0;
  bool found = false;
  for (const char* name : {"main", "master"}) {
    if (TRY(local_branch_exists(repo, name))) {
      rc = git_revparse_single(&commit, repo, (std::string(kHeadsPrefix) + name + "^{commit}").c_str());
      found = true;
      break;
    }
  }
  if (!found) {
    git_reference* head = nullptr;
    rc = git_repository_head(&head, repo);
    git_ptr<git_reference> owned(head);
    if (rc == 0) rc = git_reference_peel(&commit, head, GIT_OBJECT_COMMIT);
  }
  if (rc != 0) return git_failure("start commit");
  return git_ptr<git_commit>(reinterpret_cast<git_commit*>(commit));
}

namespace {

Result<git_ptr<git_signature>> commit_signature(std::string_view author) {
  const std::string author_text = TRY(c_text(author, "author name"));
  const std::string email(kCommitEmail);
  git_signature* raw_signature = nullptr;
  if (git_signature_now(&raw_signature, author_text.c_str(), email.c_str()) != 0) return git_failure("signature");
  return git_ptr<git_signature>(raw_signature);
}

// Signs the unsigned commit text and writes the commit object.
Result<git_oid> write_signed_commit_text(git_repository* repo, const std::string& text, const CommitSigner& signer) {
  if (!is_valid_utf8(text)) return fail(CoreErrorCode::git_failed, "commit text is not valid UTF-8");
  std::string armoured = TRY(signer.sign_commit(text));
  // libgit2 ends the header with a line feed of its own; the armour's last one would
  // otherwise become an empty continuation line, which git itself never writes.
  if (armoured.ends_with('\n')) armoured.pop_back();
  git_oid id;
  if (git_commit_create_with_signature(&id, repo, text.c_str(), armoured.c_str(),
                                       std::string(kSignatureHeader).c_str()) != 0) {
    return git_failure("write commit");
  }
  return id;
}

}  // namespace

Result<git_oid> write_signed_commit_on(git_repository* repo, std::string_view author, std::string_view message,
                                       const git_oid& tree, std::span<const git_commit* const> parents,
                                       const CommitSigner& signer) {
  auto signature = TRY(commit_signature(author));
  const std::string message_text = TRY(c_text(message, "commit message"));
  std::vector<git_oid> parent_ids;
  for (const git_commit* parent : parents) parent_ids.push_back(*git_commit_id(parent));
  return write_signed_commit_text(repo, commit_text(tree, parent_ids, *signature, message_text), signer);
}

Result<git_oid> write_signed_commit(git_repository* repo, std::string_view author, std::string_view message,
                                    const git_tree* tree, std::span<const git_commit* const> parents,
                                    const CommitSigner& signer) {
  auto signature = TRY(commit_signature(author));
  const std::string message_text = TRY(c_text(message, "commit message"));

  GitBuf buffer;
  if (git_commit_create_buffer(&buffer.buf, repo, signature.get(), signature.get(), nullptr, message_text.c_str(),
                               tree, parents.size(), const_cast<const git_commit**>(parents.data())) != 0) {
    return git_failure("commit buffer");
  }
  return write_signed_commit_text(repo, buffer.str(), signer);
}

Result<git_oid> write_signed_commit_as(git_repository* repo, const git_signature* author,
                                       const git_signature* committer, std::string_view message,
                                       const git_tree* tree, std::span<const git_commit* const> parents,
                                       const CommitSigner& signer) {
  const std::string message_text = TRY(c_text(message, "commit message"));
  GitBuf buffer;
  if (git_commit_create_buffer(&buffer.buf, repo, author, committer, nullptr, message_text.c_str(), tree,
                               parents.size(), const_cast<const git_commit**>(parents.data())) != 0) {
    return git_failure("commit buffer");
  }
  return write_signed_commit_text(repo, buffer.str(), signer);
}

namespace {

// Commits `tree` signed onto HEAD's commit and moves the branch HEAD points to (a detached HEAD
// itself); the tree is the index's, given or written from the index here.
Result<git_oid> commit_on_head(git_repository* repo, const std::optional<git_oid>& index_tree, std::string_view message,
                               std::string_view author, const CommitSigner& signer) {
  git_reference* raw_head = nullptr;
  if (git_repository_head(&raw_head, repo) != 0) return git_failure("HEAD");
  git_ptr<git_reference> head(raw_head);

  git_object* raw_parent = nullptr;
  if (git_reference_peel(&raw_parent, head.get(), GIT_OBJECT_COMMIT) != 0) return git_failure("HEAD commit");
  git_ptr<git_commit> parent(reinterpret_cast<git_commit*>(raw_parent));

  git_oid tree{};
  if (index_tree) {
    tree = *index_tree;
  } else {
    git_tree* raw_parent_tree = nullptr;
    if (git_commit_tree(&raw_parent_tree, parent.get()) != 0) return git_failure("HEAD tree");
    git_ptr<git_tree> parent_tree(raw_parent_tree);
    auto index = TRY(open_index(repo));
    tree = TRY(write_index_tree_from(repo, index.get(), parent_tree.get()));
  }

  const git_commit* parents[] = {parent.get()};
  const git_oid id = TRY(write_signed_commit_on(repo, author, message, tree, parents, signer));

  const std::string reflog = TRY(c_text(message, "commit message"));
  const std::string_view branch = git_reference_name(head.get());
  if (branch.starts_with(kHeadsPrefix)) {
    // A branch is written as git writes it; libgit2 would parse all of packed-refs first.
    if (auto moved = write_reference(repo, branch, id, ReferencePrecondition::naming(*git_commit_id(parent.get())),
                                     reflog);
        !moved) {
      return fail(CoreErrorCode::git_failed, "move branch: " + moved.error().message);
    }
    return id;
  }
  git_reference* moved = nullptr;
  if (git_reference_set_target(&moved, head.get(), &id, reflog.c_str()) != 0) return git_failure("move branch");
  git_reference_free(moved);
  return id;
}

}  // namespace

Result<git_oid> commit_index_signed(git_repository* repo, std::string_view message, std::string_view author,
                                    const CommitSigner& signer) {
  return commit_on_head(repo, std::nullopt, message, author, signer);
}

Result<git_oid> commit_files_signed(git_repository* repo, std::span<const std::string> relative_paths,
                                    std::string_view message, std::string_view author, const CommitSigner& signer) {
  const std::optional<git_oid> tree = TRY(stage_files_and_write_tree(repo, relative_paths));
  if (!tree) {
    auto index = TRY(open_index(repo));
    for (const std::string& path : relative_paths) {
      const std::string name = TRY(c_text(path, "file path"));
      if (git_index_add_bypath(index.get(), name.c_str()) != 0) return git_failure("stage " + path);
    }
    if (git_index_write(index.get()) != 0) return git_failure("write index");
  }
  return commit_on_head(repo, tree, message, author, signer);
}

Result<void> commit_file(const std::filesystem::path& repo_path, std::string_view relative_path,
                         std::string_view message, std::string_view author, const CommitSigner& signer) {
  auto opened = open_repository(repo_path);
  if (!opened) return fail(CoreErrorCode::git_failed, opened.error().detail);
  return commit_file(opened->get(), relative_path, message, author, signer);
}

Result<void> unstage_file(git_repository* repo, std::string_view relative_path) {
  const std::string path = TRY(c_text(relative_path, "file path"));
  auto index = TRY(open_index(repo));
  if (git_index_read(index.get(), false) != 0) return git_failure("read index");
  if (git_index_remove_bypath(index.get(), path.c_str()) != 0) return git_failure("unstage " + path);
  if (git_index_write(index.get()) != 0) return git_failure("write index");
  return {};
}

Result<void> commit_file(git_repository* repo, std::string_view relative_path, std::string_view message,
                         std::string_view author, const CommitSigner& signer) {
  git_reference* raw_head = nullptr;
  const int head_rc = git_repository_head(&raw_head, repo);
  git_ptr<git_reference> head(raw_head);
  // A repository without any commit yet has nothing to commit onto; that alone is success.
  if (head_rc == GIT_EUNBORNBRANCH) return {};
  if (head_rc != 0) return git_failure("HEAD");

  const std::string path = TRY(c_text(relative_path, "file path"));
  auto index = TRY(open_index(repo));
  // The repository may have been open for a while in this command: stage onto the index as it
  // stands on disk now.
  if (git_index_read(index.get(), false) != 0) return git_failure("read index");
  if (git_index_add_bypath(index.get(), path.c_str()) != 0) return git_failure("stage " + path);
  if (git_index_write(index.get()) != 0) return git_failure("write index");
  const git_oid tree = TRY(write_index_tree(index.get()));

  git_object* raw_head_tree = nullptr;
  if (git_reference_peel(&raw_head_tree, head.get(), GIT_OBJECT_TREE) != 0) return git_failure("HEAD tree");
  git_ptr<git_object> head_tree(raw_head_tree);
  if (git_oid_equal(&tree, git_object_id(head_tree.get()))) return {};

  std::string full_message(message);
  full_message.push_back('\n');
  TRY(commit_index_signed(repo, full_message, author, signer));
  return {};
}

Result<DocumentRef> create_draft_branch(git_repository* repo, std::string_view doc_id, std::string_view document_text,
                                        std::span<const AssetFile> extra_files, std::string_view message,
                                        std::string_view author, const CommitSigner& signer) {
  // The id becomes a file and a branch name: it must be one plain name.
  if (doc_id.empty() || !is_plain_relative_path(doc_id) || doc_id.find('/') != std::string_view::npos) {
    return fail(CoreErrorCode::invalid_path, "document id is not a plain name");
  }
  for (const AssetFile& file : extra_files) {
    if (!is_plain_relative_path(file.path)) return fail(CoreErrorCode::invalid_path, "bad file path " + file.path);
  }
  const std::string branch = std::string(kDraftBranchPrefix) + std::string(doc_id);
  const std::string reference_name = std::string(kHeadsPrefix) + branch;
  const std::string file_name = std::string(doc_id) + ".md";

  const char* workdir = git_repository_workdir(repo);
  if (git_repository_is_bare(repo) || workdir == nullptr) {
    return fail(CoreErrorCode::not_in_git_repo, "repository has no working folder");
  }
  const std::filesystem::path root(workdir);
  const std::filesystem::path document_path = root / file_name;

  auto start = TRY(main_branch_commit(repo));
  const auto start_tree = [&]() -> Result<git_ptr<git_tree>> { return git_out("start tree", git_commit_tree, start.get()); };

  // The branch and HEAD are written as git writes them; libgit2 would parse all of packed-refs
  // for each. The reflog text is git_branch_create's.
  const git_oid* start_id = git_commit_id(start.get());
  if (auto created = write_reference(repo, reference_name, *start_id, ReferencePrecondition::absent(),
                                     fmt::format("branch: Created from {}", git_oid_tostr_s(start_id)));
      !created) {
    return fail(CoreErrorCode::git_failed, "create " + branch + ": " + created.error().message);
  }

  // A draft is mostly begun where HEAD already is (on main): then the working folder and the
  // index stay as they are, and neither they nor the start's tree need be read.
  git_ptr<git_index> index;  // libgit2's, only where the index file cannot be patched
  if (!TRY(head_tree_is(repo, *git_commit_tree_id(start.get())))) {
    // libgit2's index, when the move took it, is written below.
    TRY(move_worktree_from_head(repo, index, *git_commit_tree_id(start.get())));
  }
  if (set_head_to_branch(repo, reference_name.c_str()) != 0) return git_failure("set HEAD");

  TRY(write_file_atomic(document_path, document_text));
  std::vector<std::string> staged = {file_name};
  for (const AssetFile& file : extra_files) {
    TRY(create_parent_folders(root, file.path));
    TRY(write_file_atomic(root / file.path, file.bytes));
    staged.push_back(file.path);
  }
  std::optional<git_oid> patched;
  if (index == nullptr) patched = TRY(stage_files_and_write_tree(repo, staged));
  if (!patched && index == nullptr) index = TRY(open_index(repo));
  git_oid tree{};
  if (patched) {
    tree = *patched;
  } else {
    for (const std::string& path : staged) {
      if (git_index_add_bypath(index.get(), path.c_str()) != 0) return git_failure("stage " + path);
    }
    if (git_index_write(index.get()) != 0) return git_failure("write index");
    auto base = TRY(start_tree());
    tree = TRY(write_index_tree_from(repo, index.get(), base.get()));
  }

  const git_commit* parents[] = {start.get()};
  const git_oid id = TRY(write_signed_commit_on(repo, author, message, tree, parents, signer));
  const std::string reflog = TRY(c_text(message, "commit message"));
  if (auto moved = write_reference(repo, reference_name, id, ReferencePrecondition::anything(), reflog); !moved) {
    return fail(CoreErrorCode::git_failed, "move " + branch + ": " + moved.error().message);
  }

  return DocumentRef{std::string(doc_id), document_path.string(), branch};
}

Result<void> move_worktree_to(git_repository* repo, git_tree* tree, AlreadyMoved already_moved) {
  git_ptr<git_index> index;
  const bool moved = TRY(move_worktree_from_head(repo, index, *git_tree_id(tree), already_moved));
  if (moved && git_index_write(index.get()) != 0) return git_failure("write index");
  return {};
}

Result<void> checkout_branch(RepoSession& session, std::string_view branch) {
  auto opened = session.repository();
  if (!opened) return fail(CoreErrorCode::git_failed, opened.error().detail);
  git_repository* repo = *opened;

  const std::string name = TRY(c_text(branch, "branch name"));
  auto ref = TRY(lookup_local_branch(repo, name));
  git_object* raw_commit = nullptr;
  if (git_reference_peel(&raw_commit, ref.get(), GIT_OBJECT_COMMIT) != 0) return git_failure("branch tree");
  git_ptr<git_object> commit(raw_commit);
  git_ptr<git_index> index;
  const bool moved =
      TRY(move_worktree_from_head(repo, index, *git_commit_tree_id(reinterpret_cast<git_commit*>(commit.get()))));
  if (moved && git_index_write(index.get()) != 0) return git_failure("write index");
  if (git_repository_set_head(repo, git_reference_name(ref.get())) != 0) return git_failure("set HEAD");
  return {};
}

}  // namespace tarvo::core
