// Commands of the signed chain: the refused commits of main as the window names them, the two
// ways back from the window — any valid signer puts their changes back, an administrator takes
// over what the listed ones changed in the files only an administrator may change — and an
// administrator's confirmation of a waiting role by name.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "commands/readmission_code.hpp"
#include "commands/release_answers.hpp"
#include "frame/command_args.hpp"
#include "frame/dispatcher.hpp"
#include "features/sync/main_branch.hpp"
#include "frame/identity.hpp"
#include "frame/json_writer.hpp"
#include "frame/repository_guard.hpp"
#include "trust/chain/refused_view.hpp"
#include "trust/chain/role_confirmation.hpp"
#include "trust/chain/restore.hpp"
#include "trust/chain/roster_commits.hpp"
#include "trust/chain/trusted_people.hpp"
#include "trust/company/company_settings.hpp"
#include "trust/roster/attestation.hpp"
#include "trust/signing/ssh_key.hpp"
#include "base/text.hpp"

namespace tarvo::app {
namespace {

// Moves main (and the working folder, when HEAD is main) to the commit the work made; answers
// its id, or null when there was nothing to do.
template <typename Rule, typename Make>
CommandOutcome make_on_main(const AppContext& app, const std::string& repo_path, Rule&& rule, Make&& make) {
  core::RepoSession session(repo_path);
  return as_signer(app, session, RepoLock::hold, std::forward<Rule>(rule),
                   [&](const core::SignerView&, core::DeviceKeyring& keyring, core::RepoSession&) -> CommandOutcome {
    auto repo = session.repository();
    if (!repo) return app_fail(repo.error());
    auto made = make(session, *repo, keyring);
    if (!made) return app_fail(made.error());
    if (!*made) return std::string("null");
    auto moved = core::move_main_to(*repo, **made, "tarvo: signed chain");
    if (!moved) return app_fail(moved.error());
    return nlohmann::json(*moved).dump();
  });
}

// Whether a current entry of another person (another e-mail, or none) holds the name: the chain
// would refuse the re-admission as two persons under one name.
core::Result<bool> name_held_by_another(const std::vector<core::SignerView>& views, const core::SignerView& former) {
  for (const core::SignerView& held : views) {
    if (held.revoked_at || held.valid_until) continue;
    const bool same_email = held.email && former.email && core::equals_ascii_ci(*held.email, *former.email);
    if (!same_email && core::equals_ascii_ci(core::trim_unicode_whitespace(held.name),
                                             core::trim_unicode_whitespace(former.name))) {
      return true;
    }
  }
  return false;
}

// The key a re-admission code carries, once the account service's signature over it checks out
// for this company and the former entry's e-mail; none otherwise. A key nobody authenticated is
// never written into the roster.
core::Result<std::optional<std::string>> attested_readmission_key(core::RepoSession& session,
                                                                  const core::SignerView& former,
                                                                  std::string_view code) {
  const auto attestation = read_readmission_code(code);
  if (!attestation || !former.email) return std::optional<std::string>();
  const auto claims = core::parse_attestation_claims(attestation->payload);
  if (!claims) return std::optional<std::string>();
  core::Signer entry;
  entry.public_key = claims->public_key;
  entry.email = *former.email;
  entry.attestation = *attestation;
  const core::CompanySettings settings = TRY(core::load_company_settings(session));
  if (!core::attestation_is_valid(entry, settings)) return std::optional<std::string>();
  return std::optional<std::string>(claims->public_key);
}

// Whether `listed` names exactly the outstanding refused commits of main: an accept takes over
// what the page showed, never what arrived after.
core::Result<bool> lists_outstanding(core::RepoSession& session, std::vector<std::string> listed) {
  const auto views = TRY(core::refused_commit_views(session));
  std::vector<std::string> outstanding;
  for (const core::RefusedCommitView& view : views) {
    if (view.outstanding) outstanding.push_back(view.commit);
  }
  std::sort(listed.begin(), listed.end());
  std::sort(outstanding.begin(), outstanding.end());
  return listed == outstanding;
}

}  // namespace

void register_trust_commands(CommandRegistry& registry) {
  registry.add<RepoArgs>("refused_changes", [](const AppContext&, const RepoArgs& args) -> CommandOutcome {
    core::RepoSession session(args.repo_path);
    auto views = core::refused_commit_views(session);
    if (!views) return app_fail(views.error());
    return to_json(*views);
  });

  // The rule lets any valid signer put refused changes back.
  registry.add<RepoArgs>("put_back_refused_changes", [](const AppContext& app, const RepoArgs& args) -> CommandOutcome {
    return make_on_main(app, args.repo_path, require_not_revoked,
                        [](core::RepoSession&, git_repository* repo, core::DeviceKeyring& keyring) {
                          return core::restoring_commit_for_device(repo, keyring);
                        });
  });

  registry.add<AcceptArgs>("accept_refused_changes", [](const AppContext& app, const AcceptArgs& args) -> CommandOutcome {
    bool listing_changed = false;
    CommandOutcome made = make_on_main(
        app, args.repo_path, require_admin,
        [&](core::RepoSession& session, git_repository* repo,
            core::DeviceKeyring& keyring) -> core::Result<std::optional<git_oid>> {
          if (!TRY(lists_outstanding(session, args.commits))) {
            listing_changed = true;
            return std::optional<git_oid>();
          }
          return core::accepting_commit_for_device(repo, keyring, args.commits);
        });
    if (listing_changed) return app_fail(codes::kRefusedListingChanged);
    return made;
  });

  // Answers the fingerprint of the key re-admitted.
  registry.add<ReadmitArgs>("readmit_signer", [](const AppContext& app, const ReadmitArgs& args) -> CommandOutcome {
    core::RepoSession session(args.repo_path);
    return as_admin(app, session, RepoLock::hold,
                    [&](const core::SignerView&, core::DeviceKeyring& keyring, core::RepoSession&) -> CommandOutcome {
                      auto views = core::list_signer_views(session);
                      if (!views) return app_fail(views.error());
                      const auto former = std::ranges::find_if(*views, [&](const core::SignerView& view) {
                        return view.fingerprint == args.fingerprint && (view.revoked_at || view.valid_until);
                      });
                      // No such former entry any more: the page's listing was out of date.
                      if (former == views->end()) return app_fail(codes::kRefusedListingChanged);
                      auto held = name_held_by_another(*views, *former);
                      if (!held) return app_fail(held.error());
                      if (*held) return app_fail(codes::kNameTaken);
                      auto key = attested_readmission_key(session, *former, args.code);
                      if (!key) return app_fail(key.error());
                      if (!*key) return app_fail(codes::kReadmissionCodeInvalid);
                      auto done = core::commit_readmitted_signer(session, **key, former->name, *former->email,
                                                                 args.role, keyring);
                      if (!done) return app_fail(done.error());
                      const auto parsed = core::parse_public_key(**key);
                      return nlohmann::json(parsed ? core::public_key_fingerprint(*parsed) : std::string()).dump();
                    });
  });

  registry.add<ConfirmRoleArgs>("confirm_waiting_role", [](const AppContext& app, const ConfirmRoleArgs& args) -> CommandOutcome {
    core::RepoSession session(args.repo_path);
    return as_admin(app, session, RepoLock::hold,
                    [&](const core::SignerView&, core::DeviceKeyring& keyring, core::RepoSession&) -> CommandOutcome {
                      auto confirmed = core::confirm_waiting_role(args.repo_path, args.fingerprint, args.role, keyring);
                      if (!confirmed) return app_fail(confirmed.error());
                      // An entry no longer waiting in that role: the page's listing was out of date.
                      if (!confirmed->committed) return app_fail(codes::kRefusedListingChanged);
                      return std::string("null");
                    });
  });
}

}  // namespace tarvo::app
