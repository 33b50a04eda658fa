// The chain rule for one commit: who signed it, and whether that signer may make its changes.

#include "trust/chain/chain_rule.hpp"

#include <algorithm>
#include <set>
#include <vector>

#include "base/text.hpp"
#include "content/comment/comment.hpp"
#include "content/document/document.hpp"
#include "content/frontmatter/reader.hpp"
#include "git/git_call.hpp"
#include "git/git_ptr.hpp"
#include "git/repository.hpp"
#include "git/tree_entries.hpp"
#include "trust/signing/approval.hpp"
#include "trust/signing/sshsig.hpp"

namespace tarvo::core {
namespace {

using Verdict = std::optional<std::string>;

constexpr std::size_t kRecordFileLimit = 8 * 1024 * 1024;
constexpr std::string_view kMergeMessage = "Merge team comments\n";
constexpr std::string_view kAssetsFolder = "assets/";

Verdict refuse(std::string reason) { return Verdict(std::move(reason)); }

enum class PathKind : std::uint8_t { roster, company, comment, document, asset, other };

bool in_comments(std::string_view path) {
  return path.starts_with(kCommentsFolder) && path.size() > kCommentsFolder.size() && path[kCommentsFolder.size()] == '/';
}

PathKind kind_of(std::string_view path) {
  if (path == kSignersFileName) return PathKind::roster;
  if (path == kCompanyFileName) return PathKind::company;
  if (in_comments(path)) return PathKind::comment;
  if (path.starts_with(kAssetsFolder)) return PathKind::asset;
  const std::size_t slash = path.rfind('/');
  if (is_markdown_file_name(slash == std::string_view::npos ? path : path.substr(slash + 1))) return PathKind::document;
  return PathKind::other;
}

bool same_entry(const Signer& a, const Signer& b) { return a == b; }

// Whether `after` is `before` with entries appended; the appended ones are returned.
std::optional<std::vector<Signer>> appended_entries(const Roster& before, const Roster& after) {
  if (after.size() < before.size()) return std::nullopt;
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (!same_entry(before[i], after[i])) return std::nullopt;
  }
  return std::vector<Signer>(after.begin() + static_cast<std::ptrdiff_t>(before.size()), after.end());
}

std::string_view role_of_entry(const Signer* signer) { return signer ? std::string_view(signer->role) : ""; }

}  // namespace

std::optional<ReleaseMessage> release_message(std::string_view message) {
  ReleaseMessage parsed;
  if (message.starts_with("Release ")) {
    message.remove_prefix(8);
  } else if (message.starts_with("Retire ")) {
    parsed.retirement = true;
    message.remove_prefix(7);
  } else {
    return std::nullopt;
  }
  if (!message.ends_with('\n')) return std::nullopt;
  message.remove_suffix(1);
  const std::size_t space = message.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  parsed.doc_id = std::string(message.substr(0, space));
  std::string_view version = message.substr(space + 1);
  if (!version.starts_with('v') || version.size() < 2) return std::nullopt;
  version.remove_prefix(1);
  if (version.find_first_of(" \n\t") != std::string_view::npos || !is_document_id(parsed.doc_id)) return std::nullopt;
  parsed.version = std::string(version);
  return parsed;
}

std::optional<PublicKey> commit_signing_key(git_repository* repo, const git_commit* commit) {
  return commit_key(read_commit_signature(repo, commit)).key;
}

CommitSignature read_commit_signature(git_repository* repo, const git_commit* commit) {
  GitBuf signature, signed_data;
  git_oid id = *git_commit_id(commit);
  if (git_commit_extract_signature(&signature.buf, &signed_data.buf, repo, &id, "gpgsig") != 0) return {};
  return {signature.str(), signed_data.str()};
}

CommitKey commit_key(const CommitSignature& signature) {
  if (!signature.signature) return {std::nullopt, "the commit is not signed"};
  const auto parsed = read_signature(*signature.signature);
  if (!parsed) return {std::nullopt, "the commit's signature is no SSH signature this program reads"};
  const PublicKey key = signature_public_key(*parsed);
  if (!verify_signature(key, kGitNamespace, signature.signed_data, *parsed)) {
    return {std::nullopt, "the commit's signature does not verify"};
  }
  return {key, {}};
}

// A tree this check read lately is looked in directly; any other (the parent of a check's first
// commit) through its memo, which other commands of the program fill too.
Result<std::optional<TreeSide>> ChainJudge::record_entry(const git_oid& tree, std::string_view name) {
  if (trees_.holds(tree)) return trees_.entry_at(tree, name);
  const auto entry = TRY(tree_entry_at(trees_.repository(), tree, name));
  if (!entry) return std::optional<TreeSide>();
  return std::optional<TreeSide>(TreeSide{entry->id, entry->mode});
}

void ChainJudge::remember_records(const git_oid& tree) {
  TreeEntryMemo memo = TreeEntryMemo::load(trees_.repository(), tree);
  for (const std::string_view name : {kSignersFileName, kCompanyFileName}) {
    if (memo.find(name)) continue;
    const auto entry = trees_.entry_at(tree, name);
    if (!entry) return;  // derived data only: the next check reads the tree instead
    memo.remember(name, *entry ? std::optional<TreeEntryRef>(TreeEntryRef{(*entry)->id, (*entry)->mode})
                               : std::optional<TreeEntryRef>());
  }
}

Result<std::optional<Roster>> ChainJudge::roster_at(const git_oid& tree) {
  const auto entry = TRY(record_entry(tree, kSignersFileName));
  if (!entry) return std::optional<Roster>(Roster{});
  char hex[GIT_OID_HEXSZ + 1];
  git_oid_tostr(hex, sizeof hex, &entry->id);
  if (auto cached = rosters_.find(hex); cached != rosters_.end()) return cached->second;
  std::optional<Roster> roster;
  if (is_plain_file_mode(entry->mode)) {
    if (auto bytes = TRY(trees_.blob(entry->id, kRecordFileLimit))) roster = parse_signers_json(*bytes);
  }
  rosters_.emplace(hex, roster);
  return roster;
}

Result<CompanySettings> ChainJudge::settings_at(const git_oid& tree) {
  const auto entry = TRY(record_entry(tree, kCompanyFileName));
  if (!entry) return default_company_settings();
  const auto bytes = TRY(trees_.blob(entry->id, kRecordFileLimit));
  if (!bytes) return fail(CoreErrorCode::release_invalid, "company settings too large");
  return parse_company_settings(*bytes);
}

namespace {

struct CommitContext {
  git_repository* repo;
  TreeReader& trees;
  const PublicKey& key;
  const Signer* signer;  // the parent roster's first entry holding the key
  const Roster& roster_before;
  std::int64_t time;
  git_oid tree_before;
  git_oid tree_after;
};

Result<std::optional<StoredComment>> read_comment(TreeReader& trees, const TreeSide& side) {
  if (!is_plain_file_mode(side.mode)) return std::optional<StoredComment>();
  const auto bytes = TRY(trees.blob(side.id, kCommentFileLimit));
  if (!bytes) return std::optional<StoredComment>();
  auto comment = parse_stored_comment(*bytes);
  if (!comment) return std::optional<StoredComment>();
  return std::optional<StoredComment>(std::move(*comment));
}

bool same_words(const StoredComment& a, const StoredComment& b) {
  return a.schema == b.schema && a.doc_id == b.doc_id && a.doc_version == b.doc_version && a.kind == b.kind &&
         a.text == b.text && a.author == b.author && a.created == b.created && a.signature == b.signature;
}

// A comment file added or changed by `name`.
Result<Verdict> judge_comment(const CommitContext& c, const TreeChange& change, std::string_view name) {
  // .tarvo/comments/<doc id>/<file>.json, nothing deeper.
  const std::string_view rest = std::string_view(change.path).substr(kCommentsFolder.size() + 1);
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos || rest.find('/', slash + 1) != std::string_view::npos) {
    return refuse("a file in the comments folder that is no comment: " + change.path);
  }
  const std::string_view folder = rest.substr(0, slash);
  const std::string_view file = rest.substr(slash + 1);
  if (!change.after) return refuse("a comment is never removed: " + change.path);
  const auto after = TRY(read_comment(c.trees, *change.after));
  if (!after) return refuse("a comment file that does not read or exceeds the size bound: " + change.path);
  if (after->doc_id != folder) return refuse("a comment stored under another document's folder: " + change.path);
  if (after->created.find_first_of("/\\:") != std::string::npos ||
      comment_file_name(after->created, after->author, after->text) != file) {
    return refuse("a comment file whose name does not match its content: " + change.path);
  }
  const bool open = after->status == "open";
  const bool resolution_empty =
      !after->resolved_by && !after->resolved_on && !after->resolution_note && !after->resolution_ref;
  if (!change.before) {
    if (after->author != name) return refuse("a comment under another signer's name: " + change.path);
    if (!open || !resolution_empty) return refuse("a new comment that is not open: " + change.path);
    return Verdict();
  }
  const auto before = TRY(read_comment(c.trees, *change.before));
  if (!before || !same_words(*before, *after)) return refuse("a comment's own words changed: " + change.path);
  if (open ? !resolution_empty : after->resolved_by != name) {
    return refuse("a triage under another signer's name: " + change.path);
  }
  return Verdict();
}

Result<std::optional<Roster>> roster_after(TreeReader& trees, const TreeChange& change) {
  if (!change.after || !is_plain_file_mode(change.after->mode)) return std::optional<Roster>();
  const auto bytes = TRY(trees.blob(change.after->id, kRecordFileLimit));
  if (!bytes) return std::optional<Roster>();
  return parse_signers_json(*bytes);
}

// A release or retirement commit: the signer may release; one document, attachments added,
// the roster at most given the releaser's entry again.
Result<Verdict> judge_release(const CommitContext& c, const ReleaseMessage& message,
                              const std::vector<TreeChange>& changes, const std::optional<Roster>& new_roster) {
  if (!role_may_release(role_of_entry(c.signer))) return refuse("a release by a signer who may not release");
  std::size_t documents = 0;
  for (const TreeChange& change : changes) {
    switch (kind_of(change.path)) {
      case PathKind::document: {
        if (!change.after) return refuse("a released document is never removed: " + change.path);
        if (++documents > 1) return refuse("a release changes one document only");
        const auto bytes = TRY(c.trees.blob(change.after->id, kRecordFileLimit));
        auto parsed = bytes ? parse_document(*bytes) : Result<ParsedDocument>(fail(CoreErrorCode::read_failed));
        const std::string_view status = message.retirement ? "retired" : "released";
        if (!parsed || parsed->meta.doc_id != message.doc_id || parsed->meta.version != message.version ||
            parsed->meta.status != status) {
          return refuse("the released document is not the one the release commit names: " + change.path);
        }
        break;
      }
      case PathKind::asset:
        if (change.before) return refuse("an attachment is never changed or removed: " + change.path);
        break;
      case PathKind::roster: {
        if (!new_roster) return refuse("a roster that does not read");
        const auto added = appended_entries(c.roster_before, *new_roster);
        const bool own_again = added && added->size() == 1 && signer_has_key(added->front(), c.key) &&
                               added->front().name == c.signer->name && added->front().role == c.signer->role &&
                               !added->front().email && !added->front().attestation && !added->front().valid_from &&
                               !added->front().valid_until && !added->front().revoked_at;
        if (!own_again) return refuse("a release changes the roster beyond the releaser's own entry");
        break;
      }
      default:
        return refuse("a release that changes more than its document: " + change.path);
    }
  }
  if (documents == 0) return refuse("a release commit without its document");
  return Verdict();
}

// Only the first entry holding the key changed, and only its e-mail and attestation, which check out.
Verdict judge_own_attestation(const CommitContext& c, const Roster& after, const CompanySettings& settings,
                              const TrustedIssuers& issuers) {
  constexpr std::string_view kNeedsAdmin = "changing the roster takes an admin";
  if (after.size() != c.roster_before.size()) return refuse(std::string(kNeedsAdmin));
  const auto own = std::find_if(c.roster_before.begin(), c.roster_before.end(),
                                [&](const Signer& s) { return signer_has_key(s, c.key); });
  const std::size_t own_index = static_cast<std::size_t>(own - c.roster_before.begin());
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (i == own_index) continue;
    if (!same_entry(c.roster_before[i], after[i])) return refuse(std::string(kNeedsAdmin));
  }
  Signer expected = c.roster_before[own_index];
  expected.email = after[own_index].email;
  expected.attestation = after[own_index].attestation;
  if (!same_entry(expected, after[own_index]) || !attestation_is_valid(after[own_index], settings, issuers)) {
    return refuse(std::string(kNeedsAdmin));
  }
  return Verdict();
}

// A key the parent's roster does not hold: only its own new entry, attested, below admin.
Verdict judge_join(const CommitContext& c, const std::vector<TreeChange>& changes, const std::optional<Roster>& after,
                   const CompanySettings& settings, const TrustedIssuers& issuers) {
  const std::string outsider = "signed by a key outside the roster";
  if (changes.size() != 1 || kind_of(changes.front().path) != PathKind::roster || !after) return refuse(outsider);
  const auto added = appended_entries(c.roster_before, *after);
  if (!added || added->size() != 1) return refuse(outsider);
  const Signer& entry = added->front();
  if (!signer_has_key(entry, c.key) || entry.revoked_at || entry.valid_until) return refuse(outsider);
  if (role_rank(entry.role) >= role_rank("admin")) return refuse("a device cannot make itself an admin");
  if (!attestation_is_valid(entry, settings, issuers)) return refuse("a new signer without a valid attestation");
  if (check_signer_validity(entry, c.time) != SignerValidity::valid) return refuse("signed outside the signer's validity");
  return Verdict();
}

}  // namespace

Result<std::optional<std::string>> ChainJudge::judge(const git_commit* commit) {
  return judge(commit, commit_key(read_commit_signature(trees_.repository(), commit)));
}

Result<std::optional<std::string>> ChainJudge::judge(const git_commit* commit, const CommitKey& signed_by) {
  git_repository* repo = trees_.repository();
  const unsigned parents = git_commit_parentcount(commit);
  if (parents == 0 || parents > 2) return refuse("a commit with " + std::to_string(parents) + " parents");
  if (!signed_by.key) return refuse(signed_by.reason);
  const PublicKey& key = *signed_by.key;

  const git_oid* parent_id = git_commit_parent_id(commit, 0);
  auto parent = TRY(git_out("parent commit", git_commit_lookup, repo, parent_id));
  const git_oid tree_before = *git_commit_tree_id(parent.get());
  const git_oid tree_after = *git_commit_tree_id(commit);
  const std::int64_t time = git_commit_time(commit);
  const std::string_view message = git_commit_message(commit) ? git_commit_message(commit) : "";

  // The changes need the parent's tree read whole anyway: then the roster is looked up in it.
  if (!git_oid_equal(&tree_before, &tree_after)) trees_.prefetch(tree_before);
  const auto roster_before = TRY(roster_at(tree_before));
  if (!roster_before) return refuse("the parent's roster does not read");
  const std::vector<TreeChange> changes = TRY(trees_.changes(tree_before, tree_after));
  for (const TreeChange& change : changes) {
    if (change.after && !is_plain_file_mode(change.after->mode)) {
      return refuse("a change that is no plain file: " + change.path);
    }
  }
  std::optional<Roster> new_roster;
  for (const TreeChange& change : changes) {
    if (kind_of(change.path) == PathKind::roster) new_roster = TRY(roster_after(trees_, change));
  }

  // No roster yet: only the commit that sets one up, holding its own signer.
  if (roster_before->empty()) {
    if (parents != 1 || changes.size() != 1 || kind_of(changes.front().path) != PathKind::roster || !new_roster) {
      return refuse("no roster stands before this commit, and it does not set one up");
    }
    const Signer* founder = first_signer_with_key(*new_roster, key);
    if (founder == nullptr || key_revoked_in(*new_roster, key) ||
        check_signer_validity(*founder, time) != SignerValidity::valid) {
      return refuse("the first roster does not hold its own signer");
    }
    return Verdict();
  }

  const Signer* signer = first_signer_with_key(*roster_before, key);
  CommitContext context{repo, trees_, key, signer, *roster_before, time, tree_before, tree_after};
  if (signer == nullptr) {
    if (parents != 1) return refuse("signed by a key outside the roster");
    return judge_join(context, changes, new_roster, TRY(settings_at(tree_before)), issuers_);
  }
  if (key_revoked_in(*roster_before, key)) return refuse("signed by a revoked key");
  if (check_signer_validity(*signer, time) != SignerValidity::valid) return refuse("signed outside the signer's validity");

  if (parents == 2) {
    if (message != kMergeMessage) return refuse("a merge that is not a team-comment merge");
    const git_oid local = *parent_id;
    const git_oid remote = *git_commit_parent_id(commit, 1);
    git_oid base_id;
    if (git_merge_base(&base_id, repo, &local, &remote) != 0) return refuse("a merge of two unrelated lines");
    auto base = TRY(git_out("merge base", git_commit_lookup, repo, &base_id));
    auto other = TRY(git_out("merged commit", git_commit_lookup, repo, &remote));
    const std::vector<TreeChange> local_changes = TRY(trees_.changes(*git_commit_tree_id(base.get()), tree_before));
    std::set<std::string> local_paths;
    for (const TreeChange& change : local_changes) {
      if (kind_of(change.path) != PathKind::comment) return refuse("a merge of a line that changed more than comments");
      local_paths.insert(change.path);
      const auto merged = TRY(trees_.entry_at(tree_after, change.path));
      const bool same = change.after ? merged && git_oid_equal(&merged->id, &change.after->id) : !merged;
      if (!same) return refuse("a merge that does not keep its own line's comments: " + change.path);
    }
    for (const TreeChange& change : TRY(trees_.changes(*git_commit_tree_id(other.get()), tree_after))) {
      if (!local_paths.contains(change.path)) return refuse("a merge that changes the merged line: " + change.path);
    }
    return Verdict();
  }

  if (const auto release = release_message(message)) return judge_release(context, *release, changes, new_roster);

  const bool admin = role_may_manage(signer->role);
  for (const TreeChange& change : changes) {
    switch (kind_of(change.path)) {
      case PathKind::document:
      case PathKind::asset:
        return refuse("a released document changes only by a release: " + change.path);
      case PathKind::comment:
        if (auto verdict = TRY(judge_comment(context, change, signer->name))) return verdict;
        break;
      case PathKind::company:
        if (!admin) return refuse("changing the company settings takes an admin");
        if (!change.after) return refuse("the company settings are never removed");
        break;
      case PathKind::roster:
        if (!new_roster) return refuse("a roster that does not read");
        if (!admin) {
          if (auto verdict = judge_own_attestation(context, *new_roster, TRY(settings_at(tree_before)), issuers_)) {
            return verdict;
          }
        }
        break;
      case PathKind::other:
        if (!admin) return refuse("changing " + change.path + " takes an admin");
        break;
    }
  }
  return Verdict();
}

}  // namespace tarvo::core
