// Commands that serve config.json directly: the interface language and the repository last opened.

#include "accounts/wipe_recovery.hpp"
#include "frame/command_args.hpp"
#include "frame/dispatcher.hpp"
#include "frame/device_config.hpp"

namespace tarvo::app {

void register_settings_commands(CommandRegistry& registry) {
  registry.add<NoArgs>("app_locale", [](const AppContext& app, const NoArgs&) -> CommandOutcome {
    return to_json(load_config(app.config_folder).locale);
  });

  // The front end's first question at start: work a crash cut short is finished before the
  // answer, so that a wiped company is never offered again.
  registry.add<NoArgs>("connected_repo", [](const AppContext& app, const NoArgs&) -> CommandOutcome {
    finish_interrupted_wipes(app);
    return to_json(load_config(app.config_folder).repo_path);
  });

  // The stored language later becomes a start argument of the web view, so only the
  // interface's own languages are stored.
  registry.add<LocaleArgs>("set_app_locale", [](const AppContext& app, const LocaleArgs& args) -> CommandOutcome {
    const std::string& locale = args.locale;
    if (!is_supported_locale(locale)) {
      return app_fail(AppError::described(core::CoreErrorCode::release_invalid,
                                          "unsupported locale: expected one of en, de, fr, it, es"));
    }
    auto saved = update_config(app.config_folder, [&](AppConfig& config) {
      config.locale = locale;
      return true;
    });
    if (!saved) return app_fail(std::move(saved).error());
    return std::string(kJsonNull);
  });
}

}  // namespace tarvo::app
