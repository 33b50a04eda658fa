// Commands that read one document or render Markdown, switch the current branch, and tell the
// core's version.

#include <string>
#include <tuple>

#include "commands/document_answers.hpp"
#include "commands/document_size.hpp"
#include "dispatcher.hpp"
#include "content/markdown/markdown.hpp"
#include "git/commits.hpp"
#include "repository_guard.hpp"

namespace tarvo::app {
namespace {

constexpr std::string_view kCoreVersion = "0.5.0";

struct OpenDocumentArgs {
  std::string path;
  static constexpr auto fields = std::tuple{arg("path", &OpenDocumentArgs::path)};
};

}  // namespace

void register_document_commands(CommandRegistry& registry) {
  registry.add<OpenDocumentArgs>("open_document", [](const AppContext&, const OpenDocumentArgs& args) -> CommandOutcome {
    if (auto refused = document_file_too_large(args.path)) return answer_error(std::move(*refused));
    core::RepoSession session(args.path);
    return answer(core::load_document_view(session, args.path));
  });

  registry.add("read_body", [](const AppContext&, const CommandArgs& args) -> CommandOutcome {
    if (auto refused = document_file_too_large(args.path("path"))) return answer_error(std::move(*refused));
    return answer(core::read_working_folder_body(args.path("path")));
  });

  registry.add("render_markdown", [](const AppContext&, const CommandArgs& args) -> CommandOutcome {
    return to_json(core::markdown_to_html(args.text("markdown")));
  });

  registry.add("switch_branch", [](const AppContext&, const CommandArgs& args) -> CommandOutcome {
    auto hold = hold_repository(args.path("path"));
    if (!hold) return answer_error(std::move(hold).error());
    core::RepoSession session(args.path("path"));
    return answer(core::checkout_branch(session, args.text("branch")));
  });

  registry.add("core_version", [](const AppContext&, const CommandArgs&) -> CommandOutcome {
    return to_json(kCoreVersion);
  });
}

}  // namespace tarvo::app
