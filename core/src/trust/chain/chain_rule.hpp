#pragma once
// The rule every commit of the main branch's history must pass, judged against the roster of
// its first parent (docs/signed-chain.md tells it in words):
//
// - signed (SSH, namespace "git") by a key that the parent's roster holds, not revoked, valid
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
//   carrying an attestation of the account service that checks out, with any role but admin:
//   the join of an invited person. A person whose entry ended, or who wants more, needs an
//   admin;
// - a parent without a roster accepts only the commit that sets one up, holding its own signer;
// - "Merge team comments" joins two lines when everything its first parent's line changed
//   since the merge base lies in the comments folder, and takes exactly the second line's tree
//   with those comment files; the second line's commits are judged one by one like any other.

#include <git2.h>

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "content/comment/comment.hpp"
#include "trust/chain/tree_changes.hpp"
#include "trust/company/company_settings.hpp"
#include "trust/roster/attestation.hpp"
#include "trust/roster/roster.hpp"
#include "trust/signing/ssh_key.hpp"

namespace tarvo::core {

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

// Judges single commits of one repository; keeps what it read for the length of one check.
class ChainJudge {
 public:
  ChainJudge(git_repository* repo, const TrustedIssuers& issuers) : trees_(repo), issuers_(issuers) {}

  // None when the commit (one or two parents) holds against its first parent, else the reason
  // as a short English sentence. `git_failed` when the objects cannot be read.
  Result<std::optional<std::string>> judge(const git_commit* commit);
  // The same with the commit's signer already found (commit_key of its signature).
  Result<std::optional<std::string>> judge(const git_commit* commit, const CommitKey& signed_by);

  // Keeps where the roster and the company settings stand in `tree` (a checked tip's) in the
  // tree's memo, so that the next check, whose first commit has that tip as its parent, finds
  // them without reading a root tree that may sit deep in a delta chain.
  void remember_records(const git_oid& tree);

 private:
  Result<std::optional<Roster>> roster_at(const git_oid& tree);
  Result<CompanySettings> settings_at(const git_oid& tree);
  Result<std::optional<TreeSide>> record_entry(const git_oid& tree, std::string_view name);

  TreeReader trees_;
  const TrustedIssuers& issuers_;
  std::map<std::string, std::optional<Roster>> rosters_;  // by blob id; none: does not read
};

}  // namespace tarvo::core
