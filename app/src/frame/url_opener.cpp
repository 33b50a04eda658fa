/*
 * Opens a web address by starting a configured program as a child process, with the address as its
 * last argument. Success means that the program was started, not that a page was shown. Each
 * started pid is kept until the opener is destroyed, which collects the children that have ended
 * and terminates the others.
 */
#include "frame/url_opener.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

namespace tarvo::app {

ProgramUrlOpener::ProgramUrlOpener(std::filesystem::path program, std::vector<std::string> arguments,
                                   std::filesystem::path output)
    : program_(std::move(program)), arguments_(std::move(arguments)), output_(std::move(output)) {}

ProgramUrlOpener::~ProgramUrlOpener() {
  // A browser still running when its opener goes is ended, never left behind.
  for (int pid : started_) {
    int status = 0;
    // With WNOHANG, 0 means still running; a child that has already ended is reaped by this same
    // call.
    if (::waitpid(pid, &status, WNOHANG) == 0) {
      (void)::kill(pid, SIGTERM);
      (void)::waitpid(pid, &status, 0);
    }
  }
}

AppResult<void> ProgramUrlOpener::open_url(const std::string& url) {
  std::vector<std::string> args{program_.string()};
  args.insert(args.end(), arguments_.begin(), arguments_.end());
  args.emplace_back(url);
  std::vector<char*> argv;
  // Taken only once args is complete, since a later insertion could move the strings and leave
  // these pointers dangling.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string out = output_.empty() ? std::string("/dev/null") : output_.string();
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // File actions run in the order added: stderr copies stdout after that has been redirected.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself, so the message comes from rc, not errno.
  if (rc != 0) return browser_failure("the browser could not be started: " + std::string(std::strerror(rc)));
  std::lock_guard lock(mutex_);
  started_.push_back(pid);
  return {};
}

}  // namespace tarvo::app
