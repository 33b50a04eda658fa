// Commands of the review comments: writing one, listing all, triaging one. Each is a thin
// layer over one core operation; none checks the device's identity, since a comment's author
// is whatever the roster says of this device (or the product word).

#include "commands/comment_answers.hpp"
#include "frame/command_args.hpp"
#include "frame/dispatcher.hpp"
#include "features/review/comments.hpp"
#include "frame/identity.hpp"
#include "frame/repository_guard.hpp"

namespace tarvo::app {

namespace {

}  // namespace

void register_comment_commands(CommandRegistry& registry) {
  registry.add<AddCommentArgs>("add_comment", [](const AppContext& app, const AddCommentArgs& args) -> CommandOutcome {
    // A comment is a signed commit under the signer's roster name: a device the trusted roster
    // does not hold has none, and its comment would count for nothing.
    core::RepoSession session(args.repo_path);
    return as_signer(app, session, RepoLock::hold, require_not_revoked,
                     [&](const core::SignerView&, core::DeviceKeyring& keyring, core::RepoSession&) {
                       const core::NewComment comment{args.doc_id, args.kind, args.text, args.created};
                       return answer(core::create_comment(session, comment, keyring));
                     });
  });

  registry.add<RepoArgs>("list_comments", [](const AppContext&, const RepoArgs& args) -> CommandOutcome {
    core::RepoSession session(args.repo_path);
    return answer(core::load_comments(session));
  });

  registry.add<TriageCommentArgs>("triage_comment",
                                  [](const AppContext& app, const TriageCommentArgs& args) -> CommandOutcome {
                                    core::RepoSession session(args.repo_path);
                                    return as_signer(app, session, RepoLock::hold, require_not_revoked,
                                                     [&](const core::SignerView&, core::DeviceKeyring& keyring,
                                                         core::RepoSession&) {
                                                       const core::CommentTriage triage{
                                                           args.file, args.status, args.note, args.resolution_ref,
                                                           args.today};
                                                       return answer(core::update_comment_status(session, triage, keyring));
                                                     });
                                  });
}

}  // namespace tarvo::app
