// Company settings changes: the whole-record save, clause exclusions and domain verification.

#include "trust/chain/company_changes.hpp"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "git/branch_checks.hpp"
#include "git/commits.hpp"
#include "trust/roster/roster_views.hpp"
#include "trust/chain/trusted_people.hpp"
#include "base/text.hpp"

namespace tarvo::core {
namespace {

// Compares names byte for byte and answers the first match, or null when the name is not listed.
// The pointer leads into settings.domains, so adding or removing domains makes it unusable.
Domain* find_domain(CompanySettings& settings, std::string_view name) {
  auto it =
      std::find_if(settings.domains.begin(), settings.domains.end(), [&](const Domain& d) { return d.domain == name; });
  return it == settings.domains.end() ? nullptr : &*it;
}

// Each end loses its whole run of quotes, whether or not the two runs match in length. Text made
// of quotes alone becomes empty, and the view still points into the caller's characters.
std::string_view strip_quotes(std::string_view text) {
  while (text.starts_with('"')) text.remove_prefix(1);
  while (text.ends_with('"')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::unique_lock<std::recursive_mutex> lock_company_updates() {
  // A function-local static gives one mutex for the whole process, created on the first call. The
  // lock lasts as long as the returned object, so a caller must keep it in a named variable; a
  // dropped result would unlock at once.
  static std::recursive_mutex mutex;
  return std::unique_lock<std::recursive_mutex>(mutex);
}

// An absent section equals none of the words, so it falls through to the general message just as
// an unknown word does.
std::string company_commit_message(std::optional<std::string_view> section) {
  if (section == "policy") return "Update review policy";
  if (section == "domains") return "Update company email domains";
  if (section == "identity") return "Update company master data";
  if (section == "processes") return "Update QMS processes";
  if (section == "exclusions") return "Update clause applicability";
  return "Update company settings";
}

Result<void> commit_company_settings(RepoSession& session, const CompanySettings& settings,
                                     std::optional<std::string_view> section, DeviceKeyring& keyring) {
  const auto lock = lock_company_updates();
  TRY(ensure_on_main_branch(session));
  // The branch check and the key come before the write, so a wrong branch or a key failure leaves
  // the settings file as it was.
  const DeviceKey key = TRY(keyring.device_signing_key());
  TRY(write_company_file(session, settings));
  // From here on the new file is already in the working folder: a failed name lookup leaves it
  // there uncommitted.
  const std::string author = TRY(comment_author_name(session, keyring));
  return commit_file(TRY(session.repository()), kCompanyFileName, company_commit_message(section), author, key);
}

std::size_t drop_exclusions_for_clause(std::vector<Exclusion>& exclusions, std::string_view clause) {
  return std::erase_if(exclusions, [&](const Exclusion& e) { return e.clause == clause; });
}

Result<void> add_clause_exclusion(RepoSession& session, std::string_view clause, std::string_view justification,
                                  std::string_view decided_on, DeviceKeyring& keyring) {
  const auto lock = lock_company_updates();
  // Read under the lock, so an edit another thread has just finished is part of the record saved
  // below. Until the final save the changes live in this copy alone, and an early failure touches
  // no file.
  CompanySettings settings = TRY(read_company_file(session));
  const std::string public_key = TRY(keyring.load_device_public_key());
  std::optional<SignerView> signer = TRY(signer_view_for_key(session, public_key));
  // Dropping first keeps one entry per clause. With entries for 7.3, 8.3 and 7.3, adding 7.3 again
  // leaves 8.3 followed by the new 7.3.
  drop_exclusions_for_clause(settings.exclusions, clause);
  Exclusion exclusion;
  exclusion.clause = std::string(clause);
  exclusion.justification = std::string(justification);
  if (signer) exclusion.decided_by = std::move(signer->name);
  exclusion.decided_at = std::string(decided_on);
  settings.exclusions.push_back(std::move(exclusion));
  return commit_company_settings(session, settings, "exclusions", keyring);
}

Result<void> remove_clause_exclusion(RepoSession& session, std::string_view clause, DeviceKeyring& keyring) {
  const auto lock = lock_company_updates();
  CompanySettings settings = TRY(read_company_file(session));
  if (drop_exclusions_for_clause(settings.exclusions, clause) == 0) return {};
  return commit_company_settings(session, settings, "exclusions", keyring);
}

Result<void> os_random_bytes(std::span<unsigned char> out) {
  std::size_t filled = 0;
  // getrandom may deliver fewer bytes than asked for, so the loop continues behind those already
  // filled. An empty buffer succeeds without a call.
  while (filled < out.size()) {
    const ssize_t got = getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      // A signal interrupted the call before it delivered bytes; that is no failure of the source,
      // so the same request is made again.
      if (errno == EINTR) continue;
      return fail(CoreErrorCode::read_failed, std::string("random source: ") + std::strerror(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  return {};
}

Result<std::string> new_domain_token(const RandomSource& random) {
  std::array<unsigned char, 16> bytes{};
  // The array starts as zeros; leaving here on failure keeps those zeros from becoming a token.
  TRY(random(bytes));
  return hex_lower(bytes);
}

std::string domain_verification_text(std::string_view token) {
  return std::string(kDomainVerificationPrefix) + std::string(token);
}

Result<void> store_domain_token(RepoSession& session, std::string_view domain, std::string_view token,
                                DeviceKeyring& keyring) {
  const auto lock = lock_company_updates();
  CompanySettings settings = TRY(read_company_file(session));
  Domain* entry = find_domain(settings, domain);
  if (entry == nullptr) return {};
  // The entry points into settings, so this edit is in the record that the save below writes.
  entry->token = std::string(token);
  return commit_company_settings(session, settings, "domains", keyring);
}

Result<void> mark_domain_verified(RepoSession& session, std::string_view domain, std::string_view verified_on,
                                  DeviceKeyring& keyring) {
  const auto lock = lock_company_updates();
  CompanySettings settings = TRY(read_company_file(session));
  Domain* entry = find_domain(settings, domain);
  if (entry == nullptr) return {};
  entry->verified_at = std::string(verified_on);
  // Cleared in the same commit as the date is set, so no committed state shows this check as both
  // done and pending.
  entry->token.reset();
  return commit_company_settings(session, settings, "domains", keyring);
}

bool txt_records_match_token(std::span<const std::string> texts, std::string_view token) {
  const std::string expected = domain_verification_text(token);
  return std::any_of(texts.begin(), texts.end(), [&](const std::string& text) {
    // The outer trim exposes the quotes and the inner one removes white space that stood inside
    // them. Only one layer goes: quotes behind inner white space stay and prevent a match. The
    // rest must equal the expected text in full, and one matching record among several is enough.
    return trim_unicode_whitespace(strip_quotes(trim_unicode_whitespace(text))) == expected;
  });
}

}  // namespace tarvo::core
