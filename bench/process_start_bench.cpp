// Whole processes, start-up included, beside the reference program for the same work on the
// same generated repositories (scale_repo.hpp): one tarvo-invoke request per process.
//
//   process_start_bench [--benchmark_filter=...]
// Environment:
//   TARVO_INVOKE       the built tarvo-invoke (required)
//   TARVO_BENCH_DATA   where the repositories are generated once and reused (default
//                      /tmp/tarvo-scale-bench, shared with scale_bench)
//   TARVO_BENCH_SIZES  document counts, comma-separated (default 100,2000,8000)
// Each run's figure is the children's processor time (child_cpu_ms): the time of the process
// itself, not of whatever else the machine does; time whole processes side by side for the wall clock.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench_process.hpp"
#include "scale_repo.hpp"
#include "base/fs.hpp"
#include "trust/roster/roster.hpp"
#include "trust/signing/release_record.hpp"

namespace {

using namespace tarvo;
using bench::fs::path;
using nlohmann::json;
using bench::data_folder;
using bench::env_or;

// A config folder of the benchmark's own, and the request written to a file for stdin.
path request_file(const std::string& name, const json& request) {
  const path folder = data_folder() / "process-start";
  bench::fs::create_directories(folder / "config");
  const path file = folder / (name + ".json");
  std::ofstream(file) << request.dump() << "\n";
  return file;
}

// tarvo-invoke answering the one request in `request`, as often as the benchmark asks.
void run_invoke(benchmark::State& state, const path& request) {
  const std::string invoke = env_or("TARVO_INVOKE", "");
  if (invoke.empty()) {
    state.SkipWithError("TARVO_INVOKE not set");
    return;
  }
  const std::vector<std::string> argv{invoke, "--config-dir", (data_folder() / "process-start" / "config").string(),
                                      "--credential-store", "memory"};
  const double before = bench::child_cpu_seconds();
  for (auto _ : state)
    if (bench::spawn(argv, request.c_str(), "/dev/null") != 0) state.SkipWithError("tarvo-invoke failed");
  state.counters["child_cpu_ms"] = (bench::child_cpu_seconds() - before) * 1000 / static_cast<double>(state.iterations());
}

void run_reference(benchmark::State& state, const std::vector<std::string>& argv, const char* input = nullptr) {
  const double before = bench::child_cpu_seconds();
  for (auto _ : state) {
    const int status = bench::spawn(argv, input, "/dev/null");
    if (status != 0 && status != 1) state.SkipWithError("the reference failed");
  }
  state.counters["child_cpu_ms"] = (bench::child_cpu_seconds() - before) * 1000 / static_cast<double>(state.iterations());
}

path last_document(const path& root, int documents) { return root / (bench::document_id(documents - 1) + ".md"); }

// A request that reads nothing: the start of the process and its end.
void no_request_work(benchmark::State& state) {
  run_invoke(state, request_file("core-version", json{{"cmd", "core_version"}, {"args", json::object()}}));
}

void verify_document(benchmark::State& state, int documents) {
  const path root = bench::repository(data_folder(), documents, "gc");
  run_invoke(state, request_file(fmt::format("verify-{}", documents),
                                 json{{"cmd", "verify_document"}, {"args", {{"path", last_document(root, documents)}}}}));
}

// The reference: one ssh-keygen process verifying the same release record.
void ssh_keygen_verify(benchmark::State& state, int documents) {
  const path root = bench::repository(data_folder(), documents, "gc");
  const path folder = data_folder() / "process-start" / fmt::format("ssh-{}", documents);
  bench::fs::create_directories(folder);
  const path message = folder / "message";
  bench::run({"sh", "-c", fmt::format("git -C '{}' cat-file -p release/{}/1.0 | sed '1,/^$/d' > '{}'", root.string(),
                                      bench::document_id(documents - 1), message.string())});
  const std::string text = core::read_file_bytes(message).value();  // the parts point into it
  const auto parts = core::split_release_message(text).value();
  std::ofstream(folder / "payload", std::ios::binary) << parts.payload;
  std::ofstream(folder / "signature", std::ios::binary) << parts.signature;
  const auto roster = core::parse_signers_json(core::read_file_bytes(root / std::string(core::kSignersFileName)).value());
  std::ofstream(folder / "allowed") << "ada " << roster->front().public_key << "\n";
  const std::string payload = (folder / "payload").string();
  run_reference(state,
                {"ssh-keygen", "-Y", "verify", "-f", (folder / "allowed").string(), "-I", "ada", "-n",
                 "tarvo.release.v1", "-s", (folder / "signature").string()},
                payload.c_str());
}

constexpr const char* kWord = "welding";

void search_documents(benchmark::State& state, int documents) {
  const path root = bench::repository(data_folder(), documents, "gc");
  run_invoke(state, request_file(fmt::format("search-{}", documents),
                                 json{{"cmd", "search_documents"}, {"args", {{"repoPath", root}, {"query", kWord}}}}));
}

// The reference: git grep over the same working files.
void git_grep(benchmark::State& state, int documents) {
  const path root = bench::repository(data_folder(), documents, "gc");
  run_reference(state, {"git", "-C", root.string(), "grep", "-i", "-n", kWord, "--", "*.md"});
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const auto ms = benchmark::kMillisecond;
  benchmark::RegisterBenchmark("start/no_request_work", no_request_work)->Unit(ms)->UseRealTime();
  for (const std::string& size : bench::split(env_or("TARVO_BENCH_SIZES", "100,2000,8000"))) {
    const int n = std::stoi(size);
    const auto add = [&](const char* name, void (*function)(benchmark::State&, int)) {
      benchmark::RegisterBenchmark(fmt::format("start/{}/{}", name, n).c_str(), function, n)->Unit(ms)->UseRealTime();
    };
    add("verify_document", verify_document);
    add("ssh_keygen_verify", ssh_keygen_verify);
    add("search_documents", search_documents);
    add("git_grep", git_grep);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
