// verify_domain: an administrator proves that the company controls one of its listed e-mail
// domains by the TXT record that start_domain_verification told them to publish.

#include <string>
#include <tuple>

#include "frame/command_args.hpp"
#include "frame/dispatcher.hpp"
#include "error/error_codes.hpp"
#include "frame/identity.hpp"
#include "net/dns_txt.hpp"
#include "frame/repository_guard.hpp"
#include "trust/chain/company_changes.hpp"
#include "trust/company/company_settings.hpp"

namespace tarvo::app {
namespace {

// The token of the first entry whose domain is the argument byte for byte; none when the
// domain is not listed or its verification was never started (or is done).
std::optional<std::string> pending_token(const core::CompanySettings& settings, const std::string& domain) {
  for (const core::Domain& entry : settings.domains) {
    if (entry.domain == domain) return entry.token;
  }
  return std::nullopt;
}

CommandOutcome verify_domain(const AppContext& app, const VerifyDomainArgs& args) {
  std::optional<std::string> token;
  // The look-up may take the resolver's whole time-out: the repository is not held for it.
  auto checked = as_admin(app, args.repo_path, RepoLock::none,
                          [&](const core::SignerView&, core::DeviceKeyring&, core::RepoSession& session) -> CommandOutcome {
    auto settings = core::load_company_settings(session);
    if (!settings) return app_fail(settings.error());
    token = pending_token(*settings, args.domain);
    return std::string();
  });
  if (!checked) return checked;
  if (!token) return app_fail(codes::kNoToken);

  auto texts = lookup_txt_texts(args.domain);
  if (!texts) return app_fail(AppError::with_shown_detail(codes::kDnsFailed, std::string(dns_failure_word(texts.error()))));
  if (!core::txt_records_match_token(*texts, *token)) return std::string("false");

  // Marked under the lock, by an administrator read again there.
  return as_admin(app, args.repo_path, RepoLock::hold,
                  [&](const core::SignerView&, core::DeviceKeyring& keyring, core::RepoSession& session) -> CommandOutcome {
    if (auto marked = core::mark_domain_verified(session, args.domain, args.verified_on, keyring); !marked) {
      return app_fail(marked.error());
    }
    return std::string("true");
  });
}

}  // namespace

void register_domain_commands(CommandRegistry& registry) {
  registry.add<VerifyDomainArgs>("verify_domain", verify_domain);
}

}  // namespace tarvo::app
