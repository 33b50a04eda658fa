// Commands that approve, release, version and retire documents, and the read-only views of
// approvals, released versions and verification. The writing commands act in the device's
// name: its signer is resolved from the roster first, and releasing also needs its role.

#include <optional>
#include <string>
#include <string_view>

#include "commands/lifecycle_records.hpp"
#include "commands/release_records.hpp"
#include "dispatcher.hpp"
#include "identity.hpp"
#include "lifecycle/approve.hpp"
#include "lifecycle/new_version.hpp"
#include "lifecycle/release.hpp"
#include "lifecycle/retire.hpp"
#include "lifecycle/version_history.hpp"
#include "settings.hpp"
#include "trust/signing/approval.hpp"
#include "trust/signing/verify_release.hpp"

namespace tarvo::app {

void register_release_commands(CommandRegistry& registry) {
  registry.add("approve_document", [](const AppContext& app, const CommandArgs& args) -> CommandOutcome {
    const std::string& repo_path = args.path("repoPath");
    auto signer = require_identity(app, repo_path);
    if (!signer) return answer_error(std::move(signer).error());
    // As for releasing: a key revoked for cause keeps no rights. Its approval, signed at a time
    // the front end gives, could otherwise be dated before the revocation and be counted.
    if (signer->revoked_at) return answer_error(std::string(core::error_code_text(core::CoreErrorCode::key_revoked)));
    const core::DraftApproval approval{.repo_path = repo_path,
                                       .doc_path = args.path("docPath"),
                                       .signer_name = signer->name,
                                       .signer_role = signer->role,
                                       .signed_at = args.integer("signedAt")};
    return with_device_keyring(app, [&](core::DeviceKeyring& keyring) {
      return answer(core::approve_draft(keyring, approval));
    });
  });

  // Works without identity: the stored key only marks this device's own approvals.
  registry.add("approval_status", [](const AppContext& app, const CommandArgs& args) -> CommandOutcome {
    const AppConfig config = load_config(app.config_folder);
    return answer(core::draft_approval_status(args.path("repoPath"), args.path("docPath"), config.device_public_key));
  });

  registry.add("release_document", [](const AppContext& app, const CommandArgs& args) -> CommandOutcome {
    const std::string& repo_path = args.path("repoPath");
    auto signer = require_identity(app, repo_path);
    if (!signer) return answer_error(std::move(signer).error());
    if (auto allowed = require_release_right(*signer); !allowed) return answer_error(std::move(allowed).error());
    const core::DraftRelease release{.repo_path = repo_path,
                                     .doc_path = args.path("docPath"),
                                     .signer_name = signer->name,
                                     .signer_role = signer->role,
                                     .released_on = args.text("releasedOn"),
                                     .signed_at = args.integer("signedAt"),
                                     .change_note = args.optional_view("changeNote")};
    return with_device_keyring(app, [&](core::DeviceKeyring& keyring) {
      return answer(core::release_draft(keyring, release));
    });
  });

  registry.add("start_new_version", [](const AppContext& app, const CommandArgs& args) -> CommandOutcome {
    const std::string& repo_path = args.path("repoPath");
    auto signer = require_identity(app, repo_path);
    if (!signer) return answer_error(std::move(signer).error());
    const core::NewVersion request{.repo_path = repo_path,
                                   .doc_path = args.path("docPath"),
                                   .bump = args.text("bump"),
                                   .author = signer->name,
                                   .created = args.text("created")};
    return with_device_keyring(app, [&](core::DeviceKeyring& keyring) {
      return answer(core::start_version_draft(keyring, request));
    });
  });

  registry.add("retire_document", [](const AppContext& app, const CommandArgs& args) -> CommandOutcome {
    const std::string& repo_path = args.path("repoPath");
    auto signer = require_identity(app, repo_path);
    if (!signer) return answer_error(std::move(signer).error());
    const core::Retirement request{.repo_path = repo_path,
                                   .doc_path = args.path("docPath"),
                                   .reason = args.text("reason"),
                                   .author = signer->name,
                                   .created = args.text("created")};
    return with_device_keyring(app, [&](core::DeviceKeyring& keyring) {
      return answer(core::start_retirement_draft(keyring, request));
    });
  });

  registry.add("version_history", [](const AppContext&, const CommandArgs& args) -> CommandOutcome {
    return answer(core::list_document_versions(args.path("repoPath"), args.text("docId")));
  });

  registry.add("verify_document", [](const AppContext&, const CommandArgs& args) -> CommandOutcome {
    return answer(core::verify_release(args.path("path")));
  });
}

}  // namespace tarvo::app
