// Commands of the company settings, the signer roster and repository set-up. Each is a thin
// layer: identity and role first where the command changes company-wide data, then one core
// operation, then config.json kept in step where the device's identity was set.

#include <optional>
#include <string>
#include <string_view>

#include "trust/company/changes.hpp"
#include "trust/company/create_repository.hpp"
#include "trust/company/settings_commands_support.hpp"
#include "dispatcher.hpp"
#include "identity.hpp"
#include "repository_guard.hpp"
#include "device_config.hpp"
#include "trust/roster/roster_commits.hpp"
#include "trust/roster/roster_views.hpp"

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
  if (!signer) return answer_error(signer.error());
  remember_device_key(app, *signer);
  return to_json(*signer);
}

std::optional<std::string_view> section_word(const std::optional<std::string>& section) {
  if (!section) return std::nullopt;
  return std::string_view(*section);
}

// The administrator check (the shared as_admin), then the work with the device keyring.
template <typename Work>
CommandOutcome as_admin(const AppContext& app, const CommandArgs& args, Work&& work) {
  const std::filesystem::path repo_path = args.path("repoPath");
  auto hold = hold_repository(repo_path);
  if (!hold) return answer_error(std::move(hold).error());
  return app::as_admin(app, repo_path, [&](const core::SignerView&, core::DeviceKeyring& keyring, core::RepoSession&) {
    return work(repo_path, keyring);
  });
}

}  // namespace

void register_company_commands(CommandRegistry& registry) {
  registry.add_record_reader<core::CompanySettings>(
      RecordKind::company_settings,
      [](const nlohmann::json& value) -> std::expected<core::CompanySettings, std::string> {
        auto settings = core::deserialize_company_settings_arg(value);
        if (!settings) return std::unexpected(std::move(settings).error().detail);
        return std::move(*settings);
      });

  registry.add("read_company", [](const AppContext&, const CommandArgs& args) -> CommandOutcome {
    auto settings = core::load_company_settings(args.path("repoPath"));
    if (!settings) return answer_error(settings.error());
    auto text = core::serialize_company_settings(*settings);
    if (!text) return answer_error(text.error());
    return std::move(*text);
  });

  registry.add("save_company", [](const AppContext& app, const CommandArgs& args) -> CommandOutcome {
    return as_admin(app, args, [&](const std::filesystem::path& repo, core::DeviceKeyring& keyring) {
      return answer(core::commit_company_settings(repo, args.record<core::CompanySettings>("settings"),
                                                  section_word(args.optional_text("section")), keyring));
    });
  });

  registry.add("set_exclusion", [](const AppContext& app, const CommandArgs& args) -> CommandOutcome {
    return as_admin(app, args, [&](const std::filesystem::path& repo, core::DeviceKeyring& keyring) {
      return answer(core::add_clause_exclusion(repo, args.text("clause"), args.text("justification"),
                                               args.text("decidedOn"), keyring));
    });
  });

  registry.add("clear_exclusion", [](const AppContext& app, const CommandArgs& args) -> CommandOutcome {
    return as_admin(app, args, [&](const std::filesystem::path& repo, core::DeviceKeyring& keyring) {
      return answer(core::remove_clause_exclusion(repo, args.text("clause"), keyring));
    });
  });

  registry.add("start_domain_verification", [](const AppContext& app, const CommandArgs& args) -> CommandOutcome {
    return as_admin(app, args, [&](const std::filesystem::path& repo, core::DeviceKeyring& keyring) -> CommandOutcome {
      auto token = core::new_domain_token();
      if (!token) return answer_error(token.error());
      auto stored = core::store_domain_token(repo, args.text("domain"), *token, keyring);
      if (!stored) return answer_error(stored.error());
      return to_json(core::domain_verification_text(*token));
    });
  });

  registry.add("my_identity", [](const AppContext& app, const CommandArgs& args) -> CommandOutcome {
    const AppConfig config = load_config(app.config_folder);
    if (!config.device_public_key) return std::string(kJsonNull);
    return answer(core::signer_view_for_key(args.path("repoPath"), *config.device_public_key));
  });

  registry.add("list_signers", [](const AppContext&, const CommandArgs& args) -> CommandOutcome {
    return answer(core::list_signer_views(args.path("repoPath")));
  });

  registry.add("setup_identity", [](const AppContext& app, const CommandArgs& args) -> CommandOutcome {
    auto hold = hold_repository(args.path("repoPath"));
    if (!hold) return answer_error(std::move(hold).error());
    return with_device_keyring(app, [&](core::DeviceKeyring& keyring) {
      return answer_signer_and_remember(app,
                                        core::setup_signer_identity(args.path("repoPath"), args.text("name"), keyring));
    });
  });

  registry.add("set_signer_role", [](const AppContext& app, const CommandArgs& args) -> CommandOutcome {
    return as_admin(app, args, [&](const std::filesystem::path& repo, core::DeviceKeyring& keyring) {
      return answer(core::commit_signer_role(repo, args.text("publicKey"), args.text("role"), keyring));
    });
  });

  // No lock: the repository does not exist yet, and the folder must be empty.
  registry.add("create_repository", [](const AppContext& app, const CommandArgs& args) -> CommandOutcome {
    return with_device_keyring(app, [&](core::DeviceKeyring& keyring) {
      return answer_signer_and_remember(
          app, core::init_qms_repository(args.path("path"), args.text("companyName"), args.text("yourName"), keyring));
    });
  });
}

}  // namespace tarvo::app
