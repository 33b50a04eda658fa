#pragma once
// A QMS repository for the approval, release, version and retirement tests: made with the git
// command on main, this device's signer (and any other people) in the committed roster, and
// drafts started by the core, so that every draft commit is signed by the device.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "git/commits.hpp"
#include "lifecycle/release.hpp"
#include "base/credential_store.hpp"
#include "trust/signing/device_key.hpp"
#include "support/release_fixture.hpp"
#include "support/test_env.hpp"

namespace tarvo::test {

// 2024-03-01 12:00:00 UTC, the release date of most tests.
inline constexpr std::string_view kReleaseDate = "2024-03-01";

// A head with doc_id, title, version (when not empty) and status draft, any extra head lines,
// then the body.
std::string draft_text(const std::string& doc_id, const std::string& version, const std::string& body,
                       const std::string& extra_head = "");

class LifecycleRepo : public GitRepo {
 public:
  // The device's signer is "Ada" with this role; `others` join the roster after her.
  explicit LifecycleRepo(const std::string& role = "admin", std::vector<Person> others = {});

  core::DeviceKeyring& keyring() { return keyring_; }
  const core::DeviceKey& key() const { return key_; }
  core::Signer device_signer() const;
  const std::vector<Person>& others() const { return others_; }

  std::filesystem::path doc(const std::string& doc_id) const { return path() / (doc_id + ".md"); }
  std::string git_text(const std::vector<std::string>& args) const;

  // Commits on main (checking main out first when needed, and returning to the branch).
  void commit_roster(const std::vector<core::Signer>& roster);
  void commit_policy(const std::string& required_role, std::uint32_t required_count);

  // Starts wip/<doc id> at main's tip with the text, signed by the core, and checks it out.
  core::DocumentRef start_draft(const std::string& doc_id, const std::string& text);
  // Writes the document and commits it on the current branch with the git command.
  void save(const std::string& doc_id, const std::string& text);

  // Writes the person's approval file into the working folder (not committed).
  void store_approval_of(const Person& person, const std::string& doc_id, const core::ApprovalRecord& record) const;

  core::DraftRelease request(const std::string& doc_id) const;
  core::Result<core::ReleaseRef> release(const std::string& doc_id, const core::ReleaseFaults& faults = {});

  // Every reference with its target, HEAD, and the short status of the working folder: what
  // a failed release must leave as it found it.
  std::string state() const;
  // The release tag's message, as git stores it.
  std::string tag_message(const std::string& tag) const;
  // An allowed-signers file for namespace git from main's roster.
  std::filesystem::path allowed_signers() const;
  // `git verify-commit` against main's roster.
  bool verify_commit(const std::string& rev) const;

 private:
  template <typename Work>
  void on_main(Work&& work);

  core::MemoryCredentialStore store_;
  core::DeviceKeyring keyring_{store_};
  core::DeviceKey key_;
  std::vector<Person> others_;
  std::string role_;
  TempDir scratch_;
};

}  // namespace tarvo::test
