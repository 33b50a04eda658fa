// The company's side of the account service: binding the company, invitations and members, and
// the shared repository credential.

#include <filesystem>
#include <string>
#include <tuple>

#include "accounts/account_answers.hpp"
#include "accounts/account_client.hpp"
#include "accounts/shared_credential.hpp"
#include "frame/command_args.hpp"
#include "frame/dispatcher.hpp"
#include "base/text.hpp"
#include "frame/identity.hpp"
#include "trust/company/company_settings.hpp"

namespace tarvo::app {
namespace {

// These commands act at the account service, not in the repository: their administrator step
// takes no lock.
template <typename Work>
CommandOutcome as_company_admin(const AppContext& app, const std::string& repo, Work&& work) {
  // The keyring and the repository session that as_admin hands over are not passed on. Work that
  // needs the repository opens its own session from the path, as enable_accounts_as and
  // invite_member_as_admin do.
  return as_admin(app, std::filesystem::path(repo), RepoLock::none,
                  [&](const core::SignerView& signer, core::DeviceKeyring&, core::RepoSession&) -> CommandOutcome {
                    return work(signer);
                  });
}

// Creates the company at the account service under the name in the repository's settings and
// answers the new company id as JSON. The id is only returned: nothing is written into the
// settings here.
CommandOutcome enable_accounts_as(const AppContext&, const RepoEmailLocaleArgs& args, const core::SignerView& admin) {
  core::RepoSession repo_session(args.repo_path);
  auto settings = core::load_company_settings(repo_session);
  if (!settings) return app_fail(settings.error());
  // Checked before the request goes out, since the POST would otherwise create a second company
  // for a repository that is already bound.
  if (settings->accounts) return app_fail(codes::kAccountsAlreadyBound);
  // Trimming comes before the emptiness check, so a name made only of spaces counts as missing,
  // and " Acme " is sent as "Acme".
  const std::string company(core::trim_unicode_whitespace(settings->name));
  if (company.empty()) return app_fail(codes::kCompanyNameMissing);
  // No binding yet: the company is always made at the production address, without a session.
  const std::string base = core::default_account_base_url();
  // The administrator's name is taken from the signer that as_admin supplied, not from the
  // command's arguments, so the caller cannot choose it.
  nlohmann::json body = {{"adminName", admin.name},
                         {"email", normalize_account_email(args.email)},
                         {"locale", args.locale},
                         {"name", company}};
  auto created = account_call(AccountRequest{base, "POST", "/v1/companies", std::move(body), {}}, core::read_created);
  if (!created) return app_fail(std::move(created).error());
  return to_json(created->company_id);
}

// The host part of the address (after its first "@") must be one of the verified domains, up to
// the case of A to Z, once the company has verified any.
bool invite_domain_allowed(const core::CompanySettings& settings, std::string_view email) {
  // These views point into the settings' own domain strings, so the settings must outlive the
  // list.
  std::vector<std::string_view> verified;
  for (const core::Domain& domain : settings.domains) {
    // A domain that is entered but not yet verified restricts nothing: with only such domains the
    // list stays empty and every address is allowed.
    if (domain.verified_at) verified.push_back(domain.domain);
  }
  if (verified.empty()) return true;
  const auto at = email.find('@');
  const std::string_view host = at == std::string_view::npos ? std::string_view{} : email.substr(at + 1);
  for (std::string_view domain : verified) {
    // The whole host is compared, so a verified example.com does not cover mail.example.com.
    if (core::equals_ascii_ci(domain, host)) return true;
  }
  return false;
}

CommandOutcome invite_member_as_admin(const AppContext& app, const InviteMemberArgs& args) {
  const std::string& repo = args.repo_path;
  // The domain rule and the request both use this normalized form, so the address that was checked
  // is the one invited.
  const std::string email = normalize_account_email(args.email);
  core::RepoSession repo_session(repo);
  auto settings = core::read_company_file(repo_session);
  if (!settings) return app_fail(settings.error());
  // Decided from the repository's settings alone, so a refused address causes no session lookup
  // and no request.
  if (!invite_domain_allowed(*settings, email)) return app_fail(codes::kInviteDomainNotAllowed);
  auto base = account_base(repo);
  if (!base) return app_fail(std::move(base).error());
  auto session = require_account_session(app);
  if (!session) return app_fail(std::move(session).error());
  nlohmann::json body = {{"email", email},
                         {"locale", args.locale},
                         {"name", std::string(core::trim_unicode_whitespace(args.name))},
                         {"role", args.role}};
  // The token is passed as a view into the session, which therefore has to stay alive until the
  // call returns.
  if (auto sent = account_call(AccountRequest{base->base, "POST", "/v1/invites", std::move(body),
                                              std::string_view(session->token)});
      !sent) {
    return app_fail(std::move(sent).error());
  }
  return std::string(kJsonNull);
}

// GET of one of the company's lists, answered as the envelope's array.
template <typename Reader, typename Pick>
CommandOutcome list_of(const AppContext& app, const RepoArgs& args, const char* path, Reader read, Pick pick) {
  // The service address is settled before the session, so when both are lacking the caller sees
  // the address error. The other session-bound requests in these commands keep the same order.
  auto base = account_base(args.repo_path);
  if (!base) return app_fail(std::move(base).error());
  auto session = require_account_session(app);
  if (!session) return app_fail(std::move(session).error());
  auto listed = account_call(AccountRequest{base->base, "GET", path, std::nullopt, std::string_view(session->token)}, read);
  if (!listed) return app_fail(std::move(listed).error());
  // The reader decodes the whole envelope and pick takes the array out of it, so the caller
  // receives a bare list.
  return to_json(pick(*listed));
}

CommandOutcome cancel_invite(const AppContext& app, const CancelInviteArgs& args) {
  auto base = account_base(args.repo_path);
  if (!base) return app_fail(std::move(base).error());
  auto session = require_account_session(app);
  if (!session) return app_fail(std::move(session).error());
  const std::string& id = args.invite_id;
  // Such an id would address another resource once the path is normalised.
  if (id.empty() || id == "." || id == "..") return app_fail(codes::kInviteIdInvalid);
  // The id becomes a path segment, so it is encoded: a raw "?" in it would otherwise start a query
  // string.
  if (auto removed = account_call(AccountRequest{base->base, "DELETE", "/v1/invites/" + core::percent_encode(id),
                                                 std::nullopt, std::string_view(session->token)});
      !removed) {
    return app_fail(std::move(removed).error());
  }
  return std::string(kJsonNull);
}

CommandOutcome store_shared_credential(const AppContext& app, const StoreSharedCredentialArgs& args) {
  return as_company_admin(app, args.repo_path, [&](const core::SignerView&) -> CommandOutcome {
    // The last argument is where create_team_token passes the provider's token id and expiry. A
    // credential entered by hand has neither, and rotate_team_token answers kRotateManual when the
    // stored status has no provider token id.
    if (auto stored = put_shared_credential(app, args.repo_path, args.url, args.username, args.secret, std::nullopt);
        !stored) {
      return app_fail(std::move(stored).error());
    }
    return std::string(kJsonNull);
  });
}

CommandOutcome shared_credential_status(const AppContext& app, const RepoArgs& args) {
  // rotate_team_token makes this same fetch to decide whether the stored credential can be
  // rotated.
  auto status = fetch_shared_credential_status(app, args.repo_path);
  if (!status) return app_fail(std::move(status).error());
  return to_json(*status);
}

CommandOutcome remove_shared_credential_as_admin(const AppContext& app, const std::string& repo) {
  auto base = account_base(repo);
  if (!base) return app_fail(std::move(base).error());
  auto session = require_account_session(app);
  if (!session) return app_fail(std::move(session).error());
  // The path names no company; the session's token is what ties the request to one. Only the
  // service's copy is addressed: the remote credential stored on this device is left as it is.
  if (auto removed = account_call(AccountRequest{base->base, "DELETE", "/v1/companies/repo-credential", std::nullopt,
                                                 std::string_view(session->token)});
      !removed) {
    return app_fail(std::move(removed).error());
  }
  return std::string(kJsonNull);
}

}  // namespace

void register_team_commands(CommandRegistry& registry) {
  registry.add<RepoEmailLocaleArgs>("enable_accounts", [](const AppContext& app, const RepoEmailLocaleArgs& args) {
    // The inner lambdas may capture by reference because the administrator step returns the work's
    // own outcome, so the work has ended before args goes out of scope.
    return as_company_admin(app, args.repo_path,
                            [&](const core::SignerView& admin) { return enable_accounts_as(app, args, admin); });
  });
  registry.add<InviteMemberArgs>("invite_member", [](const AppContext& app, const InviteMemberArgs& args) {
    return as_company_admin(app, args.repo_path,
                            [&](const core::SignerView&) { return invite_member_as_admin(app, args); });
  });
  // Both lists, cancel_invite and shared_credential_status run without the local administrator
  // step.
  registry.add<RepoArgs>("list_invites", [](const AppContext& app, const RepoArgs& args) {
    return list_of(app, args, "/v1/invites", core::read_invites, [](const core::Invites& e) { return e.invites; });
  });
  registry.add<RepoArgs>("list_members", [](const AppContext& app, const RepoArgs& args) {
    return list_of(app, args, "/v1/companies/members", core::read_members,
                   [](const core::Members& e) { return e.members; });
  });
  registry.add<CancelInviteArgs>("cancel_invite", cancel_invite);
  // Registered directly because the function takes the administrator step itself.
  registry.add<StoreSharedCredentialArgs>("store_shared_credential", store_shared_credential);
  registry.add<RepoArgs>("shared_credential_status", shared_credential_status);
  registry.add<RepoArgs>("remove_shared_credential", [](const AppContext& app, const RepoArgs& args) {
    return as_company_admin(app, args.repo_path,
                            [&](const core::SignerView&) { return remove_shared_credential_as_admin(app, args.repo_path); });
  });
}

}  // namespace tarvo::app
