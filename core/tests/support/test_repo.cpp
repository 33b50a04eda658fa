/*
 * Builds git repositories in temporary folders for the tests and checks with the git command what
 * the core wrote into them. Free functions make people with fresh keys, document texts and
 * allowed-signers files, and `git_in` runs git and records a test failure when it exits non-zero.
 * `TestRepo` chains set-up steps that funnel into `record_commit`, which chooses between a plain
 * git commit and one signed by the core. Call order matters: `sign_commits` acts on later commits,
 * and `with_device_signer` must come before drafts and releases, which take its name and role.
 */
#include "support/test_repo.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/sha.hpp"
#include "git/repository.hpp"
#include "support/signing_tools.hpp"
#include "trust/company/company_settings.hpp"
#include "trust/chain/create_repository.hpp"
#include "trust/signing/digest.hpp"

namespace tarvo::test {

namespace fs = std::filesystem;

// Derived from the public key text on each call, so two devices of one person give two digests
// although name and role agree.
std::string Person::key_digest() const { return core::public_key_digest(entry.public_key); }

Person make_person(const std::string& name, const std::string& role, std::optional<std::string> email) {
  core::DeviceKey key = core::generate_device_key();
  core::Signer entry;
  entry.name = name;
  entry.role = role;
  // The public text is taken from `key` before the return statement moves the key into the
  // `Person`, so entry and key belong together.
  entry.public_key = core::public_key_text(key.public_key());
  entry.email = std::move(email);
  return Person{std::move(key), std::move(entry)};
}

Person second_device(const Person& person) { return make_person(person.entry.name, person.entry.role, person.entry.email); }

std::string document_text(const std::string& doc_id, const std::string& version, const std::string& body,
                          const std::string& title) {
  // The version is written in quotes, so YAML reads 1.0 as text and not as a number. The body
  // follows the closing "---" line unchanged, and no final line feed is added.
  return "---\ndoc_id: " + doc_id + "\ntitle: " + title + "\nversion: \"" + version + "\"\nstatus: released\n---\n" +
         body;
}

std::string draft_text(const std::string& doc_id, const std::string& version, const std::string& body,
                       const std::string& extra_head) {
  std::string text = "---\ndoc_id: " + doc_id + "\ntitle: Quality policy\n";
  // An empty version leaves the whole line out, whereas `document_text` would write `version: ""`.
  if (!version.empty()) text += "version: \"" + version + "\"\n";
  // `extra_head` goes in as it is, so it must end with its own line feed, or the closing "---"
  // would land on its last line.
  text += "status: draft\n" + extra_head + "---\n" + body;
  return text;
}

// Cuts only line feeds and spaces at the end; tabs and carriage returns stay, and a text made only
// of these two characters becomes empty.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Traced for "a\n\nb\n": `start` goes 0, 2, 3, 5 and the result is "a", "", "b". Empty lines
// inside are kept, and an empty text gives no lines at all.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // A last line without a line feed ends at the text's size; `start` then becomes size + 1,
    // which ends the loop.
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string git_in(const fs::path& repo, const std::vector<std::string>& args, const std::string& input) {
  std::vector<std::string> argv{"git", "-C", repo.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = run(argv, {}, input);
  // EXPECT and not ASSERT, because ASSERT returns without a value and this function must return
  // one. After a failure the caller goes on with whatever git printed.
  EXPECT_EQ(r.exit_code, 0) << "git " << (args.empty() ? "" : args[0]) << " failed: " << r.err;
  return r.out;
}

std::vector<std::string> commit_subjects(const fs::path& repo, const std::string& rev) {
  // `%s` prints a subject on a single line, so splitting the output gives one entry per commit.
  return lines(git_in(repo, {"log", "--reverse", "--format=%s", rev}));
}

std::string commit_author(const fs::path& repo, const std::string& rev) {
  std::string out = git_in(repo, {"log", "-1", "--format=%an <%ae>", rev});
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

fs::path allowed_signers_from_roster(const fs::path& repo, const fs::path& dir) {
  const auto roster = nlohmann::json::parse(read_file(repo / ".tarvo-signers.json"));
  std::string text;
  // Numbers the principals signer1@tarvo, signer2@tarvo and so on, one per roster entry, so each
  // key stands under a principal of its own whatever name the entry carries.
  int n = 0;
  for (const auto& entry : roster) {
    text += "signer" + std::to_string(++n) + "@tarvo namespaces=\"git\" " + entry.at("public_key").get<std::string>() +
            "\n";
  }
  const auto path = dir / "allowed_signers";
  write_file(path, text);
  return path;
}

CommandResult verify_commit_with(const fs::path& repo, const std::string& rev, const fs::path& allowed_signers) {
  // The `-c` settings hold for this one git call and leave the repository's configuration alone.
  // The exit code is returned unchecked, since a refused signature is a result some tests want.
  return run({"git", "-C", repo.string(), "-c", "gpg.format=ssh", "-c",
              "gpg.ssh.allowedSignersFile=" + allowed_signers.string(), "verify-commit", rev});
}

bool git_verify_commit(const fs::path& repo, const std::string& rev, const fs::path& allowed_signers) {
  // Every non-zero exit gives false, so an unknown revision looks the same as a bad signature
  // here.
  return verify_commit_with(repo, rev, allowed_signers).exit_code == 0;
}

CommandResult verify_commit_by_key(const fs::path& repo, const std::string& rev, const std::string& public_key,
                                   const std::string& principal) {
  // A local that lives until the return expression is done, so the allowed-signers file still
  // exists while git reads it.
  TempDir keys;
  return verify_commit_with(repo, rev, write_allowed_signers(keys.path(), principal, public_key));
}

// --- TestRepo ----------------------------------------------------------------------------

TestRepo::TestRepo() : path_(dir_.path()) {
  // `-b main` fixes the branch name whatever `init.defaultBranch` says on the machine; `on_main`
  // and `roster_allowed_signers` rely on that name.
  git({"init", "-q", "-b", "main"});
  git({"config", "user.name", "Test User"});
  git({"config", "user.email", "test@example.com"});
  // Overrides a user-wide setting that would sign commits, so commits made by plain git stay
  // unsigned on every machine.
  git({"config", "commit.gpgsign", "false"});
  git({"config", "tag.gpgsign", "false"});
}

// Only computes the path, from `dir_`, which is declared first and so already exists. `git` fails
// here until something such as `create_with_core` has made the repository.
TestRepo::TestRepo(Unmade folder) : path_(dir_.path() / folder.name) {}

std::string TestRepo::git(const std::vector<std::string>& args) const { return git_in(path_, args); }

std::string TestRepo::git_text(const std::vector<std::string>& args) const { return trimmed(git(args)); }

TestRepo& TestRepo::sign_commits(const core::DeviceKey& key, const std::string& author) {
  // Keeps its own copy of the key. It is used only once HEAD has a commit, so a call on an empty
  // repository takes effect from the second commit on.
  commit_key_ = key;
  commit_author_ = author;
  return *this;
}

void TestRepo::record_commit(const std::string& message, bool allow_empty) {
  // Called through `run` and not `git`, because a non-zero exit is the expected answer in a
  // repository without commits and must not fail the test.
  const bool born = run({"git", "-C", path_.string(), "rev-parse", "-q", "--verify", "HEAD"}).exit_code == 0;
  if (!commit_key_ || !born) {
    std::vector<std::string> args{"commit", "-q", "-m", message};
    // Position 2 lies just after "commit" and "-q", giving `commit -q --allow-empty -m <message>`;
    // one place further on, the option would still precede `-m`, but later it would split `-m`
    // from its text.
    if (allow_empty) args.insert(args.begin() + 2, "--allow-empty");
    git(args);
    return;
  }
  auto opened = core::open_repository(path_);
  ASSERT_TRUE(opened);
  // Gives the message the final line feed that `git commit -m` also adds: "policy" becomes
  // "policy\n", while "policy\n" stays as it is.
  auto id = core::commit_index_signed(opened->get(), message.ends_with('\n') ? message : message + "\n", commit_author_,
                                      *commit_key_);
  ASSERT_TRUE(id) << id.error().detail;
}

TestRepo& TestRepo::commit_file(const std::string& name, const std::string& bytes, const std::string& message) {
  write_file(path_ / name, bytes);
  // Stages only this file, but `record_commit` commits the whole index, so anything staged earlier
  // goes in too. On the plain git path, writing the same bytes again with nothing else staged
  // fails, as empty commits are not allowed here.
  git({"add", "--", name});
  record_commit(message, false);
  return *this;
}

TestRepo& TestRepo::commit_all(const std::string& message) {
  git({"add", "-A"});
  record_commit(message, true);
  return *this;
}

TestRepo& TestRepo::commit_roster(const std::vector<core::Signer>& roster) {
  // ASSERT needs a function returning void, hence the lambda. When the roster can't be written as
  // JSON, it leaves the lambda before `*text` is read.
  [&] {
    auto text = core::write_signers_json(roster);
    ASSERT_TRUE(text);
    commit_file(std::string(core::kSignersFileName), *text, "roster");
  }();
  return *this;
}

TestRepo& TestRepo::commit_policy(const std::string& required_role, std::uint32_t required_count) {
  core::CompanySettings settings = core::default_company_settings();
  settings.review_policy.required_approver_role = required_role;
  settings.review_policy.required_approver_count = required_count;
  return commit_settings(settings, "policy");
}

TestRepo& TestRepo::commit_settings(const core::CompanySettings& settings, const std::string& message) {
  return commit_file(std::string(core::kCompanyFileName), core::company_settings_json(settings), message);
}

TestRepo& TestRepo::commit_document(const std::string& doc_id, const std::string& text) {
  return commit_file(doc_id + ".md", text, "document");
}

TestRepo& TestRepo::save(const std::string& doc_id, const std::string& text) {
  return commit_file(doc_id + ".md", text, "Update " + doc_id);
}

TestRepo& TestRepo::on_main(const std::function<void()>& steps) {
  const std::string current = git_text({"rev-parse", "--abbrev-ref", "HEAD"});
  // Both checkouts are skipped when main is already current. Steps should commit what they write,
  // since git refuses the way back when an uncommitted change would be overwritten.
  if (current != "main") git({"checkout", "-q", "main"});
  steps();
  if (current != "main") git({"checkout", "-q", current});
  return *this;
}

TestRepo& TestRepo::commit_on_main(const std::string& name, const std::string& bytes) {
  return on_main([&] { commit_file(name, bytes, "add " + name); });
}

TestRepo& TestRepo::create_with_core(const std::string& company, const std::string& admin) {
  auto made = core::init_qms_repository(path_, company, admin, keyring_);
  EXPECT_TRUE(made.has_value()) << made.error().detail;
  return *this;
}

TestRepo& TestRepo::tag(const std::string& name, const std::string& message, const std::string& target) {
  // The message file lies in `scratch_`, outside the repository, so it never shows up as untracked
  // in `state`. Verbatim clean-up keeps lines starting with "#" and trailing blanks, which a
  // signed record needs byte for byte.
  const fs::path file = scratch_.path() / "tag-message";
  write_file(file, message);
  git({"tag", "-a", "--cleanup=verbatim", "-F", file.string(), name, target});
  return *this;
}

TestRepo& TestRepo::lightweight_tag(const std::string& name, const std::string& target) {
  // Makes a plain reference without a tag object, so `tag_message` has nothing to read from such a
  // tag.
  git({"tag", name, target});
  return *this;
}

const core::DeviceKey& TestRepo::device_key() {
  // Asks the keyring once and keeps the key, so later calls return the same key even if the store
  // changes in between.
  if (!device_key_) device_key_ = keyring_.device_signing_key().value();
  return *device_key_;
}

TestRepo& TestRepo::with_device_signer(const std::string& name, const std::string& role, const std::string& email) {
  device_signer_.name = name;
  device_signer_.role = role;
  // Makes the device key if there is none yet. The entry is only remembered here; it counts in the
  // repository once a roster holding it is committed.
  device_signer_.public_key = core::public_key_text(device_key().public_key());
  device_signer_.email = email;
  return *this;
}

core::DocumentRef TestRepo::start_draft(const std::string& doc_id, const std::string& text) {
  auto opened = core::open_repository(path_);
  EXPECT_TRUE(opened);
  auto ref = core::create_draft_branch(opened->get(), doc_id, text, {}, "Create " + doc_id + "\n",
                                       device_signer_.name, device_key());
  EXPECT_TRUE(ref) << ref.error().detail;
  // On failure an empty reference is returned and the test goes on, with the failure already
  // recorded above.
  return ref.value_or(core::DocumentRef{});
}

core::DraftRelease TestRepo::release_request(const std::string& doc_id) const {
  core::DraftRelease request;
  request.doc_path = doc(doc_id);
  request.signer_name = device_signer_.name;
  request.signer_role = device_signer_.role;
  request.released_on = kReleaseDate;
  request.signed_at = kMarch1Noon;
  return request;
}

core::Result<core::ReleaseRef> TestRepo::release(const std::string& doc_id, const core::ReleaseFaults& faults) {
  // Returns the result unchecked, so a test can expect a refusal or a fault it injected through
  // `faults`.
  return core::release_draft(keyring_, open_session(path_), release_request(doc_id), faults);
}

core::ApprovalRecord TestRepo::approve(const Person& person, const std::string& doc_id, const std::string& body,
                                       std::int64_t signed_at, std::optional<std::string> version) {
  // The fields are filled by position: document, version, body hash, name, role, time. Only the
  // body given is hashed, so the approval doesn't cover the document's head.
  core::ApprovalStatement statement{doc_id,           std::move(version), core::sha256_hex(body),
                                    person.entry.name, person.entry.role,  signed_at};
  auto record = core::sign_approval(statement, person.key);
  EXPECT_TRUE(record);
  return record.value_or(core::ApprovalRecord{});
}

void TestRepo::store_approval(const Person& person, const std::string& doc_id,
                              const core::ApprovalRecord& record) const {
  auto written = core::write_approval_file(test::open_session(path_), doc_id, person.key_digest(), record);
  ASSERT_TRUE(written) << written.error().detail;
}

std::string TestRepo::sign_release(const Person& person, const std::string& doc_id, const std::string& version,
                                   std::int64_t signed_at, const std::vector<core::ApprovalRecord>& approvals,
                                   std::optional<std::string> draft_head) const {
  core::ReleaseStatement statement;
  statement.doc_id = doc_id;
  statement.version = version;
  // Hashes the whole file, head included, unlike `approve`. The file must have its final content
  // before this call, or the record won't match it.
  statement.content_sha256 = core::sha256_hex(read_file(doc(doc_id)));
  statement.approver_name = person.entry.name;
  statement.approver_role = person.entry.role;
  statement.signed_at = signed_at;
  statement.draft_head = std::move(draft_head);
  statement.approvals = approvals;
  auto message = core::sign_release_record(statement, person.key);
  EXPECT_TRUE(message);
  return message.value_or("");
}

std::string TestRepo::state() const {
  // `symbolic-ref` exits non-zero on a detached HEAD, so it goes through `run`; the line then
  // holds no branch name. References come sorted by name, so two states can be compared as plain
  // strings.
  auto head = run({"git", "-C", path_.string(), "symbolic-ref", "-q", "HEAD"});
  return git({"for-each-ref", "--format=%(refname) %(objectname)"}) + "HEAD " + head.out +
         git({"status", "--porcelain", "--untracked-files=all"});
}

std::string TestRepo::tag_message(const std::string& tag) const {
  const std::string object = git({"cat-file", "tag", tag});
  // A tag object is a block of header lines, one blank line, then the message. The first double
  // line feed therefore ends the header, and + 2 skips both; later blank lines belong to the
  // message.
  const std::size_t body = object.find("\n\n");
  return body == std::string::npos ? std::string() : object.substr(body + 2);
}

fs::path TestRepo::roster_allowed_signers() const {
  // Takes the roster as committed on main, whatever branch is checked out or edited. The copy gets
  // the name `allowed_signers_from_roster` looks for, so the scratch folder can stand in for a
  // repository.
  const std::string roster = git({"show", "main:" + std::string(core::kSignersFileName)});
  fs::create_directories(scratch_.path() / "roster");
  write_file(scratch_.path() / "roster" / ".tarvo-signers.json", roster);
  return allowed_signers_from_roster(scratch_.path() / "roster", scratch_.path());
}

bool TestRepo::verified_by_roster(const std::string& rev) const {
  // Builds the allowed-signers file anew at each call, so a roster change on main counts from the
  // next call.
  return git_verify_commit(path_, rev, roster_allowed_signers());
}

TestRepo& TestRepo::allow_device_key() {
  auto public_key = keyring_.load_device_public_key();
  EXPECT_TRUE(public_key);
  fs::create_directories(scratch_.path() / "device");
  device_allowed_signers_ =
      write_allowed_signers(scratch_.path() / "device", std::string(core::kCommitEmail), public_key.value_or(""));
  return *this;
}

CommandResult TestRepo::verify_commit_by_device(const std::string& rev) {
  // Writes the file only if none was written before, so a test that calls `allow_device_key` early
  // keeps judging against that earlier key.
  if (!device_allowed_signers_) allow_device_key();
  return verify_commit_with(path_, rev, *device_allowed_signers_);
}

}  // namespace tarvo::test
