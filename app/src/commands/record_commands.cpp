// The record dashboards: release activity, the audit programme with its CAPA cases, the
// management review's state and the open action items.
// Read-only commands: no identity check, nothing kept between calls.

#include "commands/record_answers.hpp"
#include "frame/command_args.hpp"
#include "frame/dispatcher.hpp"
#include "features/records/audit_programme.hpp"
#include "features/records/dashboards.hpp"

namespace tarvo::app {

void register_record_commands(CommandRegistry& registry) {
  registry.add<RepoArgs>("release_activity", [](const AppContext&, const RepoArgs& args) -> CommandOutcome {
    core::RepoSession session(args.repo_path);
    return answer(core::list_release_activity(session));
  });
  registry.add<RepoTodayArgs>("audit_capa_status", [](const AppContext&, const RepoTodayArgs& args) -> CommandOutcome {
    core::RepoSession session(args.repo_path);
    return answer(core::compute_audit_programme(session, args.today));
  });
  registry.add<RepoTodayArgs>("management_review_status",
                              [](const AppContext&, const RepoTodayArgs& args) -> CommandOutcome {
                                core::RepoSession session(args.repo_path);
                                return answer(core::compute_management_review_status(session, args.today));
                              });
  registry.add<RepoArgs>("list_actions", [](const AppContext&, const RepoArgs& args) -> CommandOutcome {
    core::RepoSession session(args.repo_path);
    return answer(core::collect_action_items(session));
  });
}

}  // namespace tarvo::app
