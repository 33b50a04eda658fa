// Commands of the company remote: connect, show and disconnect it (synchronous, no network),
// abandon a draft and discard one on the remote (asynchronous; the push runs on the blocking
// pool). config.json keeps only whether a credential is stored and its user name, never the
// token.

#include <exception>
#include <filesystem>
#include <string>

#include "commands/remote_answers.hpp"
#include "frame/command_args.hpp"
#include "frame/dispatcher.hpp"
#include "features/remote/credential.hpp"
#include "features/remote/operations.hpp"
#include "features/remote/origin.hpp"
#include "content/document/document.hpp"
#include "lifecycle/draft_branches.hpp"
#include "frame/identity.hpp"
#include "frame/repository_guard.hpp"
#include "frame/device_config.hpp"

namespace tarvo::app {
namespace {

// Runs `work` with the process's remote credential (and its cache): the one the program
// provides through app.services, else one over the context's store for this call.
template <typename Work>
CommandOutcome with_remote_credentials(const AppContext& app, Work&& work) {
  if (auto* shared = app.services.find<core::RemoteCredentials>()) return std::forward<Work>(work)(*shared);
  if (app.credentials == nullptr) {
    return app_fail(core::Error(core::CoreErrorCode::key_storage_failed, "no credential store"));
  }
  core::RemoteCredentials own(*app.credentials);
  return std::forward<Work>(work)(own);
}

// Runs `work` on the blocking pool with the repository held: these commands' git work reaches
// the network. The session is made there, on the thread that uses it.
template <typename Work>
CommandOutcome on_held_repository(const AppContext& app, const std::string& repo_path, Work work) {
  try {
    return app.pools->run_blocking([repo = std::filesystem::path(repo_path), work = std::move(work)]() -> CommandOutcome {
      core::RepoSession session(repo);
      auto hold = hold_repository(session);
      if (!hold) return app_fail(std::move(hold).error());
      return work(session);
    });
  } catch (const std::exception&) {
    // The step never came back (the pools were stopped): nothing is known of the remote.
    return app_fail(core::Error(core::CoreErrorCode::remote_unreachable));
  }
}

// config.json follows the credential store; a failed write is not reported (the next connect
// or disconnect writes it again).
void remember_remote_credential(const AppContext& app, std::optional<std::string> username) {
  (void)update_config(app.config_folder, [&](AppConfig& config) {
    config.remote_credential_set = username.has_value();
    config.remote_username = std::move(username);
    return true;
  });
}

}  // namespace

void register_remote_commands(CommandRegistry& registry) {
  // A new credential is tried against the remote before it is stored: network work, so it
  // runs on the blocking pool.
  registry.add<ConnectRemoteArgs>("connect_remote", [](const AppContext& app, const ConnectRemoteArgs& args) -> CommandOutcome {
    try {
      return app.pools->run_blocking([&app, &args]() -> CommandOutcome {
        return as_admin(app, args.repo_path, RepoLock::hold,
                        [&](const core::SignerView&, core::DeviceKeyring&, core::RepoSession& session) {
                          return with_remote_credentials(app, [&](core::RemoteCredentials& credentials) -> CommandOutcome {
                            const std::string& token = args.token;
                            if (token.empty()) return answer(core::change_origin_url(session, args.url, credentials));
                            auto connected = core::connect_company_remote_tried(session, args.url, args.username,
                                                                                token, credentials);
                            if (!connected) return app_fail(connected.error());
                            remember_remote_credential(app, args.username);
                            return std::string(kJsonNull);
                          });
                        });
      });
    } catch (const std::exception&) {
      // The step never came back (the pools were stopped): nothing was stored.
      return app_fail(core::Error(core::CoreErrorCode::remote_unreachable));
    }
  });

  registry.add<RepoArgs>("remote_status", [](const AppContext& app, const RepoArgs& args) -> CommandOutcome {
    core::RepoSession session(args.repo_path);
    auto url = core::read_origin_url(session);
    if (!url) return app_fail(url.error());
    const AppConfig config = load_config(app.config_folder);
    return to_json(RemoteStatus{std::move(*url), config.remote_credential_set, config.remote_username});
  });

  registry.add<RepoArgs>("disconnect_remote", [](const AppContext& app, const RepoArgs& args) -> CommandOutcome {
    return as_admin(app, args.repo_path, RepoLock::hold,
                    [&](const core::SignerView&, core::DeviceKeyring&, core::RepoSession& session) {
                      return with_remote_credentials(app, [&](core::RemoteCredentials& credentials) -> CommandOutcome {
                        auto removed = core::delete_origin_remote(session, credentials);
                        if (!removed) return app_fail(removed.error());
                        remember_remote_credential(app, std::nullopt);
                        return std::string(kJsonNull);
                      });
                    });
  });

  // A draft thrown away here goes from the company remote too when it was sent there: else the
  // next sync brings it back as this user's remote draft, and the team keeps a draft its author
  // discarded. The remote goes first, so a remote that cannot be reached leaves the draft as it
  // was. A remote draft that went on without this device (a teammate continued it) is theirs
  // and stays. No identity needed: anyone who can run the program may throw a local draft away.
  registry.add<RepoDocIdArgs>("abandon_draft", [](const AppContext& app, const RepoDocIdArgs& args) {
    return on_held_repository(app, args.repo_path, [&app, doc_id = args.doc_id](core::RepoSession& session) -> CommandOutcome {
      auto on_remote = core::is_document_id(doc_id) ? core::remote_holds_own_draft(session, doc_id) : core::Result<bool>(false);
      if (!on_remote) return app_fail(on_remote.error());
      if (*on_remote) {
        auto removed = with_remote_credentials(app, [&](core::RemoteCredentials& credentials) {
          return answer(core::delete_remote_draft_branch(session, doc_id, credentials));
        });
        // Without a stored credential this device does not sync: nothing brings the draft back.
        if (!removed && removed.error().code != core::error_code_text(core::CoreErrorCode::no_remote)) return removed;
      }
      return answer(core::abandon_draft_branch(session, doc_id));
    });
  });

  // The remote-tracking ref is removed too: a local change, under the repository's lock.
  registry.add<RepoDocIdArgs>("discard_remote_draft", [](const AppContext& app, const RepoDocIdArgs& args) {
    return on_held_repository(app, args.repo_path, [&app, doc_id = args.doc_id](core::RepoSession& session) {
      return with_remote_credentials(app, [&](core::RemoteCredentials& credentials) {
        return answer(core::delete_remote_draft_branch(session, doc_id, credentials));
      });
    });
  });
}

}  // namespace tarvo::app
