// Runs the Node helper that holds the Typst compiler: one process per export.

#include "features/export/typst_compile.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/base64.hpp"
#include "base/json.hpp"

extern char** environ;

#ifndef TARVO_TYPST_HELPER_DEFAULT
#define TARVO_TYPST_HELPER_DEFAULT ""
#endif

namespace tarvo::core {
namespace {

// Owns one descriptor, with -1 meaning closed. Copying is forbidden because two owners would close
// the same number twice, perhaps after it was reused. `run_process` also reads -1 as "this stream
// is finished".
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Close-on-exec keeps these descriptors out of the child, which gets only the copies made by dup2
// as 0, 1 and 2. Otherwise the child would hold the writing end of its own stdin and never see it
// end.
bool make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end.fd = fds[0];
  write_end.fd = fds[1];
  return true;
}

// Writing to the stdin of a process that has ended raises SIGPIPE, which would end the whole
// program: the signal is held back on this thread for the call and a pending one discarded.
class SigpipeHold {
 public:
  SigpipeHold() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
  }
  // Pending signals are taken before the old mask returns; in the other order a pending SIGPIPE
  // would be delivered at once. The zero timeout makes each call return immediately, and the loop
  // stops when none is left.
  ~SigpipeHold() {
    const timespec zero{0, 0};
    while (sigtimedwait(&pipe_, nullptr, &zero) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeHold(const SigpipeHold&) = delete;
  SigpipeHold& operator=(const SigpipeHold&) = delete;

 private:
  sigset_t pipe_{};
  sigset_t previous_{};
};

struct ProcessOutput {
  // The raw status from `waitpid`, to be read with WIFEXITED and WEXITSTATUS, not an exit code.
  int status = 0;
  std::string out;
  std::string err;
  bool timed_out = false;
};

// Spawns argv without a shell, feeds `input`, collects both outputs until the process ends or
// the limit passes (then it is killed).
Result<ProcessOutput> run_process(const std::vector<std::string>& argv, std::string_view input,
                                  std::chrono::seconds limit) {
  Fd in_read, in_write, out_read, out_write, err_read, err_write;
  if (!make_pipe(in_read, in_write) || !make_pipe(out_read, out_write) || !make_pipe(err_read, err_write)) {
    return fail(CoreErrorCode::export_failed, "cannot create pipes for the PDF engine");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_read.fd, 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_write.fd, 2);
  // The pointers borrow from `argv`, which must not be empty and outlives the spawn; the list has
  // to end with a null pointer.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // Looks the program up in PATH when its name has no slash, and returns the error number instead
  // of setting errno.
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    if (spawned == ENOENT) {
      return fail(CoreErrorCode::export_failed,
                  fmt::format("Node.js ({}) was not found; the PDF export needs Node.js 18 or later", argv[0]));
    }
    return fail(CoreErrorCode::export_failed, fmt::format("cannot start {}: {}", argv[0], std::strerror(spawned)));
  }
  // The child's ends must be closed here: while this process held the writing ends, the reads
  // below would never reach the end of the output.
  in_read.reset();
  out_write.reset();
  err_write.reset();
  ::fcntl(in_write.fd, F_SETFL, O_NONBLOCK);

  // Taken only after the spawn, since a child inherits the signal mask and would otherwise run
  // with SIGPIPE blocked.
  SigpipeHold hold_sigpipe;
  ProcessOutput result;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::size_t written = 0;
  // Closing stdin is how the child learns that the input is complete, so an empty input closes it
  // straight away.
  if (input.empty()) in_write.reset();
  // Runs until both outputs have ended. Reading and writing share one loop because a child blocked
  // on a full output pipe would stop reading its input, and both sides would wait for each other.
  while (out_read.fd >= 0 || err_read.fd >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    std::array<pollfd, 3> fds{};
    nfds_t count = 0;
    auto add = [&](int fd, short events) {
      // Closed streams are left out, so a position in `fds` does not tell which stream it is; the
      // code below compares descriptors instead.
      if (fd >= 0) fds[count++] = pollfd{fd, events, 0};
    };
    add(out_read.fd, POLLIN);
    add(err_read.fd, POLLIN);
    add(in_write.fd, POLLOUT);
    // Waits for at most a second at a time: with 60 s left it passes 1000 ms, with 250 ms left it
    // passes 250.
    if (::poll(fds.data(), count, static_cast<int>(std::min<std::int64_t>(left.count(), 1000))) < 0) {
      if (errno == EINTR) continue;
      ::kill(pid, SIGKILL);
      break;
    }
    for (nfds_t i = 0; i < count; ++i) {
      // Any event counts, including a hang-up or error that was not asked for: the read or write
      // that follows then reports the end or the failure and closes the stream.
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_write.fd) {
        // The pipe is non-blocking and may take only part of the input; `written` marks where the
        // next round goes on. A full pipe is retried, while another error, such as the child
        // having closed its stdin, ends the writing but not the reading.
        const ssize_t n = ::write(in_write.fd, input.data() + written, input.size() - written);
        if (n > 0) written += static_cast<std::size_t>(n);
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) in_write.reset();
        continue;
      }
      char chunk[65536];
      const ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
      if (n > 0) {
        (fds[i].fd == out_read.fd ? result.out : result.err).append(chunk, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        if (fds[i].fd == out_read.fd) out_read.reset();
        else err_read.reset();
      }
    }
  }
  // Closed before the wait, so a child still reading its input sees the end of it. The wait also
  // follows a kill, so that the ended process is reaped.
  in_write.reset();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = status;
  return result;
}

// Expects an object with an "errors" array: {"errors": ["a", 3, "b"]} gives "a; b", skipping what
// is not a string. Any other output gives an empty string, which tells the caller to build its own
// message.
std::string engine_errors(const std::string& out) {
  auto parsed = parse_json_strict(out);
  if (!parsed || !parsed->is_object() || !parsed->contains("errors") || !(*parsed)["errors"].is_array()) {
    return {};
  }
  std::string joined;
  for (const auto& message : (*parsed)["errors"]) {
    if (!message.is_string()) continue;
    if (!joined.empty()) joined += "; ";
    joined += message.get<std::string>();
  }
  return joined;
}

}  // namespace

// A variable that is set but empty counts as unset. Without TARVO_NODE the bare name "node" is
// left for the PATH search of `run_process`.
TypstEngine default_typst_engine() {
  TypstEngine engine;
  const char* node = std::getenv("TARVO_NODE");
  engine.node = node != nullptr && *node != '\0' ? node : "node";
  const char* helper = std::getenv("TARVO_TYPST_HELPER");
  engine.helper = helper != nullptr && *helper != '\0' ? helper : TARVO_TYPST_HELPER_DEFAULT;
  return engine;
}

Result<std::string> compile_typst_pdf(const std::string& source, const std::vector<ExportFile>& files,
                                      const TypstEngine& engine) {
  std::error_code ec;
  // The overload with an error code is used so that an unreadable path counts as not found instead
  // of throwing.
  if (engine.helper.empty() || !std::filesystem::is_regular_file(engine.helper, ec)) {
    return fail(CoreErrorCode::export_failed,
                fmt::format("the PDF engine's helper script was not found ({})", engine.helper.string()));
  }
  Json request = Json::object();
  request["source"] = source;
  Json list = Json::array();
  // File contents may be binary, which a JSON string cannot hold, hence base64.
  for (const ExportFile& file : files) list.push_back(Json{{"path", file.path}, {"base64", base64_encode(file.bytes)}});
  request["files"] = std::move(list);
  request["identifier"] = "tarvo " TARVO_VERSION;
  // Invalid UTF-8 in the source is replaced with U+FFFD; the default handler would throw.
  const std::string input = request.dump(-1, ' ', false, Json::error_handler_t::replace);

  auto ran = run_process({engine.node.string(), engine.helper.string()}, input, engine.time_limit);
  if (!ran) return std::unexpected(std::move(ran).error());
  // Checked before the status, since a process killed at the limit would otherwise be reported as
  // a plain engine failure.
  if (ran->timed_out) {
    return fail(CoreErrorCode::export_failed, fmt::format("the PDF engine took longer than {} s", engine.time_limit.count()));
  }
  // An exit code of 0 is not enough: the output must also begin with the PDF signature, or it is
  // handled as a failure below.
  if (WIFEXITED(ran->status) && WEXITSTATUS(ran->status) == 0 && ran->out.starts_with("%PDF-")) {
    return std::move(ran->out);
  }
  std::string detail = engine_errors(ran->out);
  // Falls back to the exit code, or "killed" for a process that did not exit by itself, with at
  // most 2000 bytes of its error output.
  if (detail.empty()) {
    detail = fmt::format("the PDF engine failed ({}): {}",
                         WIFEXITED(ran->status) ? fmt::format("exit {}", WEXITSTATUS(ran->status)) : std::string("killed"),
                         ran->err.substr(0, 2000));
  }
  return fail(CoreErrorCode::export_failed, std::move(detail));
}

}  // namespace tarvo::core
