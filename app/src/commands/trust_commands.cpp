// Commands of the signed chain: the refused commits of main as the window names them, and the
// two ways back an administrator has from the window: put their changes back, or take over
// what they left in the files only an administrator may change.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "commands/repo_args.hpp"
#include "dispatcher.hpp"
#include "features/sync/main_branch.hpp"
#include "identity.hpp"
#include "repository_guard.hpp"
#include "trust/chain/refused_view.hpp"
#include "trust/chain/restore.hpp"

namespace tarvo::app {
namespace {

std::string refused_json(const std::vector<core::RefusedCommitView>& views) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const core::RefusedCommitView& view : views) {
    list.push_back({{"commit", view.commit},
                    {"reason", view.reason},
                    {"committed_at", view.committed_at},
                    {"files", view.files},
                    {"signed", view.is_signed},
                    {"signer", view.signer ? nlohmann::ordered_json(*view.signer) : nlohmann::ordered_json()},
                    {"email", view.email ? nlohmann::ordered_json(*view.email) : nlohmann::ordered_json()},
                    {"local", view.local},
                    {"outstanding", view.outstanding}});
  }
  return list.dump();
}

// Moves main (and the working folder, when HEAD is main) to the commit the work made; answers
// its id, or null when there was nothing to do.
template <typename Make>
CommandOutcome make_on_main(const AppContext& app, const std::string& repo_path, Make&& make) {
  core::RepoSession session(repo_path);
  return as_admin(app, session, RepoLock::hold, [&](const core::SignerView&, core::DeviceKeyring& keyring,
                                                    core::RepoSession&) -> CommandOutcome {
    auto repo = session.repository();
    if (!repo) return app_fail(repo.error());
    auto made = make(*repo, keyring);
    if (!made) return app_fail(made.error());
    if (!*made) return std::string("null");
    auto moved = core::move_main_to(*repo, **made, "tarvo: signed chain");
    if (!moved) return app_fail(moved.error());
    return nlohmann::json(*moved).dump();
  });
}

}  // namespace

void register_trust_commands(CommandRegistry& registry) {
  registry.add<RepoArgs>("refused_changes", [](const AppContext&, const RepoArgs& args) -> CommandOutcome {
    core::RepoSession session(args.repo_path);
    auto views = core::refused_commit_views(session);
    if (!views) return app_fail(views.error());
    return refused_json(*views);
  });

  registry.add<RepoArgs>("put_back_refused_changes", [](const AppContext& app, const RepoArgs& args) -> CommandOutcome {
    return make_on_main(app, args.repo_path, [](git_repository* repo, core::DeviceKeyring& keyring) {
      return core::restoring_commit_for_device(repo, keyring);
    });
  });

  registry.add<RepoArgs>("accept_refused_changes", [](const AppContext& app, const RepoArgs& args) -> CommandOutcome {
    return make_on_main(app, args.repo_path, [](git_repository* repo, core::DeviceKeyring& keyring) {
      return core::accepting_commit_for_device(repo, keyring);
    });
  });
}

}  // namespace tarvo::app
