// The ISO 9001:2015 material: readiness of the repository against the standard's documented
// information, the clause overview of the knowledge base and one knowledge page.

#include "commands/standard_answers.hpp"
#include "frame/command_args.hpp"
#include "frame/dispatcher.hpp"
#include "git/session.hpp"

namespace tarvo::app {

void register_standard_commands(CommandRegistry& registry) {
  // `today` comes from the front end, never from the clock; the locale is passed on unchanged
  // (one without a translation gives English).
  registry.add<ReadinessArgs>("readiness", [](const AppContext&, const ReadinessArgs& args) -> CommandOutcome {
    core::RepoSession session(args.repo_path);
    return answer(core::compute_readiness(session, args.today, args.locale));
  });

  registry.add<LocaleArgs>("knowledge_overview",
                                      [](const AppContext&, const LocaleArgs& args) -> CommandOutcome {
                                        return to_json(core::build_knowledge_overview(args.locale));
                                      });

  // An unknown id answers null. The locale only ever selects one of the five page tables.
  registry.add<KnowledgePageArgs>("knowledge_page", [](const AppContext&, const KnowledgePageArgs& args) -> CommandOutcome {
    return to_json(core::find_knowledge_page(args.id, args.locale));
  });
}

}  // namespace tarvo::app
