/*
 * Finds, fetches and installs a newer version of the program. check() fetches the manifest and
 * offers it only when it is newer and can be installed. install() checks that manifest again,
 * downloads and verifies the package, unpacks it beside the existing versions, runs the new
 * program once, and only then records the trial and switches over. The steps share no state but
 * the settings and the folders on disk, so their order is what keeps the running version in place
 * until the new one has proved that it starts.
 */
#include "update/updater.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <system_error>

#include <fmt/format.h>
#include <sodium.h>

#include "net/http_client.hpp"
#include "update/package_tar.hpp"
#include "update/semver.hpp"
#include "update/update_failure.hpp"

// POSIX leaves this declaration to the program; it is passed to posix_spawn so that the child gets
// this process's environment.
extern char** environ;

namespace tarvo::app::update {
namespace {

namespace fs = std::filesystem;

// Lower-case, two digits a byte, so 0x0a gives "0a". download() compares the result as text with
// the manifest's digest, which makes the case matter.
std::string hex(const unsigned char* data, std::size_t size) {
  std::string out;
  for (std::size_t i = 0; i < size; ++i) out += fmt::format("{:02x}", data[i]);
  return out;
}

// The first line the program writes for "--version", within the time limit; the program is
// killed when it takes longer.
AppResult<std::string> program_version_line(const fs::path& program, std::chrono::milliseconds limit) {
  int out[2];
  // Close-on-exec keeps both pipe ends from leaking into spawned programs. The copy that adddup2
  // makes as the child's standard output does not carry the flag and stays open.
  if (::pipe2(out, O_CLOEXEC) != 0) return file_failure("cannot start the new program");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child gets empty input and its error output is dropped, so only standard output reaches
  // the pipe.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const std::string path = program.string();
  char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("--version"), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
  // The parent's write end is closed next, before any reading: read reports the end of output only
  // when no writer is left, and an end held open here would turn each run into a timeout.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // posix_spawn returns the error number itself, and on failure there is no child to wait for.
  if (spawned != 0) {
    ::close(out[0]);
    return file_failure("the new program cannot be started");
  }
  std::string text;
  // One deadline for the whole answer, on a clock that does not jump with the system time. The
  // time left is worked out anew each turn, so a program that writes slowly cannot extend it.
  const auto end = std::chrono::steady_clock::now() + limit;
  bool timed_out = false;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    // The cast drops fractions, so less than one millisecond left counts as expired and poll never
    // gets a zero or negative timeout, the latter meaning "wait forever".
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd ready{out[0], POLLIN, 0};
    // A timeout or an interrupting signal goes back to the deadline test, which alone decides
    // whether time is up.
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[256];
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    // Stops at the end of output, on a read error, or once more than 4096 bytes are held. As the
    // size is tested before appending, the text can reach 4096 + 256 = 4352 bytes at most.
    if (n <= 0 || text.size() > 4096) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  // The kill must come before waitpid, which would otherwise wait for a program that may never
  // end. Waiting is needed after a kill too, or the child stays a zombie.
  if (timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (timed_out) return file_failure("the new program did not answer in time");
  // Death by a signal is a failure as well; the exit status means something only after WIFEXITED.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return file_failure("the new program does not start");
  // Without a line end, find gives npos and the whole text is returned.
  return text.substr(0, text.find('\n'));
}

}  // namespace

// Has three outcomes: an error when the check itself failed, an empty optional when there is
// nothing to offer, and a manifest to hand to install(). The root is tested last, so an
// installation that cannot be updated in place still reports a bad key or manifest.
AppResult<std::optional<UpdateManifest>> Updater::check() const {
  if (settings_.manifest_url.empty() || settings_.public_key.empty()) return malformed("no update address or key is configured");
  // Parsed before the request, so a bad key in the settings fails without any network traffic.
  auto key = parse_configured_public_key(settings_.public_key);
  if (!key) return app_fail(std::move(key).error());
  std::string body;
  HttpDownload request;
  request.url = settings_.manifest_url;
  request.max_bytes = kManifestSizeLimit;
  request.connect_limit = settings_.connect_limit;
  request.total_limit = std::chrono::milliseconds(kHttpTimeLimit);
  request.stall_limit = settings_.stall_limit;
  request.allow_loopback_http = settings_.allow_loopback_http;
  auto fetched = account_http_client().download(request, [](std::optional<std::uint64_t>) {},
                                                [&](std::string_view data) {
                                                  body.append(data);
                                                  return true;
                                                });
  if (!fetched) return unreachable(fmt::format("the manifest was not fetched: {}", fetched.error().detail));
  auto manifest = read_manifest(body, *key);
  if (!manifest) return app_fail(std::move(manifest).error());
  // Never a downgrade, nor the same version again, however well signed.
  if (!is_newer_version(manifest->version, settings_.running_version)) return std::optional<UpdateManifest>();
  // An installation that cannot be replaced in place is offered nothing it could not install.
  if (!settings_.root) return std::optional<UpdateManifest>();
  return std::optional<UpdateManifest>(std::move(*manifest));
}

// Writes the package to a .part file and returns its path only when size, SHA-256 and signature
// all match. Both hashes are fed as the bytes arrive, so the file is not read a second time.
// settings_.root must be set; install() tests it before calling.
AppResult<fs::path> Updater::download(const UpdateManifest& manifest,
                                     const std::function<void(const DownloadEvent&)>& on_event,
                                     const StepObserver& observer) const {
  const InstallRoot& root = *settings_.root;
  std::error_code ec;
  // The error code is not looked at because a missing folder makes the fopen below fail.
  fs::create_directories(root.downloads(), ec);
  const fs::path target = root.downloads() / (manifest.file + ".part");
  // The "x" makes fopen fail when the file already exists, so earlier content is never overwritten
  // or followed. This is why install() calls remove_leftovers first.
  std::FILE* file = std::fopen(target.c_str(), "wbx");
  if (file == nullptr) return file_failure("cannot write the download");
  auto address = package_address(settings_.manifest_url, manifest.file);
  if (!address) {
    std::fclose(file);
    return app_fail(std::move(address).error());
  }
  crypto_hash_sha256_state sha;
  crypto_hash_sha256_init(&sha);
  Prehash prehash;
  std::uint64_t received = 0;
  bool told_first = false;
  HttpDownload request;
  request.url = *address;
  // The manifest's size is also the cap on the transfer; the exact match is tested after it.
  request.max_bytes = manifest.size;
  request.connect_limit = settings_.connect_limit;
  request.stall_limit = settings_.stall_limit;
  request.allow_loopback_http = settings_.allow_loopback_http;
  bool write_failed = false;
  auto fetched = account_http_client().download(
      request,
      [&](std::optional<std::uint64_t>) {
        // The manifest's size is the one length accepted; the server's claim is not shown.
        on_event(DownloadEvent{DownloadEvent::Kind::started, manifest.size, 0});
      },
      [&](std::string_view data) {
        if (std::fwrite(data.data(), 1, data.size(), file) != data.size()) {
          write_failed = true;
          return false;
        }
        crypto_hash_sha256_update(&sha, reinterpret_cast<const unsigned char*>(data.data()), data.size());
        prehash.update(data);
        received += data.size();
        // Carries the size of this piece, not a running sum: pieces of 1000 and 500 bytes are told
        // as 1000 and 500, and the receiver adds them up.
        on_event(DownloadEvent{DownloadEvent::Kind::progress, std::nullopt, data.size()});
        if (!told_first && observer) {
          told_first = true;
          // Flushed so that the observer, called once after the first piece, finds those bytes in
          // the file and not in the stdio buffer.
          std::fflush(file);
          observer("download");
        }
        return true;
      });
  // fflush hands the buffer to the system and fsync then puts it on disk; the reverse order would
  // leave the last bytes out. Both need the file still open.
  const bool closed = std::fflush(file) == 0 && ::fsync(fileno(file)) == 0;
  std::fclose(file);
  if (!fetched) return unreachable(fmt::format("the package was not downloaded: {}", fetched.error().detail));
  if (write_failed || !closed) return file_failure("cannot write the download");
  if (received != manifest.size) return unverified("the package's size differs from the manifest's");
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&sha, digest);
  if (hex(digest, sizeof digest) != manifest.sha256) return unverified("the package's SHA-256 differs from the manifest's");
  auto key = parse_configured_public_key(settings_.public_key);
  if (!key) return app_fail(std::move(key).error());
  // The SHA-256 above ties the file to the manifest, this ties it to the key. It is the only call
  // to finish(), after the last update.
  if (auto verified = verify_prehashed(manifest.signature, *key, prehash.finish()); !verified) {
    return app_fail(std::move(verified).error());
  }
  // Told only after every check has passed, so a listener never sees "finished" for a refused
  // package.
  on_event(DownloadEvent{DownloadEvent::Kind::finished, std::nullopt, 0});
  return target;
}

// Until switch_to succeeds, a failure returns with the running version still current. The caller
// may pass any manifest, so the tests made in check() are repeated here.
AppResult<void> Updater::install(const UpdateManifest& manifest, const std::function<void(const DownloadEvent&)>& on_event,
                                 const StepObserver& observer) const {
  if (!settings_.root) return malformed("this installation is not updated in place");
  if (!is_newer_version(manifest.version, settings_.running_version)) return malformed("the version is not newer");
  auto key = parse_configured_public_key(settings_.public_key);
  if (!key) return app_fail(std::move(key).error());
  // The manifest is checked again: what is installed is what the key signed.
  if (auto verified = verify_trusted_comment(manifest.signature, *key); !verified) {
    return app_fail(std::move(verified).error());
  }
  const InstallRoot& root = *settings_.root;
  // The running version is recorded below as the one to go back to, so it must be the one the
  // installation points at.
  if (root.current_version() != settings_.running_version) return file_failure("the running version is not the current one");
  root.remove_leftovers();

  auto package = download(manifest, on_event, observer);
  if (!package) {
    root.remove_leftovers();
    return app_fail(std::move(package).error());
  }
  // Unpacking goes to a partial folder that is renamed when complete, so a version folder never
  // holds half a package.
  auto partial = root.make_partial_folder(manifest.version);
  if (!partial) return app_fail(std::move(partial).error());
  bool told_unpack = false;
  // The empty braces take the default limits of 4 GiB and 200,000 entries. The observer hears of
  // the first entry only.
  auto unpacked = unpack_package(*package, *partial, {}, [&](std::size_t) {
    if (!told_unpack && observer) {
      told_unpack = true;
      observer("unpack");
    }
  });
  if (!unpacked) {
    root.remove_leftovers();
    return file_failure(fmt::format("the package was not unpacked: {}", unpacked.error().answer_text()));
  }
  std::error_code ec;
  const fs::path folder = root.version_folder(manifest.version);
  fs::remove_all(folder, ec);  // a version left over from an earlier, undone trial
  // Overwrites the error of remove_all, yet a failed removal still shows: renaming onto a folder
  // that is not empty fails.
  fs::rename(*partial, folder, ec);
  if (ec) {
    root.remove_leftovers();
    return file_failure("cannot place the new version");
  }
  // The new program must start before anything points at it.
  auto line = program_version_line(root.program_of(manifest.version), settings_.start_check_limit);
  // The whole line must match: for version 1.4.0 the program has to print "tarvo 1.4.0". A package
  // holding another version's program is thus refused.
  if (!line || *line != "tarvo " + manifest.version) {
    // Nothing refers to this folder yet, so it can be deleted outright.
    fs::remove_all(folder, ec);
    root.remove_leftovers();
    if (!line) return app_fail(std::move(line).error());
    return file_failure(fmt::format("the new program reports \"{}\"", *line));
  }
  // The trial is recorded first, so that a switch is never without a way back.
  if (auto written = root.write_state(UpdateState{manifest.version, settings_.running_version, 0}); !written) {
    return app_fail(std::move(written).error());
  }
  if (observer) observer("switch");
  if (auto switched = root.switch_to(manifest.version); !switched) {
    // Without a switch there is no trial, so the record made above is withdrawn.
    root.clear_state();
    return app_fail(std::move(switched).error());
  }
  // The package is no longer needed. The error is ignored, as the update has already taken effect.
  fs::remove_all(root.downloads(), ec);
  return {};
}

}  // namespace tarvo::app::update
