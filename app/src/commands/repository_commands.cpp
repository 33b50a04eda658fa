// Opening a repository (its released documents, its drafts and the current branch) and the
// next free document id of a type.

#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "commands/lifecycle_answers.hpp"
#include "dispatcher.hpp"
#include "git/repository.hpp"
#include "git/session.hpp"
#include "lifecycle/doc_ids.hpp"
#include "lifecycle/draft_branches.hpp"
#include "content/document/document.hpp"
#include "device_config.hpp"

namespace tarvo::app {
namespace {

struct OpenRepositoryArgs {
  std::string path;
  static constexpr auto fields = std::tuple{arg("path", &OpenRepositoryArgs::path)};
};

struct NextDocIdArgs {
  std::string path;
  std::string doc_type;
  static constexpr auto fields =
      std::tuple{arg("path", &NextDocIdArgs::path), arg("docType", &NextDocIdArgs::doc_type)};
};

using ReleasedListing = core::Result<std::vector<core::DocumentSummary>>;
using DraftListing = core::Result<std::vector<core::DraftSummary>>;

// The released documents and the drafts, read at the same time: they share no object and no
// derived file, so the drafts are listed on a thread of their own through a session of their own
// (a libgit2 handle is never shared between threads). Without a thread, one after the other.
std::pair<ReleasedListing, DraftListing> listed_side_by_side(const std::string& path, core::RepoSession& session) {
  std::optional<DraftListing> drafts;
  std::exception_ptr failure;
  std::jthread reader;
  try {
    reader = std::jthread([&] {
      try {
        core::RepoSession own(path);
        drafts = core::list_drafts(own);
      } catch (...) {
        failure = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    drafts = core::list_drafts(session);
  }
  ReleasedListing documents = core::list_released_documents(session);
  if (reader.joinable()) reader.join();
  if (failure) std::rethrow_exception(failure);
  return {std::move(documents), std::move(*drafts)};
}

}  // namespace

void register_repository_commands(CommandRegistry& registry) {
  registry.add<OpenRepositoryArgs>("open_repository", [](const AppContext& app,
                                                         const OpenRepositoryArgs& args) -> CommandOutcome {
    const std::string& path = args.path;
    core::RepoSession session(path);
    auto [documents, drafts] = listed_side_by_side(path, session);
    if (!documents) return app_fail(documents.error());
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
