#pragma once
// Fixtures for approvals and releases: QMS repositories made with the git command, people with
// real Ed25519 keys, approvals and release records signed for real, release tags made by git.
// ReleaseRepo is a fixed start of the repository builder (support/test_repo.hpp), which also
// holds Person, make_person, document_text and the dates.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/test_env.hpp"
#include "support/test_repo.hpp"

namespace tarvo::test {

class ReleaseRepo : public GitRepo {
 public:
  std::filesystem::path doc_path(const std::string& doc_id) const { return builder().doc(doc_id); }

  // Each writes the file in the working folder and commits it on the current branch.
  void commit_roster(const std::vector<core::Signer>& roster) { builder().commit_roster(roster); }
  void commit_policy(const std::string& required_role, std::uint32_t required_count) {
    builder().commit_policy(required_role, required_count);
  }
  void commit_document(const std::string& doc_id, const std::string& text) { builder().commit_document(doc_id, text); }
  // Stages everything and commits.
  void commit_all(const std::string& message) { builder().commit_all(message); }

  // Signs an approval of the body (hashing the body only) by the person.
  static core::ApprovalRecord approve(const Person& person, const std::string& doc_id, const std::string& body,
                                      std::int64_t signed_at, std::optional<std::string> version = "1.0") {
    return TestRepo::approve(person, doc_id, body, signed_at, std::move(version));
  }
  // Writes the approval into the person's approval file (not committed).
  void store_approval(const Person& person, const std::string& doc_id, const core::ApprovalRecord& record) const {
    builder().store_approval(person, doc_id, record);
  }

  // A release record of the document file as it lies in the working folder, signed by the person.
  std::string sign_release(const Person& person, const std::string& doc_id, const std::string& version,
                           std::int64_t signed_at, const std::vector<core::ApprovalRecord>& approvals = {},
                           std::optional<std::string> draft_head = {}) const {
    return builder().sign_release(person, doc_id, version, signed_at, approvals, std::move(draft_head));
  }

  // An annotated tag with exactly this message (git's clean-up off).
  void tag(const std::string& name, const std::string& message, const std::string& target = "HEAD") const {
    builder().tag(name, message, target);
  }
  void lightweight_tag(const std::string& name, const std::string& target = "HEAD") const {
    builder().lightweight_tag(name, target);
  }
  // The tag's message as git stores it.
  std::string tag_message(const std::string& name) const { return builder().tag_message(name); }
};

}  // namespace tarvo::test
