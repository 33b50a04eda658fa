#include "features/sync/replay.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <cstdio>
#include <map>
#include <unordered_map>

#include "features/sync/comment_merge.hpp"
#include "features/sync/main_branch.hpp"
#include "git/commits.hpp"
#include "git/git_call.hpp"
#include "git/git_ptr.hpp"
#include "git/repository.hpp"
#include "trust/chain/chain.hpp"
#include "trust/chain/chain_rule.hpp"
#include "trust/chain/tree_changes.hpp"

namespace tarvo::core {
namespace {

constexpr std::string_view kTagReflog = "tarvo: the release tag follows its change made again";
// A roster larger than this is no roster the program wrote.
constexpr std::size_t kRosterLimit = 16u << 20;

void log_line(const std::string& text) {
  const std::string line = "[tarvo] sync: " + text + "\n";
  std::fputs(line.c_str(), stderr);
}

std::string hex(const git_oid& id) {
  char text[GIT_OID_HEXSZ + 1];
  git_oid_tostr(text, sizeof text, &id);
  return text;
}

struct OidHash {
  std::size_t operator()(const git_oid& id) const {
    std::size_t h;
    std::memcpy(&h, id.id, sizeof h);
    return h;
  }
};
struct OidEqual {
  bool operator()(const git_oid& a, const git_oid& b) const { return git_oid_equal(&a, &b) != 0; }
};
using CommitMap = std::unordered_map<git_oid, git_oid, OidHash, OidEqual>;

// The commits `local` has and `remote` lacks, parents before children.
Result<std::vector<git_oid>> commits_to_replay(git_repository* repo, const git_oid& local, const git_oid& remote) {
  auto walk = TRY(git_out("walk", git_revwalk_new, repo));
  if (git_revwalk_sorting(walk.get(), GIT_SORT_TOPOLOGICAL | GIT_SORT_REVERSE) != 0 ||
      git_revwalk_push(walk.get(), &local) != 0 || git_revwalk_hide(walk.get(), &remote) != 0) {
    return git_failure("walk of main");
  }
  std::vector<git_oid> ids;
  git_oid id;
  for (;;) {
    const int rc = git_revwalk_next(&id, walk.get());
    if (rc == GIT_ITEROVER) return ids;
    if (rc != 0) return git_failure("walk of main");
    ids.push_back(id);
  }
}

Result<bool> reachable_from(git_repository* repo, const git_oid& tip, const git_oid& commit) {
  if (git_oid_equal(&tip, &commit)) return true;
  const int rc = git_graph_descendant_of(repo, &tip, &commit);
  if (rc < 0) return git_failure("ancestry");
  return rc == 1;
}

Result<Roster> roster_of_blob(TreeReader& trees, const std::optional<TreeSide>& side, bool& readable) {
  readable = true;
  if (!side) return Roster{};
  const auto text = TRY(trees.blob(side->id, kRosterLimit));
  if (!text) {
    readable = false;
    return Roster{};
  }
  auto roster = parse_signers_json(*text);
  if (!roster) readable = false;
  return roster ? std::move(*roster) : Roster{};
}

bool keys_unique(const Roster& roster) {
  for (std::size_t i = 0; i < roster.size(); ++i) {
    for (std::size_t j = i + 1; j < roster.size(); ++j) {
      if (roster[i].public_key == roster[j].public_key) return false;
    }
  }
  return true;
}

template <typename T>
bool join_field(const T& base, T& ours, const T& theirs) {
  if (theirs == base || theirs == ours) return true;
  if (ours != base) return false;
  ours = theirs;
  return true;
}

Signer* entry_for(Roster& roster, std::string_view key) {
  for (Signer& signer : roster) {
    if (signer.public_key == key) return &signer;
  }
  return nullptr;
}
const Signer* entry_for(const Roster& roster, std::string_view key) {
  for (const Signer& signer : roster) {
    if (signer.public_key == key) return &signer;
  }
  return nullptr;
}

struct Replayed {
  std::vector<std::string> conflicts;
  std::optional<git_oid> tip;
  CommitMap moved;  // first made → made again
};

class Replayer {
 public:
  Replayer(git_repository* repo, const DeviceKey& key, const std::unordered_set<std::string>& remote_paths)
      : repo_(repo), key_(key), trees_(repo), remote_paths_(remote_paths) {}

  Result<Replayed> run(const std::vector<git_ptr<git_commit>>& commits, const git_oid& onto) {
    Replayed out;
    git_oid current = onto;
    for (const auto& commit : commits) {
      auto parent = TRY(git_out("parent", git_commit_parent, commit.get(), 0u));
      auto base = TRY(git_out("commit", git_commit_lookup, repo_, &current));
      const git_oid current_tree = *git_commit_tree_id(base.get());
      std::vector<TreeChange> changes =
          TRY(trees_.changes(*git_commit_tree_id(parent.get()), *git_commit_tree_id(commit.get())));
      std::vector<git_tree_update> updates;
      std::vector<std::string> paths;  // owns the texts the updates point at
      paths.reserve(changes.size());
      std::vector<git_oid> ids;
      ids.reserve(changes.size());
      std::vector<std::uint32_t> modes;
      for (const TreeChange& change : changes) {
        const auto there = TRY(trees_.entry_at(current_tree, change.path));
        if (change.after && there && git_oid_equal(&there->id, &change.after->id) && there->mode == change.after->mode) {
          continue;  // already so on the remote
        }
        if (!change.after && !there) continue;
        std::optional<git_oid> blob;
        std::uint32_t mode = change.after ? change.after->mode : 0;
        if (change.path == kSignersFileName && change.after) {
          blob = TRY(joined_roster(change, there));
          if (!blob) {
            out.conflicts.push_back(conflict_name(change.path));
            continue;
          }
          mode = GIT_FILEMODE_BLOB;
        } else if (remote_paths_.contains(change.path)) {
          out.conflicts.push_back(conflict_name(change.path));
          continue;
        } else if (change.after) {
          blob = change.after->id;
        }
        paths.push_back(change.path);
        ids.push_back(blob ? *blob : git_oid{});
        modes.push_back(mode);
      }
      if (!out.conflicts.empty()) continue;  // only the names matter from here on
      for (std::size_t i = 0; i < paths.size(); ++i) {
        git_tree_update update{};
        const bool remove = modes[i] == 0;
        update.action = remove ? GIT_TREE_UPDATE_REMOVE : GIT_TREE_UPDATE_UPSERT;
        update.path = paths[i].c_str();
        if (!remove) {
          update.id = ids[i];
          update.filemode = static_cast<git_filemode_t>(modes[i]);
        }
        updates.push_back(update);
      }
      auto base_tree = TRY(git_out("tree", git_commit_tree, base.get()));
      git_oid tree_id;
      if (git_tree_create_updated(&tree_id, repo_, base_tree.get(), updates.size(), updates.data()) != 0) {
        return git_failure("tree of a change made again");
      }
      auto tree = TRY(git_out("tree", git_tree_lookup, repo_, &tree_id));
      const std::array<const git_commit*, 1> parents{base.get()};
      const git_oid made = TRY(write_signed_commit_as(repo_, git_commit_author(commit.get()),
                                                      git_commit_committer(commit.get()),
                                                      git_commit_message_raw(commit.get()), tree.get(), parents, key_));
      out.moved.emplace(*git_commit_id(commit.get()), made);
      current = made;
    }
    if (out.conflicts.empty()) out.tip = current;
    std::sort(out.conflicts.begin(), out.conflicts.end());
    out.conflicts.erase(std::unique(out.conflicts.begin(), out.conflicts.end()), out.conflicts.end());
    return out;
  }

 private:
  // The roster the change wrote, joined with the one the remote's line holds now; none when
  // they cannot be joined.
  Result<std::optional<git_oid>> joined_roster(const TreeChange& change, const std::optional<TreeSide>& there) {
    bool base_ok = false, ours_ok = false, theirs_ok = false;
    const Roster base = TRY(roster_of_blob(trees_, change.before, base_ok));
    const Roster ours = TRY(roster_of_blob(trees_, there, ours_ok));
    const Roster theirs = TRY(roster_of_blob(trees_, change.after, theirs_ok));
    if (!base_ok || !ours_ok || !theirs_ok) return std::optional<git_oid>();
    const auto joined = join_rosters(base, ours, theirs);
    if (!joined) return std::optional<git_oid>();
    auto text = write_signers_json(*joined);
    if (!text) return std::optional<git_oid>();
    git_oid id;
    if (git_blob_create_from_buffer(&id, repo_, text->data(), text->size()) != 0) return git_failure("roster blob");
    return std::optional<git_oid>(id);
  }

  git_repository* repo_;
  const DeviceKey& key_;
  TreeReader trees_;
  const std::unordered_set<std::string>& remote_paths_;
};

// Points the release tags of replayed commits at the commits made again, unless the remote has
// them. A tag object is written anew with the same record and tagger.
Result<void> move_release_tags(git_repository* repo, const CommitMap& moved,
                               const std::unordered_set<std::string>& remote_tags) {
  for (const std::string& name : TRY(tag_names_matching(repo, "release/*"))) {
    const std::string full = "refs/tags/" + name;
    auto ref = git_find(git_reference_lookup, repo, full.c_str());
    if (!ref || git_reference_target(ref.get()) == nullptr) continue;
    auto tag = git_find(git_tag_lookup, repo, git_reference_target(ref.get()));
    if (!tag || git_tag_target_type(tag.get()) != GIT_OBJECT_COMMIT) continue;
    const auto found = moved.find(*git_tag_target_id(tag.get()));
    if (found == moved.end()) continue;
    if (remote_tags.contains(full)) {
      log_line("the release tag " + name + " is on the company remote already and stays where it is");
      continue;
    }
    auto target = TRY(git_out("tag target", git_object_lookup, repo, &found->second, GIT_OBJECT_COMMIT));
    git_oid id;
    if (git_tag_annotation_create(&id, repo, name.c_str(), target.get(), git_tag_tagger(tag.get()),
                                  git_tag_message(tag.get())) != 0) {
      return git_failure("release tag");
    }
    git_reference* raw = nullptr;
    if (git_reference_create(&raw, repo, full.c_str(), &id, /*force=*/1, std::string(kTagReflog).c_str()) != 0) {
      return git_failure("release tag");
    }
    git_reference_free(raw);
  }
  return {};
}

}  // namespace

std::optional<Roster> join_rosters(const Roster& base, const Roster& ours, const Roster& theirs) {
  if (!keys_unique(base) || !keys_unique(ours) || !keys_unique(theirs)) return std::nullopt;
  Roster joined = ours;
  for (const Signer& before : base) {
    if (entry_for(theirs, before.public_key) == nullptr) return std::nullopt;  // entries are never removed
  }
  for (const Signer& after : theirs) {
    const Signer* before = entry_for(base, after.public_key);
    Signer* now = entry_for(joined, after.public_key);
    if (before == nullptr) {
      if (now == nullptr) {
        joined.push_back(after);
      } else if (*now != after) {
        return std::nullopt;
      }
      continue;
    }
    if (*before == after) continue;
    if (now == nullptr) return std::nullopt;
    if (!join_field(before->name, now->name, after.name) || !join_field(before->role, now->role, after.role) ||
        !join_field(before->email, now->email, after.email) ||
        !join_field(before->attestation, now->attestation, after.attestation) ||
        !join_field(before->valid_from, now->valid_from, after.valid_from) ||
        !join_field(before->valid_until, now->valid_until, after.valid_until) ||
        !join_field(before->revoked_at, now->revoked_at, after.revoked_at)) {
      return std::nullopt;
    }
  }
  return joined;
}

std::string conflict_name(std::string_view path) {
  constexpr std::string_view kComments = ".tarvo/comments/";
  if (path.starts_with(kComments)) {
    const std::string_view rest = path.substr(kComments.size());
    const std::size_t slash = rest.find('/');
    if (slash != std::string_view::npos && slash > 0) return std::string(rest.substr(0, slash));
  }
  if (path.ends_with(".md")) {
    std::string_view name = path.substr(0, path.size() - 3);
    if (const std::size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    if (!name.empty()) return std::string(name);
  }
  return std::string(path);
}

Result<ReplayOutcome> replay_own_changes(git_repository* repo, const std::filesystem::path& repo_path,
                                         DeviceKeyring& keyring, const git_oid& local, const git_oid& remote,
                                         const std::unordered_set<std::string>& remote_tags) {
  (void)repo_path;
  ReplayOutcome outcome;
  git_oid base_id;
  if (git_merge_base(&base_id, repo, &local, &remote) != 0) {
    outcome.reason = "the two histories share no commit";
    return outcome;
  }
  const auto key = TRY(keyring.stored_device_key());
  if (!key) {
    outcome.reason = "this device has no signing key";
    return outcome;
  }
  const std::string own_key = key->public_key().blob();

  ChainJudge judge(repo, built_in_trusted_issuers());
  std::vector<git_ptr<git_commit>> commits;
  for (const git_oid& id : TRY(commits_to_replay(repo, local, remote))) {
    auto commit = TRY(git_out("commit", git_commit_lookup, repo, &id));
    const unsigned parents = git_commit_parentcount(commit.get());
    if (parents > 1) {
      // A team-comment merge brought the remote's line in; that line is on the remote's main,
      // and the comments of its first line are replayed one by one.
      bool covered = std::string_view(git_commit_message_raw(commit.get())) == kMergeTeamCommentsMessage;
      for (unsigned i = 1; covered && i < parents; ++i) {
        covered = TRY(reachable_from(repo, remote, *git_commit_parent_id(commit.get(), i)));
      }
      if (!covered) {
        outcome.reason = "the change " + hex(id) + " joins a line the company remote lacks";
        return outcome;
      }
      continue;
    }
    if (parents == 0) {
      outcome.reason = "the change " + hex(id) + " starts a history of its own";
      return outcome;
    }
    const auto signer = commit_signing_key(repo, commit.get());
    if (!signer || signer->blob() != own_key) {
      outcome.reason = "the change " + hex(id) + " was not signed by this device";
      return outcome;
    }
    if (const auto refused = TRY(judge.judge(commit.get()))) {
      outcome.reason = "the change " + hex(id) + " did not hold where it was made: " + *refused;
      return outcome;
    }
    commits.push_back(std::move(commit));
  }
  if (commits.empty()) {
    outcome.reason = "no change of this device's to make again";
    return outcome;
  }

  auto base = TRY(git_out("merge base", git_commit_lookup, repo, &base_id));
  auto theirs = TRY(git_out("remote main", git_commit_lookup, repo, &remote));
  std::unordered_set<std::string> remote_paths;
  {
    TreeReader trees(repo);
    for (TreeChange& change : TRY(trees.changes(*git_commit_tree_id(base.get()), *git_commit_tree_id(theirs.get())))) {
      remote_paths.insert(std::move(change.path));
    }
  }

  Replayer replayer(repo, *key, remote_paths);
  Replayed replayed = TRY(replayer.run(commits, remote));
  if (!replayed.tip) {
    outcome.conflicts = std::move(replayed.conflicts);
    std::string names;
    for (const auto& name : outcome.conflicts) names += (names.empty() ? "" : ", ") + name;
    log_line("main stays apart from the company remote's: both sides changed " + names);
    return outcome;
  }
  if (const ChainVerdict verdict = TRY(check_chain(repo, *replayed.tip)); !verdict.holds()) {
    outcome.reason = "the changes made again do not hold on the company remote's main: " + verdict.detail();
    return outcome;
  }
  // The tags first: a run cut short after them makes the same commits again next time, so the
  // tags already point where they belong; `main` moving is the last step.
  TRY_VOID(move_release_tags(repo, replayed.moved, remote_tags));
  auto tip = TRY(git_out("replayed main", git_commit_lookup, repo, &*replayed.tip));
  auto tree = TRY(git_out("replayed tree", git_commit_tree, tip.get()));
  TRY_VOID(move_main(repo, *replayed.tip, tree.get(), kReplayReflog));
  outcome.replayed = true;
  return outcome;
}

}  // namespace tarvo::core
