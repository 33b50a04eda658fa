#pragma once
// A running tarvo-invoke: one device (its own config folder and in-memory key) answering
// requests one line at a time, for tests where processes must act at the same moment.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

extern char** environ;

namespace tarvo::test {

class InvokeProcess {
 public:
  // `extra_args` follow the driver's usual ones (the testing driver's --test-settings FILE).
  // A `device_key` (the testing driver only) is the store's device key, handed over on a pipe:
  // the same device in several processes.
  InvokeProcess(const std::filesystem::path& program, const std::filesystem::path& config_dir,
                const std::vector<std::string>& extra_args = {}, const std::string& device_key = {}) {
    int to_child[2];
    int from_child[2];
    int key_pipe[2] = {-1, -1};
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0 ||
        (!device_key.empty() && ::pipe2(key_pipe, O_CLOEXEC) != 0)) {
      ADD_FAILURE() << "pipe";
      return;
    }
    std::vector<std::string> args = {program.string(), "--config-dir", config_dir.string(), "--credential-store",
                                     "memory"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    if (!device_key.empty()) {
      // A key is far smaller than a pipe's buffer: written whole before the driver starts.
      if (::write(key_pipe[1], device_key.data(), device_key.size()) != static_cast<ssize_t>(device_key.size())) {
        ADD_FAILURE() << "key pipe";
      }
      ::close(key_pipe[1]);
      args.insert(args.end(), {"--device-key-fd", "3"});
    }
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    if (key_pipe[0] >= 0) posix_spawn_file_actions_adddup2(&actions, key_pipe[0], 3);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    if (key_pipe[0] >= 0) ::close(key_pipe[0]);
    to_child_ = to_child[1];
    from_child_ = from_child[0];
    if (rc != 0) {
      pid_ = -1;
      ADD_FAILURE() << "cannot start " << program;
    }
  }
  InvokeProcess(const InvokeProcess&) = delete;
  pid_t pid() const { return pid_; }
  InvokeProcess& operator=(const InvokeProcess&) = delete;

  // Closing its input ends the driver; it is then waited for.
  ~InvokeProcess() {
    if (to_child_ >= 0) ::close(to_child_);
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (from_child_ >= 0) ::close(from_child_);
  }

  // Sends one request without waiting for its answer.
  bool post(const std::string& command, const nlohmann::json& args) {
    const std::string line = nlohmann::json{{"cmd", command}, {"args", args}}.dump() + "\n";
    for (std::size_t sent = 0; sent < line.size();) {
      const ssize_t n = ::write(to_child_, line.data() + sent, line.size() - sent);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  // The answer line to one request, parsed: {"ok": …} or {"error": …}.
  nlohmann::json call(const std::string& command, const nlohmann::json& args) {
    if (!post(command, args)) return nlohmann::json{{"error", "the driver is gone"}};
    return answer();
  }

  // The next answer line, parsed.
  nlohmann::json answer() {
    std::size_t end;
    while ((end = buffer_.find('\n')) == std::string::npos) {
      char chunk[4096];
      const ssize_t n = ::read(from_child_, chunk, sizeof chunk);
      if (n <= 0) return nlohmann::json{{"error", "the driver is gone"}};
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    const std::string answer = buffer_.substr(0, end);
    buffer_.erase(0, end + 1);
    return nlohmann::json::parse(answer);
  }

 private:
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::string buffer_;
};

}  // namespace tarvo::test
