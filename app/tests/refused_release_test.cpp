// A release made behind the program's back, with plain git: a "Release <id> v<n>" commit and its
// release tag, signed by a key the team never trusted or not signed at all. The signed chain
// refuses the commit, so its tag is no release anywhere: verification judges the document
// against the last release the trusted history supports, the version list leaves the tag out,
// and the answer names the refused commit (when, which files, by whom) for the reader.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/sha.hpp"
#include "features/export/release_pdf.hpp"
#include "support/answer_checks.hpp"
#include "support/command_harness.hpp"
#include "support/command_repo.hpp"
#include "support/company_repo.hpp"
#include "support/test_env.hpp"

namespace tarvo::app {
namespace {

using test::ok_of;

namespace fs = std::filesystem;
using nlohmann::json;
using test::git_in;
using test::TempDir;

std::vector<std::string> versions(test::CommandHarness& device, const fs::path& repo, const std::string& doc_id) {
  std::vector<std::string> out;
  for (const json& row : ok_of(device.call("version_history", {{"repoPath", repo.string()}, {"docId", doc_id}}))) {
    out.push_back(row.value("version", ""));
  }
  return out;
}

// What someone with write access to the repository, and a key of his own, can make with git and
// ssh-keygen alone: the document at `file` with `text`, committed as its release, and an
// annotated release tag whose record (copied from `record_from`, naming the new version and
// hash) his key signs. Answers the commit's id.
struct HandMadeRelease {
  const fs::path& repo;
  const fs::path& key;  // an OpenSSH private key file, no passphrase
  bool signed_commit;

  std::string make(const std::string& file, const std::string& text, const std::string& doc_id,
                   const std::string& version, const json& record_from) const {
    test::write_file(repo / file, text);
    git_in(repo, {"add", "--", file});
    std::vector<std::string> commit = {"-c", "user.name=Max Holm", "-c", "user.email=max@example.com"};
    if (signed_commit) {
      for (const std::string& arg : {std::string("-c"), std::string("gpg.format=ssh"), std::string("-c"),
                                     "user.signingkey=" + key.string()}) {
        commit.push_back(arg);
      }
      commit.insert(commit.end(), {"commit", "-q", "-S"});
    } else {
      commit.insert(commit.end(), {"-c", "commit.gpgsign=false", "commit", "-q"});
    }
    commit.insert(commit.end(), {"-m", "Release " + doc_id + " v" + version});
    git_in(repo, commit);
    const std::string id = test::trimmed(git_in(repo, {"rev-parse", "HEAD"}));

    json record = record_from;
    record["doc_id"] = doc_id;
    record["version"] = version;
    record["content_sha256"] = core::sha256_hex(text);
    const std::string payload = record.dump();
    const fs::path payload_file = repo.parent_path() / "payload";
    test::write_file(payload_file, payload);
    const test::CommandResult signed_payload =
        test::run({"ssh-keygen", "-q", "-Y", "sign", "-f", key.string(), "-n", "tarvo.release.v1", payload_file.string()});
    EXPECT_EQ(signed_payload.exit_code, 0) << signed_payload.err;
    const fs::path message = repo.parent_path() / "tag-message";
    test::write_file(message, payload + "\n" + test::read_file(payload_file.string() + ".sig"));
    git_in(repo, {"-c", "user.name=Max Holm", "-c", "user.email=max@example.com", "tag", "-a", "--cleanup=verbatim",
                  "-F", message.string(), "release/" + doc_id + "/" + version, id});
    fs::remove(payload_file);
    fs::remove(payload_file.string() + ".sig");
    fs::remove(message);
    return id;
  }
};

TEST(RefusedRelease, AHandMadeReleaseIsNoReleaseAndTheAnswerNamesItsCommit) {
  for (const bool signed_commit : {true, false}) {
    SCOPED_TRACE(signed_commit ? "commit signed by a stranger's key" : "unsigned commit");
    TempDir dir;
    const fs::path repo = dir / "qms";
    const fs::path doc = repo / "POL-001.md";
    test::CommandHarness ana;
    test::call_all(ana, test::released_policy_requests(repo, "Fjordline Tools", "Ana"));
    git_in(repo, {"checkout", "-q", "main"});
    const fs::path key = dir / "max_key";
    ASSERT_EQ(test::run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "max", "-f", key.string()}).exit_code, 0);
    const std::string released = test::read_file(doc);
    const std::string tag_message = git_in(repo, {"tag", "-l", "--format=%(contents)", "release/POL-001/1.0"});
    const json record_1_0 = json::parse(tag_message.substr(0, tag_message.find('\n')));
    const HandMadeRelease max{repo, key, signed_commit};

    // A new version of the released document, and a document nobody released before.
    std::string changed = released;
    const std::size_t at = changed.find("version: ");
    ASSERT_NE(at, std::string::npos);
    changed.replace(at, changed.find('\n', at) - at, "version: \"1.1\"");
    changed += "\nDeliveries need no inspection.\n";
    const std::string own_release = max.make("POL-001.md", changed, "POL-001", "1.1", record_1_0);
    const std::string stray_text = "---\ndoc_id: PRO-001\ntitle: Deliveries\nversion: \"1.0\"\nstatus: released\n---\n# Deliveries\n";
    const std::string stray = max.make("PRO-001.md", stray_text, "PRO-001", "1.0", record_1_0);

    // The changed policy is judged against 1.0, the last release that counts, and names his commit.
    json report = ok_of(ana.call("verify_document", {{"path", doc.string()}}));
    EXPECT_EQ(report.value("status", ""), "content_changed");
    EXPECT_EQ(report.value("version", ""), "1.0");
    EXPECT_EQ(report.value("signer_name", ""), "Ana");
    EXPECT_TRUE(report.contains("signer_email") && report["signer_email"].is_null()) << "no e-mail on a local entry";
    ASSERT_TRUE(report["refused_commit"].is_object()) << report.dump();
    EXPECT_EQ(report["refused_commit"].value("commit", ""), own_release);
    EXPECT_EQ(report["refused_commit"]["files"], json::array({"POL-001.md"}));
    EXPECT_EQ(report["refused_commit"].value("signed", !signed_commit), signed_commit);
    EXPECT_TRUE(report["refused_commit"]["signer"].is_null()) << "his key is nobody's on the roster";
    EXPECT_GT(report["refused_commit"].value("committed_at", 0), 0);
    EXPECT_EQ(versions(ana, repo, "POL-001"), std::vector<std::string>{"1.0"});
    EXPECT_EQ(core::build_release_typst(doc, core::ExportStrings{}, {}).error().code, core::CoreErrorCode::release_unverified);

    // A document whose only release is refused does not verify, and the answer names that commit.
    report = ok_of(ana.call("verify_document", {{"path", (repo / "PRO-001.md").string()}}));
    EXPECT_EQ(report.value("status", ""), "untrusted_signer");
    ASSERT_TRUE(report["refused_commit"].is_object()) << report.dump();
    EXPECT_EQ(report["refused_commit"].value("commit", ""), stray);
    EXPECT_EQ(report["refused_commit"]["files"], json::array({"PRO-001.md"}));
    EXPECT_EQ(versions(ana, repo, "PRO-001"), std::vector<std::string>{});

    // Undone with a signed commit, the policy is 1.0 again and verifies; his tags still count for nothing.
    ASSERT_TRUE(ok_of(ana.call("put_back_refused_changes", {{"repoPath", repo.string()}})).is_string());
    EXPECT_EQ(test::read_file(doc), released);
    EXPECT_FALSE(fs::exists(repo / "PRO-001.md"));
    report = ok_of(ana.call("verify_document", {{"path", doc.string()}}));
    EXPECT_EQ(report.value("status", ""), "verified");
    EXPECT_EQ(report.value("version", ""), "1.0");
    EXPECT_TRUE(report["refused_commit"].is_null());
    EXPECT_EQ(versions(ana, repo, "POL-001"), std::vector<std::string>{"1.0"});
    // The export takes the same release: 1.0, not the refused tag of a higher version.
    const auto exported = core::build_release_typst(doc, core::ExportStrings{}, {});
    ASSERT_TRUE(exported) << exported.error().detail;
    EXPECT_NE(exported->source.find("release/POL-001/1.0"), std::string::npos);
    git_in(repo, {"fsck", "--strict", "--no-progress"});
  }
}

}  // namespace
}  // namespace tarvo::app
