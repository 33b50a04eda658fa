#include "support/lifecycle_repo.hpp"

#include <gtest/gtest.h>

#include "trust/company/company_settings.hpp"
#include "git/repository.hpp"
#include "trust/roster/roster.hpp"
#include "support/company_repo.hpp"

namespace tarvo::test {

namespace fs = std::filesystem;

std::string draft_text(const std::string& doc_id, const std::string& version, const std::string& body,
                       const std::string& extra_head) {
  std::string text = "---\ndoc_id: " + doc_id + "\ntitle: Quality policy\n";
  if (!version.empty()) text += "version: \"" + version + "\"\n";
  text += "status: draft\n" + extra_head + "---\n" + body;
  return text;
}

LifecycleRepo::LifecycleRepo(const std::string& role, std::vector<Person> others)
    : key_(keyring_.device_signing_key().value()), others_(std::move(others)), role_(role) {
  commit_file("README.md", "# QMS\n", "Initialize");
  std::vector<core::Signer> roster{device_signer()};
  for (const Person& person : others_) roster.push_back(person.entry);
  commit_roster(roster);
}

core::Signer LifecycleRepo::device_signer() const {
  core::Signer signer;
  signer.name = "Ada";
  signer.role = role_;
  signer.public_key = core::public_key_text(key_.public_key());
  signer.email = "ada@example.com";
  return signer;
}

std::string LifecycleRepo::git_text(const std::vector<std::string>& args) const {
  std::string text = git(args);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

template <typename Work>
void LifecycleRepo::on_main(Work&& work) {
  const std::string current = git_text({"rev-parse", "--abbrev-ref", "HEAD"});
  if (current != "main") git({"checkout", "-q", "main"});
  work();
  if (current != "main") git({"checkout", "-q", current});
}

void LifecycleRepo::commit_roster(const std::vector<core::Signer>& roster) {
  auto text = core::write_signers_json(roster);
  ASSERT_TRUE(text);
  on_main([&] { commit_file(std::string(core::kSignersFileName), *text, "roster"); });
}

void LifecycleRepo::commit_policy(const std::string& required_role, std::uint32_t required_count) {
  core::CompanySettings settings = core::default_company_settings();
  settings.review_policy.required_approver_role = required_role;
  settings.review_policy.required_approver_count = required_count;
  on_main([&] { commit_file(std::string(core::kCompanyFileName), core::company_settings_json(settings), "policy"); });
}

core::DocumentRef LifecycleRepo::start_draft(const std::string& doc_id, const std::string& text) {
  auto opened = core::open_repository(path());
  EXPECT_TRUE(opened);
  auto ref = core::create_draft_branch(opened->get(), doc_id, text, {}, "Create " + doc_id + "\n", "Ada", key_);
  EXPECT_TRUE(ref) << ref.error().detail;
  return ref.value_or(core::DocumentRef{});
}

void LifecycleRepo::save(const std::string& doc_id, const std::string& text) {
  commit_file(doc_id + ".md", text, "Update " + doc_id);
}

void LifecycleRepo::store_approval_of(const Person& person, const std::string& doc_id,
                                      const core::ApprovalRecord& record) const {
  auto written = core::write_approval_file(path(), doc_id, person.key_digest(), record);
  ASSERT_TRUE(written) << written.error().detail;
}

core::DraftRelease LifecycleRepo::request(const std::string& doc_id) const {
  core::DraftRelease request;
  request.repo_path = path();
  request.doc_path = doc(doc_id);
  request.signer_name = "Ada";
  request.signer_role = role_;
  request.released_on = kReleaseDate;
  request.signed_at = kMarch1Noon;
  return request;
}

core::Result<core::ReleaseRef> LifecycleRepo::release(const std::string& doc_id, const core::ReleaseFaults& faults) {
  return core::release_draft(keyring_, request(doc_id), faults);
}

std::string LifecycleRepo::state() const {
  auto head = run({"git", "-C", path().string(), "symbolic-ref", "-q", "HEAD"});
  return git({"for-each-ref", "--format=%(refname) %(objectname)"}) + "HEAD " + head.out +
         git({"status", "--porcelain", "--untracked-files=all"});
}

std::string LifecycleRepo::tag_message(const std::string& tag) const {
  const std::string object = git({"cat-file", "tag", tag});
  const std::size_t body = object.find("\n\n");
  return body == std::string::npos ? std::string() : object.substr(body + 2);
}

fs::path LifecycleRepo::allowed_signers() const {
  const std::string roster = git({"show", "main:" + std::string(core::kSignersFileName)});
  fs::create_directories(scratch_.path() / "roster");
  write_file(scratch_.path() / "roster" / ".tarvo-signers.json", roster);
  return allowed_signers_from_roster(scratch_.path() / "roster", scratch_.path());
}

bool LifecycleRepo::verify_commit(const std::string& rev) const {
  return git_verify_commit(path(), rev, allowed_signers());
}

}  // namespace tarvo::test
