// Commands that read one document or render Markdown, switch the current branch, and tell the
// core's version.

#include <string>
#include <tuple>

#include "commands/document_answers.hpp"
#include "frame/command_args.hpp"
#include "commands/document_size.hpp"
#include "frame/dispatcher.hpp"
#include "content/markdown/markdown.hpp"
#include "git/commits.hpp"
#include "frame/repository_guard.hpp"

namespace tarvo::app {
namespace {

constexpr std::string_view kCoreVersion = "0.5.0";

}  // namespace

void register_document_commands(CommandRegistry& registry) {
  registry.add<PathArgs>("open_document", [](const AppContext&, const PathArgs& args) -> CommandOutcome {
    // Checked before the session opens, so an oversized file is refused without being loaded; a
    // file of exactly kMaxDocumentBytes still passes.
    if (auto refused = document_file_too_large(args.path)) return app_fail(std::move(*refused));
    core::RepoSession session(args.path);
    return answer(core::load_document_view(session, args.path));
  });

  registry.add<PathArgs>("read_body", [](const AppContext&, const PathArgs& args) -> CommandOutcome {
    // This command opens no session of its own, but the same limit applies ahead of the read.
    if (auto refused = document_file_too_large(args.path)) return app_fail(std::move(*refused));
    return answer(core::read_working_folder_body(args.path));
  });

  registry.add<RenderMarkdownArgs>("render_markdown", [](const AppContext&, const RenderMarkdownArgs& args) -> CommandOutcome {
    // The text comes with the arguments, so no file or session is involved, and the HTML is
    // encoded directly with no error branch.
    return to_json(core::markdown_to_html(args.markdown));
  });

  registry.add<SwitchBranchArgs>("switch_branch", [](const AppContext&, const SwitchBranchArgs& args) -> CommandOutcome {
    // Taken before the session opens and kept in a local until the lambda returns, so that the
    // session reads nothing ahead of the lock and the checkout ends under it.
    auto hold = hold_repository(args.path);
    if (!hold) return app_fail(std::move(hold).error());
    core::RepoSession session(args.path);
    return answer(core::checkout_branch(session, args.branch));
  });

  registry.add<NoArgs>("core_version", [](const AppContext&, const NoArgs&) -> CommandOutcome {
    return to_json(kCoreVersion);
  });
}

}  // namespace tarvo::app
