// The starter templates of the new-document dialog.

#include "frame/command_args.hpp"
#include "frame/dispatcher.hpp"
#include "content/template/starter_templates.hpp"
#include "base/json.hpp"

namespace tarvo::app {

namespace {

}  // namespace

void register_template_commands(CommandRegistry& registry) {
  // Any locale is accepted: one the program has no bundle for gets the English templates.
  registry.add<LocaleArgs>("list_templates", [](const AppContext&, const LocaleArgs& args) -> CommandOutcome {
    core::OrderedJson rows = core::OrderedJson::array();
    for (const core::TemplateInfo& info : core::list_starter_templates(args.locale)) {
      rows.push_back(core::template_info_to_json(info));
    }
    return core::json_compact(rows);
  });
}

}  // namespace tarvo::app
