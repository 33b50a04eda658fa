#pragma once
// A QMS repository for the approval, release, version and retirement tests: made with the git
// command on main, this device's signer (and any other people) in the committed roster, and
// drafts started by the core, so that every draft commit is signed by the device. A fixed
// start of the repository builder (support/test_repo.hpp).

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/release_fixture.hpp"
#include "support/test_env.hpp"
#include "support/test_repo.hpp"

namespace tarvo::test {

class LifecycleRepo : public GitRepo {
 public:
  // The device's signer is "Ada" with this role; `others` join the roster after her.
  explicit LifecycleRepo(const std::string& role = "admin", std::vector<Person> others = {});

  core::DeviceKeyring& keyring() { return builder().keyring(); }
  const core::DeviceKey& key() const { return builder().device_key(); }
  core::Signer device_signer() const { return builder().device_signer(); }
  const std::vector<Person>& others() const { return others_; }

  std::filesystem::path doc(const std::string& doc_id) const { return builder().doc(doc_id); }
  std::string git_text(const std::vector<std::string>& args) const { return builder().git_text(args); }

  // Commits on main (checking main out first when needed, and returning to the branch).
  void commit_roster(const std::vector<core::Signer>& roster);
  void commit_policy(const std::string& required_role, std::uint32_t required_count);

  // Starts wip/<doc id> at main's tip with the text, signed by the core, and checks it out.
  core::DocumentRef start_draft(const std::string& doc_id, const std::string& text) {
    return builder().start_draft(doc_id, text);
  }
  // Writes the document and commits it on the current branch with the git command.
  void save(const std::string& doc_id, const std::string& text) { builder().save(doc_id, text); }

  // Writes the person's approval file into the working folder (not committed).
  void store_approval_of(const Person& person, const std::string& doc_id, const core::ApprovalRecord& record) const {
    builder().store_approval(person, doc_id, record);
  }

  core::DraftRelease request(const std::string& doc_id) const { return builder().release_request(doc_id); }
  core::Result<core::ReleaseRef> release(const std::string& doc_id, const core::ReleaseFaults& faults = {}) {
    return builder().release(doc_id, faults);
  }

  // Every reference with its target, HEAD, and the short status of the working folder: what
  // a failed release must leave as it found it.
  std::string state() const { return builder().state(); }
  // The release tag's message, as git stores it.
  std::string tag_message(const std::string& tag) const { return builder().tag_message(tag); }
  // An allowed-signers file for namespace git from main's roster.
  std::filesystem::path allowed_signers() const { return builder().roster_allowed_signers(); }
  // `git verify-commit` against main's roster.
  bool verify_commit(const std::string& rev) const { return builder().verified_by_roster(rev); }

 private:
  std::vector<Person> others_;
};

}  // namespace tarvo::test
