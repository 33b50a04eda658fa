#include "features/sync/offboarding.hpp"

#include <cstdio>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "features/sync/sync.hpp"
#include "git/commits.hpp"
#include "git/git_call.hpp"
#include "git/git_ptr.hpp"
#include "git/repository.hpp"
#include "trust/roster/roster.hpp"
#include "trust/chain/roster_commits.hpp"
#include "trust/roster/roster_views.hpp"
#include "trust/chain/chain.hpp"
#include "trust/chain/trusted_people.hpp"

namespace tarvo::core {
namespace {

// ASCII letters folded, every other byte compared exactly.
bool same_email(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

bool lacks_date(const Roster& roster, std::string_view email, std::string_view effective, bool for_cause) {
  for (const Signer& signer : roster) {
    const auto& date = for_cause ? signer.revoked_at : signer.valid_until;
    if (signer.email && same_email(*signer.email, email) && date != std::optional<std::string>(effective)) return true;
  }
  return false;
}

// The roster as HEAD's commit holds it; none when it has none or it does not read.
Result<std::optional<Roster>> committed_roster(const std::filesystem::path& repo_path) {
  auto opened = TRY(open_repository(repo_path));
  const std::string spec = "HEAD:" + std::string(kSignersFileName);
  const git_ptr<git_object> object = git_find(git_revparse_single, opened.get(), spec.c_str());
  if (!object || git_object_type(object.get()) != GIT_OBJECT_BLOB) return std::optional<Roster>();
  const auto* blob = reinterpret_cast<const git_blob*>(object.get());
  const std::string_view text(static_cast<const char*>(git_blob_rawcontent(blob)),
                              static_cast<std::size_t>(git_blob_rawsize(blob)));
  return parse_signers_json(text);
}

// A run cut short after the roster file was written and before its commit leaves the file
// with the dates and HEAD without them: the revocation is still pending then.
Result<bool> revocation_pending(const std::filesystem::path& repo_path, std::string_view email,
                                std::string_view effective, bool for_cause) {
  const auto committed = TRY(committed_roster(repo_path));
  if (!committed || !lacks_date(*committed, email, effective, for_cause)) return false;
  RepoSession session(repo_path);
  const Roster working = TRY(read_signers_file(session));
  return !lacks_date(working, email, effective, for_cause);
}

Result<void> sync_unless_local(const std::filesystem::path& repo_path, RemoteCredentials& credentials,
                               DeviceKeyring& keyring) {
  auto synced = sync_with_company_remote(repo_path, credentials, keyring);
  if (!synced && synced.error().code != CoreErrorCode::no_remote) return fail(synced.error());
  if (synced && synced->main_diverged) {
    std::fputs("[tarvo] offboard: main stays apart from the company remote's\n", stderr);
  }
  return {};
}

// The trusted roster at `ref`; none when the ref is missing or its history is not this
// repository's.
Result<std::optional<Roster>> trusted_roster_at(git_repository* repo, const char* ref) {
  const git_ptr<git_reference> found = git_find(git_reference_lookup, repo, ref);
  if (!found || git_reference_target(found.get()) == nullptr) return std::optional<Roster>();
  const ChainVerdict verdict = TRY(check_chain(repo, *git_reference_target(found.get())));
  if (!verdict.usable()) return std::optional<Roster>();
  return std::optional<Roster>(TRY(trusted_roster(repo, verdict.records)));
}

}  // namespace

Result<bool> offboarding_on_remote(const std::filesystem::path& repo_path, std::string_view email,
                                   std::string_view effective, bool for_cause) {
  auto opened = TRY(open_repository(repo_path));
  if (!git_find(git_remote_lookup, opened.get(), "origin")) return true;
  const auto roster = TRY(trusted_roster_at(opened.get(), "refs/remotes/origin/main"));
  if (!roster) return false;
  bool named = false;
  for (const Signer& signer : *roster) named = named || (signer.email && same_email(*signer.email, email));
  return named && !lacks_date(*roster, email, effective, for_cause);
}

Result<std::vector<std::string>> offboardings_on_the_way(const std::filesystem::path& repo_path) {
  std::vector<std::string> keys;
  auto opened = TRY(open_repository(repo_path));
  if (!git_find(git_remote_lookup, opened.get(), "origin")) return keys;
  const auto here = TRY(trusted_roster_at(opened.get(), "refs/heads/main"));
  if (!here) return keys;
  const auto there = TRY(trusted_roster_at(opened.get(), "refs/remotes/origin/main"));
  for (const Signer& signer : *here) {
    if (!signer.revoked_at && !signer.valid_until) continue;
    const Signer* remote = nullptr;
    if (there) {
      for (const Signer& other : *there) {
        if (other.public_key == signer.public_key) remote = &other;
      }
    }
    if (remote == nullptr || remote->revoked_at != signer.revoked_at ||
        (!signer.revoked_at && remote->valid_until != signer.valid_until)) {
      keys.push_back(signer.public_key);
    }
  }
  return keys;
}

Result<bool> roster_knows_after_sync(const std::filesystem::path& repo_path, std::string_view email,
                                     RemoteCredentials& credentials, DeviceKeyring& keyring) {
  TRY(sync_unless_local(repo_path, credentials, keyring));
  RepoSession session(repo_path);
  for (const Signer& signer : TRY(read_signers_file(session))) {
    if (signer.email && same_email(*signer.email, email)) return true;
  }
  return false;
}

Result<bool> commit_offboarding_to_the_end(const std::filesystem::path& repo_path, std::string_view email,
                                          std::string_view name, std::string_view effective, bool for_cause,
                                          DeviceKeyring& keyring) {
  // Each step reads the repository as the one before left it: a session of its own.
  if (RepoSession session(repo_path); TRY(commit_offboarding(session, email, name, effective, for_cause, keyring))) {
    return true;
  }
  if (!TRY(revocation_pending(repo_path, email, effective, for_cause))) return false;
  const DeviceKey key = TRY(keyring.device_signing_key());
  RepoSession session(repo_path);
  const std::string author = TRY(comment_author_name(session, keyring));
  const std::string message =
      for_cause ? fmt::format("Revoke {}'s keys from {}", name, effective) : fmt::format("Offboard {}", name);
  TRY(commit_file(repo_path, kSignersFileName, message, author, key));
  return true;
}

void send_offboarding(const std::filesystem::path& repo_path, RemoteCredentials& credentials, DeviceKeyring& keyring) {
  if (auto sent = sync_unless_local(repo_path, credentials, keyring); !sent) {
    const std::string line = "[tarvo] offboard: the roster change waits for the next sync: " + sent.error().detail + "\n";
    std::fputs(line.c_str(), stderr);
  }
}

}  // namespace tarvo::core
