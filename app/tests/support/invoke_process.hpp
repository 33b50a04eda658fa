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
  // `options` are further command-line options of the driver.
  InvokeProcess(const std::filesystem::path& program, const std::filesystem::path& config_dir,
                const std::vector<std::string>& options = {}) {
    int to_child[2];
    int from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe";
      return;
    }
    std::vector<std::string> args = {program.string(), "--config-dir", config_dir.string(), "--credential-store",
                                     "memory"};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    to_child_ = to_child[1];
    from_child_ = from_child[0];
    if (rc != 0) {
      pid_ = -1;
      ADD_FAILURE() << "cannot start " << program;
    }
  }
  InvokeProcess(const InvokeProcess&) = delete;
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

  // The answer line to one request, parsed: {"ok": …} or {"error": …}.
  nlohmann::json call(const std::string& command, const nlohmann::json& args) {
    const std::string line = nlohmann::json{{"cmd", command}, {"args", args}}.dump() + "\n";
    for (std::size_t sent = 0; sent < line.size();) {
      const ssize_t n = ::write(to_child_, line.data() + sent, line.size() - sent);
      if (n <= 0) return nlohmann::json{{"error", "the driver is gone"}};
      sent += static_cast<std::size_t>(n);
    }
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
