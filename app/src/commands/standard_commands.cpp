// The ISO 9001:2015 material: readiness of the repository against the standard's documented
// information, the clause overview of the knowledge base and one knowledge page.

#include "commands/standard_answers.hpp"
#include "dispatcher.hpp"

namespace tarvo::app {

void register_standard_commands(CommandRegistry& registry) {
  // `today` comes from the front end, never from the clock; the locale is passed on unchanged
  // (one without a translation gives English).
  registry.add("readiness", [](const AppContext&, const CommandArgs& args) -> CommandOutcome {
    return answer(core::compute_readiness(args.path("repoPath"), args.text("today"), args.text("locale")));
  });

  registry.add("knowledge_overview", [](const AppContext&, const CommandArgs& args) -> CommandOutcome {
    return to_json(core::build_knowledge_overview(args.text("locale")));
  });

  // An unknown id answers null. The locale only ever selects one of the five page tables.
  registry.add("knowledge_page", [](const AppContext&, const CommandArgs& args) -> CommandOutcome {
    return to_json(core::find_knowledge_page(args.text("id"), args.text("locale")));
  });
}

}  // namespace tarvo::app
