#include "features/sync/replay.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <cstdio>
#include <map>
#include <unordered_map>

#include <fmt/format.h>

#include "content/frontmatter/meta.hpp"
#include "content/frontmatter/reader.hpp"
#include "features/sync/comment_merge.hpp"
#include "lifecycle/new_version.hpp"
#include "trust/company/company_settings.hpp"
#include "features/sync/main_branch.hpp"
#include "git/commits.hpp"
#include "git/git_call.hpp"
#include "git/git_ptr.hpp"
#include "git/repository.hpp"
#include "trust/chain/chain.hpp"
#include "trust/chain/chain_rule.hpp"
#include "trust/chain/restore.hpp"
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

// Whether what `commit` changed stands so in the tree `remote_tree`: each path it wrote with the
// same content (or gone where it removed it), and in the roster each field it set, entry by
// entry, as it set it.
Result<bool> change_contained(TreeReader& trees, const git_commit* commit, const git_oid& remote_tree) {
  auto parent = TRY(git_out("parent", git_commit_parent, commit, 0u));
  for (const TreeChange& change :
       TRY(trees.changes(*git_commit_tree_id(parent.get()), *git_commit_tree_id(commit)))) {
    const auto there = TRY(trees.entry_at(remote_tree, change.path));
    if (change.path == kSignersFileName && change.after && there) {
      bool before_ok = false, after_ok = false, there_ok = false;
      const Roster before = TRY(roster_of_blob(trees, change.before, before_ok));
      const Roster after = TRY(roster_of_blob(trees, change.after, after_ok));
      const Roster now = TRY(roster_of_blob(trees, there, there_ok));
      if (!before_ok || !after_ok || !there_ok) return false;
      for (const Signer& wrote : after) {
        const Signer* was = entry_for(before, wrote.public_key);
        if (was != nullptr && *was == wrote) continue;
        const Signer* stands = entry_for(now, wrote.public_key);
        if (stands == nullptr) return false;
        const auto same = [&](const auto member) {
          return (was != nullptr && was->*member == wrote.*member) || stands->*member == wrote.*member;
        };
        if (!same(&Signer::name) || !same(&Signer::role) || !same(&Signer::email) || !same(&Signer::attestation) ||
            !same(&Signer::valid_from) || !same(&Signer::valid_until) || !same(&Signer::revoked_at)) {
          return false;
        }
      }
      continue;
    }
    if (!change.after) {
      if (there) return false;
      continue;
    }
    if (!there || !git_oid_equal(&there->id, &change.after->id)) return false;
  }
  return true;
}

// Whether letting go of `commit` (someone else's change the remote's main lost) takes away no
// restriction: it leaves the company settings alone and adds roster entries at most, changing
// none (no revocation, end date, lowered role or e-mail). A document, a comment, a new entry:
// its author's device makes it again. Anything else only its author may make again.
Result<bool> takes_nothing_away(TreeReader& trees, const git_commit* commit) {
  // An accept may have taken over a refused revocation: only its author makes it again.
  const std::string_view accept = kAcceptMessage.substr(0, kAcceptMessage.size() - 1);
  if (std::string_view(git_commit_message_raw(commit)).starts_with(accept)) return false;
  auto parent = TRY(git_out("parent", git_commit_parent, commit, 0u));
  for (const TreeChange& change :
       TRY(trees.changes(*git_commit_tree_id(parent.get()), *git_commit_tree_id(commit)))) {
    if (change.path == kCompanyFileName) return false;
    if (change.path != kSignersFileName) continue;
    if (!change.after) return false;
    bool before_ok = false, after_ok = false;
    const Roster before = TRY(roster_of_blob(trees, change.before, before_ok));
    const Roster after = TRY(roster_of_blob(trees, change.after, after_ok));
    if (!before_ok || !after_ok) return false;
    for (const Signer& was : before) {
      const Signer* stands = entry_for(after, was.public_key);
      if (stands == nullptr || *stands != was) return false;
    }
  }
  return true;
}

struct Replayed {
  std::vector<std::string> conflicts;
  std::vector<std::string> conflict_paths;
  std::optional<git_oid> tip;
  CommitMap moved;  // first made → made again
  // This device's changes that the line they land on refuses, first made; not made again.
  std::vector<git_oid> refused;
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
          blob = TRY(joined_roster(change, *git_commit_id(parent.get()), current));
          if (!blob) {
            out.conflicts.push_back(conflict_name(change.path));
            out.conflict_paths.push_back(change.path);
            continue;
          }
          mode = GIT_FILEMODE_BLOB;
        } else if (remote_paths_.contains(change.path)) {
          out.conflicts.push_back(conflict_name(change.path));
          out.conflict_paths.push_back(change.path);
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
      // Judged as it lands: a change the company's main refuses (its signer may no longer make
      // it there) counts for nothing, so it is left out instead of keeping `main` apart for good.
      const ChainVerdict landed = TRY(check_chain(repo_, made));
      if (!landed.usable() || landed.is_refused(hex(made))) {
        out.refused.push_back(*git_commit_id(commit.get()));
        continue;
      }
      out.moved.emplace(*git_commit_id(commit.get()), made);
      current = made;
    }
    if (out.conflicts.empty()) out.tip = current;
    std::sort(out.conflicts.begin(), out.conflicts.end());
    out.conflicts.erase(std::unique(out.conflicts.begin(), out.conflicts.end()), out.conflicts.end());
    return out;
  }

 private:
  // What the change decided of the roster (from the roster in force where it was made to the one
  // it wrote), joined with the roster in force on the line it lands on; none when they cannot be
  // joined. Both sides start from the roster in force, never from the file: an entry a refused
  // commit left there (pushed as admin with plain git, say) is no decision of this change, and
  // made again it would be signed in along with it.
  Result<std::optional<git_oid>> joined_roster(const TreeChange& change, const git_oid& made_on, const git_oid& onto) {
    bool theirs_ok = false;
    const Roster base = TRY(roster_in_force(made_on));
    const Roster ours = TRY(roster_in_force(onto));
    const Roster theirs = TRY(roster_of_blob(trees_, change.after, theirs_ok));
    if (!theirs_ok) return std::optional<git_oid>();
    const auto joined = join_rosters(base, ours, theirs);
    if (!joined) return std::optional<git_oid>();
    auto text = write_signers_json(*joined);
    if (!text) return std::optional<git_oid>();
    git_oid id;
    if (git_blob_create_from_buffer(&id, repo_, text->data(), text->size()) != 0) return git_failure("roster blob");
    return std::optional<git_oid>(id);
  }

  // The roster the chain holds at `commit`, as its entries wrote it.
  Result<Roster> roster_in_force(const git_oid& commit) {
    const ChainVerdict verdict = TRY(check_chain(repo_, commit));
    return written_trusted_roster(repo_, verdict.records);
  }

  git_repository* repo_;
  const DeviceKey& key_;
  TreeReader trees_;
  const std::unordered_set<std::string>& remote_paths_;
};

// Points the release tags of replayed commits at the commits made again, unless the remote has
// another tag of that name. A tag object is written anew with the same record and tagger.
Result<void> move_release_tags(git_repository* repo, const CommitMap& moved,
                               const std::unordered_map<std::string, git_oid>& remote_tags) {
  for (const std::string& name : TRY(tag_names_matching(repo, "release/*"))) {
    const std::string full = "refs/tags/" + name;
    auto ref = git_find(git_reference_lookup, repo, full.c_str());
    if (!ref || git_reference_target(ref.get()) == nullptr) continue;
    auto tag = git_find(git_tag_lookup, repo, git_reference_target(ref.get()));
    if (!tag || git_tag_target_type(tag.get()) != GIT_OBJECT_COMMIT) continue;
    const auto found = moved.find(*git_tag_target_id(tag.get()));
    if (found == moved.end()) continue;
    // The remote's tag of that name is this one, naming a change its main no longer holds: it
    // follows the change made again, and the push sends it over the stranded one.
    if (const auto there = remote_tags.find(full);
        there != remote_tags.end() && !git_oid_equal(&there->second, git_reference_target(ref.get()))) {
      log_line("the release tag " + name + " is on the company remote already and stays where it is");
      continue;
    }
    auto target = TRY(git_out("tag target", git_object_lookup, repo, &found->second, GIT_OBJECT_COMMIT));
    git_oid id;
    if (git_tag_annotation_create(&id, repo, name.c_str(), target.get(), git_tag_tagger(tag.get()),
                                  git_tag_message(tag.get())) != 0) {
      return git_failure("release tag");
    }
    TRY(git_out("release tag", git_reference_create, repo, full.c_str(), &id, /*force=*/1,
                std::string(kTagReflog).c_str()));
  }
  return {};
}

// A document both sides changed, this device's changes of it, and what they wrote.
struct Collision {
  std::string doc_id;
  std::string path;                   // the document's file
  std::vector<std::string> paths;     // every file its dropped changes wrote (attachments too)
  std::vector<git_oid> dropped;       // this device's changes of it, not made again on main
};

struct CollisionPlan {
  std::vector<Collision> collisions;
  std::vector<git_ptr<git_commit>> remaining;  // the changes still to make again
};

// The collisions, when every path both sides changed is a document (not the roster, the company
// settings or a comment, which stay apart as before), and the changes left once this device's
// changes of those documents are taken out. None otherwise.
Result<std::optional<CollisionPlan>> collided_documents(git_repository* repo, const std::vector<std::string>& paths,
                                                        std::vector<git_ptr<git_commit>>& commits) {
  CollisionPlan plan;
  for (const std::string& path : paths) {
    if (!path.ends_with(".md") || path.starts_with(".")) return std::optional<CollisionPlan>();
    const std::string id = conflict_name(path);
    if (std::none_of(plan.collisions.begin(), plan.collisions.end(), [&](const Collision& c) { return c.path == path; })) {
      plan.collisions.push_back(Collision{id, path, {}, {}});
    }
  }
  TreeReader trees(repo);
  for (auto& commit : commits) {
    auto parent = TRY(git_out("parent", git_commit_parent, commit.get(), 0u));
    const auto changes = TRY(trees.changes(*git_commit_tree_id(parent.get()), *git_commit_tree_id(commit.get())));
    Collision* of = nullptr;
    for (const TreeChange& change : changes) {
      for (Collision& collision : plan.collisions) {
        if (change.path == collision.path) of = &collision;
      }
    }
    if (of == nullptr) {
      plan.remaining.push_back(std::move(commit));
      continue;
    }
    of->dropped.push_back(*git_commit_id(commit.get()));
    for (const TreeChange& change : changes) {
      if (change.path == kSignersFileName || change.path == kCompanyFileName) continue;
      if (std::find(of->paths.begin(), of->paths.end(), change.path) == of->paths.end()) of->paths.push_back(change.path);
    }
  }
  commits.clear();
  return std::optional<CollisionPlan>(std::move(plan));
}

// Adds to `collisions` the documents this device's refused changes wrote, each with those
// changes and the files they wrote; a document there already gains them.
Result<void> refused_documents(git_repository* repo, const std::vector<git_oid>& refused,
                               std::vector<Collision>& collisions) {
  TreeReader trees(repo);
  for (const git_oid& id : refused) {
    auto commit = TRY(git_out("commit", git_commit_lookup, repo, &id));
    auto parent = TRY(git_out("parent", git_commit_parent, commit.get(), 0u));
    const auto changes = TRY(trees.changes(*git_commit_tree_id(parent.get()), *git_commit_tree_id(commit.get())));
    Collision* of = nullptr;
    for (const TreeChange& change : changes) {
      if (!change.after || !change.path.ends_with(".md") || change.path.starts_with(".")) continue;
      const auto found = std::find_if(collisions.begin(), collisions.end(),
                                      [&](const Collision& c) { return c.path == change.path; });
      if (found != collisions.end()) {
        of = &*found;
      } else {
        collisions.push_back(Collision{conflict_name(change.path), change.path, {}, {}});
        of = &collisions.back();
      }
      break;
    }
    if (of == nullptr) continue;
    of->dropped.push_back(id);
    for (const TreeChange& change : changes) {
      if (change.path == kSignersFileName || change.path == kCompanyFileName || !change.after) continue;
      if (std::find(of->paths.begin(), of->paths.end(), change.path) == of->paths.end()) of->paths.push_back(change.path);
    }
  }
  return {};
}

// Writes the draft "wip/<doc id>" on `onto` (the main `main` moves to) with this device's own
// version of the document as it stands at `local`: the next version after the team's, status
// draft, with its own body and attachments. Made the same way twice, it is the same commit: an
// existing draft that is exactly it is fine; any other draft of the document is in the way.
Result<bool> keep_as_draft(git_repository* repo, const Collision& collision, const git_oid& local,
                           const git_oid& onto, const DeviceKey& key) {
  auto own_tip = TRY(git_out("main", git_commit_lookup, repo, &local));
  auto base = TRY(git_out("main", git_commit_lookup, repo, &onto));
  TreeReader trees(repo);
  const git_oid own_tree = *git_commit_tree_id(own_tip.get());
  const git_oid team_tree = *git_commit_tree_id(base.get());
  const auto own_entry = TRY(trees.entry_at(own_tree, collision.path));
  if (!own_entry) return false;
  const auto own_text = TRY(trees.blob(own_entry->id, 64u << 20));
  if (!own_text) return false;
  auto own = parse_document(*own_text);
  if (!own) return false;
  std::optional<std::string> team_version;
  if (const auto team_entry = TRY(trees.entry_at(team_tree, collision.path))) {
    if (const auto team_text = TRY(trees.blob(team_entry->id, 64u << 20))) {
      team_version = parse_document_lenient(*team_text).version;
    }
  }
  auto last_own = TRY(git_out("change", git_commit_lookup, repo, &collision.dropped.back()));
  const git_signature* made_by = git_commit_author(last_own.get());
  DocumentMeta meta = own->meta;
  const std::optional<std::string> own_version = meta.version;
  if (team_version) meta.version = team_version;
  const std::string author = made_by->name;
  const std::string created = meta.created.value_or("");
  meta = new_version_head(std::move(meta), "minor", author, created);
  // A document the team has no version of stays the version this device gave it.
  if (!team_version && own_version) meta.version = own_version;
  const std::string text = write_front_matter(meta) + own->body;
  git_oid blob;
  if (git_blob_create_from_buffer(&blob, repo, text.data(), text.size()) != 0) return git_failure("draft blob");

  std::vector<git_tree_update> updates;
  std::vector<git_oid> ids;
  ids.reserve(collision.paths.size());
  for (const std::string& path : collision.paths) {
    const auto entry = path == collision.path ? std::optional<TreeSide>(TreeSide{blob, GIT_FILEMODE_BLOB})
                                              : TRY(trees.entry_at(own_tree, path));
    if (!entry) continue;
    ids.push_back(entry->id);
    git_tree_update update{};
    update.action = GIT_TREE_UPDATE_UPSERT;
    update.path = path.c_str();
    update.id = ids.back();
    update.filemode = static_cast<git_filemode_t>(entry->mode);
    updates.push_back(update);
  }
  auto base_tree = TRY(git_out("tree", git_commit_tree, base.get()));
  git_oid tree_id;
  if (git_tree_create_updated(&tree_id, repo, base_tree.get(), updates.size(), updates.data()) != 0) {
    return git_failure("tree of a kept draft");
  }
  auto tree = TRY(git_out("tree", git_tree_lookup, repo, &tree_id));
  const std::array<const git_commit*, 1> parents{base.get()};
  const std::string message = fmt::format("Start {} v{}\n", collision.doc_id, meta.version.value_or(""));
  const git_oid made = TRY(write_signed_commit_as(repo, made_by, made_by, message, tree.get(), parents, key));
  const std::string ref = "refs/heads/wip/" + collision.doc_id;
  if (const auto existing = git_find(git_reference_lookup, repo, ref.c_str())) {
    const git_oid* target = git_reference_target(existing.get());
    return target != nullptr && git_oid_equal(target, &made);
  }
  TRY(git_out("draft", git_reference_create, repo, ref.c_str(), &made, 0,
              "tarvo: keep this device's version of a document the team released too"));
  log_line("both sides changed " + collision.doc_id + ": the team's release stands, this device's version is the draft " +
           "wip/" + collision.doc_id);
  return true;
}

// Local release tags of the changes kept as drafts name commits that are not on `main`: they
// move aside under refs/tarvo/set-aside/, signed record and all, so that the team's tag of that
// version can be taken.
Result<void> set_aside_release_tags(git_repository* repo, const std::vector<Collision>& collisions) {
  if (collisions.empty()) return {};
  for (const std::string& name : TRY(tag_names_matching(repo, "release/*"))) {
    const std::string full = "refs/tags/" + name;
    auto ref = git_find(git_reference_lookup, repo, full.c_str());
    if (!ref || git_reference_target(ref.get()) == nullptr) continue;
    const git_oid target = *git_reference_target(ref.get());
    git_ptr<git_object> peeled = git_find(git_revparse_single, repo, (full + "^{commit}").c_str());
    if (!peeled) continue;
    const git_oid* commit = git_object_id(peeled.get());
    bool dropped = false;
    for (const Collision& collision : collisions) {
      for (const git_oid& id : collision.dropped) dropped = dropped || git_oid_equal(&id, commit);
    }
    if (!dropped) continue;
    TRY(git_out("set-aside tag", git_reference_create, repo, ("refs/tarvo/set-aside/" + name).c_str(), &target, 1,
                "tarvo: a release both sides made; the team's stands"));
    if (git_reference_delete(ref.get()) != 0) return git_failure("release tag");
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
                                         const std::unordered_map<std::string, git_oid>& remote_tags) {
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

  // Each change is judged where it was made: by the verdict of this device's own line. What was
  // refused before, here or on the remote, decides nothing about the changes that held.
  const ChainVerdict made_here = TRY(check_chain(repo, local));
  auto theirs_commit = TRY(git_out("remote main", git_commit_lookup, repo, &remote));
  const git_oid remote_tree = *git_commit_tree_id(theirs_commit.get());
  TreeReader contained_trees(repo);
  std::vector<git_ptr<git_commit>> commits;
  std::vector<std::string> refused_here;
  for (const git_oid& id : TRY(commits_to_replay(repo, local, remote))) {
    auto commit = TRY(git_out("commit", git_commit_lookup, repo, &id));
    const unsigned parents = git_commit_parentcount(commit.get());
    const std::string_view message = git_commit_message_raw(commit.get());
    if (parents > 1) {
      // A team-comment merge brought the remote's line in; that line is on the remote's main,
      // and the comments of its first line are replayed one by one.
      bool covered = message == kMergeTeamCommentsMessage;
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
    // A refused change counts for nothing: it is not given a fresh signature, and there is
    // nothing of it to make again.
    if (made_here.is_refused(hex(id))) {
      refused_here.push_back(hex(id));
      continue;
    }
    // An administrator's taking over of refused changes decides about the line it stood on;
    // made again elsewhere it would decide something else.
    if (message == kAcceptMessage && !refused_here.empty()) {
      outcome.reason = "the change " + hex(id) + " takes over refused changes the company remote lacks";
      return outcome;
    }
    // Putting back is judged anew on the remote's main: the sync puts back what is refused there.
    if (message == kRestoreMessage) continue;
    const auto signer = commit_signing_key(repo, commit.get());
    if (!signer || signer->blob() != own_key) {
      // Someone else's change the remote lost and that it now holds all the same (made again
      // by its own device, say): nothing to make again.
      if (TRY(change_contained(contained_trees, commit.get(), remote_tree))) continue;
      // One that only added (a release, a comment, an entry) is let go: its author's device
      // makes it again, and meanwhile nobody counts for more than the remote's main says.
      if (TRY(takes_nothing_away(contained_trees, commit.get()))) {
        log_line("the change " + hex(id) + " of someone else's that the company remote lost is left to its author");
        continue;
      }
      outcome.reason = "the change " + hex(id) + " was not signed by this device";
      return outcome;
    }
    commits.push_back(std::move(commit));
  }
  // A refused change whose files this device still shows (nobody put them back here) is the
  // user's work in the working folder: made again without it, the files would change under
  // them. `main` stays apart until it is put back or taken over.
  for (const std::string& id : refused_here) {
    git_oid refused_id;
    if (git_oid_fromstr(&refused_id, id.c_str()) != 0) continue;
    auto refused = TRY(git_out("commit", git_commit_lookup, repo, &refused_id));
    auto parent = TRY(git_out("parent", git_commit_parent, refused.get(), 0u));
    for (const TreeChange& change :
         TRY(contained_trees.changes(*git_commit_tree_id(parent.get()), *git_commit_tree_id(refused.get())))) {
      const bool shown = std::any_of(made_here.displaced.begin(), made_here.displaced.end(),
                                     [&](const DisplacedPath& d) { return d.path == change.path; });
      if (shown) {
        outcome.reason = "the refused change " + id + " still stands in " + change.path + " on this device";
        return outcome;
      }
    }
    log_line("the refused change " + id + " was put back here and is not made again");
  }
  auto base = TRY(git_out("merge base", git_commit_lookup, repo, &base_id));
  auto& theirs = theirs_commit;
  std::unordered_set<std::string> remote_paths;
  {
    TreeReader trees(repo);
    for (TreeChange& change : TRY(trees.changes(*git_commit_tree_id(base.get()), *git_commit_tree_id(theirs.get())))) {
      remote_paths.insert(std::move(change.path));
    }
  }

  Replayer replayer(repo, *key, remote_paths);
  Replayed replayed = TRY(replayer.run(commits, remote));
  std::vector<Collision> collisions;
  if (!replayed.tip) {
    // Both sides changed documents: the team's release stands, and this device's own version of
    // each such document becomes a draft of it. Every other change is made again as before.
    auto kept = TRY(collided_documents(repo, replayed.conflict_paths, commits));
    if (kept) {
      collisions = std::move(kept->collisions);
      Replayed rest = TRY(replayer.run(kept->remaining, remote));
      if (rest.tip) replayed = std::move(rest);
      else collisions.clear();
    }
  }
  if (!replayed.tip) {
    outcome.conflicts = std::move(replayed.conflicts);
    std::string names;
    for (const auto& name : outcome.conflicts) names += (names.empty() ? "" : ", ") + name;
    log_line("main stays apart from the company remote's: both sides changed " + names);
    return outcome;
  }
  // Only the changes made again are judged here: what the rule refused before they came is
  // contained already and is put back afterwards.
  if (const ChainVerdict verdict = TRY(check_chain(repo, *replayed.tip)); !verdict.usable()) {
    outcome.reason = "the changes made again do not hold on the company remote's main: " + verdict.detail();
    return outcome;
  } else {
    for (const auto& [first, made] : replayed.moved) {
      if (verdict.is_refused(hex(made))) {
        outcome.reason = "the change " + hex(first) + " made again does not hold on the company remote's main";
        return outcome;
      }
    }
  }
  // This device's own changes the company's main refuses as they land: a document each wrote
  // becomes its draft, like a collision's losing side, and the line they stood on is kept.
  std::vector<std::string> set_aside;
  if (!replayed.refused.empty()) {
    for (const git_oid& id : replayed.refused) {
      log_line("the change " + hex(id) + " made again does not hold on the company remote's main and is set aside");
    }
    const std::size_t collided_before = collisions.size();
    TRY(refused_documents(repo, replayed.refused, collisions));
    for (std::size_t i = collided_before; i < collisions.size(); ++i) set_aside.push_back(collisions[i].doc_id);
    const std::string kept = "refs/tarvo/set-aside/main/" + hex(local);
    TRY(git_out("set-aside main", git_reference_create, repo, kept.c_str(), &local, 1,
                "tarvo: this device's line, with changes the company's main refuses"));
  }
  // The drafts first, then the tags: a run cut short after them makes the same commits again
  // next time, so they already stand where they belong; `main` moving is the last step.
  for (const Collision& collision : collisions) {
    if (!TRY(keep_as_draft(repo, collision, local, *replayed.tip, *key))) {
      outcome.conflicts.push_back(collision.doc_id);
    }
  }
  if (!outcome.conflicts.empty()) {
    outcome.reason = "a draft of a document changed on both sides is in the way";
    return outcome;
  }
  TRY(set_aside_release_tags(repo, collisions));
  for (const Collision& collision : collisions) {
    if (std::find(set_aside.begin(), set_aside.end(), collision.doc_id) == set_aside.end()) {
      outcome.collided.push_back(collision.doc_id);
    }
  }
  outcome.set_aside = std::move(set_aside);
  TRY(move_release_tags(repo, replayed.moved, remote_tags));
  auto tip = TRY(git_out("replayed main", git_commit_lookup, repo, &*replayed.tip));
  auto tree = TRY(git_out("replayed tree", git_commit_tree, tip.get()));
  TRY(move_main(repo, *replayed.tip, tree.get(), kReplayReflog));
  outcome.replayed = true;
  return outcome;
}

}  // namespace tarvo::core
