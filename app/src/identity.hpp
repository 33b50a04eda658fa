#pragma once
// Who the device is in a repository, and the two role rules of the commands that act in the
// user's name or administer the company.
//
// The identity is the device public key stored in config.json, proven by the device's signing
// key being that key, and looked up in the repository's released signer roster. The administrator rule asks for the role exactly "admin", the release
// rule for "admin" or "approver"; both refuse a revoked entry (`key_revoked`), since a device
// revoked for cause keeps no rights.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "dispatcher.hpp"
#include "error_codes.hpp"
#include "json_writer.hpp"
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
std::expected<core::SignerView, std::string> require_identity(const AppContext& app,
                                                              const std::filesystem::path& repo_path);
// The same within the command's session: the roster and settings it reads stay there for the
// core call that follows.
std::expected<core::SignerView, std::string> require_identity(const AppContext& app, core::RepoSession& session);

// `name_taken` when an entry of the working folder's roster (a former one too) holds the name,
// compared without surrounding white space and ASCII case: one person, one name, and a device
// never enrols under another's name. The roster's read errors.
std::expected<void, std::string> require_name_free(core::RepoSession& session, std::string_view name);

// `key_revoked` for a revoked entry.
std::expected<void, std::string> require_not_revoked(const core::SignerView& signer);

// `key_revoked` for a revoked entry, else `cannot_manage` unless the role is exactly "admin".
std::expected<void, std::string> require_admin(const core::SignerView& signer);

// `key_revoked` for a revoked entry, else `cannot_release` unless `role_may_release`.
std::expected<void, std::string> require_release_right(const core::SignerView& signer);

// require_identity, then require_admin.
std::expected<core::SignerView, std::string> require_admin_identity(const AppContext& app,
                                                                    const std::filesystem::path& repo_path);
std::expected<core::SignerView, std::string> require_admin_identity(const AppContext& app, core::RepoSession& session);

// Runs `work` with the process's device keyring: the one the program provides through
// app.services, else (tests, tools) one over the context's credential store for this call,
// which reads the stored key again. Without either: `key_storage_failed`.
template <typename Work>
CommandOutcome with_device_keyring(const AppContext& app, Work&& work) {
  if (core::DeviceKeyring* shared = app.services.find<core::DeviceKeyring>()) return std::forward<Work>(work)(*shared);
  if (app.credentials == nullptr) {
    return answer_error(core::Error(core::CoreErrorCode::key_storage_failed, "no credential store"));
  }
  core::DeviceKeyring own(*app.credentials);
  return std::forward<Work>(work)(own);
}

// The step every command acting in the device's name starts with: one session for the call,
// the device's signer from its roster (`require_identity`), the command's role rule
// (`rule(signer)`, e.g. require_release_right), then `work(signer, keyring, session)` with the
// process's device keyring.
template <typename Rule, typename Work>
CommandOutcome as_signer(const AppContext& app, core::RepoSession& session, Rule&& rule, Work&& work) {
  auto signer = require_identity(app, session);
  if (!signer) return answer_error(std::move(signer).error());
  if (auto allowed = std::forward<Rule>(rule)(*signer); !allowed) return answer_error(std::move(allowed).error());
  return with_device_keyring(app, [&](core::DeviceKeyring& keyring) {
    return std::forward<Work>(work)(*signer, keyring, session);
  });
}

template <typename Rule, typename Work>
CommandOutcome as_signer(const AppContext& app, const std::filesystem::path& repo_path, Rule&& rule, Work&& work) {
  core::RepoSession session(repo_path);
  return as_signer(app, session, std::forward<Rule>(rule), std::forward<Work>(work));
}

// as_signer for a command that any listed signer may run.
template <typename Work>
CommandOutcome as_signer(const AppContext& app, const std::filesystem::path& repo_path, Work&& work) {
  return as_signer(app, repo_path, [](const core::SignerView&) -> std::expected<void, std::string> { return {}; },
                   std::forward<Work>(work));
}

// as_signer for a command only an administrator may run (`require_admin`).
template <typename Work>
CommandOutcome as_admin(const AppContext& app, core::RepoSession& session, Work&& work) {
  return as_signer(app, session, require_admin, std::forward<Work>(work));
}

template <typename Work>
CommandOutcome as_admin(const AppContext& app, const std::filesystem::path& repo_path, Work&& work) {
  return as_signer(app, repo_path, require_admin, std::forward<Work>(work));
}

// SignerView: name, role, fingerprint, public_key, email, assurance, valid_from, valid_until,
// revoked_at.
void write_json(JsonWriter& w, const core::SignerView& view);

}  // namespace tarvo::app
