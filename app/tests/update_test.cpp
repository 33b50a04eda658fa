// The updater against a real HTTPS server on 127.0.0.1 (the test CA), real packages made with
// tar, signatures checked both ways with the minisign tool, and updates killed with SIGKILL
// at each step. Every refusal leaves the installation exactly as it was.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "base/sha.hpp"
#include "net/http_client.hpp"
#include "support/https_remote.hpp"
#include "support/test_env.hpp"
#include "update/install_root.hpp"
#include "update/manifest.hpp"
#include "update/package_tar.hpp"
#include "update/release_signature.hpp"
#include "update/semver.hpp"
#include "update/updater.hpp"

namespace tarvo::app::update {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// ---- keys and signatures --------------------------------------------------------------------

struct TestKey {
  ReleasePublicKey pub;
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret{};
  // libsodium has to be initialised before its random and key functions are used, so that call
  // comes first. The key id is random, which lets two TestKeys in one test count as different keys
  // by id as well as by key.
  TestKey() {
    core::ensure_sodium_initialised();
    randombytes_buf(pub.key_id.data(), pub.key_id.size());
    crypto_sign_keypair(pub.key.data(), secret.data());
  }
  // Base64 over the whole text of the public key file, not over the raw key. settings() hands this
  // form to the updater as its public_key.
  std::string configured() const { return core::base64_encode(format_public_key_file(pub)); }
  // Signs the finished prehash of the bytes, not the bytes themselves, together with the trusted
  // comment. Callers base64-encode the returned file text for a manifest or write it out as a
  // .minisig file.
  std::string signature_file(const std::string& bytes, const std::string& comment) const {
    Prehash prehash;
    prehash.update(bytes);
    return format_signature_file(sign_prehashed(pub.key_id, secret.data(), prehash.finish(), comment), "test");
  }
};

// ---- a program tree and its package -------------------------------------------------------

// A program tree as the install step lays it out; its program answers --version.
void make_tree(const fs::path& tree, const std::string& version) {
  // The updater runs a new program and compares the version it reports before switching to it, so
  // this script must print the version of its tree in exactly this form.
  test::write_file(tree / "bin" / "tarvo", fmt::format("#!/bin/sh\necho 'tarvo {}'\n", version));
  fs::permissions(tree / "bin" / "tarvo", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  test::write_file(tree / "share" / "applications" / "com.kelbrin.tarvo.desktop", "[Desktop Entry]\nName=tarvo\n");
  // The version at the end gives this file different content in each version, so a mix of two
  // trees shows up in a snapshot.
  test::write_file(tree / "share" / "doc" / "notes.txt", std::string(200'000, 'n') + version);
}

// Every file below `root` with its content (links as "-> target"), for before/after checks.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  // A sorted map, so two snapshots compare equal whatever order the directory is read in. Names,
  // contents and link targets are compared; permissions and times are not.
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    // Links are tested first because is_regular_file() follows a link and would report on its
    // target.
    if (it->is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
      it.disable_recursion_pending();
    } else if (it->is_regular_file()) {
      out[rel] = core::sha256_hex(test::read_file(it->path()));
    } else {
      // Directories are recorded too, so an empty folder left behind by a refused update makes the
      // comparison fail.
      out[rel] = "dir";
    }
  }
  return out;
}

// ---- the download server ----------------------------------------------------------------

class UpdateServer {
 public:
  // normal sends the body with its length stated, chunked sends it without one, so the client has
  // to count for itself, and stall_midway sends half and then goes quiet.
  enum class Mode { normal, chunked, stall_midway };

  UpdateServer() : server_(test::test_server_certificate_file().c_str(), test::test_server_key_file().c_str()) {
    // Runs on the server's own threads while the test thread may call put(), so the maps are
    // touched only under lock_. An unknown name is answered with 404.
    server_.Get(R"(/(.+))", [this](const httplib::Request& request, httplib::Response& response) {
      std::unique_lock hold(lock_);
      const std::string name = request.matches[1];
      ++hits_[name];
      const auto it = files_.find(name);
      if (it == files_.end()) {
        response.status = 404;
        return;
      }
      // Body and mode are copied out here, so the answer no longer depends on the map once the
      // lock is released and a later put() cannot change a download under way.
      const auto [body, mode] = it->second;
      hold.unlock();
      if (mode == Mode::normal) {
        response.set_content(body, "application/octet-stream");
      } else {
        // The library calls this provider again and again, with offset counting the bytes sent so
        // far, until it reports done or returns false. It runs after the handler has returned, so
        // it captures its own copy of the body.
        response.set_chunked_content_provider("application/octet-stream", [this, body, mode](std::size_t offset, httplib::DataSink& sink) {
          if (offset >= body.size()) {
            sink.done();
            return true;
          }
          // The first call, at offset 0, sends half the package; the second lands here and waits.
          // The client's 2 s stall limit should end the download long before these 20 s pass.
          // Returning false then drops the connection without completing the body.
          if (mode == Mode::stall_midway && offset > 0) {
            std::unique_lock wait(lock_);
            released_.wait_for(wait, 20s, [this] { return release_; });
            return false;
          }
          // A stalling server sends half the package first.
          const std::size_t n = mode == Mode::stall_midway ? body.size() / 2
                                                           : std::min<std::size_t>(body.size() - offset, 64 * 1024);
          // In chunked mode a body of 150,000 bytes goes out as 65,536, 65,536 and 18,928 bytes,
          // and the next call finds offset at the end and finishes.
          sink.write(body.data() + offset, n);
          return true;
        });
      }
    });
    server_.set_keep_alive_max_count(1);  // no idle connection holds up the end of a test
    // The port is bound before the thread starts, so url() gives the right address as soon as the
    // constructor returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  // The order matters: a provider still stalling is woken first, then the server is stopped, then
  // its thread is joined. Without the wake-up, shutting down could wait for the rest of the 20 s.
  ~UpdateServer() {
    {
      // The flag is set under the lock so that a provider between checking it and going to sleep
      // cannot miss the notification.
      std::lock_guard hold(lock_);
      release_ = true;
    }
    released_.notify_all();
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& name) const { return fmt::format("https://127.0.0.1:{}/{}", port_, name); }
  // Replaces whatever was served under this name, mode included, which lets one server go through
  // a whole table of cases.
  void put(const std::string& name, std::string body, Mode mode = Mode::normal) {
    std::lock_guard hold(lock_);
    files_[name] = {std::move(body), mode};
  }
  int hits(const std::string& name) {
    std::lock_guard hold(lock_);
    return hits_[name];
  }

 private:
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
  // Guards release_, files_ and hits_, which the test thread and the server's threads share.
  std::mutex lock_;
  std::condition_variable released_;
  bool release_ = false;
  std::map<std::string, std::pair<std::string, Mode>> files_;
  std::map<std::string, int> hits_;
};

// A listener that completes the TCP handshake (the kernel does) and then says nothing.
class SilentListener {
 public:
  SilentListener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the address is still zero, so the kernel picks a free one; getsockname() below
    // reads back which.
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // Nothing ever calls accept(). The kernel completes connections into this backlog, so a client
    // connects and then waits in vain for the TLS handshake.
    listen(fd_, 8);
    socklen_t size = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() { close(fd_); }
  std::string url(const std::string& name) const { return fmt::format("https://127.0.0.1:{}/{}", port_, name); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// ---- the installation under test ----------------------------------------------------------

class Update : public ::testing::Test {
 protected:
  // The test servers' certificates come from a private test authority, so it must be trusted
  // before the first update in the suite connects.
  static void SetUpTestSuite() { trust_http_test_certificate_authority(test::test_ca_file()); }

  void SetUp() override {
    make_tree(root_ / "versions" / "0.5.0", "0.5.0");
    // The link is relative to the installation root, so it resolves to root_/versions/0.5.0. An
    // update moves this one link to change which version starts.
    fs::create_directory_symlink("versions/0.5.0", root_ / "current");
  }

  // A package of a program tree of `version`, made with tar; `extra` adds entries of its own.
  std::string package(const std::string& version, const std::function<void(const fs::path&)>& extra = {},
                      const std::vector<std::string>& tar_args = {}) {
    // The counter goes up here and is reused for the archive name below, so the first package of
    // 0.6.0 uses stage-0.6.0-1 and pkg-1.tar.gz, and repeated calls with one version do not
    // collide.
    const fs::path stage = dir_.path() / ("stage-" + version + "-" + std::to_string(++packages_));
    make_tree(stage, version);
    // Runs after the normal tree is in place, so it can overwrite the program as well as add
    // entries.
    if (extra) extra(stage);
    const fs::path out = dir_.path() / ("pkg-" + std::to_string(packages_) + ".tar.gz");
    std::vector<std::string> argv{"tar", "-czf", out.string(), "-C", stage.string()};
    // Arguments from the caller take the place of the default ".", so a caller who passes some
    // must name "." itself to pack the tree.
    argv.insert(argv.end(), tar_args.begin(), tar_args.end());
    if (tar_args.empty()) argv.push_back(".");
    const auto made = test::run(argv);
    EXPECT_EQ(made.exit_code, 0) << made.err;
    return test::read_file(out);
  }

  // A manifest for the bytes, signed by `key` for `version` and `file`; `edit` changes it after.
  std::string manifest(const std::string& bytes, const std::string& version, const TestKey& key,
                       const std::string& file = "tarvo-next.tar.gz",
                       const std::function<void(json&)>& edit = {}) {
    // The version and file name appear twice: as plain fields, and inside the signed trusted
    // comment. The updater has to find both in agreement.
    json m = {{"version", version},
              {"file", file},
              {"size", bytes.size()},
              {"sha256", core::sha256_hex(bytes)},
              {"signature", core::base64_encode(key.signature_file(bytes, release_trusted_comment(version, file, 1)))}};
    // The signature is already made at this point, so a field changed here no longer matches what
    // was signed. That is how the refusal cases build their manifests.
    if (edit) edit(m);
    return m.dump();
  }

  UpdaterSettings settings(const std::string& manifest_url) {
    UpdaterSettings s;
    s.manifest_url = manifest_url;
    s.public_key = key_.configured();
    s.running_version = "0.5.0";
    s.root = InstallRoot(root_);
    // Short limits keep the stalling tests quick, and they lie well under the 20 s for which
    // UpdateServer holds a stalled download.
    s.stall_limit = 2s;
    s.connect_limit = 2s;
    return s;
  }

  // Check and install; the failure text of the first step that refused, or "" on success.
  std::string update(const UpdaterSettings& s, std::uint64_t* received = nullptr) {
    // The prefix of the returned text tells a refusal by check() from one by install(), so a test
    // can see how far an update got.
    Updater updater(s);
    auto checked = updater.check();
    if (!checked) return "check: " + checked.error().answer_text();
    // A successful check may still hold no offer, for example when the manifest names the running
    // version or an older one. That is not an error, but here it is reported as text too.
    if (!*checked) return "check: no update";
    std::uint64_t total = 0;
    auto installed = updater.install(**checked, [&](const DownloadEvent& e) { total += e.chunk_length; });
    // Written once install() has been tried, whether it succeeded or not; a refusal by check()
    // leaves the caller's value as it was.
    if (received) *received = total;
    return installed ? "" : "install: " + installed.error().answer_text();
  }

  // Declared first because root_ is built from it. Members are destroyed in reverse order, so the
  // server has stopped before the folder object goes.
  test::TempDir dir_;
  fs::path root_ = dir_.path() / "tarvo";
  TestKey key_;
  UpdateServer server_;
  int packages_ = 0;
};

TEST(SemanticVersion, OrdersByPrecedenceAndRefusesMalformedTexts) {
  struct Case {
    const char* offered;
    const char* running;
    bool newer;
  };
  // Numeric parts compare as numbers, so rc.10 beats rc.9 although "10" sorts before "9" as text.
  // A release beats its own pre-releases, a word beats a number, and build data after "+" does not
  // count. 18446744073709551616 is 2^64, one more than an unsigned 64-bit number holds.
  const Case cases[] = {
      {"0.6.0", "0.5.0", true},         {"0.5.1", "0.5.0", true},          {"1.0.0", "0.99.99", true},
      {"0.5.0", "0.5.0", false},        {"0.4.9", "0.5.0", false},         {"0.10.0", "0.9.0", true},
      {"0.5.0", "0.5.0-rc.1", true},    {"0.5.0-rc.1", "0.5.0", false},    {"0.5.0-rc.2", "0.5.0-rc.1", true},
      {"0.5.0-rc.10", "0.5.0-rc.9", true}, {"0.5.0-beta", "0.5.0-alpha", true}, {"0.5.0-alpha", "0.5.0-1", true},
      {"0.5.0-alpha.1", "0.5.0-alpha", true}, {"0.5.0+build.9", "0.5.0", false}, {"0.5.1+x", "0.5.0+y", true},
      {"0.06.0", "0.5.0", false},       {"0.6", "0.5.0", false},           {"v0.6.0", "0.5.0", false},
      {"0.6.0-", "0.5.0", false},       {"0.6.0-rc..1", "0.5.0", false},   {"0.6.0-01", "0.5.0", false},
      {"18446744073709551616.0.0", "0.5.0", false}, {"", "0.5.0", false}, {"0.6.0", "garbage", false},
  };
  // A malformed text on either side gives false, so an unreadable version is not taken for an
  // update.
  for (const auto& c : cases) EXPECT_EQ(is_newer_version(c.offered, c.running), c.newer) << c.offered << " vs " << c.running;
}

// Our signatures verify with the minisign tool, and its signatures with ours.
TEST(ReleaseSignature, AgreesWithTheMinisignToolBothWays) {
  if (test::run({"minisign", "-v"}).exit_code != 0) GTEST_SKIP() << "minisign is not installed";
  test::TempDir dir;
  const std::string bytes = "a package\n" + std::string(5000, 'x');
  test::write_file(dir / "pkg.tar.gz", bytes);

  TestKey key;
  const std::string configured = key.configured();
  EXPECT_EQ(configured.size(), 152u);  // the configuration's form of the public key file
  test::write_file(dir / "ours.pub", format_public_key_file(key.pub));
  // minisign looks for the signature at the file's name plus .minisig unless -x says otherwise, so
  // this name is what the verify calls below rely on.
  test::write_file(dir / "pkg.tar.gz.minisig", key.signature_file(bytes, release_trusted_comment("0.6.0", "pkg.tar.gz", 7)));
  // With -H the tool accepts only a prehashed signature, which pins the form that sign_prehashed()
  // must produce.
  auto verified = test::run({"minisign", "-V", "-H", "-p", (dir / "ours.pub").string(), "-m", (dir / "pkg.tar.gz").string()});
  EXPECT_EQ(verified.exit_code, 0) << verified.out << verified.err;
  EXPECT_NE(verified.out.find("timestamp:7\tversion:0.6.0\tfile:pkg.tar.gz"), std::string::npos) << verified.out;
  // One byte more with the signature left as it is: the tool must now refuse.
  test::write_file(dir / "pkg.tar.gz", bytes + "!");
  EXPECT_NE(test::run({"minisign", "-V", "-p", (dir / "ours.pub").string(), "-m", (dir / "pkg.tar.gz").string()}).exit_code, 0);

  // The tool's own key (unencrypted, -W) and a prehashed signature with a trusted comment.
  test::write_file(dir / "pkg.tar.gz", bytes);
  auto made = test::run({"minisign", "-G", "-W", "-p", (dir / "tool.pub").string(), "-s", (dir / "tool.key").string()});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  // The signature goes to a file of its own through -x, so ours from above is not overwritten, and
  // -t sets the trusted comment that is compared below.
  auto signed_ = test::run({"minisign", "-S", "-s", (dir / "tool.key").string(), "-m", (dir / "pkg.tar.gz").string(),
                            "-x", (dir / "tool.sig").string(), "-t", "version:0.6.0\tfile:pkg.tar.gz"});
  ASSERT_EQ(signed_.exit_code, 0) << signed_.err;
  auto tool_key = parse_public_key_file(test::read_file(dir / "tool.pub"));
  ASSERT_TRUE(tool_key) << tool_key.error();
  auto signature = parse_signature_file(test::read_file(dir / "tool.sig"));
  ASSERT_TRUE(signature) << signature.error();
  EXPECT_EQ(signature->trusted_comment, "version:0.6.0\tfile:pkg.tar.gz");
  // A signature file carries two signatures, one over the content and one that covers the trusted
  // comment, and each is checked by its own call.
  EXPECT_TRUE(verify_trusted_comment(*signature, *tool_key));
  Prehash prehash;
  prehash.update(bytes);
  EXPECT_TRUE(verify_prehashed(*signature, *tool_key, prehash.finish()));
  // Neither verifies against another key.
  EXPECT_FALSE(verify_trusted_comment(*signature, key.pub));
  Prehash again;
  again.update(bytes);
  EXPECT_FALSE(verify_prehashed(*signature, key.pub, again.finish()));
}

TEST_F(Update, InstallsASignedNewerVersionBesideTheRunningOne) {
  const std::string bytes = package("0.6.0");
  server_.put("tarvo-next.tar.gz", bytes);
  server_.put("latest.json", manifest(bytes, "0.6.0", key_));
  std::uint64_t received = 0;
  ASSERT_EQ(update(settings(server_.url("latest.json")), &received), "");
  // The chunk lengths reported during the download must add up to the whole package, since a
  // progress display depends on that sum.
  EXPECT_EQ(received, bytes.size());
  InstallRoot root(root_);
  EXPECT_EQ(root.current_version(), "0.6.0");
  EXPECT_EQ(test::run({(root_ / "current" / "bin" / "tarvo").string(), "--version"}).out, "tarvo 0.6.0\n");
  // The old version stays until a start of the new one succeeds.
  EXPECT_TRUE(fs::exists(root_ / "versions" / "0.5.0" / "bin" / "tarvo"));
  EXPECT_FALSE(fs::exists(root.downloads()));
  const auto state = root.read_state();
  ASSERT_TRUE(state);
  // The switch leaves a record of the version on trial and of the one to return to. settle_start()
  // and confirm_start() work from this record.
  EXPECT_EQ(state->pending, "0.6.0");
  EXPECT_EQ(state->previous, "0.5.0");

  // The first start of the new version is its trial; its page confirms it and the old one goes.
  EXPECT_FALSE(settle_start(root, "0.6.0").relaunch);
  // Confirming ends the trial: the record goes, and with it the previous version's folder, so from
  // here on there is nothing to fall back to.
  confirm_start(root, "0.6.0");
  EXPECT_FALSE(root.read_state());
  EXPECT_FALSE(fs::exists(root_ / "versions" / "0.5.0"));
  EXPECT_EQ(root.current_version(), "0.6.0");
  // Now the same manifest offers nothing: its version is the running one.
  auto again = settings(server_.url("latest.json"));
  again.running_version = "0.6.0";
  EXPECT_EQ(update(again), "check: no update");
}

TEST_F(Update, AStartThatNeverConfirmedFallsBackToThePreviousVersion) {
  const std::string bytes = package("0.6.0");
  server_.put("tarvo-next.tar.gz", bytes);
  server_.put("latest.json", manifest(bytes, "0.6.0", key_));
  ASSERT_EQ(update(settings(server_.url("latest.json"))), "");
  InstallRoot root(root_);
  EXPECT_FALSE(settle_start(root, "0.6.0").relaunch);  // the first start: it crashed before its page
  // The record still names 0.6.0 as pending although it has started once, so this second start
  // counts as a failed trial and not as a new one.
  const StartDecision second = settle_start(root, "0.6.0");
  ASSERT_TRUE(second.relaunch);
  // The answer names the program in its version folder, and by then `current` points back to 0.5.0
  // as well, so later starts need no second decision.
  EXPECT_EQ(*second.relaunch, root_ / "versions" / "0.5.0" / "bin" / "tarvo");
  EXPECT_EQ(root.current_version(), "0.5.0");
  EXPECT_FALSE(root.read_state());
  // The old version then starts as usual, and confirming it changes nothing.
  EXPECT_FALSE(settle_start(root, "0.5.0").relaunch);
  confirm_start(root, "0.5.0");
  EXPECT_TRUE(fs::exists(root_ / "versions" / "0.5.0" / "bin" / "tarvo"));
  // The offer comes again, and installs over the failed folder.
  ASSERT_EQ(update(settings(server_.url("latest.json"))), "");
  EXPECT_EQ(root.current_version(), "0.6.0");
}

// Each refusal: nothing is installed and the installation is exactly as before.
TEST_F(Update, RefusesAnythingTheReleaseKeyDidNotSignLeavingTheProgramUntouched) {
  const std::string good = package("0.6.0");
  TestKey other;
  const auto outside = dir_.path() / "outside";
  struct Case {
    std::string name;
    std::string package;
    std::string manifest;
    std::string expected;  // part of the failure text
    // Only the cases about a missing length and a stalling server need another mode.
    UpdateServer::Mode mode = UpdateServer::Mode::normal;
  };
  // The transform turns ./bin/tarvo into ../escaped-bin/tarvo. Without -P tar would strip the
  // leading ../ from the name and the archive would be harmless.
  const std::string evil_dot = package("0.6.0", {}, {"-P", "--transform=s,^\\./bin,../escaped-bin,", "."});
  // The added file x is renamed to an absolute path inside the test's own folder, and -P keeps its
  // leading slash.
  const std::string evil_abs = package("0.6.0", [&](const fs::path& s) { test::write_file(s / "x", "x"); },
                                       {"-P", "--transform", "s,^\\./x," + (dir_.path() / "absolute").string() + ",", "."});
  // From versions/0.6.0/share, four steps up lead past share's parent, versions and the
  // installation root to the test folder, so the link would reach a path outside the installation.
  const std::string evil_link = package("0.6.0", [&](const fs::path& s) { fs::create_symlink("../../../../outside", s / "share" / "out"); });
  const std::string evil_through = package("0.6.0", [&](const fs::path& s) {
    // This link stays inside the tree, so its target alone is no ground for refusal. The second -C
    // then adds alias/planted, renamed to share/alias/planted, after the link itself, so unpacking
    // it would write through the link.
    fs::create_symlink("doc", s / "share" / "alias");
    test::write_file(dir_.path() / "later" / "alias" / "planted", "p");
  }, {".", "-C", (dir_.path() / "later").string(), "--transform=s,^alias,share/alias,", "alias/planted"});
  // A second package of the same version and file name, so its signature comes with a correct
  // trusted comment and only the content gives it away.
  const std::string other_content = package("0.6.0", [](const fs::path& s) { test::write_file(s / "extra", "e"); });
  // Each case breaks one thing and keeps the rest valid, so the expected text shows which check
  // refused it. The older version is packed twice, and the two archives may differ, which does not
  // matter because check() turns it down before any download.
  const Case cases[] = {
      {"a signature over other bytes", good,
       manifest(good, "0.6.0", key_, "tarvo-next.tar.gz", [&](json& m) {
         m["signature"] = json::parse(manifest(other_content, "0.6.0", key_))["signature"];
       }),
       "signature does not verify"},
      {"a trusted comment changed after signing", good,
       manifest(good, "0.6.0", key_, "tarvo-next.tar.gz", [&](json& m) {
         std::string sig = *core::base64_decode(m["signature"].get<std::string>());
         // Both texts are 13 characters long, so the rest of the signature file stays in place.
         // The manifest's version is raised to match below, which leaves the comment's own
         // signature as the check that must notice.
         sig.replace(sig.find("version:0.6.0"), 13, "version:0.7.0");
         m["signature"] = core::base64_encode(sig);
         m["version"] = "0.7.0";
       }),
       "trusted comment's signature does not verify"},
      {"another key", good, manifest(good, "0.6.0", other), "another key"},
      {"an older version", package("0.4.0"), manifest(package("0.4.0"), "0.4.0", key_), "no update"},
      {"the running version", good, manifest(good, "0.5.0", key_), "no update"},
      {"a manifest naming another version than signed", good,
       manifest(good, "0.6.0", key_, "tarvo-next.tar.gz", [](json& m) { m["version"] = "0.9.0"; }), "differs"},
      {"a hash that differs", good,
       manifest(good, "0.6.0", key_, "tarvo-next.tar.gz", [](json& m) { m["sha256"] = std::string(64, 'a'); }),
       "SHA-256 differs"},
      {"a package larger than stated", good,
       manifest(good, "0.6.0", key_, "tarvo-next.tar.gz", [&](json& m) { m["size"] = good.size() - 1; }),
       "larger than stated"},
      {"a package larger than stated, without a length", good,
       manifest(good, "0.6.0", key_, "tarvo-next.tar.gz", [&](json& m) { m["size"] = good.size() / 2; }),
       "larger than stated", UpdateServer::Mode::chunked},
      {"a file name with a path", good, manifest(good, "0.6.0", key_, "../tarvo-next.tar.gz"), "plain package name"},
      {"an entry with ..", evil_dot, manifest(evil_dot, "0.6.0", key_), "would leave the version folder"},
      {"an absolute entry", evil_abs, manifest(evil_abs, "0.6.0", key_), "would leave the version folder"},
      {"a link pointing out", evil_link, manifest(evil_link, "0.6.0", key_), "points outside its folder"},
      {"a file written through a link", evil_through, manifest(evil_through, "0.6.0", key_), "under a link"},
      {"a server that stalls midway", good, manifest(good, "0.6.0", key_), "not downloaded",
       UpdateServer::Mode::stall_midway},
  };
  const auto before = snapshot(root_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.put("tarvo-next.tar.gz", c.package, c.mode);
    server_.put("latest.json", c.manifest);
    const auto started = Clock::now();
    // The same server and installation serve every case, so a case that changed the installation
    // would also show up in those after it.
    const std::string failure = update(settings(server_.url("latest.json")));
    EXPECT_NE(failure.find(c.expected), std::string::npos) << failure;
    // Below the 20 s of the stalling server, so a pass means that the client gave up by itself.
    EXPECT_LT(Clock::now() - started, 15s);
    EXPECT_EQ(snapshot(root_), before);
  }
  // These paths lie beside the installation root, where the snapshot comparison does not look.
  EXPECT_FALSE(fs::exists(dir_.path() / "escaped-bin"));
  EXPECT_FALSE(fs::exists(dir_.path() / "absolute"));
  EXPECT_FALSE(fs::exists(outside));
}

TEST_F(Update, RefusesPlainHttpAndGivesUpOnASilentServerInBoundedTime) {
  const std::string bytes = package("0.6.0");
  const std::string signed_manifest = manifest(bytes, "0.6.0", key_);
  const auto before = snapshot(root_);
  // Plain http, even to the loopback interface, outside the test setting.
  httplib::Server plain;
  plain.Get("/latest.json", [&](const httplib::Request&, httplib::Response& r) { r.set_content(signed_manifest, "application/json"); });
  plain.Get("/tarvo-next.tar.gz", [&](const httplib::Request&, httplib::Response& r) { r.set_content(bytes, "application/gzip"); });
  plain.set_keep_alive_max_count(1);
  const int port = plain.bind_to_any_port("127.0.0.1");
  // Only EXPECT checks stand between here and the join, because an ASSERT that returned early
  // would destroy a running thread and end the whole test program.
  std::thread serving([&] { plain.listen_after_bind(); });
  const std::string plain_url = fmt::format("http://127.0.0.1:{}/latest.json", port);
  EXPECT_NE(update(settings(plain_url)).find("only https"), std::string::npos);
  EXPECT_EQ(snapshot(root_), before);
  // The test setting admits it, and only for 127.0.0.1.
  auto loopback = settings(plain_url);
  loopback.allow_loopback_http = true;
  // This update really installs, so the steps after it give 0.6.0 as the running version.
  EXPECT_EQ(update(loopback), "");
  EXPECT_EQ(InstallRoot(root_).current_version(), "0.6.0");
  // localhost usually means the same machine, but it is a name that has to be resolved, so the
  // exception does not extend to it.
  auto named = settings(fmt::format("http://localhost:{}/latest.json", port));
  named.allow_loopback_http = true;
  named.running_version = "0.6.0";
  EXPECT_NE(update(named).find("only https"), std::string::npos);
  plain.stop();
  serving.join();

  // A server that accepts and never answers: given up within the limits.
  SilentListener silent;
  const auto started = Clock::now();
  auto stalled = settings(silent.url("latest.json"));
  stalled.running_version = "0.6.0";
  EXPECT_NE(update(stalled).find("not fetched"), std::string::npos);
  // Leaves room above the 2 s limits for a slow machine while still catching a client that waits
  // without end.
  EXPECT_LT(Clock::now() - started, 8s);
}

// The program tree must start before `current` names it.
TEST_F(Update, ANewProgramThatDoesNotStartIsNeverSwitchedTo) {
  // The package is correctly signed and hashed, so every check on the download passes and only
  // running the program can reveal the mismatch.
  const std::string bytes = package("0.6.0", [](const fs::path& s) {
    test::write_file(s / "bin" / "tarvo", "#!/bin/sh\necho 'tarvo 0.5.0'\n");  // reports another version
  });
  server_.put("tarvo-next.tar.gz", bytes);
  server_.put("latest.json", manifest(bytes, "0.6.0", key_));
  const auto before = snapshot(root_);
  EXPECT_NE(update(settings(server_.url("latest.json"))).find("reports \"tarvo 0.5.0\""), std::string::npos);
  EXPECT_EQ(snapshot(root_), before);
}

// An update killed (SIGKILL) at each step: the installation still starts a whole version, the
// old one before the switch; and the next update goes through.
TEST_F(Update, KilledAtEachStepTheOldVersionStillStarts) {
  const std::string bytes = package("0.6.0");
  server_.put("tarvo-next.tar.gz", bytes);
  server_.put("latest.json", manifest(bytes, "0.6.0", key_));
  for (const std::string step : {"download", "unpack", "switch"}) {
    SCOPED_TRACE(step);
    // The child writes one byte here when it reaches the step, so the parent kills it at a known
    // point and not after a guessed delay.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // Only the calling thread exists in the child. Its copy of the server is dead, and its
    // requests are answered by the server thread in the parent.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      Updater updater(settings(server_.url("latest.json")));
      auto checked = updater.check();
      // _exit() skips destructors and exit handlers. The fixture's copy in the child must not be
      // torn down, since its server would try to join a thread that does not exist there.
      if (!checked || !*checked) _exit(3);
      (void)updater.install(**checked, [](const DownloadEvent&) {}, [&](std::string_view at) {
        if (at != step) return;
        (void)!write(ready[1], "k", 1);
        pause();  // killed here
      });
      _exit(4);  // the step was never reached
    }
    // The parent must close its own writing end, or read() would wait for ever when the child
    // exits without reaching the step. With it closed, read() returns 0 and reached is false.
    close(ready[1]);
    char c = 0;
    const bool reached = read(ready[0], &c, 1) == 1;
    close(ready[0]);
    // A child that has already exited keeps its process id until waitpid(), so the signal cannot
    // hit another process and the exit code stays readable for the message below.
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(reached) << "exit " << WEXITSTATUS(status);
    ASSERT_TRUE(WIFSIGNALED(status));

    // The next start: whatever `current` names starts, and it is still the old version.
    InstallRoot root(root_);
    EXPECT_FALSE(settle_start(root, "0.5.0").relaunch);
    EXPECT_EQ(test::run({(root_ / "current" / "bin" / "tarvo").string(), "--version"}).out, "tarvo 0.5.0\n");
    EXPECT_FALSE(root.read_state());  // a trial whose switch never happened is forgotten
  }
  // The leftovers do not stand in the way of the next update.
  ASSERT_EQ(update(settings(server_.url("latest.json"))), "");
  EXPECT_EQ(test::run({(root_ / "current" / "bin" / "tarvo").string(), "--version"}).out, "tarvo 0.6.0\n");
  // The killed rounds may leave partly unpacked folders behind; a completed update must have
  // cleared them away.
  for (const auto& [path, _] : snapshot(root_)) EXPECT_EQ(path.find(".partial-"), std::string::npos) << path;
}

// The release tool: a key, a signed manifest, and an update installed from them.
TEST_F(Update, TheSigningToolPublishesAnInstallableRelease) {
  const fs::path tool = TARVO_SIGN_RELEASE_PATH;
  const fs::path keys = dir_.path() / "keys";
  fs::create_directories(keys);
  auto made = test::run({tool.string(), "keygen", "--secret-key", (keys / "release.key").string(), "--public-key",
                         (keys / "release.pub").string()}, {}, "a long passphrase\n");
  ASSERT_EQ(made.exit_code, 0) << made.err;
  // The first line of keygen's output is the key in the form the updater's settings take, so it
  // can be used below without change.
  const std::string configured = made.out.substr(0, made.out.find('\n'));
  EXPECT_EQ(configured.size(), 152u);
  EXPECT_EQ(test::run({tool.string(), "config-key", "--public-key", (keys / "release.pub").string()}).out, made.out);
  // The secret key is not in the clear, and only its owner may read it.
  EXPECT_EQ(fs::status(keys / "release.key").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  const fs::path pkg = dir_.path() / "tarvo-0.6.0-linux-x86_64.tar.gz";
  test::write_file(pkg, package("0.6.0"));
  // A wrong passphrase must end in a failure code, so that a release script stops there.
  EXPECT_NE(test::run({tool.string(), "sign", "--secret-key", (keys / "release.key").string(), "--version", "0.6.0",
                       pkg.string()}, {}, "wrong\n").exit_code, 0);
  auto signed_ = test::run({tool.string(), "sign", "--secret-key", (keys / "release.key").string(), "--version", "0.6.0",
                            pkg.string()}, {}, "a long passphrase\n");
  ASSERT_EQ(signed_.exit_code, 0) << signed_.err;
  if (test::run({"minisign", "-v"}).exit_code == 0) {
    auto verified = test::run({"minisign", "-V", "-p", (keys / "release.pub").string(), "-m", pkg.string()});
    EXPECT_EQ(verified.exit_code, 0) << verified.out << verified.err;
  }
  // The signing command's standard output is the manifest itself, served as it is. It names the
  // package by its file name, so the package must be served under that same name.
  server_.put("latest.json", signed_.out);
  server_.put(pkg.filename().string(), test::read_file(pkg));
  auto s = settings(server_.url("latest.json"));
  // Replaces the fixture's key, since this release was signed with the key the tool made.
  s.public_key = configured;
  ASSERT_EQ(update(s), "");
  EXPECT_EQ(InstallRoot(root_).current_version(), "0.6.0");
}

}  // namespace
}  // namespace tarvo::app::update
