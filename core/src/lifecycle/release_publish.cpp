// The git steps of a release. Objects first (commit, tag object), then the references in the
// order tag, main branch, working folder, HEAD, draft branch; each failure undoes what this
// attempt moved, latest first, and stops undoing at the first undo that fails, so that what
// stays is a state the next attempt completes (see plan_release).

#include <fmt/core.h>

#include <algorithm>
#include <optional>
#include <string>

#include "git/git_call.hpp"
#include "git/index_file.hpp"
#include "git/repository.hpp"
#include "git/stored_object.hpp"
#include "git/tree_files.hpp"
#include "git/worktree_update.hpp"
#include "lifecycle/release_publish.hpp"
#include "trust/chain/fetched_tags.hpp"
#include "trust/chain/tree_changes.hpp"
#include "trust/signing/release_record.hpp"
#include "trust/roster/roster.hpp"
#include "base/utf8.hpp"

namespace tarvo::core::detail {

namespace {

constexpr std::string_view kHeadsPrefix = "refs/heads/";
constexpr std::string_view kTagsPrefix = "refs/tags/";

std::string oid_hex(const git_oid& id) { return git_oid_tostr_s(&id); }

// Runs a git call unless the seam fails its step; answers libgit2's return code.
class Steps {
 public:
  explicit Steps(const ReleaseFaults& faults) : faults_(faults) {}

  template <typename Call>
  int run(ReleaseStep step, Call&& call) const {
    if (faults_.fails(step)) {
      git_error_set_str(GIT_ERROR_INVALID, "injected failure");
      return GIT_ERROR;
    }
    return call();
  }

 private:
  const ReleaseFaults& faults_;
};

// The id a reference points to (a tag reference: the tag object); none when it does not exist.
Result<std::optional<git_oid>> reference_target(git_repository* repo, const std::string& name) {
  git_oid id;
  const int rc = git_reference_name_to_id(&id, repo, name.c_str());
  if (rc == GIT_ENOTFOUND) return std::optional<git_oid>();
  if (rc != 0) return git_failure("read " + name);
  return std::optional<git_oid>(id);
}

Result<git_ptr<git_commit>> lookup_commit(git_repository* repo, const git_oid& id) {
  return git_out("look up commit", git_commit_lookup, repo, &id);
}

// Whether `commit` is `tip` or one of its ancestors.
Result<bool> reachable_from(git_repository* repo, const git_oid& tip, const git_oid& commit) {
  if (git_oid_equal(&tip, &commit)) return true;
  const int rc = git_graph_descendant_of(repo, &tip, &commit);
  if (rc < 0) return git_failure("ancestry");
  return rc == 1;
}

// A release tag found before this attempt.
struct ExistingTag {
  git_oid target{};  // the tag object (what the reference names)
  git_oid commit{};
  bool record = false;                    // its message is a release record
  std::optional<std::string> draft_head;  // of its record
  bool ours = false;                      // its record is signed with this device's key
};

// Why a tag of this version that this release did not make stands in its way, naming the tag:
// the user has to deal with that tag, not with the draft (see tag_in_the_way).
std::string foreign_tag_text(std::string_view tag_ref, std::string_view why) {
  const std::string_view name = tag_ref.starts_with(kTagsPrefix) ? tag_ref.substr(kTagsPrefix.size()) : tag_ref;
  return fmt::format("{}{} ({})", kTagInTheWay, utf8_lossy(name), why);
}

Result<std::optional<ExistingTag>> read_existing_tag(git_repository* repo, const std::string& tag_ref,
                                                     const DeviceKey& key) {
  const auto target = TRY(reference_target(repo, tag_ref));
  if (!target) return std::optional<ExistingTag>();
  ExistingTag tag;
  tag.target = *target;
  auto object = TRY(git_out("look up " + tag_ref, git_object_lookup, repo, &tag.target, GIT_OBJECT_ANY));
  auto commit = git_find(git_object_peel, object.get(), GIT_OBJECT_COMMIT);
  if (!commit) return fail(CoreErrorCode::git_failed, foreign_tag_text(tag_ref, "names no commit"));
  tag.commit = *git_object_id(commit.get());
  if (git_object_type(object.get()) == GIT_OBJECT_TAG) {
    const char* message = git_tag_message(reinterpret_cast<const git_tag*>(object.get()));
    if (auto parsed = parse_release_message(message ? message : "")) {
      tag.record = true;
      tag.draft_head = parsed->record.draft_head;
      tag.ours = parsed->fingerprint == public_key_fingerprint(key.public_key());
    }
  }
  return std::optional<ExistingTag>(std::move(tag));
}

// What this attempt has to do, given the tag of this version as it stands.
enum class Plan : std::uint8_t {
  fresh,    // no tag yet: everything
  replace,  // an unfinished release of this device that cannot be resumed: start over
  resume,   // the tag of this very release exists, the main branch has not moved
  finish,   // the main branch holds this very release: working folder and draft only
};

Result<Plan> plan_release(git_repository* repo, const std::string& tag_ref, const std::optional<ExistingTag>& tag,
                          const git_oid& main_tip, const git_oid& draft_head) {
  if (!tag) return Plan::fresh;
  const bool same_draft = tag->draft_head == oid_hex(draft_head);
  if (TRY(reachable_from(repo, main_tip, tag->commit))) {
    if (same_draft) return Plan::finish;
    // A tag set by hand on a commit of the main branch is no release of this version; it
    // marks something of the user's, so it is named rather than moved.
    if (!tag->record) return fail(CoreErrorCode::release_invalid, foreign_tag_text(tag_ref, "is no release record"));
    // A record that the chain does not vouch for (a key outside the roster, a record put on
    // somebody else's commit) is no release of this repository either, whatever it says.
    if (!TRY(release_tag_accepted(repo, OfferedTag{tag_ref, tag->target}))) {
      return fail(CoreErrorCode::release_invalid, foreign_tag_text(tag_ref, "is no release the signed chain accepts"));
    }
    // A teammate's release of this version: the draft must move on to the next version.
    return fail(CoreErrorCode::version_released, tag_ref + " was released from another draft");
  }
  // A tag beside the main branch that this device did not make may be a team member's
  // release still to arrive: it is never replaced.
  if (!tag->ours) return fail(CoreErrorCode::git_failed, foreign_tag_text(tag_ref, "was not made by this device"));
  if (same_draft) {
    auto commit = TRY(lookup_commit(repo, tag->commit));
    if (git_commit_parentcount(commit.get()) == 1 && git_oid_equal(git_commit_parent_id(commit.get(), 0), &main_tip)) {
      return Plan::resume;
    }
  }
  return Plan::replace;
}

// The roster as committed with the release: the released one, with the releaser appended
// unless an entry holds exactly this key text. None when it stays as it is.
Result<std::optional<std::string>> release_roster(git_repository* repo, std::string_view main_tree,
                                                  const PreparedRelease& release, const DeviceKey& key) {
  const std::string key_text = public_key_text(key.public_key());
  Roster roster;
  if (const auto entry = TRY(find_tree_entry(main_tree, kSignersFileName))) {
    // A folder or a submodule there is no file; a link is read as the blob it is.
    const bool blob_mode = entry->mode != GIT_FILEMODE_TREE && entry->mode != GIT_FILEMODE_COMMIT;
    auto blob = blob_mode ? git_find(git_blob_lookup, repo, &entry->id) : git_ptr<git_blob>();
    if (!blob) return fail(CoreErrorCode::release_invalid, "the released roster is no file");
    roster = TRY(parse_roster(blob_bytes(blob.get())));
    if (std::any_of(roster.begin(), roster.end(), [&](const Signer& s) { return s.public_key == key_text; })) {
      return std::optional<std::string>();
    }
  }
  Signer releaser;
  releaser.name = release.signer_name;
  releaser.role = release.signer_role;
  releaser.public_key = key_text;
  roster.push_back(std::move(releaser));
  return std::optional<std::string>(TRY(write_signers_json(roster)));
}

// The main branch's tree with the document, the roster and the attachments put in: written
// from the stored main tree where tree_files.hpp can, else by libgit2. Only the new entries
// are checked against the object database, not the thousands of unchanged ones.
// `written` receives the new root tree's bytes when they were written here.
Result<git_oid> release_tree(git_repository* repo, const git_oid& main_tree_id, std::string_view main_tree,
                             const PreparedRelease& release, const std::optional<std::string>& roster,
                             std::string& written) {
  std::vector<std::pair<std::string, std::string_view>> files{{release.relative_path, release.text}};
  if (roster) files.emplace_back(std::string(kSignersFileName), *roster);
  for (const AssetFile& asset : release.assets) files.emplace_back(asset.path, asset.bytes);

  std::vector<TreeFile> blobs;
  blobs.reserve(files.size());
  for (const auto& [path, bytes] : files) {
    if (path.find('\0') != std::string::npos) return fail(CoreErrorCode::git_failed, "path holds a NUL character");
    const bool repeated =
        std::any_of(blobs.begin(), blobs.end(), [&](const TreeFile& blob) { return path == blob.path; });
    if (repeated) return fail(CoreErrorCode::invalid_path, "the release names one file twice: " + path);
    TreeFile& blob = blobs.emplace_back(TreeFile{path, {}});
    if (git_blob_create_from_buffer(&blob.blob, repo, bytes.data(), bytes.size()) != 0) return git_failure("blob");
  }
  if (const auto id = TRY(write_tree_with_files(repo, main_tree, blobs, &written))) return *id;

  std::vector<git_tree_update> updates;
  updates.reserve(blobs.size());
  for (const TreeFile& blob : blobs) {
    git_tree_update update{};
    update.action = GIT_TREE_UPDATE_UPSERT;
    update.filemode = GIT_FILEMODE_BLOB;
    update.path = blob.path.c_str();
    update.id = blob.blob;
    updates.push_back(update);
  }
  auto base = TRY(git_out("look up tree", git_tree_lookup, repo, &main_tree_id));
  git_oid tree_id;
  if (git_tree_create_updated(&tree_id, repo, base.get(), updates.size(), updates.data()) != 0) {
    return git_failure("write tree");
  }
  return tree_id;
}

// The paths that differ between two commits' trees, from the stored tree bytes (as libgit2's
// tree diff lists them, without parsing and hashing both root trees). `to_tree`: the bytes of
// the second commit's tree when the caller holds them (it has just written them).
Result<std::vector<PathChange>> commit_changes(git_repository* repo, const git_commit* from, const git_commit* to,
                                               std::string to_tree) {
  TreeReader reader(repo);
  if (!to_tree.empty()) reader.remember(*git_commit_tree_id(to), std::move(to_tree));
  const std::vector<TreeChange> found = TRY(reader.changes(*git_commit_tree_id(from), *git_commit_tree_id(to)));
  std::vector<PathChange> changes;
  changes.reserve(found.size());
  const auto side = [](const std::optional<TreeSide>& s) {
    return s ? std::optional<PathChange::Side>(PathChange::Side{s->id, s->mode}) : std::nullopt;
  };
  for (const TreeChange& change : found) changes.push_back({change.path, side(change.before), side(change.after)});
  return changes;
}

Result<git_oid> write_tag_object(git_repository* repo, const std::string& tag_name, const git_oid& commit,
                                 const PreparedRelease& release) {
  if (tag_name.find('\0') != std::string::npos || release.signer_name.find('\0') != std::string::npos ||
      release.tag_message.find('\0') != std::string::npos) {
    return fail(CoreErrorCode::git_failed, "tag text holds a NUL character");
  }
  auto target = TRY(git_out("tag target", git_object_lookup, repo, &commit, GIT_OBJECT_COMMIT));
  auto tagger = TRY(git_out("tagger", git_signature_now, release.signer_name.c_str(), std::string(kCommitEmail).c_str()));
  git_oid id;
  if (git_tag_annotation_create(&id, repo, tag_name.c_str(), target.get(), tagger.get(),
                                release.tag_message.c_str()) != 0) {
    return git_failure("write tag");
  }
  return id;
}

// The index the working folder moves with: the index file patched in place when it holds nothing
// unusual (see index_file.hpp), else libgit2's, read as it stands on disk now (the repository was
// opened earlier in the command). A patch is spent once written: a later move (an undo) opens
// the index again.
class ReleaseIndex {
 public:
  static Result<ReleaseIndex> open(git_repository* repo, const std::vector<PathChange>& changes) {
    ReleaseIndex index(repo);
    TRY(index.open_for(changes));
    return index;
  }

  MoveIndex& view() { return patch_ ? static_cast<MoveIndex&>(*patch_) : *libgit_; }

  // Moves the working folder and the index along `changes` (only those paths) and writes the
  // index once; libgit2's code on failure, with the reason as its last error.
  int move(const std::vector<PathChange>& changes) {
    auto moved = move_and_write(changes);
    if (!moved) {
      git_error_set_str(GIT_ERROR_INVALID, moved.error().detail.c_str());
      return GIT_ERROR;
    }
    return 0;
  }

 private:
  explicit ReleaseIndex(git_repository* repo) : repo_(repo) {}

  Result<void> open_for(const std::vector<PathChange>& changes) {
    patch_ = TRY(IndexPatch::open(repo_, changes));
    if (patch_) return {};
    if (!index_) {
      index_ = TRY(git_out("open index", git_repository_index, repo_));
      if (git_index_read(index_.get(), /*force=*/0) != 0) return git_failure("read index");
    }
    libgit_.emplace(index_.get());
    return {};
  }

  Result<void> move_and_write(const std::vector<PathChange>& changes) {
    if (patch_spent_) {
      patch_.reset();
      patch_spent_ = false;
      TRY(open_for(changes));
    }
    TRY(apply_changes(repo_, view(), changes));
    if (patch_) {
      patch_spent_ = true;
      return patch_->write();
    }
    if (git_index_write(index_.get()) != 0) return git_failure("write index");
    return {};
  }

  git_repository* repo_;
  std::optional<IndexPatch> patch_;
  bool patch_spent_ = false;
  git_ptr<git_index> index_;
  std::optional<LibgitMoveIndex> libgit_;
};

// HEAD must still name the draft branch at the head the record was signed for.
Result<void> ensure_draft_unmoved(git_repository* repo, const PreparedRelease& release) {
  auto head = TRY(git_out("HEAD", git_repository_head, repo));
  const git_oid* target = git_reference_target(head.get());
  if (release.head_ref != git_reference_name(head.get()) || target == nullptr ||
      !git_oid_equal(target, &release.draft_head)) {
    return fail(CoreErrorCode::draft_exists, "the draft moved during the release");
  }
  return {};
}

}  // namespace

Result<void> publish_release(git_repository* repo, const PreparedRelease& release, const DeviceKey& key,
                             const ReleaseFaults& faults) {
  const Steps steps(faults);
  const std::string main_ref = std::string(kHeadsPrefix) + TRY(main_branch_name(repo));
  const std::string tag_name = fmt::format("{}{}/{}", kReleaseTagPrefix, release.doc_id, release.version);
  const std::string tag_ref = std::string(kTagsPrefix) + tag_name;
  const std::string draft_ref = fmt::format("{}{}{}", kHeadsPrefix, kDraftBranchPrefix, release.doc_id);

  const auto main_tip = TRY(reference_target(repo, main_ref));
  if (!main_tip) return fail(CoreErrorCode::git_failed, main_ref + " has no commit");
  const git_oid main_before = *main_tip;
  auto main_commit = TRY(lookup_commit(repo, main_before));
  const git_oid main_tree_id = *git_commit_tree_id(main_commit.get());

  // The document's own draft branch, when it is not the draft being released, would be
  // deleted with its unreleased commits: refused.
  if (const auto own_draft = TRY(reference_target(repo, draft_ref));
      own_draft && !git_oid_equal(&*own_draft, &release.draft_head)) {
    return fail(CoreErrorCode::draft_exists, draft_ref + " holds other commits");
  }

  const auto existing = TRY(read_existing_tag(repo, tag_ref, key));
  const Plan plan = TRY(plan_release(repo, tag_ref, existing, main_before, release.draft_head));
  const bool new_objects = plan == Plan::fresh || plan == Plan::replace;

  git_oid release_commit = main_before;
  git_oid tag_object{};
  std::string release_tree_bytes;
  if (new_objects) {
    auto odb = TRY(git_out("object database", git_repository_odb, repo));
    const StoredObject main_tree = TRY(read_stored_object(odb.get(), main_tree_id));
    if (main_tree.type != GIT_OBJECT_TREE) return fail(CoreErrorCode::git_failed, "the main branch's tree is no tree");
    const auto roster = TRY(release_roster(repo, main_tree.bytes, release, key));
    const git_oid tree = TRY(release_tree(repo, main_tree_id, main_tree.bytes, release, roster, release_tree_bytes));
    if (faults.fails(ReleaseStep::write_objects)) {
      return fail(CoreErrorCode::git_failed, "write objects: injected failure");
    }
    const git_commit* parents[] = {main_commit.get()};
    release_commit =
        TRY(write_signed_commit_on(repo, release.signer_name, release.commit_message, tree, parents, key));
    tag_object = TRY(write_tag_object(repo, tag_name, release_commit, release));
  } else if (plan == Plan::resume) {
    release_commit = existing->commit;
  }

  // Where the working folder goes, and whether it can get there without overwriting anything.
  auto draft_commit = TRY(lookup_commit(repo, release.draft_head));
  auto target_commit = TRY(lookup_commit(repo, release_commit));
  const std::vector<PathChange> changes =
      TRY(commit_changes(repo, draft_commit.get(), target_commit.get(), std::move(release_tree_bytes)));
  const std::vector<PathChange> undo_changes = reversed(changes);
  ReleaseIndex index = TRY(ReleaseIndex::open(repo, changes));
  // A retry may find the working folder moved half way by the earlier attempt (its undo
  // failed): files already as released are then that attempt's, not the user's.
  const AlreadyMoved already_moved = new_objects ? AlreadyMoved::refused : AlreadyMoved::accepted;
  if (auto clean = check_changes_apply(repo, index.view(), changes, already_moved); !clean) {
    return fail(CoreErrorCode::git_failed,
                "the working folder has changes that the release would overwrite: " + clean.error().detail);
  }
  TRY(ensure_draft_unmoved(repo, release));

  bool tag_created = false;
  bool main_moved = false;
  // Latest first; the first undo that fails ends the undoing (see the file's head comment).
  auto undo = [&](bool checked_out) {
    if (checked_out && steps.run(ReleaseStep::undo_checkout, [&] {
          return index.move(undo_changes);
        }) != 0) {
      return;
    }
    if (main_moved) {
      const int rc = steps.run(ReleaseStep::undo_main, [&] {
        return set_reference_matching(repo, main_ref.c_str(), main_before, true, &release_commit,
                                      "Undo an unfinished release");
      });
      if (rc != 0) return;
    }
    if (tag_created) {
      steps.run(ReleaseStep::undo_tag, [&] {
        if (plan == Plan::replace) {
          return set_reference_matching(repo, tag_ref.c_str(), existing->target, true, &tag_object,
                                        "Undo an unfinished release");
        }
        return delete_reference_at(repo, tag_ref.c_str(), tag_object);
      });
    }
  };

  if (new_objects) {
    const bool replace = plan == Plan::replace;
    const int rc = steps.run(ReleaseStep::create_tag, [&] {
      return set_reference_matching(repo, tag_ref.c_str(), tag_object, replace, replace ? &existing->target : nullptr,
                                    tag_name.c_str());
    });
    if (rc != 0) return git_failure("create " + tag_name);
    tag_created = true;
  }
  if (plan != Plan::finish) {
    const int rc = steps.run(ReleaseStep::move_main, [&] {
      return set_reference_matching(repo, main_ref.c_str(), release_commit, true, &main_before,
                                    release.commit_message.c_str());
    });
    if (rc != 0) {
      auto error = git_failure("move " + main_ref);
      undo(false);
      return error;
    }
    main_moved = true;
  }
  if (steps.run(ReleaseStep::checkout, [&] { return index.move(changes); }) != 0) {
    auto error = git_failure("checkout");
    undo(true);
    return error;
  }
  if (steps.run(ReleaseStep::set_head, [&] { return set_head_to_branch(repo, main_ref.c_str()); }) != 0) {
    auto error = git_failure("set HEAD");
    undo(true);
    return error;
  }

  // The release is complete. The draft branch goes only while it still holds exactly the
  // released draft: commits added since stay a draft of their own.
  const auto looked_up = git_out_code(git_reference_lookup, repo, draft_ref.c_str());
  const int found = looked_up.code;
  const git_ptr<git_reference>& draft = looked_up.value;
  if (found == GIT_ENOTFOUND) return {};
  if (found != 0) return git_failure("look up " + draft_ref);
  const git_oid* draft_tip = git_reference_target(draft.get());
  if (draft_tip == nullptr || !git_oid_equal(draft_tip, &release.draft_head)) return {};
  const int deleted = steps.run(ReleaseStep::delete_draft,
                                [&] { return delete_reference_at(repo, draft_ref.c_str(), release.draft_head); });
  if (deleted != 0 && deleted != GIT_EMODIFIED) return git_failure("delete " + draft_ref);
  return {};
}

}  // namespace tarvo::core::detail
