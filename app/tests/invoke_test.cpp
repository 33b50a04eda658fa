// tarvo-invoke, the headless command driver, run as the integration tests run it.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "frame/dispatcher.hpp"
#include "support/test_env.hpp"

namespace {

namespace fs = std::filesystem;
using tarvo::test::TempDir;

// Starts the tarvo-invoke program as a child process and judges it from outside, by its exit code
// and by what it prints. Requests go in as JSON lines on standard input, answers are expected as
// JSON lines on standard output, and notes and traces are looked for in the error output. The
// helper here passes a configuration folder and the in-memory credential store; tests that need
// another option, a changed environment or a tracer build their own command line. State passes
// from one process to the next through the configuration folder or a repository on disk, so a test
// that runs the program twice depends on that order.
tarvo::test::CommandResult invoke(const fs::path& config_dir, const std::string& input) {
  return tarvo::test::run({TARVO_INVOKE_PATH, "--config-dir", config_dir.string(), "--credential-store", "memory"}, {},
                          input);
}

TEST(TarvoInvoke, AnswersEachLineWithOneLine) {
  TempDir dir;
  auto result = invoke(dir.path(), "{\"cmd\":\"app_locale\",\"args\":{}}\n");
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "{\"ok\":null}\n");
}

// The Secret Service, HTTPS, DNS, Unicode and picture libraries (and the dozens below them) are
// loaded by the commands that use them, never by the start of the process; libgit2 and the
// libraries below it are part of the program, and the Kerberos ones load with a Negotiate sign-in.
TEST(TarvoInvoke, ARequestThatUsesNoOnDemandLibraryLoadsNone) {
  TempDir dir;
  // LD_DEBUG=files makes the glibc loader report the library files it handles on the error output,
  // including those opened later by dlopen. The trace therefore covers the start of the process
  // and both requests.
  auto result = tarvo::test::run({"env", "LD_DEBUG=files", TARVO_INVOKE_PATH, "--config-dir", dir.path().string(),
                                  "--credential-store", "memory"},
                                 {}, "{\"cmd\":\"core_version\",\"args\":{}}\n{\"cmd\":\"app_locale\",\"args\":{}}\n");
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // The searches below pass when nothing is found, so an empty trace would pass them too. Finding
  // libc first proves that the loader was really reporting.
  ASSERT_NE(result.err.find("file=libc.so"), std::string::npos) << "the loader's trace is missing:\n" << result.err;
  for (const char* library : {"libsecret", "libglib", "libgio", "libcurl", "libssl", "libicuuc", "libcares", "libidn2",
                              "libpng", "libjpeg", "libwebp", "libgif", "libgit2", "libssh2", "libcrypto", "libmbed",
                              "libgssapi", "libkrb5", "libyaml", "libsodium", "libcmark"}) {
    // The names are prefixes, so "file=libssl" also matches "file=libssl.so.3" and the test does
    // not depend on a library's version.
    EXPECT_EQ(result.err.find(std::string("file=") + library), std::string::npos) << library << " was loaded";
  }
}

// libgit2's start-up load of the system certificate bundle is put off until the first connection
// (three quarters of a local command's instructions otherwise): a local command must not read
// the bundle, a remote one must, before it connects.
TEST(TarvoInvoke, TheCertificateBundleIsReadByTheFirstConnectionNotAtStart) {
  TempDir dir;
  const std::string create = "{\"cmd\":\"create_repository\",\"args\":{\"path\":\"" + (dir.path() / "repo").string() +
                             "\",\"companyName\":\"Acme\",\"yourName\":\"Ana\"}}\n";
  const std::string open = "{\"cmd\":\"open_repository\",\"args\":{\"path\":\"" + (dir.path() / "repo").string() + "\"}}\n";
  const std::vector<std::string> driver{TARVO_INVOKE_PATH, "--config-dir", (dir.path() / "config").string(),
                                        "--credential-store", "memory"};
  // Puts the wrapper's words in front of the driver's: {"env", "A=1", "strace"} gives env A=1
  // strace tarvo-invoke --config-dir and so on.
  const auto under = [&](std::vector<std::string> words) {
    words.insert(words.end(), driver.begin(), driver.end());
    return words;
  };

  // strace can be installed and still be forbidden to trace, as in some containers, so a trial run
  // on `true` decides whether to skip.
  if (tarvo::test::run({"strace", "-o", "/dev/null", "true"}).exit_code != 0) GTEST_SKIP() << "no working strace";
  // (The leak checker of a sanitizer build cannot run under a tracer.)
  const std::string bundle_open = "ca-certificates.crt\", O_RDONLY";
  // strace writes its trace to the error output, which is why the bundle is searched for in
  // local.err. With -f it follows threads and child processes as well.
  auto local = tarvo::test::run(under({"env", "ASAN_OPTIONS=detect_leaks=0", "strace", "-f", "-e", "trace=openat"}), {}, create + open);
  ASSERT_EQ(local.exit_code, 0) << local.err;
  // If the commands had failed early, the missing bundle read would prove nothing, so both have to
  // succeed first.
  ASSERT_EQ(local.out.find("error"), std::string::npos) << local.out;
  EXPECT_EQ(local.err.find(bundle_open), std::string::npos) << "a local command read the certificate bundle";

  // Nothing listens on port 9: the sync fails to connect, after loading the bundle.
  const std::string remote = "{\"cmd\":\"connect_remote\",\"args\":{\"repoPath\":\"" + (dir.path() / "second").string() +
                             "\",\"url\":\"https://127.0.0.1:9/company.git\",\"username\":\"qm\",\"token\":\"t\"}}\n"
                             "{\"cmd\":\"sync_now\",\"args\":{\"repoPath\":\"" + (dir.path() / "second").string() + "\"}}\n";
  // The first run already created "repo", so this run needs a folder of its own. The path occurs
  // once in the create request, and replacing that one place turns ".../repo" into ".../second".
  std::string second = create;
  second.replace(second.find((dir.path() / "repo").string()), (dir.path() / "repo").string().size(),
                 (dir.path() / "second").string());
  auto networked = tarvo::test::run(under({"env", "ASAN_OPTIONS=detect_leaks=0", "strace", "-f", "-e", "trace=openat,connect"}), {}, second + remote);
  ASSERT_EQ(networked.exit_code, 0) << networked.err;
  // The failed sync is an answer like the others: the process still ends with exit code 0, as
  // checked above.
  EXPECT_NE(networked.out.find("{\"error\":\"remote_unreachable\"}"), std::string::npos) << networked.out;
  const auto read_at = networked.err.find(bundle_open);
  ASSERT_NE(read_at, std::string::npos) << "the first connection did not load the certificate bundle";
  // strace prints calls in the order it sees them, so a smaller offset means an earlier call.
  // "htons(9)" is how it shows the port in the address given to connect.
  EXPECT_LT(read_at, networked.err.find("htons(9)")) << "the bundle was loaded after connecting";
}

TEST(TarvoInvoke, ASecondProcessSeesTheStoredLanguage) {
  TempDir dir;
  // The second request leaves out "args" altogether, which is accepted for a command that needs
  // none.
  auto first = invoke(dir.path(), "{\"cmd\":\"set_app_locale\",\"args\":{\"locale\":\"de\"}}\n"
                                  "{\"cmd\":\"app_locale\"}\n");
  EXPECT_EQ(first.out, "{\"ok\":null}\n{\"ok\":\"de\"}\n") << first.err;
  // This is a new process, so "de" can reach it only through what the first one left in the
  // folder.
  auto second = invoke(dir.path(), "{\"cmd\":\"app_locale\",\"args\":{}}\n");
  EXPECT_EQ(second.out, "{\"ok\":\"de\"}\n");
  std::string file = tarvo::test::read_file(dir.path() / "config.json");
  // The text itself is compared, which pins the two-space indent, repo_path as the first key, and
  // null for a path that is not set.
  EXPECT_TRUE(file.starts_with("{\n  \"repo_path\": null,\n")) << file;
  EXPECT_NE(file.find("\n  \"locale\": \"de\",\n"), std::string::npos) << file;
}

TEST(TarvoInvoke, ReportsEveryFailureOnItsOwnLine) {
  TempDir dir;
  // Eight input lines give seven answers, because the empty second line gets none. So "not json"
  // is answered in lines[1], and the last request, without its line feed, in lines[6].
  auto result = invoke(dir.path(),
                       "{\"cmd\":\"Open_Repository\",\"args\":{}}\n"
                       "\n"
                       "not json\n"
                       "{\"args\":{}}\n"
                       "{\"cmd\":\"set_app_locale\",\"args\":{\"locale\":5}}\n"
                       "{\"cmd\":\"set_app_locale\",\"bytes\":\"AAE=\"}\n"
                       "{\"cmd\":\"set_app_locale\",\"args\":{\"locale\":\"xx\"}}\n"
                       "{\"cmd\":\"connected_repo\",\"args\":{}}");  // no final line feed
  EXPECT_EQ(result.exit_code, 0);
  std::vector<nlohmann::json> lines;
  std::size_t start = 0;
  while (start < result.out.size()) {
    std::size_t end = result.out.find('\n', start);
    // The last answer must end with a line feed too, even though the last request did not.
    ASSERT_NE(end, std::string::npos);
    lines.push_back(nlohmann::json::parse(result.out.substr(start, end - start)));
    start = end + 1;
  }
  ASSERT_EQ(lines.size(), 7u) << result.out;
  EXPECT_EQ(lines[0], nlohmann::json({{"error", "Command Open_Repository not found"}}));
  EXPECT_TRUE(lines[1]["error"].get<std::string>().starts_with("invalid request line"));
  EXPECT_TRUE(lines[2]["error"].get<std::string>().starts_with("invalid request line"));
  EXPECT_EQ(lines[3]["error"], "invalid args `locale` for command `set_app_locale`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(lines[4]["error"],
            "invalid args `locale` for command `set_app_locale`: command set_app_locale expected a value for key "
            "locale but the IPC call used a bytes payload");
  EXPECT_EQ(lines[5]["error"], "unsupported locale: expected one of en, de, fr, it, es");
  EXPECT_EQ(lines[6], nlohmann::json({{"ok", nullptr}}));
}

TEST(TarvoInvoke, HelpListsEveryCommandWithItsArgumentsAndKinds) {
  auto result = tarvo::test::run({TARVO_INVOKE_PATH, "--help"});
  EXPECT_EQ(result.exit_code, 0);
  // The expected names come from the command catalogue itself, so a command added there but absent
  // from the help fails here. The leading line feed and the " (" keep a name from matching inside
  // a longer one.
  for (const auto& spec : tarvo::app::command_catalogue()) {
    EXPECT_NE(result.out.find("\n" + std::string(spec.name) + " ("), std::string::npos) << spec.name;
  }
  for (const char* line : {"\nrelease_document (sync): repoPath path, docPath path, releasedOn text, signedAt integer, "
                           "changeNote optional text\n",
                           "\nsave_document (sync): repoPath path, docPath path, body text, addresses list of texts, "
                           "process optional text, facts optional RecordFacts\n",
                           "\ncore_version (sync): no arguments\n", "\nsync_now (async): repoPath path\n"}) {
    EXPECT_NE(result.out.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(result.out.find("Keychain"), std::string::npos);
}

TEST(TarvoInvoke, NamesAnArgumentTheCommandDoesNotTakeButAnswersAsTheDispatcherDoes) {
  TempDir dir;
  auto result = invoke(dir.path(), "{\"cmd\":\"set_app_locale\",\"args\":{\"locale\":\"de\",\"lcoale\":\"secret-x\"}}\n");
  // The misspelt argument changes neither the answer nor the stored result; it is reported on the
  // error output alone.
  EXPECT_EQ(result.out, "{\"ok\":null}\n");
  EXPECT_NE(result.err.find("\"lcoale\""), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find("secret-x"), std::string::npos) << "values are never echoed";
  // The warning must name the unknown argument and leave out the accepted one.
  EXPECT_EQ(result.err.find("\"locale\""), std::string::npos) << result.err;
}

TEST(TarvoInvoke, TheSecretServiceIsTheDefaultAndMemoryOnlyOnRequest) {
  TempDir dir;
  // Without a session bus the device's store cannot be reached: refused, no throwaway key.
  auto no_bus = tarvo::test::run({"env", "-u", "DBUS_SESSION_BUS_ADDRESS", TARVO_INVOKE_PATH, "--config-dir",
                                  dir.path().string()},
                                 {}, "{\"cmd\":\"core_version\"}\n");
  // The refusal comes before any request is answered: standard output stays empty although
  // core_version was asked for.
  EXPECT_EQ(no_bus.exit_code, 2);
  EXPECT_TRUE(no_bus.out.empty());
  EXPECT_NE(no_bus.err.find("--credential-store memory"), std::string::npos) << no_bus.err;
  EXPECT_EQ(no_bus.err.find("Keychain"), std::string::npos);

  auto memory = invoke(dir.path(), "{\"cmd\":\"core_version\"}\n");
  EXPECT_EQ(memory.out, "{\"ok\":\"0.5.0\"}\n");
}

TEST(TarvoInvoke, RefusesUnknownOptions) {
  // The option is a known one but its value is not, and that ends with the same exit code 2 as an
  // unreachable store.
  auto result = tarvo::test::run({TARVO_INVOKE_PATH, "--credential-store", "plain-file"});
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_TRUE(result.out.empty());
}

}  // namespace
