#pragma once
// Fixtures for approvals and releases: QMS repositories made with the git command, people with
// real Ed25519 keys, approvals and release records signed for real, release tags made by git.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "trust/signing/approval.hpp"
#include "trust/signing/release_record.hpp"
#include "trust/roster/roster.hpp"
#include "trust/signing/ssh_key.hpp"
#include "support/test_env.hpp"

namespace tarvo::test {

// 2024-03-01 12:00:00 UTC.
inline constexpr std::int64_t kMarch1Noon = 1709294400;
inline constexpr std::int64_t kDay = 86400;

// A person with a device key and the roster entry that names it.
struct Person {
  core::DeviceKey key;
  core::Signer entry;

  std::string public_text() const { return entry.public_key; }
  std::string key_digest() const;
};

Person make_person(const std::string& name, const std::string& role, std::optional<std::string> email = {});
// Another device of the same person: a new key, the same name, role and e-mail.
Person second_device(const Person& person);

// "---" head with doc_id, title, version and status, then the body.
std::string document_text(const std::string& doc_id, const std::string& version, const std::string& body,
                          const std::string& title = "Quality policy");

class ReleaseRepo : public GitRepo {
 public:
  std::filesystem::path doc_path(const std::string& doc_id) const { return path() / (doc_id + ".md"); }

  // Each writes the file in the working folder and commits it on the current branch.
  void commit_roster(const std::vector<core::Signer>& roster);
  void commit_policy(const std::string& required_role, std::uint32_t required_count);
  void commit_document(const std::string& doc_id, const std::string& text);
  // Stages everything and commits.
  void commit_all(const std::string& message);

  // Signs an approval of the body (hashing the body only) by the person.
  static core::ApprovalRecord approve(const Person& person, const std::string& doc_id, const std::string& body,
                                      std::int64_t signed_at, std::optional<std::string> version = "1.0");
  // Writes the approval into the person's approval file (not committed).
  void store_approval(const Person& person, const std::string& doc_id, const core::ApprovalRecord& record) const;

  // A release record of the document file as it lies in the working folder, signed by the person.
  std::string sign_release(const Person& person, const std::string& doc_id, const std::string& version,
                           std::int64_t signed_at, const std::vector<core::ApprovalRecord>& approvals = {},
                           std::optional<std::string> draft_head = {}) const;

  // An annotated tag with exactly this message (git's clean-up off).
  void tag(const std::string& name, const std::string& message, const std::string& target = "HEAD") const;
  void lightweight_tag(const std::string& name, const std::string& target = "HEAD") const;
  // The tag's message as git stores it.
  std::string tag_message(const std::string& name) const;

 private:
  TempDir scratch_;  // files handed to git, kept out of the working folder
};

}  // namespace tarvo::test
