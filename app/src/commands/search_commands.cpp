// The full-text search and the draft diff.

#include "commands/search_answers.hpp"
#include "frame/dispatcher.hpp"
#include "git/session.hpp"
#include "lifecycle/diff.hpp"
#include "features/search/search.hpp"

namespace tarvo::app {

namespace {

struct SearchDocumentsArgs {
  std::string repo_path;
  std::string query;
  static constexpr auto fields =
      std::tuple{arg("repoPath", &SearchDocumentsArgs::repo_path), arg("query", &SearchDocumentsArgs::query)};
};

struct DiffDocumentArgs {
  std::string repo_path;
  std::string doc_path;
  static constexpr auto fields =
      std::tuple{arg("repoPath", &DiffDocumentArgs::repo_path), arg("docPath", &DiffDocumentArgs::doc_path)};
};

}  // namespace

void register_search_commands(CommandRegistry& registry) {
  // The query goes to the core unchanged: a blank query answers [] without a repository.
  registry.add<SearchDocumentsArgs>("search_documents",
                                    [](const AppContext&, const SearchDocumentsArgs& args) -> CommandOutcome {
                                      core::RepoSession session(args.repo_path);
                                      return answer(core::search_repository(session, args.query));
                                    });

  registry.add<DiffDocumentArgs>("diff_document", [](const AppContext&, const DiffDocumentArgs& args) -> CommandOutcome {
    core::RepoSession session(args.repo_path);
    return answer(core::diff_draft(session, args.doc_path));
  });
}

}  // namespace tarvo::app
