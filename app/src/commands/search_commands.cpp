// The full-text search and the draft diff, with the serialisers of their answers.

#include "dispatcher.hpp"
#include "git/session.hpp"
#include "lifecycle/diff.hpp"
#include "features/search/search.hpp"

namespace tarvo::app {

void write_json(JsonWriter& w, const core::SearchHit& hit) {
  w.begin_object();
  w.field("doc_id", hit.doc_id);
  w.field("title", hit.title);
  w.field("doc_type", hit.doc_type);
  w.field("process", hit.process);
  w.field("path", hit.path);
  w.field("title_match", hit.title_match);
  w.field("snippets", hit.snippets);
  w.field("draft", hit.draft);
  w.end_object();
}

void write_json(JsonWriter& w, const core::DiffLine& line) {
  w.begin_object();
  w.field("kind", core::diff_line_kind_text(line.kind));
  w.field("text", line.text);
  w.end_object();
}

void write_json(JsonWriter& w, const core::DocumentDiff& diff) {
  w.begin_object();
  w.field("body", diff.body);
  w.field("clauses_added", diff.clauses_added);
  w.field("clauses_removed", diff.clauses_removed);
  w.field("guidance", diff.guidance);
  w.field("retires", diff.retires);
  w.end_object();
}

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
