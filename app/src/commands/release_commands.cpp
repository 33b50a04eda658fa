// Commands that approve, release, version and retire documents, and the read-only views of
// approvals, released versions and verification. The writing commands act in the device's
// name: its signer is resolved from the roster first, and releasing also needs its role.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "commands/lifecycle_answers.hpp"
#include "commands/release_answers.hpp"
#include "frame/command_args.hpp"
#include "frame/dispatcher.hpp"
#include "error/error_codes.hpp"
#include "frame/identity.hpp"
#include "lifecycle/approve.hpp"
#include "lifecycle/new_version.hpp"
#include "lifecycle/rebase_draft.hpp"
#include "lifecycle/release.hpp"
#include "lifecycle/retire.hpp"
#include "lifecycle/version_history.hpp"
#include "frame/repository_guard.hpp"
#include "frame/device_config.hpp"
#include "trust/chain/approval.hpp"
#include "trust/chain/verify_release.hpp"

namespace tarvo::app {
namespace {

}  // namespace

// The handlers capture nothing, so all they need arrives with the call and no session outlives it.
// Those that write run their work inside as_signer with the repository locked; those that only
// read open a session directly and ask for no lock.
void register_release_commands(CommandRegistry& registry) {
  registry.add<ApproveDocumentArgs>("approve_document", [](const AppContext& app, const ApproveDocumentArgs& args) -> CommandOutcome {
    // This session is handed to as_signer, and the lambda's parameter of the same name hides it:
    // the work below uses the session it is given.
    core::RepoSession session(args.repo_path);
    // As for releasing: a key revoked for cause keeps no rights. Its approval, signed at a time
    // the front end gives, could otherwise be dated before the revocation and be counted.
    return as_signer(app, session, RepoLock::hold, require_not_revoked, [&](const core::SignerView& signer,
                                                                            core::DeviceKeyring& keyring,
                                                                            core::RepoSession& session) -> CommandOutcome {
      // Name and role come from the resolved signer, so a request cannot choose them; it supplies
      // only the path and the time. Designated initialisers must follow the order in which the
      // struct declares its members.
      const core::DraftApproval approval{.doc_path = args.doc_path,
                                         .signer_name = signer.name,
                                         .signer_role = signer.role,
                                         .signed_at = args.signed_at};
      return answer(core::approve_draft(keyring, session, approval));
    });
  });

  // Works without identity: the stored key only marks this device's own approvals.
  registry.add<RepoDocPathArgs>("approval_status", [](const AppContext& app, const RepoDocPathArgs& args) -> CommandOutcome {
    // The configuration is read anew on each call, so a device key that changed in between is used
    // by the next one.
    const AppConfig config = load_config(app.config_folder);
    core::RepoSession session(args.repo_path);
    return answer(core::draft_approval_status(session, args.doc_path, config.device_public_key));
  });

  registry.add<ReleaseDocumentArgs>("release_document", [](const AppContext& app, const ReleaseDocumentArgs& args) -> CommandOutcome {
    core::RepoSession session(args.repo_path);
    // The check differs from the one for approving: require_release_right decides here whether the
    // signer may go on. The return type is spelled out because the body returns from two different
    // calls, which must convert to one type.
    return as_signer(app, session, RepoLock::hold, require_release_right, [&](const core::SignerView& signer,
                                                                              core::DeviceKeyring& keyring,
                                                                              core::RepoSession& session) -> CommandOutcome {
      // Empty means that the request brought no note. Otherwise the view borrows the text held by
      // args, which lives until the handler returns, so it stays valid during the release.
      std::optional<std::string_view> change_note;
      if (args.change_note) change_note = *args.change_note;
      const core::DraftRelease release{.doc_path = args.doc_path,
                                       .signer_name = signer.name,
                                       .signer_role = signer.role,
                                       .released_on = args.released_on,
                                       .signed_at = args.signed_at,
                                       .change_note = change_note};
      // The result is kept instead of being answered at once, because a failure has to be looked
      // at first.
      auto released = core::release_draft(keyring, session, release);
      // The user must deal with that tag, not with the draft: the answer names it.
      if (!released) {
        // Yields a tag only for the failure that a tag in the way causes. Any other error falls
        // through and is answered as it is.
        if (auto tag = core::tag_in_the_way(released.error())) {
          return app_fail(AppError::with_shown_detail(codes::kReleaseTagInWay, *tag));
        }
      }
      // Both a successful release and the remaining failures leave through this line.
      return answer(std::move(released));
    });
  });

  registry.add<StartNewVersionArgs>("start_new_version", [](const AppContext& app,
                                                            const StartNewVersionArgs& args) -> CommandOutcome {
    // Given a path instead of a session, as_signer supplies the session to the lambda. The check
    // is any_signer, so the release right is not asked for here.
    return as_signer(app, args.repo_path, RepoLock::hold, any_signer,
                     [&](const core::SignerView& signer, core::DeviceKeyring& keyring, core::RepoSession& session) {
                       // The author is the resolved signer, while the bump and the creation time
                       // are taken from the request unchanged.
                       const core::NewVersion request{.doc_path = args.doc_path,
                                                      .bump = args.bump,
                                                      .author = signer.name,
                                                      .created = args.created};
                       return answer(core::start_version_draft(keyring, session, request));
                     });
  });

  // A draft whose version a teammate released meanwhile moves on to the next version.
  registry.add<RepoDocPathArgs>("rebase_draft", [](const AppContext& app, const RepoDocPathArgs& args) -> CommandOutcome {
    return as_signer(app, args.repo_path, RepoLock::hold, any_signer,
                     [&](const core::SignerView& signer, core::DeviceKeyring& keyring, core::RepoSession& session) {
                       // The request contributes only the path; the name that goes with the
                       // rebased draft is again the resolved signer's.
                       return answer(core::rebase_draft_on_release(keyring, session, args.doc_path, signer.name));
                     });
  });

  registry.add<RetireDocumentArgs>("retire_document", [](const AppContext& app,
                                                         const RetireDocumentArgs& args) -> CommandOutcome {
    return as_signer(app, args.repo_path, RepoLock::hold, any_signer,
                     [&](const core::SignerView& signer, core::DeviceKeyring& keyring, core::RepoSession& session) {
                       // Built like the request for a new version, with a reason in place of the
                       // bump. The call below starts a draft of the retirement, under the same
                       // any_signer check.
                       const core::Retirement request{.doc_path = args.doc_path,
                                                      .reason = args.reason,
                                                      .author = signer.name,
                                                      .created = args.created};
                       return answer(core::start_retirement_draft(keyring, session, request));
                     });
  });

  // Looks the document up by its id, not by a path as the approval commands do. The unnamed
  // context shows that nothing of this device's configuration takes part.
  registry.add<RepoDocIdArgs>("version_history", [](const AppContext&, const RepoDocIdArgs& args) -> CommandOutcome {
    core::RepoSession session(args.repo_path);
    return answer(core::list_document_versions(session, args.doc_id));
  });

  registry.add<PathArgs>("verify_document", [](const AppContext&, const PathArgs& args) -> CommandOutcome {
    // The arguments hold a single path, which serves twice: it opens the session and it names what
    // is verified. The other commands here receive a separate repository path.
    core::RepoSession session(args.path);
    return answer(core::verify_release(session, args.path));
  });
}

}  // namespace tarvo::app
