// The full-text search and the draft diff.

#include <algorithm>
#include <cstdint>

#include "commands/search_answers.hpp"
#include "frame/command_args.hpp"
#include "frame/dispatcher.hpp"
#include "git/session.hpp"
#include "lifecycle/diff.hpp"
#include "features/search/search.hpp"

namespace tarvo::app {

void register_search_commands(CommandRegistry& registry) {
  // The query goes to the core unchanged: a blank query answers [] without a repository.
  registry.add<SearchDocumentsArgs>("search_documents",
                                    [](const AppContext&, const SearchDocumentsArgs& args) -> CommandOutcome {
                                      core::RepoSession session(args.repo_path);
                                      return answer(core::search_repository(session, args.query));
                                    });

  // The same search, answering only the first hits of each part and how many there are, for the
  // page that shows a few at a time.
  registry.add<SearchPageArgs>("search_documents_page",
                               [](const AppContext&, const SearchPageArgs& args) -> CommandOutcome {
                                 core::RepoSession session(args.repo_path);
                                 auto hits = core::search_repository(session, args.query);
                                 if (!hits) return app_fail(hits.error());
                                 const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(args.limit, 0));
                                 return to_json(core::first_search_hits(std::move(*hits), limit));
                               });

  registry.add<RepoDocPathArgs>("diff_document", [](const AppContext&, const RepoDocPathArgs& args) -> CommandOutcome {
    core::RepoSession session(args.repo_path);
    return answer(core::diff_draft(session, args.doc_path));
  });
}

}  // namespace tarvo::app
