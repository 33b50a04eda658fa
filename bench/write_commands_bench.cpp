// Each writing command in a fresh tarvo-invoke process, beside `git commit -S` (SSH signing) of a
// one-file change on a copy of the same repository, at several sizes (scale_repo.hpp: a signed
// history, one release each, 50 drafts, after `git gc`).
//
//   write_commands_bench prepare                 generate the repositories and the signing keys
//   write_commands_bench setup COMMAND SIZE RUN  put both copies into run RUN's state and print
//                                                the two command lines (ours, then git's)
//   write_commands_bench [--benchmark_filter=...]  time both sides, run by run
// Environment:
//   TARVO_INVOKE       the built tarvo-invoke (required)
//   TARVO_BENCH_DATA   where everything is generated (default /tmp/writes-data; delete it after)
//   TARVO_BENCH_SIZES  document counts, comma-separated (default 100,8000)
//   TARVO_BENCH_GIT_FSYNC  when 1, git flushes what it commits (-c core.fsync=committed
//                      -c core.fsyncMethod=fsync), as this program flushes its files; a side
//                      figure: by default git flushes no loose object
// Run inside a D-Bus session with an unlocked keyring: the device key lives in the Secret Service
// as on a real device, and the repositories' roster names it as admin, so that every commit the
// commands add extends a signed chain that holds. git signs with an ed25519 key file of its own.
//
// A run's state is made untimed by `setup`: a release needs HEAD on its own draft, so each run
// releases the next of a few drafts started beforehand; save and approve work on one draft again
// and again (a new body, a new signing time); new_document and start_new_version start where the
// previous run left HEAD. git's side appends a line to one released document and stages it
// (untimed); `git commit -S` then commits it.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench_process.hpp"
#include "scale_repo.hpp"
#include "base/credential_store.hpp"
#include "frame/device_config.hpp"
#include "trust/signing/device_key.hpp"

namespace {

using namespace tarvo;
using bench::env_or;
using bench::fs::path;
using nlohmann::json;

constexpr int kReleaseDrafts = 8;  // enough for a warm-up and seven runs
const std::vector<std::string> kCommands = {"new_document", "save_document", "approve_document", "release_document",
                                            "start_new_version"};

const path& data() {
  static const path folder = env_or("TARVO_BENCH_DATA", "/tmp/writes-data");
  return folder;
}
path ours(int documents) { return data() / std::to_string(documents) / "ours"; }
path theirs(int documents) { return data() / std::to_string(documents) / "git"; }
path config() { return data() / "config"; }

// The documents each command works on, none of them drafted (the drafted ones are the
// multiples of documents / 50), in the middle of the tree.
int middle(int documents) { return (documents / 2) | 1; }
int saved(int documents) { return middle(documents); }
int approved(int documents) { return middle(documents) + 2; }
int released(int documents, int run) { return middle(documents) + 4 + 2 * run; }
int versioned(int documents, int run) { return middle(documents) + 4 + 2 * kReleaseDrafts + 2 * run; }
int committed_by_git(int documents) { return documents - 1; }

std::string document_path(int documents, int n) {
  return (ours(documents) / (bench::document_id(n) + ".md")).string();
}

std::string invoke() {
  const std::string program = env_or("TARVO_INVOKE", "");
  if (program.empty()) {
    std::fputs("TARVO_INVOKE is not set\n", stderr);
    std::exit(2);
  }
  return program;
}

// One request through tarvo-invoke (untimed set-up work); its answer.
json call(const std::string& command, const json& args) {
  const path request = data() / "setup-request.json";
  const path answer = data() / "setup-answer.json";
  std::ofstream(request) << json{{"cmd", command}, {"args", args}}.dump() << "\n";
  (void)bench::spawn({invoke(), "--config-dir", config().string()}, request.c_str(), answer.c_str());
  std::ifstream in(answer);
  std::string line;
  std::getline(in, line);
  return line.empty() ? json{{"error", "no answer"}} : json::parse(line);
}

void must(const json& answer, const std::string& what) {
  if (answer.contains("ok")) return;
  std::fprintf(stderr, "%s: %s\n", what.c_str(), answer.dump().c_str());
  std::exit(1);
}

void switch_to(int documents, const std::string& branch) {
  must(call("switch_branch", {{"path", ours(documents).string()}, {"branch", branch}}), "switch to " + branch);
}

bool has_draft(int documents, int n) {
  return bench::spawn({"git", "-C", ours(documents).string(), "rev-parse", "-q", "--verify",
                       "refs/heads/wip/" + bench::document_id(n)},
                      nullptr, "/dev/null") == 0;
}

// Switches to the draft of document `n`, started when missing.
void draft_of(int documents, int n) {
  if (!has_draft(documents, n)) {
    switch_to(documents, "main");
    must(call("start_new_version", {{"repoPath", ours(documents).string()}, {"docPath", document_path(documents, n)},
                                    {"bump", "minor"}, {"created", "2024-03-01"}}),
         "start a draft");
  }
  switch_to(documents, "wip/" + bench::document_id(n));
}

int prepare() {
  bench::fs::create_directories(config());
  auto store = core::make_secret_service_store();
  core::DeviceKeyring keyring(*store);
  const auto key = keyring.device_signing_key();
  if (!key) {
    std::fprintf(stderr, "no device key in the Secret Service: %s\n", key.error().detail.c_str());
    return 1;
  }
  if (!app::update_config(config(), [&](app::AppConfig& c) {
        c.device_public_key = core::public_key_text(key->public_key());
        return true;
      })) {
    return 1;
  }
  const path ssh_key = data() / "git-signing-key";
  if (!bench::fs::exists(ssh_key)) {
    bench::run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "bench", "-f", ssh_key.string()});
  }
  // Whom `git verify-commit` and `git log --show-signature` believe, for checking the copies.
  const path allowed = data() / "git-allowed-signers";
  if (!bench::fs::exists(allowed)) {
    std::ifstream public_key(ssh_key.string() + ".pub");
    std::string line;
    std::getline(public_key, line);
    std::ofstream(allowed) << "ada@example.org " << line << "\n";
  }
  for (const std::string& size : bench::split(env_or("TARVO_BENCH_SIZES", "100,8000"))) {
    const int documents = std::stoi(size);
    const path marker = ours(documents).parent_path() / "complete";
    if (bench::fs::exists(marker)) continue;
    bench::fs::remove_all(ours(documents).parent_path());
    std::fprintf(stderr, "generating %d documents in %s\n", documents, ours(documents).c_str());
    bench::generate_written(ours(documents), documents, &*key);
    bench::convert_storage(ours(documents), "gc");
    bench::run({"cp", "-a", ours(documents).string(), theirs(documents).string()});
    const std::string git = theirs(documents).string();
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"user.name", "Ada"}, {"user.email", "ada@example.org"}, {"gpg.format", "ssh"},
             {"user.signingkey", ssh_key.string()}, {"gpg.ssh.allowedSignersFile", allowed.string()}}) {
      bench::run({"git", "-C", git, "config", name, value});
    }
    std::ofstream(marker) << "";
  }
  return 0;
}

struct Commands {
  std::vector<std::string> ours;
  std::vector<std::string> git;
};

// Puts both copies into the state of run `run` of `command` and answers the two command lines.
Commands setup(const std::string& command, int documents, int run) {
  const std::string root = ours(documents).string();
  const std::int64_t at = bench::kReleasedAt + 86400 * 30 + run;
  json args;
  if (command == "new_document") {
    if (run == 0) switch_to(documents, "main");
    args = {{"path", root}, {"docType", "PRO"}, {"title", fmt::format("Calibration {}", run)},
            {"created", "2024-03-01"}, {"locale", "en"}};
  } else if (command == "save_document") {
    draft_of(documents, saved(documents));
    args = {{"repoPath", root}, {"docPath", document_path(documents, saved(documents))},
            {"body", fmt::format("# Purpose\n\nRound {} of the edit, {}.\n", run, at)},
            {"addresses", json::array({"7.5"})}};
  } else if (command == "approve_document") {
    draft_of(documents, approved(documents));
    args = {{"repoPath", root}, {"docPath", document_path(documents, approved(documents))}, {"signedAt", at}};
  } else if (command == "release_document") {
    // Started from main as it stands now, as a user's next draft is: its release moves one file.
    if (run >= kReleaseDrafts) std::exit(2);
    switch_to(documents, "main");
    if (has_draft(documents, released(documents, run))) {
      bench::run({"git", "-C", root, "branch", "-q", "-D", "wip/" + bench::document_id(released(documents, run))});
    }
    draft_of(documents, released(documents, run));
    args = {{"repoPath", root}, {"docPath", document_path(documents, released(documents, run))},
            {"releasedOn", "2024-03-04"}, {"signedAt", at}};
  } else if (command == "start_new_version") {
    if (run == 0) switch_to(documents, "main");
    // A draft left by an earlier call of this program goes; HEAD is never on it here.
    if (has_draft(documents, versioned(documents, run))) {
      bench::run({"git", "-C", root, "branch", "-q", "-D", "wip/" + bench::document_id(versioned(documents, run))});
    }
    args = {{"repoPath", root}, {"docPath", document_path(documents, versioned(documents, run))}, {"bump", "minor"},
            {"created", "2024-03-01"}};
  } else {
    std::fprintf(stderr, "no such writing command: %s\n", command.c_str());
    std::exit(2);
  }
  const path request = data() / fmt::format("request-{}-{}.json", command, documents);
  std::ofstream(request) << json{{"cmd", command}, {"args", args}}.dump() << "\n";
  const std::string file = bench::document_id(committed_by_git(documents)) + ".md";
  std::ofstream(theirs(documents) / file, std::ios::app) << fmt::format("Run {} of {}, {}.\n", run, command, at);
  bench::run({"git", "-C", theirs(documents).string(), "add", "--", file});
  return {{"sh", "-c", fmt::format("exec {} --config-dir {} < {}", invoke(), config().string(), request.string())},
          {"sh", "-c",
           fmt::format("exec git -C {} {} commit -S -q -m 'Update {}'", theirs(documents).string(),
                       env_or("TARVO_BENCH_GIT_FSYNC", "") == "1" ? "-c core.fsync=committed -c core.fsyncMethod=fsync" : "",
                       file)}};
}

// Both sides run by run, each in its own process: the wall-clock and processor milliseconds of
// each (the processor time is the child's with what it waited for, git's ssh-keygen included).
// Each pair is also printed to stderr, for medians over several calls.
void side_by_side(benchmark::State& state, const std::string& command, int documents) {
  int run = 0;
  double ours_ms = 0, git_ms = 0, ours_cpu_ms = 0, git_cpu_ms = 0;
  struct Timing {
    double wall_ms = -1, cpu_ms = 0;
  };
  const auto timed = [](const std::vector<std::string>& argv) {
    const double cpu_before = bench::child_cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    const int status = bench::spawn(argv, nullptr, "/dev/null");
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return Timing{status == 0 ? ms : -1.0, (bench::child_cpu_seconds() - cpu_before) * 1000};
  };
  for (auto _ : state) {
    const Commands commands = setup(command, documents, run++);
    const Timing a = timed(commands.ours);
    const Timing b = timed(commands.git);
    if (a.wall_ms < 0 || b.wall_ms < 0) {
      state.SkipWithError("a command failed");
      break;
    }
    std::fprintf(stderr, "pair %s %d wall %.1f %.1f cpu %.1f %.1f\n", command.c_str(), documents, a.wall_ms, b.wall_ms,
                 a.cpu_ms, b.cpu_ms);
    state.SetIterationTime(a.wall_ms / 1000);
    ours_ms += a.wall_ms;
    git_ms += b.wall_ms;
    ours_cpu_ms += a.cpu_ms;
    git_cpu_ms += b.cpu_ms;
  }
  const double runs = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["ours_ms"] = ours_ms / runs;
  state.counters["git_commit_S_ms"] = git_ms / runs;
  state.counters["ratio"] = git_ms > 0 ? ours_ms / git_ms : 0;
  state.counters["ours_cpu_ms"] = ours_cpu_ms / runs;
  state.counters["git_cpu_ms"] = git_cpu_ms / runs;
  state.counters["cpu_ratio"] = git_cpu_ms > 0 ? ours_cpu_ms / git_cpu_ms : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "prepare") return prepare();
  if (argc == 5 && std::string(argv[1]) == "setup") {
    const Commands commands = setup(argv[2], std::stoi(argv[3]), std::stoi(argv[4]));
    std::printf("%s\n%s\n", commands.ours.back().c_str(), commands.git.back().c_str());
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (prepare() != 0) return 1;
  for (const std::string& size : bench::split(env_or("TARVO_BENCH_SIZES", "100,8000"))) {
    const int documents = std::stoi(size);
    for (const std::string& command : kCommands) {
      benchmark::RegisterBenchmark(fmt::format("{}/{}", command, documents).c_str(), side_by_side, command, documents)
          ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kReleaseDrafts - 1);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
