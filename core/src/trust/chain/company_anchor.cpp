// The join's anchor: an attested admin of the company signed a commit of this very history.

#include "trust/chain/company_anchor.hpp"

#include <vector>

#include "git/git_call.hpp"
#include "git/git_ptr.hpp"
#include "git/repository.hpp"
#include "git/session.hpp"
#include "trust/chain/chain.hpp"
#include "trust/chain/chain_rule.hpp"

namespace tarvo::core {

// Answers true only if the main branch's chain check is usable, the trusted settings name this
// company, and a current attested admin signed a commit that counts. A missing branch or another
// company's id gives false, not an error.
Result<bool> history_vouched_for_company(git_repository* repo, std::string_view company_id,
                                         const TrustedIssuers& issuers) {
  git_ptr<git_reference> main = main_branch_ref(repo);
  if (!main) return false;
  git_oid tip;
  if (git_reference_name_to_id(&tip, repo, git_reference_name(main.get())) != 0) return false;
  const ChainVerdict verdict = TRY(check_chain(repo, tip, issuers));
  if (!verdict.usable()) return false;
  const CompanySettings settings = TRY(trusted_company_settings(repo, verdict.records));
  if (!settings.accounts || settings.accounts->company_id != company_id) return false;
  std::vector<PublicKey> admins;
  for (const Signer& signer : TRY(trusted_roster(repo, verdict.records))) {
    // A revoked admin's key is left out altogether, so commits signed before the revocation no
    // longer vouch either.
    if (!role_may_manage(signer.role) || signer.revoked_at || !attestation_is_valid(signer, settings, issuers)) continue;
    if (auto key = parse_public_key(signer.public_key)) admins.push_back(std::move(*key));
  }
  if (admins.empty()) return false;

  auto walker = TRY(git_out("history walk", git_revwalk_new, repo));
  if (git_revwalk_push(walker.get(), &tip) != 0) return git_failure("walk from the main branch");
  git_oid id;
  while (git_revwalk_next(&id, walker.get()) == 0) {
    auto commit = TRY(git_out("commit", git_commit_lookup, repo, &id));
    // Parentless commits are skipped: a history of one admin-signed root commit yields false.
    // Refused commits are matched by their hex id.
    if (git_commit_parentcount(commit.get()) == 0 || verdict.is_refused(git_oid_tostr_s(&id))) continue;
    // This proves only that some key signed the commit, so the key must still be compared with the
    // admins gathered above.
    const auto key = commit_signing_key(repo, commit.get());
    if (!key) continue;
    for (const PublicKey& admin : admins) {
      if (same_public_key(admin, *key)) return true;
    }
  }
  return false;
}

Result<bool> history_vouched_for_company(const std::filesystem::path& folder, std::string_view company_id,
                                         const TrustedIssuers& issuers) {
  // The session is a named local so that it lasts until the other overload has finished its walk.
  RepoSession session(folder);
  return history_vouched_for_company(TRY(session.repository()), company_id, issuers);
}

}  // namespace tarvo::core
