// Commands of the review comments: writing one, listing all, triaging one. Each is a thin
// layer over one core operation; none checks the device's identity, since a comment's author
// is whatever the roster says of this device (or the product word).

#include "commands/comment_answers.hpp"
#include "dispatcher.hpp"
#include "features/review/comments.hpp"
#include "identity.hpp"
#include "repository_guard.hpp"

namespace tarvo::app {

void register_comment_commands(CommandRegistry& registry) {
  registry.add("add_comment", [](const AppContext& app, const CommandArgs& args) -> CommandOutcome {
    auto hold = hold_repository(args.path("repoPath"));
    if (!hold) return answer_error(std::move(hold).error());
    return with_device_keyring(app, [&](core::DeviceKeyring& keyring) {
      const core::NewComment comment{args.text("docId"), args.text("kind"), args.text("text"), args.text("created")};
      return answer(core::create_comment(args.path("repoPath"), comment, keyring));
    });
  });

  registry.add("list_comments", [](const AppContext&, const CommandArgs& args) -> CommandOutcome {
    return answer(core::load_comments(args.path("repoPath")));
  });

  registry.add("triage_comment", [](const AppContext& app, const CommandArgs& args) -> CommandOutcome {
    auto hold = hold_repository(args.path("repoPath"));
    if (!hold) return answer_error(std::move(hold).error());
    return with_device_keyring(app, [&](core::DeviceKeyring& keyring) {
      const core::CommentTriage triage{args.text("file"), args.text("status"), args.optional_text("note"),
                                       args.optional_text("resolutionRef"), args.text("today")};
      return answer(core::update_comment_status(args.path("repoPath"), triage, keyring));
    });
  });
}

}  // namespace tarvo::app
