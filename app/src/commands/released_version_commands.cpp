// An older released version of a document, as its release tag holds it, for the version viewer.

#include "commands/document_answers.hpp"
#include "frame/command_args.hpp"
#include "frame/dispatcher.hpp"
#include "git/session.hpp"
#include "lifecycle/released_version.hpp"

namespace tarvo::app {
namespace {

}  // namespace

void register_released_version_commands(CommandRegistry& registry) {
  registry.add<OpenReleasedVersionArgs>("open_released_version", [](const AppContext&,
                                                                    const OpenReleasedVersionArgs& args) {
    core::RepoSession session(args.repo_path);
    return answer(core::read_released_version(session, args.doc_id, args.version));
  });
}

}  // namespace tarvo::app
