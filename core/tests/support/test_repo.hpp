#pragma once
// The one repository builder of the tests: a QMS repository in a temporary folder, set up step
// by step (git init with a fixed identity, files, roster, policy, documents, drafts started by
// the core, approvals, signed releases and tags), this device's key in an in-memory keyring,
// and the git command as the judge of what the core committed. GitRepo, DraftRepo,
// LifecycleRepo and ReleaseRepo are fixed starting points of this builder.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/credential_store.hpp"
#include "git/commits.hpp"
#include "git/session.hpp"
#include "lifecycle/release.hpp"
#include "trust/company/company_settings.hpp"
#include "trust/roster/roster.hpp"
#include "trust/chain/approval.hpp"
#include "trust/signing/device_key.hpp"
#include "trust/signing/release_record.hpp"
#include "trust/signing/ssh_key.hpp"
#include "support/test_env.hpp"

namespace tarvo::test {

// 2024-03-01 12:00:00 UTC, the signing time of most tests, and that day as a release date.
inline constexpr std::int64_t kMarch1Noon = 1709294400;
inline constexpr std::int64_t kDay = 86400;
inline constexpr std::string_view kReleaseDate = "2024-03-01";

// The session of one call, as a command opens one: `list_drafts(open_session(repo.path()))`.
// It lives to the end of the statement, so each call reads the repository afresh.
class OneCallSession {
 public:
  explicit OneCallSession(const std::filesystem::path& path) : session_(path) {}
  operator core::RepoSession&() { return session_; }

 private:
  core::RepoSession session_;
};

inline OneCallSession open_session(const std::filesystem::path& path) { return OneCallSession(path); }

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

// "---" head with doc_id, title, version and status released, then the body.
std::string document_text(const std::string& doc_id, const std::string& version, const std::string& body,
                          const std::string& title = "Quality policy");
// A head with doc_id, title, version (when not empty) and status draft, any extra head lines,
// then the body.
std::string draft_text(const std::string& doc_id, const std::string& version, const std::string& body,
                       const std::string& extra_head = "");

// The text without its final line feeds and spaces.
std::string trimmed(std::string text);
// The text's lines, without their line feeds; a final line feed ends the last line.
std::vector<std::string> lines(const std::string& text);

// `git -C <repo> args...`, `input` on its standard input; fails the test when git fails. Output as
// git printed it.
std::string git_in(const std::filesystem::path& repo, const std::vector<std::string>& args,
                   const std::string& input = {});
// The subjects of the commits reachable from `rev`, oldest first.
std::vector<std::string> commit_subjects(const std::filesystem::path& repo, const std::string& rev = "HEAD");
// Author name and e-mail of `rev`, as "Name <email>".
std::string commit_author(const std::filesystem::path& repo, const std::string& rev = "HEAD");

// An allowed-signers file in `dir` with one line per entry of the repository's working-folder
// `.tarvo-signers.json`, each for the namespace "git".
std::filesystem::path allowed_signers_from_roster(const std::filesystem::path& repo, const std::filesystem::path& dir);
// `git verify-commit` of `rev` with SSH signatures and the given allowed-signers file.
CommandResult verify_commit_with(const std::filesystem::path& repo, const std::string& rev,
                                 const std::filesystem::path& allowed_signers);
bool git_verify_commit(const std::filesystem::path& repo, const std::string& rev,
                       const std::filesystem::path& allowed_signers);
// `verify_commit_with` against an allowed-signers file that lists only `public_key`, under
// the principal `principal`.
CommandResult verify_commit_by_key(const std::filesystem::path& repo, const std::string& rev,
                                   const std::string& public_key,
                                   const std::string& principal = std::string(core::kCommitEmail));

class TestRepo {
 public:
  // Only the folder: `name` inside the temporary folder, not created, for the core or the
  // commands to make the repository in.
  struct Unmade {
    std::string name = "qms";
  };

  // `git init` on main in the temporary folder itself, as "Test User", nothing signed by git.
  TestRepo();
  explicit TestRepo(Unmade folder);
  TestRepo(const TestRepo&) = delete;
  TestRepo& operator=(const TestRepo&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The temporary folder the repository lies in (the same folder unless made `Unmade`).
  const TempDir& folder() const { return dir_; }
  std::filesystem::path doc(const std::string& doc_id) const { return path_ / (doc_id + ".md"); }

  // `git -C <repo> args...`; fails the test when git fails.
  std::string git(const std::vector<std::string>& args) const;
  // `git` with the output's final line feeds and spaces cut off.
  std::string git_text(const std::vector<std::string>& args) const;

  // --- set-up steps, each on the current branch unless it says otherwise -----------------
  // From now on every set-up commit after the first is signed with the key under the author's
  // name, as the program signs its own, so that main's signed chain holds when the key may make
  // the change. The first commit stays git's own: it is the repository's anchor.
  TestRepo& sign_commits(const core::DeviceKey& key, const std::string& author);
  // Writes a file in the working folder and commits it.
  TestRepo& commit_file(const std::string& name, const std::string& bytes, const std::string& message = "add");
  // Stages everything and commits (an empty commit when nothing changed).
  TestRepo& commit_all(const std::string& message);
  TestRepo& commit_roster(const std::vector<core::Signer>& roster);
  // The default company settings with this review policy.
  TestRepo& commit_policy(const std::string& required_role, std::uint32_t required_count);
  TestRepo& commit_settings(const core::CompanySettings& settings, const std::string& message);
  // `<doc id>.md`, committed as "document".
  TestRepo& commit_document(const std::string& doc_id, const std::string& text);
  // `<doc id>.md`, committed as "Update <doc id>".
  TestRepo& save(const std::string& doc_id, const std::string& text);
  // Runs the steps on main, checking main out first when needed and returning to the branch.
  TestRepo& on_main(const std::function<void()>& steps);
  // Writes a file and commits it on main as "add <name>".
  TestRepo& commit_on_main(const std::string& name, const std::string& bytes);
  // The core makes the repository in the folder: company `company`, this device's admin `admin`.
  TestRepo& create_with_core(const std::string& company, const std::string& admin);
  // An annotated tag with exactly this message (git's clean-up off), and a lightweight one.
  TestRepo& tag(const std::string& name, const std::string& message, const std::string& target = "HEAD");
  TestRepo& lightweight_tag(const std::string& name, const std::string& target = "HEAD");

  // --- this device ------------------------------------------------------------------------
  core::MemoryCredentialStore& store() { return store_; }
  core::DeviceKeyring& keyring() { return keyring_; }
  // The device key, made on first use.
  const core::DeviceKey& device_key();
  // The roster entry the device signs as: the core's drafts and releases use its name and role.
  TestRepo& with_device_signer(const std::string& name, const std::string& role, const std::string& email);
  const core::Signer& device_signer() const { return device_signer_; }

  // Starts wip/<doc id> at main's tip with the text, signed by the core, and checks it out.
  core::DocumentRef start_draft(const std::string& doc_id, const std::string& text);
  // The device signer's release of the draft `doc_id` on kReleaseDate at kMarch1Noon.
  core::DraftRelease release_request(const std::string& doc_id) const;
  core::Result<core::ReleaseRef> release(const std::string& doc_id, const core::ReleaseFaults& faults = {});

  // Signs an approval of the body (hashing the body only) by the person.
  static core::ApprovalRecord approve(const Person& person, const std::string& doc_id, const std::string& body,
                                      std::int64_t signed_at, std::optional<std::string> version = "1.0");
  // Writes the approval into the person's approval file (not committed).
  void store_approval(const Person& person, const std::string& doc_id, const core::ApprovalRecord& record) const;
  // A release record of the document file as it lies in the working folder, signed by the person.
  std::string sign_release(const Person& person, const std::string& doc_id, const std::string& version,
                           std::int64_t signed_at, const std::vector<core::ApprovalRecord>& approvals = {},
                           std::optional<std::string> draft_head = {}) const;

  // --- git as the judge -------------------------------------------------------------------
  // Every reference with its target, HEAD, and the short status of the working folder: what
  // a failed step must leave as it found it.
  std::string state() const;
  // The tag's message, as git stores it.
  std::string tag_message(const std::string& tag) const;
  // An allowed-signers file for namespace git from main's roster.
  std::filesystem::path roster_allowed_signers() const;
  // `git verify-commit` against main's roster.
  bool verified_by_roster(const std::string& rev) const;
  // Writes the allowed-signers file of this device's key as it is now (made on first use),
  // under the core's commit e-mail: what verify_commit_by_device judges against.
  TestRepo& allow_device_key();
  // `git verify-commit` against that file (written at the first call when not yet).
  CommandResult verify_commit_by_device(const std::string& rev);

 private:
  TempDir dir_;
  std::filesystem::path path_;
  TempDir scratch_;  // files handed to git, kept out of the working folder
  core::MemoryCredentialStore store_;
  core::DeviceKeyring keyring_{store_};
  std::optional<core::DeviceKey> device_key_;
  core::Signer device_signer_;
  std::optional<core::DeviceKey> commit_key_;
  std::string commit_author_;

  // Commits the index: signed once a signing key is set and HEAD has a commit, else by git.
  void record_commit(const std::string& message, bool allow_empty);
  std::optional<std::filesystem::path> device_allowed_signers_;
};

}  // namespace tarvo::test
