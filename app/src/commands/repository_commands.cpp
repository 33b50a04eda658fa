// Opening a repository (its released documents, its drafts and the current branch) and the
// next free document id of a type.

#include "commands/lifecycle_answers.hpp"
#include "frame/command_args.hpp"
#include "frame/dispatcher.hpp"
#include "git/repository.hpp"
#include "git/session.hpp"
#include "lifecycle/doc_ids.hpp"
#include "lifecycle/draft_branches.hpp"
#include "frame/device_config.hpp"

namespace tarvo::app {
void register_repository_commands(CommandRegistry& registry) {
  registry.add<PathArgs>("open_repository", [](const AppContext& app,
                                                         const PathArgs& args) -> CommandOutcome {
    const std::string& path = args.path;
    core::RepoSession session(path);
    auto documents = core::list_released_documents(session);
    if (!documents) return app_fail(documents.error());
    auto drafts = core::list_drafts(session);
    if (!drafts) return app_fail(drafts.error());
    auto head = session.head();
    if (!head) return app_fail(head.error());
    std::optional<std::string> current_branch = std::move(head->branch);

    // The stored path is also what the repository-image scheme serves from. It is the path as
    // given (not the root found), and a failed write does not fail the command. The settings
    // file also names the device's key, so it is written durably, and only when the path
    // changes: opening the remembered repository again writes nothing.
    (void)update_config(app.config_folder, [&](AppConfig& config) {
      if (config.repo_path == path) return false;
      config.repo_path = path;
      return true;
    });
    return to_json(RepositoryStatus{std::move(*documents), std::move(*drafts), std::move(current_branch)});
  });

  registry.add<NextDocIdArgs>("next_doc_id", [](const AppContext&, const NextDocIdArgs& args) -> CommandOutcome {
    core::RepoSession session(args.path);
    return answer(core::next_document_id(session, args.doc_type));
  });
}

}  // namespace tarvo::app
