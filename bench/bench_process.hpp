#pragma once
// Running the reference programs and the generators' git commands from a benchmark: no shell,
// stdin and stdout redirected to files when given, the children's processor time summed up.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace tarvo::bench {

// The processor time of every program run so far (user and system): on a shared machine the
// references' wall-clock time says more about the other work than about theirs.
inline double& child_cpu_seconds() {
  static double seconds = 0;
  return seconds;
}

// Runs a program: stdin from `input`, stdout to `output` (each when given). Answers the exit
// status, -1 when it did not end normally.
inline int spawn(const std::vector<std::string>& argv, const char* input = nullptr, const char* output = nullptr) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input != nullptr) posix_spawn_file_actions_addopen(&actions, 0, input, O_RDONLY, 0);
  if (output != nullptr) posix_spawn_file_actions_addopen(&actions, 1, output, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  child_cpu_seconds() += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The same for a step that must succeed: anything else ends the benchmark.
inline void run(const std::vector<std::string>& argv, const char* input = nullptr) {
  if (spawn(argv, input) != 0) {
    std::fprintf(stderr, "failed: %s\n", argv.front().c_str());
    std::abort();
  }
}

}  // namespace tarvo::bench
