// The company's side of the account service: binding the company, invitations and members, and
// the shared repository credential.

#include <string>

#include "accounts/account_answers.hpp"
#include "accounts/account_client.hpp"
#include "accounts/shared_credential.hpp"
#include "dispatcher.hpp"
#include "base/text.hpp"
#include "identity.hpp"
#include "trust/company/company_settings.hpp"

namespace tarvo::app {
namespace {

// The device's signer, who must be exactly "admin".
std::expected<void, std::string> require_exact_admin(const AppContext& app, const std::string& repo) {
  auto signer = require_identity(app, repo);
  if (!signer) return std::unexpected(std::move(signer).error());
  if (signer->role != "admin") return std::unexpected(std::string(codes::kCannotManage));
  return {};
}

CommandOutcome enable_accounts(const AppContext& app, const CommandArgs& args) {
  const std::string& repo = args.path("repoPath");
  auto signer = require_identity(app, repo);
  if (!signer) return answer_error(std::move(signer).error());
  if (signer->role != "admin") return answer_error(std::string(codes::kCannotManage));
  core::RepoSession repo_session(repo);
  auto settings = core::load_company_settings(repo_session);
  if (!settings) return answer_error(settings.error());
  if (settings->accounts) return answer_error(std::string(codes::kAccountsAlreadyBound));
  const std::string company(core::trim_unicode_whitespace(settings->name));
  if (company.empty()) return answer_error(std::string(codes::kCompanyNameMissing));
  // No binding yet: the company is always made at the production address, without a session.
  const std::string base = core::default_account_base_url();
  nlohmann::json body = {{"adminName", signer->name},
                         {"email", normalize_account_email(args.text("email"))},
                         {"locale", args.text("locale")},
                         {"name", company}};
  auto created = account_call(AccountRequest{base, "POST", "/v1/companies", std::move(body), {}}, core::read_created);
  if (!created) return answer_error(std::move(created).error());
  return to_json(created->company_id);
}

// The host part of the address (after its first "@") must be one of the verified domains, up to
// the case of A to Z, once the company has verified any.
bool invite_domain_allowed(const core::CompanySettings& settings, std::string_view email) {
  std::vector<std::string_view> verified;
  for (const core::Domain& domain : settings.domains) {
    if (domain.verified_at) verified.push_back(domain.domain);
  }
  if (verified.empty()) return true;
  const auto at = email.find('@');
  const std::string_view host = at == std::string_view::npos ? std::string_view{} : email.substr(at + 1);
  for (std::string_view domain : verified) {
    if (core::equals_ascii_ci(domain, host)) return true;
  }
  return false;
}

CommandOutcome invite_member(const AppContext& app, const CommandArgs& args) {
  const std::string& repo = args.path("repoPath");
  auto signer = require_identity(app, repo);
  if (!signer) return answer_error(std::move(signer).error());
  if (signer->role != "admin") return answer_error(std::string(codes::kCannotManage));
  const std::string email = normalize_account_email(args.text("email"));
  core::RepoSession repo_session(repo);
  auto settings = core::read_company_file(repo_session);
  if (!settings) return answer_error(settings.error());
  if (!invite_domain_allowed(*settings, email)) return answer_error(std::string(codes::kInviteDomainNotAllowed));
  auto base = core::account_base_url(repo);
  if (!base) return answer_error(std::move(base).error());
  auto session = require_account_session(app);
  if (!session) return answer_error(std::move(session).error());
  nlohmann::json body = {{"email", email},
                         {"locale", args.text("locale")},
                         {"name", std::string(core::trim_unicode_whitespace(args.text("name")))},
                         {"role", args.text("role")}};
  if (auto sent = account_call(AccountRequest{base->base, "POST", "/v1/invites", std::move(body),
                                              std::string_view(session->token)});
      !sent) {
    return answer_error(std::move(sent).error());
  }
  return std::string(kJsonNull);
}

// GET of one of the company's lists, answered as the envelope's array.
template <typename Reader, typename Pick>
CommandOutcome list_of(const AppContext& app, const CommandArgs& args, const char* path, Reader read, Pick pick) {
  auto base = core::account_base_url(args.path("repoPath"));
  if (!base) return answer_error(std::move(base).error());
  auto session = require_account_session(app);
  if (!session) return answer_error(std::move(session).error());
  auto listed = account_call(AccountRequest{base->base, "GET", path, std::nullopt, std::string_view(session->token)}, read);
  if (!listed) return answer_error(std::move(listed).error());
  return to_json(pick(*listed));
}

CommandOutcome cancel_invite(const AppContext& app, const CommandArgs& args) {
  auto base = core::account_base_url(args.path("repoPath"));
  if (!base) return answer_error(std::move(base).error());
  auto session = require_account_session(app);
  if (!session) return answer_error(std::move(session).error());
  const std::string& id = args.text("inviteId");
  // Such an id would address another resource once the path is normalised.
  if (id.empty() || id == "." || id == "..") return answer_error(std::string("invite_id_invalid"));
  if (auto removed = account_call(AccountRequest{base->base, "DELETE", "/v1/invites/" + core::percent_encode(id),
                                                 std::nullopt, std::string_view(session->token)});
      !removed) {
    return answer_error(std::move(removed).error());
  }
  return std::string(kJsonNull);
}

CommandOutcome store_shared_credential(const AppContext& app, const CommandArgs& args) {
  const std::string& repo = args.path("repoPath");
  if (auto admin = require_exact_admin(app, repo); !admin) return answer_error(std::move(admin).error());
  if (auto stored = put_shared_credential(app, repo, args.text("url"), args.text("username"), args.text("secret"),
                                          std::nullopt);
      !stored) {
    return answer_error(std::move(stored).error());
  }
  return std::string(kJsonNull);
}

CommandOutcome shared_credential_status(const AppContext& app, const CommandArgs& args) {
  auto status = fetch_shared_credential_status(app, args.path("repoPath"));
  if (!status) return answer_error(std::move(status).error());
  return to_json(*status);
}

CommandOutcome remove_shared_credential(const AppContext& app, const CommandArgs& args) {
  const std::string& repo = args.path("repoPath");
  if (auto admin = require_exact_admin(app, repo); !admin) return answer_error(std::move(admin).error());
  auto base = core::account_base_url(repo);
  if (!base) return answer_error(std::move(base).error());
  auto session = require_account_session(app);
  if (!session) return answer_error(std::move(session).error());
  if (auto removed = account_call(AccountRequest{base->base, "DELETE", "/v1/companies/repo-credential", std::nullopt,
                                                 std::string_view(session->token)});
      !removed) {
    return answer_error(std::move(removed).error());
  }
  return std::string(kJsonNull);
}

}  // namespace

void register_team_commands(CommandRegistry& registry) {
  registry.add("enable_accounts", enable_accounts);
  registry.add("invite_member", invite_member);
  registry.add("list_invites", [](const AppContext& app, const CommandArgs& args) {
    return list_of(app, args, "/v1/invites", core::read_invites, [](const core::Invites& e) { return e.invites; });
  });
  registry.add("list_members", [](const AppContext& app, const CommandArgs& args) {
    return list_of(app, args, "/v1/companies/members", core::read_members,
                   [](const core::Members& e) { return e.members; });
  });
  registry.add("cancel_invite", cancel_invite);
  registry.add("store_shared_credential", store_shared_credential);
  registry.add("shared_credential_status", shared_credential_status);
  registry.add("remove_shared_credential", remove_shared_credential);
}

}  // namespace tarvo::app
