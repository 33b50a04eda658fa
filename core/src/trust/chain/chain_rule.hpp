#pragma once
// The rule every commit of the main branch's history must pass, judged against the trusted
// state its first parent left (docs/signed-chain.md tells it in words):
//
// - signed (SSH, namespace "git") by a key that the trusted roster holds, not revoked, valid
//   on the commit's date;
// - the roster, the company settings (review policy included) and any file outside documents,
//   attachments and comments change only by an admin;
// - a document (any Markdown file) and its attachments change only by a release or retirement
//   commit as the lifecycle writes it: "Release <id> v<version>" / "Retire <id> v<version>",
//   one parent, a signer who may release, that one document carrying that id, version and
//   status, attachments only added, and the roster at most given the releaser's own entry again;
//   nothing is ever removed;
// - a comment file is added by any valid signer under their own roster name, in its own
//   document's folder, named after its content and within the size bound; later commits change
//   only its status fields, the triager named as resolver; comments are never removed;
// - a signer may put an account attestation on their own entry (only e-mail and attestation
//   change, and the attestation checks out);
// - a device whose key the roster does not hold may add exactly one entry for its own key,
//   under a name and e-mail no entry holds (a revoked or ended one included), an e-mail only
//   with an attestation that names it and checks out, never as admin. Any other role it writes
//   (an invitation's) counts as "reader" until an admin names that key and role: her roster
//   commit that sets the entry's role, or her confirmation naming the key and role. A person's
//   further device, under the name and attested e-mail of that person's current entry, counts
//   with that entry's role; one an admin left in another role when she gave the person one
//   waits;
// - any valid signer may put paths that refused commits changed back to their trusted content;
//   an admin may instead take over, by an empty commit "Accept refused changes" naming the
//   refused commits, what they changed in the files only an admin may change;
// - a trusted state without a roster accepts only the commit that sets one up, holding its own
//   signer;
// - "Merge team comments" joins two lines when everything its first parent's line changed
//   since the merge base lies in the comments folder, and takes exactly the second line's tree
//   with those comment files; the second line's commits are judged one by one like any other.
//
// A refused commit counts for nothing: the state after it is its parent's, with the paths it
// changed remembered as displaced.

#include <git2.h>

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "content/comment/comment.hpp"
#include "trust/chain/tree_changes.hpp"
#include "trust/chain/trusted_records.hpp"
#include "trust/company/company_settings.hpp"
#include "trust/roster/attestation.hpp"
#include "trust/roster/roster.hpp"
#include "trust/signing/ssh_key.hpp"

namespace tarvo::core {

// The nameless messages earlier versions wrote for an admin's decisions (role_decisions.hpp
// gives the forms that name what they decide, and how these are read).
inline constexpr std::string_view kAcceptMessage = "Accept refused changes\n";
inline constexpr std::string_view kConfirmRolesMessage = "Confirm the roles of invited members\n";

// The message of a release or retirement commit as the lifecycle writes it:
// "Release <id> v<version>\n" / "Retire <id> v<version>\n".
struct ReleaseMessage {
  bool retirement = false;
  std::string doc_id;
  std::string version;
};
std::optional<ReleaseMessage> release_message(std::string_view message);

// The key whose SSH signature (namespace "git") over the commit verifies; none for an unsigned
// commit or one whose signature does not verify. Says nothing about the roster.
std::optional<PublicKey> commit_signing_key(git_repository* repo, const git_commit* commit);

// A commit's SSH signature and the text it signs, as the commit carries them: read on the
// thread that owns the repository, checked on any (commit_key).
struct CommitSignature {
  std::optional<std::string> signature;  // none: the commit carries no signature
  std::string signed_data;
};
CommitSignature read_commit_signature(git_repository* repo, const git_commit* commit);

// The signer of a commit: the key of a readable SSH signature in the namespace "git" that
// verifies over the commit's text. None, with the reason, otherwise. Any thread may call it.
struct CommitKey {
  std::optional<PublicKey> key;
  std::string reason;
};
CommitKey commit_key(const CommitSignature& signature);

// The roster with the entries at `readers` given the role "reader".
Roster applied_readers(Roster roster, const std::vector<std::uint32_t>& readers);

// What the accepted commits of a line made of the trust records and of the paths refused
// commits changed.
struct TrustState {
  TrustedRecords records;
  std::map<std::string, std::optional<TreeSide>> displaced;  // path -> its trusted side
};

// The verdict on one commit and the state after it.
struct Judgement {
  std::optional<std::string> refusal;  // none: the commit counts
  TrustState after;
  bool release = false;  // an accepted release or retirement commit
};

namespace detail {
class CommitRules;
}

// Judges single commits of one repository; keeps what it read for the length of one check.
class ChainJudge {
 public:
  ChainJudge(git_repository* repo, const TrustedIssuers& issuers) : trees_(repo), issuers_(issuers) {}

  // The commit (one or two parents) against the state its first parent left (and, for a merge,
  // its second), with its signer already found (commit_key of its signature). `git_failed`
  // when the objects cannot be read.
  Result<Judgement> judge(const git_commit* commit, const CommitKey& signed_by, const TrustState& first,
                          const TrustState* second = nullptr);

  // The commit against the records its first parent's own tree holds (as if every commit before
  // it counted): none when it holds, else why not. `git_failed`.
  Result<std::optional<std::string>> judge(const git_commit* commit);

  // The state a first commit sets: its own tree's records, as the anchor of everything after.
  Result<TrustState> anchor_state(const git_commit* commit);

  // Keeps where the roster and the company settings stand in `tree` (a checked tip's) in the
  // tree's memo, so that the next check, whose first commit has that tip as its parent, finds
  // them without reading a root tree that may sit deep in a delta chain.
  void remember_records(const git_oid& tree);

  // Where the roster and company settings stand in a tree (none: absent).
  Result<std::optional<TreeSide>> record_entry(const git_oid& tree, std::string_view name);

 private:
  friend class detail::CommitRules;

  Result<std::optional<Roster>> roster_of(const TrustedRecords& records);
  Result<CompanySettings> settings_of(const TrustedRecords& records);

  TreeReader trees_;
  const TrustedIssuers& issuers_;
  std::map<std::string, std::optional<Roster>> rosters_;  // by blob id; none: does not read
};

}  // namespace tarvo::core
