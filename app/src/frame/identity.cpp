// The identity step and the role rules.

#include "frame/identity.hpp"

#include "base/text.hpp"
#include "trust/roster/roster.hpp"

#include "frame/device_config.hpp"
#include "trust/roster/attestation.hpp"
#include "trust/roster/roster.hpp"
#include "trust/signing/ssh_key.hpp"
#include "trust/chain/trusted_people.hpp"

namespace tarvo::app {
namespace {

// Answers who this device is in a repository and whether that signer may act there. An identity
// check goes from the public key in config.json, through the proof by the device's keyring, to the
// roster lookup; the role rules then judge only the SignerView that came out of it, so they have
// to run after it. The overloads that take a path open a session for the single call, while a
// caller with more to do passes its own. Each step returns at the first failure, carried as the
// error of its AppResult.
std::unexpected<AppError> refuse(codes::Code code) { return app_fail(code); }

// Tests only whether revoked_at is set; the time in it is not compared with the clock.
AppResult<void> refuse_revoked(const core::SignerView& signer) {
  if (signer.revoked_at) return app_fail(core::Error(core::CoreErrorCode::key_revoked));
  return {};
}

// Whether the key that signs on this device is the key config.json names. The config file
// only claims an identity: a public key is public, so anyone can write an admin's key there.
// Only the key the device signs with proves it. A missing key proves nothing.
AppResult<void> prove_device_key(const AppContext& app, std::string_view claimed_key_text) {
  // Parsed before the keyring is touched, so an unreadable key text in config.json ends as
  // no_identity without a credential store read.
  const auto claimed = core::parse_public_key(claimed_key_text);
  if (!claimed) return refuse(kNoIdentity);
  return with_device_keyring(app, [&](core::DeviceKeyring& keyring) -> AppResult<void> {
    auto stored = keyring.stored_device_key();
    if (!stored) return app_fail(stored.error());
    // Two levels: the outer result failed when the store could not be read and keeps that code,
    // while an empty inner value means no key is stored, which is no_identity.
    if (!*stored || !core::same_public_key((*stored)->public_key(), *claimed)) return refuse(kNoIdentity);
    return {};
  });
}

}  // namespace

AppResult<core::SignerView> require_identity(const AppContext& app,
                                                              const std::filesystem::path& repo_path) {
  core::RepoSession session(repo_path);
  return require_identity(app, session);
}

AppResult<core::SignerView> require_identity(const AppContext& app, core::RepoSession& session) {
  const AppConfig config = load_config(app.config_folder);
  if (!config.device_public_key) return refuse(kNoIdentity);
  // Has to come before the roster lookup: the view below is found by the claimed key alone, so
  // without this step naming a key would be enough to get its role.
  if (auto proven = prove_device_key(app, *config.device_public_key); !proven) return app_fail(std::move(proven).error());
  auto view = core::signer_view_for_key(session, *config.device_public_key);
  if (!view) return app_fail(view.error());
  if (!*view) return refuse(kNoIdentity);
  // revoked_at is not looked at here; a caller that must refuse a revoked signer applies one of
  // the rules below.
  return std::move(**view);
}

AppResult<void> require_not_revoked(const core::SignerView& signer) { return refuse_revoked(signer); }

AppResult<void> require_admin(const core::SignerView& signer) {
  // Revocation is asked before the role, so a revoked approver gets key_revoked here, not
  // cannot_manage.
  if (auto revoked = refuse_revoked(signer); !revoked) return revoked;
  if (!core::role_may_manage(signer.role)) return refuse(kCannotManage);
  return {};
}

AppResult<void> require_release_right(const core::SignerView& signer) {
  if (auto revoked = refuse_revoked(signer); !revoked) return revoked;
  if (!core::role_may_release(signer.role)) return refuse(kCannotRelease);
  return {};
}

AppResult<core::SignerView> require_admin_identity(const AppContext& app,
                                                                    const std::filesystem::path& repo_path) {
  core::RepoSession session(repo_path);
  return require_admin_identity(app, session);
}

AppResult<core::SignerView> require_admin_identity(const AppContext& app, core::RepoSession& session) {
  auto signer = require_identity(app, session);
  if (!signer) return signer;
  if (auto admitted = require_admin(*signer); !admitted) return app_fail(std::move(admitted).error());
  return signer;
}

void write_json(JsonWriter& w, const core::SignerView& view) {
  w.begin_object();
  w.field("name", view.name);
  w.field("role", view.role);
  w.field("fingerprint", view.fingerprint);
  w.field("public_key", view.public_key);
  w.field("email", view.email);
  w.field("assurance", core::identity_assurance_text(view.assurance));
  w.field("valid_from", view.valid_from);
  w.field("valid_until", view.valid_until);
  w.field("revoked_at", view.revoked_at);
  w.field("waiting_role", view.waiting_role);
  w.end_object();
}

AppResult<void> require_name_free(core::RepoSession& session, std::string_view name) {
  auto roster = core::read_signers_file(session);
  if (!roster) return app_fail(roster.error());
  // Only the bytes A to Z change, so " Anna " becomes "anna" while "Ä" and "ä" stay different;
  // bytes of multi-byte UTF-8 characters fall outside the range and are left whole.
  const auto folded = [](std::string_view text) {
    std::string out(core::trim_unicode_whitespace(text));
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  };
  const std::string wanted = folded(name);
  // Both sides go through the same folding, and the first match ends the search; an empty roster
  // leaves the name free.
  for (const core::Signer& signer : *roster) {
    if (folded(signer.name) == wanted) return refuse(codes::kNameTaken);
  }
  return {};
}

}  // namespace tarvo::app
