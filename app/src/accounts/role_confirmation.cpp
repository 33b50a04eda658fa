// The invited roles an admin's device signs on its sync.

#include "accounts/role_confirmation.hpp"

#include <cstdio>
#include <vector>

#include <fmt/format.h>

#include "accounts/account_client.hpp"
#include "accounts/device_services.hpp"
#include "features/sync/sync.hpp"
#include "frame/repository_guard.hpp"
#include "trust/chain/role_confirmation.hpp"

namespace tarvo::app {

// Runs in three steps: a local check whether a role waits for this admin, a request for the member
// list, then the signing and the sync. The check comes first so that a device with nothing to
// confirm needs neither a session nor a request. Problems end the function early and are not
// passed to the caller.
void confirm_invited_roles(const AppContext& app, const std::string& repo) {
  DeviceServices services(app);
  const auto waiting = run_step_blocking(app, [&]() -> AccountResult<bool> {
    core::DeviceKeyring* keyring = services.keyring();
    if (keyring == nullptr) return false;
    auto waits = core::roles_wait_for_this_admin(repo, *keyring);
    if (!waits) return app_fail(waits.error());
    return *waits;
  });
  // A check that failed and a check that found nobody waiting both end here without a message.
  if (!waiting || !*waiting) return;
  auto base = account_base(repo);
  if (!base || !base->binding) return;

  auto session = require_account_session(app);
  if (!session) {
    std::fputs("[tarvo] sync: invited members wait for their roles; sign in to the account service to confirm them\n",
               stderr);
    return;
  }
  auto listed = account_call(AccountRequest{base->base, "GET", "/v1/companies/members", std::nullopt,
                                            std::string_view(session->token)},
                             core::read_members);
  if (!listed) {
    std::fputs(fmt::format("[tarvo] sync: the account service's member list could not be read ({}); invited roles "
                           "stay as readers for now\n",
                           listed.error().answer_text())
                   .c_str(),
               stderr);
    return;
  }
  // Members who are not active stay in the list with the flag false, so confirm_listed_roles sees
  // them and makes the decision.
  std::vector<core::ListedMember> members;
  for (const core::MemberInfo& member : listed->members) {
    members.push_back(core::ListedMember{member.email, member.role, member.status == "active"});
  }

  const auto confirmed = run_step_blocking(app, [&]() -> AccountResult<std::vector<core::ConfirmedRole>> {
    core::DeviceKeyring* keyring = services.keyring();
    core::RemoteCredentials* credentials = services.credentials();
    // Without a key or credential store nothing is signed, and the empty list leads to no output
    // below.
    if (keyring == nullptr || credentials == nullptr) return std::vector<core::ConfirmedRole>();
    core::RoleDecisions decisions;
    {
      // The inner block limits the hold to the signing, so it has ended before the sync with the
      // remote begins.
      auto hold = hold_repository(repo);
      if (!hold) return std::unexpected(std::move(hold).error());
      auto done = core::confirm_listed_roles(repo, members, *keyring);
      if (!done) return app_fail(done.error());
      decisions = std::move(*done);
    }
    // The confirmation goes to the company now, also one that raised nobody: left here, it would
    // be made again on top of whatever main the next sync finds. When this sync fails, the next
    // one takes it.
    if (decisions.committed) (void)core::sync_with_company_remote(repo, *credentials, *keyring);
    // Answered whatever the sync returned, so the lines printed below tell what was confirmed in
    // this repository, not what reached the remote.
    return decisions.raised;
  });
  if (!confirmed) {
    std::fputs(fmt::format("[tarvo] sync: the invited roles could not be confirmed ({})\n", confirmed.error().answer_text()).c_str(),
               stderr);
    return;
  }
  for (const core::ConfirmedRole& role : *confirmed) {
    std::fputs(fmt::format("[tarvo] sync: confirmed {} as {}, as the account service lists them\n", role.name, role.role)
                   .c_str(),
               stderr);
  }
}

}  // namespace tarvo::app
