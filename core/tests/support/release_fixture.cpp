#include "support/release_fixture.hpp"

#include <gtest/gtest.h>

#include "trust/company/company_settings.hpp"
#include "trust/signing/digest.hpp"
#include "base/sha.hpp"

namespace tarvo::test {

namespace fs = std::filesystem;

std::string Person::key_digest() const { return core::public_key_digest(entry.public_key); }

Person make_person(const std::string& name, const std::string& role, std::optional<std::string> email) {
  core::DeviceKey key = core::generate_device_key();
  core::Signer entry;
  entry.name = name;
  entry.role = role;
  entry.public_key = core::public_key_text(key.public_key());
  entry.email = std::move(email);
  return Person{std::move(key), std::move(entry)};
}

Person second_device(const Person& person) {
  Person other = make_person(person.entry.name, person.entry.role, person.entry.email);
  return other;
}

std::string document_text(const std::string& doc_id, const std::string& version, const std::string& body,
                          const std::string& title) {
  return "---\ndoc_id: " + doc_id + "\ntitle: " + title + "\nversion: \"" + version + "\"\nstatus: released\n---\n" +
         body;
}

void ReleaseRepo::commit_roster(const std::vector<core::Signer>& roster) {
  auto text = core::write_signers_json(roster);
  ASSERT_TRUE(text);
  commit_file(std::string(core::kSignersFileName), *text, "roster");
}

void ReleaseRepo::commit_policy(const std::string& required_role, std::uint32_t required_count) {
  core::CompanySettings settings = core::default_company_settings();
  settings.review_policy.required_approver_role = required_role;
  settings.review_policy.required_approver_count = required_count;
  commit_file(std::string(core::kCompanyFileName), core::company_settings_json(settings), "policy");
}

void ReleaseRepo::commit_document(const std::string& doc_id, const std::string& text) {
  commit_file(doc_id + ".md", text, "document");
}

void ReleaseRepo::commit_all(const std::string& message) {
  git({"add", "-A"});
  git({"commit", "-q", "--allow-empty", "-m", message});
}

core::ApprovalRecord ReleaseRepo::approve(const Person& person, const std::string& doc_id, const std::string& body,
                                          std::int64_t signed_at, std::optional<std::string> version) {
  core::ApprovalStatement statement{doc_id,           std::move(version), core::sha256_hex(body),
                                    person.entry.name, person.entry.role,  signed_at};
  auto record = core::sign_approval(statement, person.key);
  EXPECT_TRUE(record);
  return record.value_or(core::ApprovalRecord{});
}

void ReleaseRepo::store_approval(const Person& person, const std::string& doc_id,
                                 const core::ApprovalRecord& record) const {
  auto written = core::write_approval_file(path(), doc_id, person.key_digest(), record);
  ASSERT_TRUE(written) << written.error().detail;
}

std::string ReleaseRepo::sign_release(const Person& person, const std::string& doc_id, const std::string& version,
                                      std::int64_t signed_at, const std::vector<core::ApprovalRecord>& approvals,
                                      std::optional<std::string> draft_head) const {
  core::ReleaseStatement statement;
  statement.doc_id = doc_id;
  statement.version = version;
  statement.content_sha256 = core::sha256_hex(read_file(doc_path(doc_id)));
  statement.approver_name = person.entry.name;
  statement.approver_role = person.entry.role;
  statement.signed_at = signed_at;
  statement.draft_head = std::move(draft_head);
  statement.approvals = approvals;
  auto message = core::sign_release_record(statement, person.key);
  EXPECT_TRUE(message);
  return message.value_or("");
}

void ReleaseRepo::tag(const std::string& name, const std::string& message, const std::string& target) const {
  const fs::path file = scratch_.path() / "tag-message";
  write_file(file, message);
  git({"tag", "-a", "--cleanup=verbatim", "-F", file.string(), name, target});
}

void ReleaseRepo::lightweight_tag(const std::string& name, const std::string& target) const {
  git({"tag", name, target});
}

std::string ReleaseRepo::tag_message(const std::string& name) const {
  const std::string object = git({"cat-file", "tag", name});
  const auto blank = object.find("\n\n");
  return blank == std::string::npos ? std::string() : object.substr(blank + 2);
}

}  // namespace tarvo::test
