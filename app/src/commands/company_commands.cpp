// Commands of the company settings, the signer roster and repository set-up. Each is a thin
// layer: identity and role first where the command changes company-wide data, then one core
// operation, then config.json kept in step where the device's identity was set.

#include <optional>
#include <string>
#include <string_view>

#include "trust/chain/company_changes.hpp"
#include "trust/chain/create_repository.hpp"
#include "trust/company/settings_commands_support.hpp"
#include "frame/command_args.hpp"
#include "frame/dispatcher.hpp"
#include "frame/identity.hpp"
#include "frame/repository_guard.hpp"
#include "frame/device_config.hpp"
#include "trust/chain/roster_commits.hpp"
#include "trust/roster/roster_views.hpp"
#include "trust/chain/trusted_people.hpp"

namespace tarvo::app {
namespace {

// Records the device key as this device's identity. A failed write is not reported: the
// repository change stands, and a later setup_identity records the key again.
void remember_device_key(const AppContext& app, const core::SignerView& signer) {
  (void)update_config(app.config_folder, [&](AppConfig& config) {
    config.device_public_key = signer.public_key;
    return true;
  });
}

CommandOutcome answer_signer_and_remember(const AppContext& app, const core::Result<core::SignerView>& signer) {
  if (!signer) return app_fail(signer.error());
  remember_device_key(app, *signer);
  return to_json(*signer);
}

std::optional<std::string_view> section_word(const std::optional<std::string>& section) {
  if (!section) return std::nullopt;
  return std::string_view(*section);
}

// One session for the command: the repository's lock, the administrator check, then the work
// with the session and the device keyring.
template <typename Work>
CommandOutcome as_locked_admin(const AppContext& app, const std::string& repo_path, Work&& work) {
  return app::as_admin(app, repo_path, RepoLock::hold,
                       [&](const core::SignerView&, core::DeviceKeyring& keyring, core::RepoSession& session) {
                         return work(session, keyring);
                       });
}

}  // namespace

void register_company_commands(CommandRegistry& registry) {
  registry.add_record_reader<core::CompanySettings>(
      RecordKind::company_settings,
      [](const nlohmann::json& value) -> AppResult<core::CompanySettings> {
        auto settings = core::deserialize_company_settings_arg(value);
        if (!settings) return invalid_record(std::move(settings).error().detail);
        return std::move(*settings);
      });

  registry.add<RepoArgs>("read_company", [](const AppContext&, const RepoArgs& args) -> CommandOutcome {
    core::RepoSession session(args.repo_path);
    auto settings = core::load_company_settings(session);
    if (!settings) return app_fail(settings.error());
    auto text = core::serialize_company_settings(*settings);
    if (!text) return app_fail(text.error());
    return std::move(*text);
  });

  registry.add<SaveCompanyArgs>("save_company", [](const AppContext& app, const SaveCompanyArgs& args) -> CommandOutcome {
    return as_locked_admin(app, args.repo_path, [&](core::RepoSession& session, core::DeviceKeyring& keyring) {
      return answer(core::commit_company_settings(session, args.settings, section_word(args.section), keyring));
    });
  });

  registry.add<SetExclusionArgs>("set_exclusion", [](const AppContext& app, const SetExclusionArgs& args) -> CommandOutcome {
    return as_locked_admin(app, args.repo_path, [&](core::RepoSession& session, core::DeviceKeyring& keyring) {
      return answer(core::add_clause_exclusion(session, args.clause, args.justification, args.decided_on, keyring));
    });
  });

  registry.add<ClearExclusionArgs>("clear_exclusion",
                                   [](const AppContext& app, const ClearExclusionArgs& args) -> CommandOutcome {
                                     return as_locked_admin(app, args.repo_path,
                                                     [&](core::RepoSession& session, core::DeviceKeyring& keyring) {
                                                       return answer(core::remove_clause_exclusion(session, args.clause, keyring));
                                                     });
                                   });

  registry.add<DomainVerificationArgs>(
      "start_domain_verification", [](const AppContext& app, const DomainVerificationArgs& args) -> CommandOutcome {
        return as_locked_admin(app, args.repo_path,
                        [&](core::RepoSession& session, core::DeviceKeyring& keyring) -> CommandOutcome {
                          auto token = core::new_domain_token();
                          if (!token) return app_fail(token.error());
                          auto stored = core::store_domain_token(session, args.domain, *token, keyring);
                          if (!stored) return app_fail(stored.error());
                          return to_json(core::domain_verification_text(*token));
                        });
      });

  registry.add<RepoArgs>("my_identity", [](const AppContext& app, const RepoArgs& args) -> CommandOutcome {
    const AppConfig config = load_config(app.config_folder);
    if (!config.device_public_key) return std::string(kJsonNull);
    core::RepoSession session(args.repo_path);
    return answer(core::signer_view_for_key(session, *config.device_public_key));
  });

  registry.add<RepoArgs>("list_signers", [](const AppContext&, const RepoArgs& args) -> CommandOutcome {
    core::RepoSession session(args.repo_path);
    return answer(core::list_signer_views(session));
  });

  registry.add<SetupIdentityArgs>("setup_identity", [](const AppContext& app, const SetupIdentityArgs& args) -> CommandOutcome {
    core::RepoSession session(args.repo_path);
    auto hold = hold_repository(session);
    if (!hold) return app_fail(std::move(hold).error());
    return with_device_keyring(app, [&](core::DeviceKeyring& keyring) -> CommandOutcome {
      // The device's own existing entry is answered as it stands; a new one takes a free name.
      auto existing = core::signer_view_for_key(session, keyring.load_device_public_key().value_or(""));
      if (existing && !*existing) {
        if (auto free = require_name_free(session, args.name); !free) return app_fail(std::move(free).error());
      }
      return answer_signer_and_remember(app, core::setup_signer_identity(session, args.name, keyring));
    });
  });

  registry.add<SetSignerRoleArgs>("set_signer_role", [](const AppContext& app, const SetSignerRoleArgs& args) -> CommandOutcome {
    return as_locked_admin(app, args.repo_path,
                           [&](core::RepoSession& session, core::DeviceKeyring& keyring) -> CommandOutcome {
                             auto set = core::commit_signer_role(session, args.public_key, args.role, keyring);
                             if (!set) return app_fail(set.error());
                             // A key this copy's roster does not hold: nothing was signed, so nothing is answered as done.
                             if (!*set) return app_fail(codes::kRoleNoSigner);
                             return std::string(kJsonNull);
                           });
  });

  // No lock: the repository does not exist yet, and the folder must be empty.
  registry.add<CreateRepositoryArgs>(
      "create_repository", [](const AppContext& app, const CreateRepositoryArgs& args) -> CommandOutcome {
        return with_device_keyring(app, [&](core::DeviceKeyring& keyring) {
          return answer_signer_and_remember(
              app, core::init_qms_repository(args.path, args.company_name, args.your_name, keyring));
        });
      });
}

}  // namespace tarvo::app
