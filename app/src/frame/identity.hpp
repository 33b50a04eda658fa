#pragma once
// Who the device is in a repository, and the two role rules of the commands that act in the
// user's name or administer the company.
//
// The identity is the device public key stored in config.json, proven by the device's signing
// key being that key, and looked up in the repository's released signer roster. The administrator rule asks for the role exactly "admin", the release
// rule for "admin" or "approver"; both refuse a revoked entry (`key_revoked`), since a device
// revoked for cause keeps no rights.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "error/app_error.hpp"
#include "frame/dispatcher.hpp"
#include "error/error_codes.hpp"
#include "frame/json_writer.hpp"
#include "frame/repository_guard.hpp"
#include "git/session.hpp"
#include "trust/signing/device_key.hpp"
#include "trust/roster/roster_views.hpp"

namespace tarvo::app {

using codes::kCannotManage;
using codes::kCannotRelease;
using codes::kNoIdentity;

// This device's row in the roster of `repo_path`: `no_identity` without a stored device key
// (the repository is then not opened), when the key the device signs with (the credential
// store's, through the provided keyring) is missing or not the key config.json names, or
// without a roster entry for it; the store's code when it cannot be read; the core code of a
// failed roster read. config.json is read again on every call.
AppResult<core::SignerView> require_identity(const AppContext& app,
                                                              const std::filesystem::path& repo_path);
// The same within the command's session: the roster and settings it reads stay there for the
// core call that follows.
AppResult<core::SignerView> require_identity(const AppContext& app, core::RepoSession& session);

// `name_taken` when an entry of the working folder's roster (a former one too) holds the name,
// compared without surrounding white space and ASCII case: one person, one name, and a device
// never enrols under another's name. The roster's read errors.
AppResult<void> require_name_free(core::RepoSession& session, std::string_view name);

// `key_revoked` for a revoked entry.
AppResult<void> require_not_revoked(const core::SignerView& signer);

// `key_revoked` for a revoked entry, else `cannot_manage` unless the role is exactly "admin".
AppResult<void> require_admin(const core::SignerView& signer);

// `key_revoked` for a revoked entry, else `cannot_release` unless `role_may_release`.
AppResult<void> require_release_right(const core::SignerView& signer);

// require_identity, then require_admin.
AppResult<core::SignerView> require_admin_identity(const AppContext& app,
                                                                    const std::filesystem::path& repo_path);
AppResult<core::SignerView> require_admin_identity(const AppContext& app, core::RepoSession& session);

// Runs `work` with the process's device keyring: the one the program provides through
// app.services, else (tests, tools) one over the context's credential store for this call,
// which reads the stored key again. Without either: `key_storage_failed`.
// The answer is the work's (a CommandOutcome, or another std::expected with a text error).
template <typename Work>
auto with_device_keyring(const AppContext& app, Work&& work) -> std::invoke_result_t<Work&&, core::DeviceKeyring&> {
  if (core::DeviceKeyring* shared = app.services.find<core::DeviceKeyring>()) return std::forward<Work>(work)(*shared);
  if (app.credentials == nullptr) {
    return app_fail(core::Error(core::CoreErrorCode::key_storage_failed, "no credential store"));
  }
  core::DeviceKeyring own(*app.credentials);
  return std::forward<Work>(work)(own);
}

// Whether a command acting in the device's name holds its repository's lock.
//
// One that changes the repository (`hold`) takes the lock before the identity is read and holds
// it until it answers. A roster change made by another window or process under the same lock (a
// role taken away, a key revoked) then lands either wholly before the check, which sees it, or
// after the work. Read the other way round, the check could pass on the roster as it was, the
// other change land, and the work go on in the name of a signer who no longer holds that role;
// the session would also keep the older roster for the work that follows.
//
// One whose work lies elsewhere (`none`: an account service, a hosting provider, the browser)
// takes no lock: a slow service or a person in a browser never keeps the repository busy, and a
// local change such a command makes later takes the lock for itself.
enum class RepoLock : std::uint8_t { hold, none };

// Any listed signer may run the command: the rule of as_signer without one.
inline AppResult<void> any_signer(const core::SignerView&) { return {}; }

// The step every command acting in the device's name starts with, in this order: the
// repository's lock (`lock`), the device's signer from the roster within the command's session
// (`require_identity`), the command's role rule (`rule(signer)`, e.g. require_release_right),
// then `work(signer, keyring, session)` with the process's device keyring. The lock is released
// when the work has answered. The answer is the work's: a CommandOutcome, or for a step that
// goes on another std::expected whose error is a text.
template <typename Work>
using SignerWorkResult = std::invoke_result_t<Work&&, const core::SignerView&, core::DeviceKeyring&, core::RepoSession&>;

template <typename Rule, typename Work>
auto as_signer(const AppContext& app, core::RepoSession& session, RepoLock lock, Rule&& rule, Work&& work)
    -> SignerWorkResult<Work> {
  RepositoryHold hold;
  if (lock == RepoLock::hold) {
    auto held = hold_repository(session);
    if (!held) return app_fail(std::move(held).error());
    hold = std::move(*held);
  }
  auto signer = require_identity(app, session);
  if (!signer) return app_fail(std::move(signer).error());
  if (auto allowed = std::forward<Rule>(rule)(*signer); !allowed) return app_fail(std::move(allowed).error());
  return with_device_keyring(app, [&](core::DeviceKeyring& keyring) -> SignerWorkResult<Work> {
    return std::forward<Work>(work)(*signer, keyring, session);
  });
}

// The same with a session of its own for the call.
template <typename Rule, typename Work>
auto as_signer(const AppContext& app, const std::filesystem::path& repo_path, RepoLock lock, Rule&& rule, Work&& work)
    -> SignerWorkResult<Work> {
  core::RepoSession session(repo_path);
  return as_signer(app, session, lock, std::forward<Rule>(rule), std::forward<Work>(work));
}

// as_signer for a command only an administrator may run (`require_admin`).
template <typename Work>
auto as_admin(const AppContext& app, core::RepoSession& session, RepoLock lock, Work&& work) -> SignerWorkResult<Work> {
  return as_signer(app, session, lock, require_admin, std::forward<Work>(work));
}

template <typename Work>
auto as_admin(const AppContext& app, const std::filesystem::path& repo_path, RepoLock lock, Work&& work)
    -> SignerWorkResult<Work> {
  return as_signer(app, repo_path, lock, require_admin, std::forward<Work>(work));
}

// SignerView: name, role, fingerprint, public_key, email, assurance, valid_from, valid_until,
// revoked_at, waiting_role.
void write_json(JsonWriter& w, const core::SignerView& view);

}  // namespace tarvo::app
