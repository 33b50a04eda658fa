// A team member's draft that a sync brought in: looked at without a checkout, and taken over as
// this device's own draft.

#include "commands/document_answers.hpp"
#include "frame/command_args.hpp"
#include "frame/dispatcher.hpp"
#include "features/sync/revoked_drafts.hpp"
#include "git/session.hpp"
#include "lifecycle/remote_drafts.hpp"
#include "frame/repository_guard.hpp"

namespace tarvo::app {
namespace {

}  // namespace

void register_remote_draft_commands(CommandRegistry& registry) {
  registry.add<RepoDocIdArgs>("open_remote_draft", [](const AppContext&, const RepoDocIdArgs& args) {
    core::RepoSession session(args.repo_path);
    return answer(core::read_remote_draft(session, args.doc_id));
  });

  // A draft a revoked key worked on is marked: the one who takes it over is told first.
  registry.add<RepoDocIdArgs>("remote_draft_revoked", [](const AppContext&,
                                                                 const RepoDocIdArgs& args) -> CommandOutcome {
    core::RepoSession session(args.repo_path);
    auto opened = session.repository();
    if (!opened) return app_fail(opened.error());
    return answer(core::remote_draft_author_revoked(*opened, args.doc_id));
  });

  registry.add<RepoDocIdArgs>("adopt_remote_draft", [](const AppContext&,
                                                         const RepoDocIdArgs& args) -> CommandOutcome {
    core::RepoSession session(args.repo_path);
    auto hold = hold_repository(session);
    if (!hold) return app_fail(std::move(hold).error());
    return answer(core::adopt_remote_draft_branch(session, args.doc_id));
  });
}

}  // namespace tarvo::app
