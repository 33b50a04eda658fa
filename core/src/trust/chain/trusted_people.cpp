// The roster in force and the look-ups of one key's entry in it.

#include "trust/chain/trusted_people.hpp"

#include <algorithm>

#include "git/repository.hpp"
#include "trust/chain/chain.hpp"
#include "trust/company/released_file.hpp"

namespace tarvo::core {
namespace {

struct People {
  Roster roster;
  CompanySettings settings;
  std::vector<std::optional<std::string>> waiting;  // per entry: the role it wrote while it waits
};

// The roles the waiting entries wrote, from the trusted roster's own blob.
Result<std::vector<std::optional<std::string>>> waiting_roles(git_repository* repo, const TrustedRecords& records,
                                                              std::size_t entries) {
  std::vector<std::optional<std::string>> waiting(entries);
  if (records.readers.empty() || !records.roster) return waiting;
  const Roster written = TRY(trusted_roster(repo, TrustedRecords{records.roster, records.company, {}}));
  for (const std::uint32_t index : records.readers) {
    if (index < written.size() && index < entries) waiting[index] = written[index].role;
  }
  return waiting;
}

// On main, the people are who its accepted commits made them: a refused change names nobody.
Result<People> trusted_people(RepoSession& session, const TrustedIssuers& issuers) {
  auto opened = session.repository();
  if (!opened) return fail(CoreErrorCode::git_failed, opened.error().detail);
  git_repository* repo = *opened;
  // One value at a time: an early return from inside a braced initializer skips the
  // destruction of the members already built (the compiler leaks them).
  People people;
  if (const TrustedMain trusted = TRY(trusted_main(repo, issuers)); trusted.commit) {
    people.roster = TRY(trusted_roster(repo, trusted.verdict.records));
    people.settings = TRY(trusted_company_settings(repo, trusted.verdict.records));
    people.waiting = TRY(waiting_roles(repo, trusted.verdict.records, people.roster.size()));
    return people;
  }
  people.roster = TRY(main_branch_signers(session));
  people.settings = TRY(load_company_settings(session));
  people.waiting.resize(people.roster.size());
  return people;
}

}  // namespace

Result<Roster> main_branch_signers(RepoSession& session) {
  return session.once<Roster>([&]() -> Result<Roster> {
    auto repo = session.repository();
    if (!repo) return fail(CoreErrorCode::git_failed, repo.error().detail);
    // On a main branch of this repository's history the roster is what its accepted commits
    // made: a refused change names nobody and raises no role.
    const TrustedMain trusted = TRY(trusted_main(*repo));
    if (trusted.commit && trusted.verdict.records.roster) return trusted_roster(*repo, trusted.verdict.records);
    auto released = TRY(read_released_file(*repo, kSignersFileName));
    if (trusted.commit && released) return Roster{};  // a roster no accepted commit set up
    // A damaged roster on the main branch is an error, never replaced by the working copy.
    if (released) return parse_roster(*released);
    return read_signers_file(session);
  });
}

Result<std::optional<SignerView>> signer_view_for_key(RepoSession& session, std::string_view public_key_text,
                                                      const TrustedIssuers& issuers) {
  const auto key = parse_public_key(public_key_text);
  if (!key) return std::optional<SignerView>();
  const auto [roster, settings, waiting] = TRY(trusted_people(session, issuers));
  auto entry = std::find_if(roster.begin(), roster.end(), [&](const Signer& s) { return signer_has_key(s, *key); });
  if (entry == roster.end()) return std::optional<SignerView>();
  SignerView view = make_signer_view(*entry, settings, issuers);
  view.waiting_role = waiting[static_cast<std::size_t>(entry - roster.begin())];
  return std::optional<SignerView>(std::move(view));
}

Result<std::vector<SignerView>> list_signer_views(RepoSession& session, const TrustedIssuers& issuers) {
  const auto [roster, settings, waiting] = TRY(trusted_people(session, issuers));
  std::vector<SignerView> views;
  views.reserve(roster.size());
  for (std::size_t i = 0; i < roster.size(); ++i) {
    views.push_back(make_signer_view(roster[i], settings, issuers));
    views.back().waiting_role = waiting[i];
  }
  return views;
}

std::optional<DeviceSigner> device_signer_view(RepoSession& session, DeviceKeyring& keyring,
                                               const TrustedIssuers& issuers) {
  auto key = keyring.device_signing_key();
  if (!key) return std::nullopt;
  auto view = signer_view_for_key(session, public_key_text(key->public_key()), issuers);
  if (!view || !*view) return std::nullopt;
  return DeviceSigner{std::move(*key), std::move((*view)->name)};
}

Result<std::string> comment_author_name(RepoSession& session, DeviceKeyring& keyring) {
  const std::string public_key = TRY(keyring.load_device_public_key());
  return signer_name_or_default(TRY(signer_view_for_key(session, public_key)));
}

}  // namespace tarvo::core
