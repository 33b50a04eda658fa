// The full-text search and the draft diff.

#include "commands/search_answers.hpp"
#include "frame/command_args.hpp"
#include "frame/dispatcher.hpp"
#include "git/session.hpp"
#include "lifecycle/diff.hpp"
#include "features/search/search.hpp"

namespace tarvo::app {

namespace {

}  // namespace

void register_search_commands(CommandRegistry& registry) {
  // The query goes to the core unchanged: a blank query answers [] without a repository.
  registry.add<SearchDocumentsArgs>("search_documents",
                                    [](const AppContext&, const SearchDocumentsArgs& args) -> CommandOutcome {
                                      core::RepoSession session(args.repo_path);
                                      return answer(core::search_repository(session, args.query));
                                    });

  registry.add<RepoDocPathArgs>("diff_document", [](const AppContext&, const RepoDocPathArgs& args) -> CommandOutcome {
    core::RepoSession session(args.repo_path);
    return answer(core::diff_draft(session, args.doc_path));
  });
}

}  // namespace tarvo::app
