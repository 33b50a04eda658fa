// The window's start, whole processes under an X server: from the process's start to the first
// painted frame of its page's first view, the program beside a bare GtkWindow + WebKitWebView
// (window_reference) that shows the same built front end, and one that shows a trivial page.
// Both report the paint the same way (--exit-after-first-paint, shell/first_paint_report) and
// quit; each run is a fresh process.
//
//   window_start_bench [--benchmark_filter=...]
// Environment:
//   DISPLAY                   an X server to use; without one the benchmark starts Xvfb itself
//   DBUS_SESSION_BUS_ADDRESS  passed on; unset, the children get none (as in the window tests)
//   TARVO_BENCH_DATA          where the generated repositories are kept (scale_repo.hpp)
//   TARVO_WINDOW_SIZES        document counts of the stored-repository runs (default 8000)
//   TARVO_WINDOW_RUNS         runs per benchmark (default 15)
//   TARVO_BENCH_CHILD_PREFIX  a command put before the program and the reference (valgrind ...)
// Each benchmark's time is the median paint time (manual time, one iteration per run); the
// "ratio" benchmarks run the program and the reference in turn and give the median of the
// pairwise ratios, which a machine whose speed drifts affects least.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "scale_repo.hpp"

namespace {

using namespace tarvo;
using bench::env_or;
using bench::fs::path;
using Clock = std::chrono::steady_clock;

struct Run {
  double paint_ms = 0;  // start to the "first paint" line
  double exit_ms = 0;   // start to the end of the process
  double cpu_ms = 0;    // the process's own processor time and that of the children it waited for
};

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The environment of every child: the same for the program and the reference, a home of the
// benchmark's own so that no earlier settings or web data count.
std::vector<std::string> child_environment(const path& home) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry = *e;
    if (entry.starts_with("HOME=") || entry.starts_with("XDG_CONFIG_HOME=") || entry.starts_with("XDG_CACHE_HOME=") ||
        entry.starts_with("XDG_DATA_HOME="))
      continue;
    env.emplace_back(entry);
  }
  env.push_back("HOME=" + home.string());
  env.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
  env.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
  env.push_back("XDG_DATA_HOME=" + (home / "data").string());
  // As the window tests run it: without a session bus GLib would start one per process.
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent");
  if (std::getenv("NO_AT_BRIDGE") == nullptr) env.push_back("NO_AT_BRIDGE=1");
  if (std::getenv("GDK_BACKEND") == nullptr) env.push_back("GDK_BACKEND=x11");
  return env;
}

// One process from its start to its end; nullopt when it failed or never reported its paint.
std::optional<Run> run_once(std::vector<std::string> argv, const path& home) {
  const std::string prefix = env_or("TARVO_BENCH_CHILD_PREFIX", "");
  if (!prefix.empty()) {
    std::vector<std::string> words = bench::split_words(prefix);
    argv.insert(argv.begin(), words.begin(), words.end());
  }
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> env = child_environment(home);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int err[2];
  if (pipe2(err, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = 0;
  const Clock::time_point start = Clock::now();
  const int spawned = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(err[1]);
  if (spawned != 0) {
    close(err[0]);
    return std::nullopt;
  }

  Run run;
  bool painted = false;
  std::string output;
  const std::string_view line = "first paint\n";  // what --exit-after-first-paint writes
  const Clock::time_point deadline = start + std::chrono::seconds(120);
  for (;;) {
    pollfd fd{err[0], POLLIN, 0};
    const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    if (left <= 0 || poll(&fd, 1, left) <= 0) break;
    char buffer[4096];
    const ssize_t got = read(err[0], buffer, sizeof buffer);
    if (got <= 0) break;
    output.append(buffer, static_cast<std::size_t>(got));
    if (!painted && output.find(line) != std::string::npos) {
      run.paint_ms = ms_since(start);
      painted = true;
    }
  }
  close(err[0]);
  if (!painted) kill(-pid, SIGKILL);
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  run.exit_ms = ms_since(start);
  // What the process left in its group (the web view's helpers end with it) does not outlive the run.
  kill(-pid, SIGKILL);
  run.cpu_ms = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
  if (!painted || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s: no paint reported (status %d):\n%s\n", argv.front().c_str(), status, output.c_str());
    return std::nullopt;
  }
  return run;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A home folder for a kind of run, with the program's settings when a repository is stored.
path home_for(const std::string& name, const std::optional<path>& repository) {
  const path home = bench::data_folder() / "window" / name;
  bench::fs::remove_all(home);
  bench::fs::create_directories(home / "config" / "com.kelbrin.tarvo");
  if (repository) {
    std::ofstream(home / "config" / "com.kelbrin.tarvo" / "config.json")
        << fmt::format("{{\"repo_path\":\"{}\"}}\n", repository->string());
  }
  return home;
}

struct Subject {
  std::vector<std::string> argv;
  path home;
};

Subject program(const std::string& name, const std::optional<path>& repository = std::nullopt) {
  return {{TARVO_PROGRAM, "--exit-after-first-paint"}, home_for(name, repository)};
}

Subject reference_front_end() { return {{TARVO_WINDOW_REFERENCE, TARVO_UI_DIST}, home_for("reference-front-end", {})}; }
Subject reference_trivial() { return {{TARVO_WINDOW_REFERENCE}, home_for("reference-trivial", {})}; }

int runs() { return std::stoi(env_or("TARVO_WINDOW_RUNS", "15")); }

void report(benchmark::State& state, const std::vector<Run>& done) {
  std::vector<double> paint, exit, cpu;
  for (const Run& r : done) {
    paint.push_back(r.paint_ms);
    exit.push_back(r.exit_ms);
    cpu.push_back(r.cpu_ms);
  }
  state.counters["paint_ms"] = median(paint);
  state.counters["exit_ms"] = median(exit);
  state.counters["cpu_ms"] = median(cpu);
}

void time_subject(benchmark::State& state, const Subject& subject) {
  std::vector<Run> done;
  for (auto _ : state) {
    const std::optional<Run> run = run_once(subject.argv, subject.home);
    if (!run) {
      state.SkipWithError("no paint reported");
      return;
    }
    state.SetIterationTime(run->paint_ms / 1e3);
    done.push_back(*run);
  }
  report(state, done);
}

// The program and a reference in turn; the figures are the medians of the pairwise ratios.
void time_ratio(benchmark::State& state, const Subject& ours, const Subject& reference) {
  std::vector<double> paint, cpu;
  std::vector<Run> mine;
  for (auto _ : state) {
    const std::optional<Run> a = run_once(ours.argv, ours.home);
    const std::optional<Run> b = run_once(reference.argv, reference.home);
    if (!a || !b) {
      state.SkipWithError("no paint reported");
      return;
    }
    state.SetIterationTime(a->paint_ms / 1e3);
    paint.push_back(a->paint_ms / b->paint_ms);
    cpu.push_back(a->cpu_ms / b->cpu_ms);
    mine.push_back(*a);
  }
  report(state, mine);
  state.counters["paint_ratio"] = median(paint);
  state.counters["cpu_ratio"] = median(cpu);
}

// An X server for the runs when none is given: Xvfb on a display it picks itself.
struct XServer {
  pid_t pid = 0;
  ~XServer() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  bool start() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    const std::string fd = std::to_string(fds[1]);
    std::vector<std::string> argv{"Xvfb", "-displayfd", fd, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawnp(&pid, "Xvfb", &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
      close(fds[0]);
      return false;
    }
    std::string display;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') display.push_back(c);
    close(fds[0]);
    if (display.empty()) return false;
    setenv("DISPLAY", (":" + display).c_str(), 1);
    return true;
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  XServer server;
  if (std::getenv("DISPLAY") == nullptr && !server.start()) {
    std::fprintf(stderr, "no DISPLAY and Xvfb did not start\n");
    return 1;
  }
  const auto add = [](const std::string& name, auto function) {
    benchmark::RegisterBenchmark(name.c_str(), function)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(runs());
  };
  add("window/reference/trivial_page", [](benchmark::State& s) { time_subject(s, reference_trivial()); });
  add("window/reference/front_end", [](benchmark::State& s) { time_subject(s, reference_front_end()); });
  add("window/tarvo/first_start", [](benchmark::State& s) { time_subject(s, program("first-start")); });
  add("window/ratio/first_start_vs_front_end",
      [](benchmark::State& s) { time_ratio(s, program("first-start"), reference_front_end()); });
  add("window/ratio/first_start_vs_trivial_page",
      [](benchmark::State& s) { time_ratio(s, program("first-start"), reference_trivial()); });
  for (const std::string& size : bench::split(env_or("TARVO_WINDOW_SIZES", "8000"))) {
    const int n = std::stoi(size);
    const auto stored = [n](const Subject& reference) {
      return [n, reference](benchmark::State& s) {
        const path root = bench::repository(bench::data_folder(), n, "gc");
        time_ratio(s, program(fmt::format("stored-{}", n), root), reference);
      };
    };
    add(fmt::format("window/ratio/stored_repository_vs_front_end/{}", n), stored(reference_front_end()));
    add(fmt::format("window/ratio/stored_repository_vs_trivial_page/{}", n), stored(reference_trivial()));
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
