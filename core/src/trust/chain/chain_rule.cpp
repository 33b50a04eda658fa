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
#include "trust/chain/role_decisions.hpp"
#include "trust/roster/signer_validity.hpp"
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

Roster applied_readers(Roster roster, const std::vector<std::uint32_t>& readers) {
  for (const std::uint32_t index : readers) {
    if (index < roster.size()) roster[index].role = "reader";
  }
  return roster;
}

namespace {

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

Result<std::optional<Roster>> ChainJudge::roster_of(const TrustedRecords& records) {
  if (!records.roster) return std::optional<Roster>(Roster{});
  char hex[GIT_OID_HEXSZ + 1];
  git_oid_tostr(hex, sizeof hex, &*records.roster);
  auto cached = rosters_.find(hex);
  if (cached == rosters_.end()) {
    std::optional<Roster> roster;
    if (auto bytes = TRY(trees_.blob(*records.roster, kRecordFileLimit))) roster = parse_signers_json(*bytes);
    cached = rosters_.emplace(hex, std::move(roster)).first;
  }
  return cached->second;
}

Result<CompanySettings> ChainJudge::settings_of(const TrustedRecords& records) {
  if (!records.company) return default_company_settings();
  const auto bytes = TRY(trees_.blob(*records.company, kRecordFileLimit));
  if (!bytes) return fail(CoreErrorCode::release_invalid, "company settings too large");
  return parse_company_settings(*bytes);
}

namespace {

struct CommitContext {
  git_repository* repo;
  TreeReader& trees;
  const PublicKey& key;
  const Signer* signer;  // the trusted roster's first entry holding the key
  const Roster& roster_file;    // the trusted roster as its file stands: entries are compared with it
  const Roster& roster_before;  // the trusted roster, self-joined roles as "reader": roles come from it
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
        const auto added = appended_entries(c.roster_file, *new_roster);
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
  if (after.size() != c.roster_file.size()) return refuse(std::string(kNeedsAdmin));
  const auto own = std::find_if(c.roster_file.begin(), c.roster_file.end(),
                                [&](const Signer& s) { return signer_has_key(s, c.key); });
  const std::size_t own_index = static_cast<std::size_t>(own - c.roster_file.begin());
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (i == own_index) continue;
    if (!same_entry(c.roster_file[i], after[i])) return refuse(std::string(kNeedsAdmin));
  }
  Signer expected = c.roster_file[own_index];
  expected.email = after[own_index].email;
  expected.attestation = after[own_index].attestation;
  if (!same_entry(expected, after[own_index]) || !attestation_is_valid(after[own_index], settings, issuers)) {
    return refuse(std::string(kNeedsAdmin));
  }
  return Verdict();
}

std::string folded(std::string_view text) {
  std::string out(trim_unicode_whitespace(text));
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool current(const Signer& signer);

// Whether `held` and `entry` are one person's devices: the same name, and the same e-mail that
// an attestation checking out vouches for on both, the held one current.
bool same_person(const Signer& held, const Signer& entry, const CompanySettings& settings,
                 const TrustedIssuers& issuers) {
  return held.email && entry.email && folded(*held.email) == folded(*entry.email) && current(held) &&
         attestation_is_valid(held, settings, issuers) && attestation_is_valid(entry, settings, issuers);
}

// A key the trusted roster does not hold: only its own new entry, under a name and e-mail no
// entry holds, an e-mail only as its attestation names it, never as admin. A person's further
// device is the one exception: under the attested e-mail and the name of that person's current
// entry it joins, and with that entry's role (an admin's device at most as approver) counts at
// once. `above_reader` is set when the entry writes a role that counts as "reader" until an
// admin names it.
Verdict judge_join(const CommitContext& c, const std::vector<TreeChange>& changes, const std::optional<Roster>& after,
                   const CompanySettings& settings, const TrustedIssuers& issuers, bool& above_reader) {
  const std::string outsider = "signed by a key outside the roster";
  if (changes.size() != 1 || kind_of(changes.front().path) != PathKind::roster || !after) return refuse(outsider);
  const auto added = appended_entries(c.roster_file, *after);
  if (!added || added->size() != 1) return refuse(outsider);
  const Signer& entry = added->front();
  if (!signer_has_key(entry, c.key) || entry.revoked_at || entry.valid_until) return refuse(outsider);
  if (role_rank(entry.role) >= role_rank("admin")) return refuse("a device cannot make itself an admin");
  const std::string name = folded(entry.name);
  if (name.empty()) return refuse("a new signer without a name");
  const Signer* person = nullptr;  // the entry of the person this is a further device of
  for (const Signer& held : c.roster_before) {
    const bool held_name = folded(held.name) == name;
    const bool held_email = entry.email && held.email && folded(*held.email) == folded(*entry.email);
    if (!held_name && !held_email) continue;
    if (held_name && same_person(held, entry, settings, issuers)) {
      if (person == nullptr) person = &held;
      continue;
    }
    return refuse(held_name ? "a new signer under a name the roster holds" : "a new signer under an e-mail the roster holds");
  }
  if (entry.email && !entry.attestation) return refuse("a new signer's e-mail without an attestation");
  if (entry.attestation && !attestation_is_valid(entry, settings, issuers)) {
    return refuse("a new signer without a valid attestation");
  }
  if (check_signer_validity(entry, c.time) != SignerValidity::valid) return refuse("signed outside the signer's validity");
  const bool persons_role = person != nullptr && (entry.role == person->role ||
                                                  (person->role == "admin" && entry.role == "approver"));
  above_reader = entry.role != "reader" && !persons_role;
  return Verdict();
}

bool current(const Signer& signer) { return !signer.revoked_at && !signer.valid_until; }

// Pairs of current entries that would be two persons under one name: the same name is one
// person only where both carry the same e-mail (one person's devices). One e-mail under two
// names stays one person, as approvals count it.
std::set<std::pair<std::string, std::string>> person_clashes(const Roster& roster) {
  std::set<std::pair<std::string, std::string>> clashes;
  std::vector<std::pair<std::string, std::string>> seen;  // folded name, folded e-mail
  for (const Signer& signer : roster) {
    if (!current(signer)) continue;
    seen.emplace_back(folded(signer.name), signer.email ? folded(*signer.email) : std::string());
  }
  for (std::size_t i = 0; i < seen.size(); ++i) {
    for (std::size_t j = i + 1; j < seen.size(); ++j) {
      const auto& [name_a, email_a] = seen[i];
      const auto& [name_b, email_b] = seen[j];
      const bool same_email = !email_a.empty() && email_a == email_b;
      if (name_a == name_b && !same_email) {
        clashes.emplace(std::min(name_a, name_b), std::max(name_a, name_b));
      }
    }
  }
  return clashes;
}

bool adds_person_clash(const Roster& before, const Roster& after) {
  const auto was = person_clashes(before);
  for (const auto& clash : person_clashes(after)) {
    if (!was.contains(clash)) return true;
  }
  return false;
}

bool same_side(const std::optional<TreeSide>& a, const std::optional<TreeSide>& b) {
  if (!a || !b) return !a && !b;
  return a->mode == b->mode && git_oid_equal(&a->id, &b->id);
}

}  // namespace

Result<std::optional<std::string>> ChainJudge::judge(const git_commit* commit) {
  if (git_commit_parentcount(commit) == 0) return std::optional<std::string>("a commit with 0 parents");
  auto parent = TRY(git_out("parent commit", git_commit_lookup, trees_.repository(), git_commit_parent_id(commit, 0)));
  const TrustState before = TRY(anchor_state(parent.get()));
  const Judgement judged =
      TRY(judge(commit, commit_key(read_commit_signature(trees_.repository(), commit)), before, &before));
  return judged.refusal;
}

Result<TrustState> ChainJudge::anchor_state(const git_commit* commit) {
  const git_oid tree = *git_commit_tree_id(commit);
  TrustState state;
  if (const auto roster = TRY(record_entry(tree, kSignersFileName))) state.records.roster = roster->id;
  if (const auto company = TRY(record_entry(tree, kCompanyFileName))) state.records.company = company->id;
  return state;
}

namespace {

// Whether every change puts a path back to its trusted content: a displaced path to its
// trusted side, the roster to the trusted roster (as its file stands, or with the self-joined
// roles written as "reader"), the company settings to the trusted file.
bool restores_trusted(const TrustState& state, const std::vector<TreeChange>& changes, const Roster& trusted_file,
                      const Roster& trusted_roster, const std::optional<Roster>& new_roster) {
  if (changes.empty()) return false;
  for (const TreeChange& change : changes) {
    switch (kind_of(change.path)) {
      case PathKind::roster:
        if (!state.records.roster || !new_roster || (*new_roster != trusted_roster && *new_roster != trusted_file)) {
          return false;
        }
        break;
      case PathKind::company:
        if (!change.after || !state.records.company || !git_oid_equal(&change.after->id, &*state.records.company)) {
          return false;
        }
        break;
      default: {
        const auto displaced = state.displaced.find(change.path);
        if (displaced == state.displaced.end() || !same_side(displaced->second, change.after)) return false;
        break;
      }
    }
  }
  return true;
}

}  // namespace


namespace detail {

// One commit judged by the rule's parts in order: each part either decides (the commit counts,
// or it is refused and why) or hands the commit on to the next. The order is the rule's: shape,
// signature and files first, then who signed, then what the signer may do.
class CommitRules {
 public:
  CommitRules(ChainJudge& judge, const git_commit* commit, const CommitKey& signed_by, const TrustState& first,
              const TrustState* second)
      : judge_(judge), trees_(judge.trees_), commit_(commit), signed_by_(signed_by), first_(first), second_(second) {}

  Result<Judgement> run() {
    using Rule = Result<std::optional<Judgement>> (CommitRules::*)();
    static constexpr Rule kRules[] = {
        &CommitRules::one_or_two_parents, &CommitRules::read_commit,        &CommitRules::signed_by_a_key,
        &CommitRules::plain_files,        &CommitRules::one_person_one_name, &CommitRules::first_roster,
        &CommitRules::join,               &CommitRules::signer_in_force,    &CommitRules::team_comment_merge,
        &CommitRules::accept_refused,     &CommitRules::confirm_roles,      &CommitRules::put_back,
        &CommitRules::release,            &CommitRules::each_path_by_role,
    };
    for (const Rule rule : kRules) {
      if (auto decided = TRY((this->*rule)())) return std::move(*decided);
    }
    return accepted();
  }

 private:
  using Step = Result<std::optional<Judgement>>;
  static Step next() { return std::optional<Judgement>(); }

  // Counts for nothing: the state is the first parent's, with the paths it changed (other than
  // the two records, which keep their trusted blobs) displaced.
  Step refused(std::string reason) {
    Judgement judgement;
    judgement.refusal = std::move(reason);
    judgement.after = first_;
    for (const TreeChange& change : changes_) {
      const PathKind kind = kind_of(change.path);
      if (kind == PathKind::roster || kind == PathKind::company) continue;
      judgement.after.displaced.try_emplace(change.path, change.before);
    }
    return std::optional<Judgement>(std::move(judgement));
  }

  bool admin() const { return signer_ != nullptr && role_may_manage(signer_->role); }

  // What an accepted commit leaves: the records it changed, the displaced paths it set, and the
  // entries that wait — after an admin's roster change those whose role she left as written,
  // and a person's devices she left in another role than the one she gave the person.
  Result<Judgement> accepted(bool joined_above_reader = false) {
    Judgement judgement;
    judgement.after = first_;
    TrustedRecords& records = judgement.after.records;
    if (roster_changed_) {
      records.roster = new_roster_side_ ? std::optional<git_oid>(new_roster_side_->id) : std::nullopt;
      if (admin() && new_roster_) {
        records.readers = waiting_after_admin_change(*roster_file_, first_.records.readers, *new_roster_);
      }
      if (joined_above_reader && new_roster_) records.readers.push_back(static_cast<std::uint32_t>(new_roster_->size() - 1));
    }
    if (company_changed_) {
      records.company = new_company_side_ ? std::optional<git_oid>(new_company_side_->id) : std::nullopt;
    }
    for (const TreeChange& change : changes_) judgement.after.displaced.erase(change.path);
    return judgement;
  }
  Step accepted_step(bool joined_above_reader = false) {
    return std::optional<Judgement>(TRY(accepted(joined_above_reader)));
  }

  Step one_or_two_parents() {
    parents_ = git_commit_parentcount(commit_);
    if (parents_ == 0 || parents_ > 2) return refused("a commit with " + std::to_string(parents_) + " parents");
    return next();
  }

  // Not a rule: what the later ones read.
  Step read_commit() {
    git_repository* repo = trees_.repository();
    parent_id_ = *git_commit_parent_id(commit_, 0);
    auto parent = TRY(git_out("parent commit", git_commit_lookup, repo, &parent_id_));
    tree_before_ = *git_commit_tree_id(parent.get());
    tree_after_ = *git_commit_tree_id(commit_);
    time_ = git_commit_time(commit_);
    message_ = git_commit_message(commit_) ? git_commit_message(commit_) : "";
    if (!git_oid_equal(&tree_before_, &tree_after_)) trees_.prefetch(tree_before_);
    changes_ = TRY(trees_.changes(tree_before_, tree_after_));
    for (const TreeChange& change : changes_) {
      if (kind_of(change.path) == PathKind::roster) {
        roster_changed_ = true;
        new_roster_side_ = change.after;
        new_roster_ = TRY(roster_after(trees_, change));
      } else if (kind_of(change.path) == PathKind::company) {
        company_changed_ = true;
        new_company_side_ = change.after;
      }
    }
    return next();
  }

  Step signed_by_a_key() {
    if (!signed_by_.key) return refused(signed_by_.reason);
    roster_file_ = TRY(judge_.roster_of(first_.records));
    if (!roster_file_) return refused("the trusted roster does not read");
    roster_before_ = applied_readers(*roster_file_, first_.records.readers);
    signer_ = first_signer_with_key(roster_before_, *signed_by_.key);
    return next();
  }

  Step plain_files() {
    for (const TreeChange& change : changes_) {
      if (change.after && !is_plain_file_mode(change.after->mode)) {
        return refused("a change that is no plain file: " + change.path);
      }
    }
    return next();
  }

  // No change makes two persons' current entries share a name.
  Step one_person_one_name() {
    if (roster_changed_ && new_roster_ && adds_person_clash(*roster_file_, *new_roster_)) {
      return refused("two current roster entries of different persons under one name");
    }
    return next();
  }

  // No roster trusted yet: only the commit that sets one up, holding its own signer.
  Step first_roster() {
    if (!roster_before_.empty()) return next();
    if (parents_ != 1 || changes_.size() != 1 || kind_of(changes_.front().path) != PathKind::roster || !new_roster_) {
      return refused("no roster stands before this commit, and it does not set one up");
    }
    const Signer* founder = first_signer_with_key(*new_roster_, *signed_by_.key);
    if (founder == nullptr || key_revoked_in(*new_roster_, *signed_by_.key) ||
        check_signer_validity(*founder, time_) != SignerValidity::valid) {
      return refused("the first roster does not hold its own signer");
    }
    return accepted_step();
  }

  CommitContext context() const {
    return CommitContext{trees_.repository(), trees_,      *signed_by_.key, signer_,    *roster_file_,
                         roster_before_,      time_,       tree_before_,    tree_after_};
  }

  // A key the roster does not hold adds its own entry and nothing else.
  Step join() {
    if (signer_ != nullptr) return next();
    if (parents_ != 1) return refused("signed by a key outside the roster");
    bool above_reader = false;
    const CompanySettings settings = TRY(judge_.settings_of(first_.records));
    if (auto reason = judge_join(context(), changes_, new_roster_, settings, judge_.issuers_, above_reader)) {
      return refused(std::move(*reason));
    }
    return accepted_step(above_reader);
  }

  Step signer_in_force() {
    if (key_revoked_in(roster_before_, *signed_by_.key)) return refused("signed by a revoked key");
    if (check_signer_validity(*signer_, time_) != SignerValidity::valid) {
      return refused("signed outside the signer's validity");
    }
    return next();
  }

  // Two lines joined: the first changed only comments since the merge base, and the merge takes
  // the second line's tree with those comments; its state is the second line's.
  Step team_comment_merge() {
    if (parents_ != 2) return next();
    if (message_ != kMergeMessage) return refused("a merge that is not a team-comment merge");
    git_repository* repo = trees_.repository();
    const git_oid remote = *git_commit_parent_id(commit_, 1);
    git_oid base_id;
    if (git_merge_base(&base_id, repo, &parent_id_, &remote) != 0) return refused("a merge of two unrelated lines");
    auto base = TRY(git_out("merge base", git_commit_lookup, repo, &base_id));
    auto other = TRY(git_out("merged commit", git_commit_lookup, repo, &remote));
    const std::vector<TreeChange> local_changes = TRY(trees_.changes(*git_commit_tree_id(base.get()), tree_before_));
    std::set<std::string> local_paths;
    for (const TreeChange& change : local_changes) {
      if (kind_of(change.path) != PathKind::comment) return refused("a merge of a line that changed more than comments");
      local_paths.insert(change.path);
      const auto merged = TRY(trees_.entry_at(tree_after_, change.path));
      const bool same = change.after ? merged && git_oid_equal(&merged->id, &change.after->id) : !merged;
      if (!same) return refused("a merge that does not keep its own line's comments: " + change.path);
    }
    for (const TreeChange& change : TRY(trees_.changes(*git_commit_tree_id(other.get()), tree_after_))) {
      if (!local_paths.contains(change.path)) return refused("a merge that changes the merged line: " + change.path);
    }
    Judgement judgement;
    judgement.after = second_ ? *second_ : first_;
    for (const auto& [path, side] : first_.displaced) judgement.after.displaced.try_emplace(path, side);
    return std::optional<Judgement>(std::move(judgement));
  }

  // The waiting entries of `roster` whose attestation checks out no longer wait: all that the
  // nameless decisions of earlier versions are read to have confirmed.
  Result<std::vector<std::uint32_t>> unattested(const Roster& roster, const std::vector<std::uint32_t>& waiting) {
    const CompanySettings settings = TRY(judge_.settings_of(first_.records));
    std::vector<std::uint32_t> left;
    for (const std::uint32_t index : waiting) {
      if (index < roster.size() && !attestation_is_valid(roster[index], settings, judge_.issuers_)) left.push_back(index);
    }
    return left;
  }

  // An admin's empty commit takes over what the refused commits it names changed in the roster,
  // the company settings and the other admin-only files, where the tree still holds what they
  // wrote; documents, attachments and comments change only as their own rules allow.
  Step accept_refused() {
    const auto statement = read_accept(message_);
    if (!statement || !changes_.empty() || !admin()) return next();
    Judgement taken = TRY(accepted());
    TrustedRecords& records = taken.after.records;
    std::optional<git_oid> roster;
    if (statement->legacy) {
      // As earlier versions wrote it: the tree's admin-only files as they stand.
      if (const auto side = TRY(judge_.record_entry(tree_after_, kSignersFileName))) roster = side->id;
      const auto company = TRY(judge_.record_entry(tree_after_, kCompanyFileName));
      records.company = company ? std::optional<git_oid>(company->id) : std::nullopt;
      records.roster = roster;
      std::erase_if(taken.after.displaced, [](const auto& entry) { return kind_of(entry.first) == PathKind::other; });
    } else {
      for (const std::string& named : statement->commits) {
        if (auto reason = TRY(take_over(named, taken.after, roster))) return refused(std::move(*reason));
      }
    }
    if (roster) {
      const auto bytes = TRY(trees_.blob(*roster, kRecordFileLimit));
      const auto parsed = bytes ? parse_signers_json(*bytes) : std::nullopt;
      if (!parsed || adds_person_clash(*roster_file_, *parsed)) {
        return refused("an accepted roster that does not read or names two persons alike");
      }
      records.roster = roster;
      records.readers = waiting_after_admin_change(*roster_file_, first_.records.readers, *parsed);
      if (statement->legacy) records.readers = TRY(unattested(*parsed, records.readers));
    } else if (statement->legacy) {
      records.readers = TRY(unattested(*roster_file_, records.readers));
    }
    return std::optional<Judgement>(std::move(taken));
  }

  // One named refused commit's changes taken over into `state`: each admin-only path it changed
  // whose side in this tree is the one it wrote. The roster taken is left in `roster`.
  Result<Verdict> take_over(const std::string& named, TrustState& state, std::optional<git_oid>& roster) {
    git_repository* repo = trees_.repository();
    git_oid id;
    if (git_oid_fromstr(&id, named.c_str()) != 0) return refuse("an accept that names no commit");
    git_ptr<git_commit> refused_commit = git_find(git_commit_lookup, repo, &id);
    if (!refused_commit) return refuse("an accept naming a commit this history does not hold");
    if (!git_oid_equal(&id, &parent_id_) && git_graph_descendant_of(repo, &parent_id_, &id) != 1) {
      return refuse("an accept naming a commit this history does not hold");
    }
    if (git_commit_parentcount(refused_commit.get()) == 0) return Verdict();
    auto parent = TRY(git_out("parent commit", git_commit_parent, refused_commit.get(), 0u));
    for (const TreeChange& change :
         TRY(trees_.changes(*git_commit_tree_id(parent.get()), *git_commit_tree_id(refused_commit.get())))) {
      const PathKind kind = kind_of(change.path);
      if (kind != PathKind::roster && kind != PathKind::company && kind != PathKind::other) continue;
      if (!same_side(TRY(trees_.entry_at(tree_after_, change.path)), change.after)) continue;  // changed since
      if (kind == PathKind::roster) {
        if (change.after) roster = change.after->id;
      } else if (kind == PathKind::company) {
        if (change.after) state.records.company = change.after->id;
      } else {
        state.displaced.erase(change.path);
      }
    }
    return Verdict();
  }

  // An admin confirms the waiting entries her commit names by key and written role; one that
  // also writes the roster is her roster change besides. Nameless ones of earlier versions
  // confirm the attested waiting entries only.
  Step confirm_roles() {
    const auto confirmation = read_confirmation(message_);
    if (!confirmation || !admin()) return next();
    for (const TreeChange& change : changes_) {
      if (kind_of(change.path) != PathKind::roster) return next();
    }
    if (roster_changed_ && !new_roster_) return refused("a roster that does not read");
    Judgement confirmed = TRY(accepted());
    const Roster& roster = new_roster_ ? *new_roster_ : *roster_file_;
    std::vector<std::uint32_t>& waiting = confirmed.after.records.readers;
    waiting = confirmation->legacy ? TRY(unattested(roster, waiting)) : unconfirmed(roster, waiting, confirmation->roles);
    return std::optional<Judgement>(std::move(confirmed));
  }

  // Putting refused changes back is anyone's; it leaves the tree's records as trusted.
  Step put_back() {
    if (!restores_trusted(first_, changes_, *roster_file_, roster_before_, new_roster_)) return next();
    Judgement restored = TRY(accepted());
    // Back to the file as trusted: the same entries wait. Back with the waiting roles written
    // as "reader": nothing waits any more.
    restored.after.records.readers =
        new_roster_ && *new_roster_ == roster_before_ ? std::vector<std::uint32_t>() : first_.records.readers;
    return std::optional<Judgement>(std::move(restored));
  }

  Step release() {
    const auto release = release_message(message_);
    if (!release) return next();
    if (auto reason = TRY(judge_release(context(), *release, changes_, new_roster_))) return refused(std::move(*reason));
    Judgement done = TRY(accepted());
    done.release = true;
    return std::optional<Judgement>(std::move(done));
  }

  // Any other commit: each path by the role its kind takes.
  Step each_path_by_role() {
    for (const TreeChange& change : changes_) {
      switch (kind_of(change.path)) {
        case PathKind::document:
        case PathKind::asset:
          return refused("a released document changes only by a release: " + change.path);
        case PathKind::comment:
          if (auto verdict = TRY(judge_comment(context(), change, signer_->name))) return refused(std::move(*verdict));
          break;
        case PathKind::company:
          if (!admin()) return refused("changing the company settings takes an admin");
          if (!change.after) return refused("the company settings are never removed");
          break;
        case PathKind::roster:
          if (!new_roster_) return refused("a roster that does not read");
          if (!admin()) {
            const CompanySettings settings = TRY(judge_.settings_of(first_.records));
            if (auto verdict = judge_own_attestation(context(), *new_roster_, settings, judge_.issuers_)) {
              return refused(std::move(*verdict));
            }
          }
          break;
        case PathKind::other:
          if (!admin()) return refused("changing " + change.path + " takes an admin");
          break;
      }
    }
    return next();
  }

  ChainJudge& judge_;
  TreeReader& trees_;
  const git_commit* commit_;
  const CommitKey& signed_by_;
  const TrustState& first_;
  const TrustState* second_;

  unsigned parents_ = 0;
  git_oid parent_id_{};
  git_oid tree_before_{};
  git_oid tree_after_{};
  std::int64_t time_ = 0;
  std::string_view message_;
  std::vector<TreeChange> changes_;
  std::optional<Roster> roster_file_;  // the trusted roster as its file stands: entries are compared with it
  Roster roster_before_;               // the trusted roster, waiting roles as "reader": roles come from it
  const Signer* signer_ = nullptr;     // its first entry holding the key
  std::optional<Roster> new_roster_;
  std::optional<TreeSide> new_roster_side_;
  std::optional<TreeSide> new_company_side_;
  bool roster_changed_ = false;
  bool company_changed_ = false;
};

}  // namespace detail

Result<Judgement> ChainJudge::judge(const git_commit* commit, const CommitKey& signed_by, const TrustState& first,
                                    const TrustState* second) {
  return detail::CommitRules(*this, commit, signed_by, first, second).run();
}

}  // namespace tarvo::core
