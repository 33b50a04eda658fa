// Whole command requests on generated repositories of several sizes (see scale_repo.hpp), each
// beside the reference git or ssh-keygen gives for the same work on the same data.
//
//   scale_bench [--benchmark_filter=...]
// Environment:
//   TARVO_BENCH_DATA      where the repositories are generated once and reused (default
//                         /tmp/tarvo-scale-bench)
//   TARVO_BENCH_SIZES     document counts, comma-separated (default 100,2000,8000)
//   TARVO_BENCH_STORAGES  storages for opening and search (default written,gc,loose)
//   TARVO_BENCH_DOC_STORAGES  storages for the single-document commands (default gc,written)
//   TARVO_INVOKE          the built tarvo-invoke, for the whole-process verification
//   TARVO_BENCH_CHILD_PREFIX  a program to start each fresh-process run under (a profiler)
// Commands run through the dispatcher as the window would call them, so each figure is the
// whole request. Single-document commands run on each storage of TARVO_BENCH_DOC_STORAGES
// (default gc,written); those that change the repository work on a scratch repository generated
// afresh per run, signed by this run's device key as the roster's admin (so a run at 8,000
// documents starts with about a minute of generation).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "frame/command_driver.hpp"
#include "frame/dispatcher.hpp"
#include "frame/pools.hpp"
#include "scale_repo.hpp"
#include "frame/device_config.hpp"
#include "base/fs.hpp"
#include "git/repository.hpp"
#include "lifecycle/draft_branches.hpp"

namespace {

using namespace tarvo;
using bench::fs::path;
using nlohmann::json;
using bench::data_folder;
using bench::env_or;
using bench::split;
using bench::split_words;

// One installation as tarvo-invoke builds it: config folder, device key, pools, dispatcher.
struct Installation {
  path config;
  core::MemoryCredentialStore credentials;
  core::DeviceKeyring keyring{credentials};
  app::Pools pools{1, 1};
  app::AppContext context;
  std::unique_ptr<app::Dispatcher> dispatcher;

  bool own_config = true;

  // `given`: another process's config folder, used as it is (a fresh-process run's child).
  explicit Installation(const path& given = {}) {
    if (given.empty()) {
      char templ[] = "/tmp/tarvo-scale-config-XXXXXX";
      if (mkdtemp(templ) == nullptr) std::abort();
      config = templ;
    } else {
      config = given;
      own_config = false;
    }
    context.config_folder = config;
    context.credentials = &credentials;
    context.pools = &pools;
    context.services.provide<core::DeviceKeyring>(&keyring);
    app::CommandRegistry registry;
    app::register_all_commands(registry);
    dispatcher = std::make_unique<app::Dispatcher>(context, std::move(registry));
  }
  ~Installation() {
    dispatcher.reset();
    if (own_config) bench::fs::remove_all(config);
  }

  json call(const std::string& command, const json& args) {
    return json::parse(app::drive_request(*dispatcher, json{{"cmd", command}, {"args", args}}.dump()));
  }
};

Installation& installation() {
  static Installation instance;
  return instance;
}

// A scratch repository of the storage, generated afresh for this run with the run's device key as
// the roster's admin: every commit the writing commands add then extends a signed chain that
// holds, as on a real device (a key cannot be added to a stored copy without the generation's key,
// which is never kept).
path scratch_repository(int documents, const std::string& storage) {
  static std::map<std::pair<int, std::string>, path> made;
  if (auto it = made.find({documents, storage}); it != made.end()) return it->second;
  const path copy = data_folder() / std::to_string(documents) / ("scratch-" + storage);
  bench::fs::remove_all(copy);
  Installation& inst = installation();
  const core::DeviceKey key = inst.keyring.device_signing_key().value();
  std::fprintf(stderr, "generating %d documents in %s\n", documents, copy.c_str());
  bench::generate_written(copy, documents, &key);
  bench::convert_storage(copy, storage);
  (void)app::update_config(inst.config, [&](app::AppConfig& config) {
    config.device_public_key = core::public_key_text(key.public_key());
    return true;
  });
  made.emplace(std::make_pair(documents, storage), copy);
  return copy;
}

// The processor time the programs of a reference took per iteration, in milliseconds (the CPU
// column of a reference is only the time spent waiting for them).
void report_child_cpu(benchmark::State& state, double before) {
  const double iterations = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["child_cpu_ms"] = (bench::child_cpu_seconds() - before) * 1000 / iterations;
}

bool ok(benchmark::State& state, const json& answer) {
  if (answer.contains("ok")) return true;
  state.SkipWithError(answer.dump().c_str());
  return false;
}

// ---- opening -------------------------------------------------------------------------------

void open_repository(benchmark::State& state, int documents, std::string storage) {
  const path root = bench::repository(data_folder(), documents, storage);
  Installation& inst = installation();
  for (auto _ : state) {
    const json answer = inst.call("open_repository", {{"path", root.string()}});
    if (!ok(state, answer)) break;
    benchmark::DoNotOptimize(answer);
  }
}

// The floor: every path and blob id of main's tree, then every blob read.
void git_ls_tree_cat_file(benchmark::State& state, int documents, std::string storage) {
  const path root = bench::repository(data_folder(), documents, storage);
  const std::string pipeline = fmt::format(
      "git -C '{}' ls-tree -r --format='%(objectname)' main | git -C '{}' cat-file --batch", root.string(),
      root.string());
  const double before = bench::child_cpu_seconds();
  for (auto _ : state)
    if (bench::spawn({"sh", "-c", pipeline}, nullptr, "/dev/null") != 0) state.SkipWithError("git failed");
  report_child_cpu(state, before);
}

// The draft listing alone (the 50 drafts of every size), with its time per draft.
void list_drafts(benchmark::State& state, int documents, std::string storage) {
  const path root = bench::repository(data_folder(), documents, storage);
  std::size_t drafts = 0;
  for (auto _ : state) {
    core::RepoSession session(root);
    auto rows = core::list_drafts(session);
    if (!rows) {
      state.SkipWithError(rows.error().detail.c_str());
      break;
    }
    drafts = rows->size();
  }
  state.counters["per_draft_ms"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(std::max<std::size_t>(drafts, 1)) / 1e3,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// ---- search --------------------------------------------------------------------------------

const char* const kQueries[] = {"calibration", "supplier", "supplier calibration records"};

void search_documents(benchmark::State& state, int documents, std::string storage, int query) {
  const path root = bench::repository(data_folder(), documents, storage);
  Installation& inst = installation();
  std::size_t hits = 0;
  for (auto _ : state) {
    const json answer = inst.call("search_documents", {{"repoPath", root.string()}, {"query", kQueries[query]}});
    if (!ok(state, answer)) break;
    hits = answer["ok"].size();
  }
  state.SetLabel(kQueries[query]);
  state.counters["hits"] = static_cast<double>(hits);
}

// The reference: `git grep -i` over the working folder's tracked files; several words must all
// occur in a file (--all-match), as the search's AND asks.
void git_grep(benchmark::State& state, int documents, std::string storage, int query) {
  const path root = bench::repository(data_folder(), documents, storage);
  std::vector<std::string> argv{"git", "-C", root.string(), "grep", "-i"};
  const std::string text = kQueries[query];
  int count = 0;
  for (std::size_t at = 0; at != std::string::npos; ++count) {
    const std::size_t space = text.find(' ', at);
    argv.insert(argv.end(), {"-e", text.substr(at, space == std::string::npos ? space : space - at)});
    at = space == std::string::npos ? space : space + 1;
  }
  if (count > 1) argv.push_back("--all-match");
  const double before = bench::child_cpu_seconds();
  for (auto _ : state) {
    const int status = bench::spawn(argv, nullptr, "/dev/null");
    if (status != 0 && status != 1) state.SkipWithError("git grep failed");
  }
  report_child_cpu(state, before);
  state.SetLabel(kQueries[query]);
}

// ---- one document, reading -----------------------------------------------------------------

path last_document(const path& root, int documents) {
  return root / (bench::document_id(documents - 1) + ".md");
}

void verify_document(benchmark::State& state, int documents, std::string storage) {
  const path root = bench::repository(data_folder(), documents, storage);
  const path doc = last_document(root, documents);
  Installation& inst = installation();
  for (auto _ : state) {
    const json answer = inst.call("verify_document", {{"path", doc.string()}});
    if (!ok(state, answer)) break;
    if (answer["ok"]["status"] != "verified") {
      state.SkipWithError(answer.dump().c_str());
      break;
    }
  }
}

// verify_document as its own process: tarvo-invoke started, one request, its answer.
void verify_document_process(benchmark::State& state, int documents, std::string storage) {
  const std::string invoke = env_or("TARVO_INVOKE", "");
  if (invoke.empty()) {
    state.SkipWithError("TARVO_INVOKE not set");
    return;
  }
  const path root = bench::repository(data_folder(), documents, storage);
  const path request = data_folder() / fmt::format("verify-{}-{}.json", documents, storage);
  std::ofstream(request) << json{{"cmd", "verify_document"}, {"args", {{"path", last_document(root, documents)}}}}.dump()
                         << "\n";
  const path config = installation().config / "process";
  const double before = bench::child_cpu_seconds();
  for (auto _ : state)
    if (bench::spawn({invoke, "--config-dir", config.string()}, request.c_str(), "/dev/null") != 0)
      state.SkipWithError("tarvo-invoke failed");
  report_child_cpu(state, before);
}

// The reference: one ssh-keygen process verifying the same release record.
void ssh_keygen_verify(benchmark::State& state, int documents, std::string storage) {
  const path root = bench::repository(data_folder(), documents, storage);
  const std::string id = bench::document_id(documents - 1);
  const path folder = data_folder() / fmt::format("ssh-{}-{}", documents, storage);
  bench::fs::create_directories(folder);
  const path message = folder / "message";
  bench::run({"sh", "-c",
              fmt::format("git -C '{}' cat-file -p release/{}/1.0 | sed '1,/^$/d' > '{}'", root.string(), id,
                          message.string())});
  const std::string text = core::read_file_bytes(message).value();
  const auto parts = core::split_release_message(text).value();
  std::ofstream(folder / "payload", std::ios::binary) << parts.payload;
  std::ofstream(folder / "signature", std::ios::binary) << parts.signature;
  const auto roster = core::parse_signers_json(core::read_file_bytes(root / std::string(core::kSignersFileName)).value());
  std::ofstream(folder / "allowed") << "ada " << roster->front().public_key << "\n";
  const std::vector<std::string> argv{"ssh-keygen", "-Y", "verify", "-f", (folder / "allowed").string(), "-I", "ada",
                                      "-n", "tarvo.release.v1", "-s", (folder / "signature").string()};
  const std::string payload = (folder / "payload").string();
  const double before = bench::child_cpu_seconds();
  for (auto _ : state)
    if (bench::spawn(argv, payload.c_str(), "/dev/null") != 0) state.SkipWithError("ssh-keygen refused");
  report_child_cpu(state, before);
}

// The reference for one entry of main: `git cat-file -p main:<doc>.md`, one process.
void git_cat_file(benchmark::State& state, int documents, std::string storage) {
  const path root = bench::repository(data_folder(), documents, storage);
  const std::vector<std::string> argv{"git", "-C", root.string(), "cat-file", "-p",
                                      "main:" + bench::document_id(documents - 1) + ".md"};
  const double before = bench::child_cpu_seconds();
  for (auto _ : state)
    if (bench::spawn(argv, nullptr, "/dev/null") != 0) state.SkipWithError("git cat-file failed");
  report_child_cpu(state, before);
}

void open_document(benchmark::State& state, int documents, std::string storage) {
  const path root = bench::repository(data_folder(), documents, storage);
  const path doc = last_document(root, documents);
  Installation& inst = installation();
  for (auto _ : state)
    if (!ok(state, inst.call("open_document", {{"path", doc.string()}}))) break;
}

void version_history(benchmark::State& state, int documents, std::string storage) {
  const path root = bench::repository(data_folder(), documents, storage);
  Installation& inst = installation();
  const std::string id = bench::document_id(documents - 1);
  for (auto _ : state)
    if (!ok(state, inst.call("version_history", {{"repoPath", root.string()}, {"docId", id}}))) break;
}

// ---- one document, changing ----------------------------------------------------------------

// Each iteration makes a new draft; afterwards (not timed) it is abandoned again.
void new_document(benchmark::State& state, int documents, std::string storage) {
  const path root = scratch_repository(documents, storage);
  Installation& inst = installation();
  for (auto _ : state) {
    const json answer = inst.call("new_document", {{"path", root.string()}, {"docType", "PRO"}, {"title", "Calibration"},
                                                   {"created", "2024-03-01"}, {"locale", "en"}});
    if (!ok(state, answer)) break;
    state.PauseTiming();
    const std::string doc_id = answer["ok"]["doc_id"];
    const bool abandoned = ok(state, inst.call("abandon_draft", {{"repoPath", root.string()}, {"docId", doc_id}}));
    if (!abandoned) break;
    state.ResumeTiming();
  }
}

// A document without a draft branch, near `n`.
int undrafted(int n, int documents) {
  while (bench::is_drafted(n % documents, documents)) ++n;
  return n % documents;
}

// A draft of document `n` (a new version), started untimed; empty when it could not be.
std::string start_draft(benchmark::State& state, const path& root, int n) {
  const std::string doc = (root / (bench::document_id(n) + ".md")).string();
  Installation& inst = installation();
  (void)inst.call("switch_branch", {{"path", root.string()}, {"branch", "main"}});
  const json answer =
      inst.call("start_new_version", {{"repoPath", root.string()}, {"docPath", doc}, {"bump", "minor"}, {"created", "2024-03-01"}});
  // A draft left by an earlier repetition is worked on again.
  if (answer.value("error", "") == "draft_exists") {
    const std::string branch = "wip/" + bench::document_id(n);
    return ok(state, inst.call("switch_branch", {{"path", root.string()}, {"branch", branch}})) ? doc : std::string();
  }
  return ok(state, answer) ? doc : std::string();
}

void save_document(benchmark::State& state, int documents, std::string storage) {
  const path root = scratch_repository(documents, storage);
  const std::string doc = start_draft(state, root, undrafted(documents - 3, documents));
  if (doc.empty()) return;
  Installation& inst = installation();
  int round = 0;
  for (auto _ : state) {
    const std::string body = fmt::format("# Purpose\n\nRound {} of the edit.\n", ++round);
    if (!ok(state, inst.call("save_document", {{"repoPath", root.string()}, {"docPath", doc}, {"body", body},
                                               {"addresses", json::array({"7.5"})}})))
      break;
  }
}

void approve_document(benchmark::State& state, int documents, std::string storage) {
  const path root = scratch_repository(documents, storage);
  const std::string doc = start_draft(state, root, undrafted(documents - 5, documents));
  if (doc.empty()) return;
  Installation& inst = installation();
  std::int64_t at = bench::kReleasedAt + 86400;
  for (auto _ : state)
    if (!ok(state, inst.call("approve_document", {{"repoPath", root.string()}, {"docPath", doc}, {"signedAt", ++at}})))
      break;
}

// Each iteration releases a new version of the next document; its draft is started untimed.
void release_document(benchmark::State& state, int documents, std::string storage) {
  const path root = scratch_repository(documents, storage);
  Installation& inst = installation();
  static std::map<int, int> next;
  std::int64_t at = bench::kReleasedAt + 2 * 86400;
  for (auto _ : state) {
    state.PauseTiming();
    const int n = undrafted(documents / 2 + next[documents]++, documents);
    next[documents] = n + 1 - documents / 2;
    const std::string doc = start_draft(state, root, n);
    if (doc.empty()) break;
    state.ResumeTiming();
    if (!ok(state, inst.call("release_document", {{"repoPath", root.string()}, {"docPath", doc},
                                                  {"releasedOn", "2024-03-03"}, {"signedAt", ++at}})))
      break;
  }
}

// ---- one command alone in a fresh process ----------------------------------------------------
// The parent prepares what a command needs (a scratch copy, a started draft) in its own process,
// then starts this program again with TARVO_BENCH_CHILD holding the request: the child makes its
// installation over the parent's config folder, receives the run's device key on its standard
// input (a pipe, never a file), times that one request and prints the milliseconds and the answer.
// Nothing the parent read is in the child's memory: each figure is a first call in its process.

int child_main(const std::string& request_text) {
  std::string key((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  Installation inst(env_or("TARVO_BENCH_CONFIG", ""));
  if (!inst.credentials.write(core::kCredentialService, core::kDeviceKeyAccount, key)) return 2;
  std::fill(key.begin(), key.end(), '\0');
  const json request = json::parse(request_text);
  // The libraries' own set-up once per process is not the command's: libgit2's alone loads the
  // system's certificate authorities (tens of milliseconds), which the report gives apart.
  core::ensure_git_initialised();
  core::ensure_sodium_initialised();
  const auto process_cpu = [] {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
  };
  // Page faults are much of a fresh process's time on this kind of machine: counted apart.
  const auto minor_faults = [] {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_minflt);
  };
  const double faults_start = minor_faults();
  const double cpu_start = process_cpu();
  const auto start = std::chrono::steady_clock::now();
  json answer;
  if (request["cmd"] == "index_read_write") {
    // The floor of a command that changes one file of the working folder: the whole index read
    // once and written once, as libgit2 does it.
    auto repo = core::open_repository(path(request["args"]["repoPath"].get<std::string>()));
    git_index* index = nullptr;
    const bool done = repo && git_repository_index(&index, repo->get()) == 0 && git_index_write(index) == 0;
    answer = done ? json{{"ok", git_index_entrycount(index)}} : json{{"error", "index"}};
    git_index_free(index);
  } else if (request["cmd"] == "list_drafts") {
    // The draft listing alone, as the repository's opening calls it.
    core::RepoSession session(path(request["args"]["repoPath"].get<std::string>()));
    auto rows = core::list_drafts(session);
    answer = rows ? json{{"ok", rows->size()}} : json{{"error", rows.error().detail}};
  } else {
    answer = inst.call(request["cmd"], request["args"]);
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const double cpu_ms = process_cpu() - cpu_start;
  const double faults = minor_faults() - faults_start;
  std::printf("%.4f %.4f %.0f\n%s\n", ms, cpu_ms, faults, answer.dump().c_str());
  return answer.contains("ok") ? 0 : 1;
}

struct ChildRun {
  double wall_ms;
  double cpu_ms;  // the child's processor time for the request, all its threads
  double faults;  // the minor page faults the request took
  json answer;
};

// The child's figures and answer; none when it could not run or failed.
std::optional<ChildRun> run_child(benchmark::State& state, const json& request) {
  Installation& inst = installation();
  const std::string key = inst.credentials.read(core::kCredentialService, core::kDeviceKeyAccount).value().value();
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  const bool written = write(fds[1], key.data(), key.size()) == static_cast<ssize_t>(key.size());
  close(fds[1]);
  const path out = data_folder() / "child-answer";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  setenv("TARVO_BENCH_CHILD", request.dump().c_str(), 1);
  setenv("TARVO_BENCH_CONFIG", inst.config.c_str(), 1);
  // TARVO_BENCH_CHILD_PREFIX: a program (and its words) to start the child under, such as a
  // profiler; the child's figures then include what that program costs.
  std::vector<std::string> words = split_words(env_or("TARVO_BENCH_CHILD_PREFIX", ""));
  words.push_back(bench::fs::read_symlink("/proc/self/exe").string());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = written ? posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) : -1;
  unsetenv("TARVO_BENCH_CHILD");
  unsetenv("TARVO_BENCH_CONFIG");
  posix_spawn_file_actions_destroy(&actions);
  close(fds[0]);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  waitpid(pid, &status, 0);
  std::ifstream answer_file(out);
  std::string ms_line, answer_line;
  std::getline(answer_file, ms_line);
  std::getline(answer_file, answer_line);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || ms_line.empty()) {
    state.SkipWithError(("child failed: " + answer_line).c_str());
    return std::nullopt;
  }
  std::istringstream figures(ms_line);
  ChildRun run{};
  figures >> run.wall_ms >> run.cpu_ms >> run.faults;
  run.answer = json::parse(answer_line);
  return run;
}

// The request of one fresh-process run of `name`, prepared (untimed) by the parent; null when
// the preparation failed.
json cold_request(benchmark::State& state, const std::string& name, int documents, const std::string& storage) {
  const std::string id = bench::document_id(documents - 1);
  if (name == "verify_document" || name == "open_document") {
    const path root = bench::repository(data_folder(), documents, storage);
    return {{"cmd", name}, {"args", {{"path", last_document(root, documents).string()}}}};
  }
  if (name == "version_history") {
    const path root = bench::repository(data_folder(), documents, storage);
    return {{"cmd", name}, {"args", {{"repoPath", root.string()}, {"docId", id}}}};
  }
  if (name == "list_drafts" || name == "list_actions" || name == "release_activity") {
    const path root = bench::repository(data_folder(), documents, storage);
    return {{"cmd", name}, {"args", {{"repoPath", root.string()}}}};
  }
  if (name == "audit_capa_status" || name == "management_review_status" || name == "readiness") {
    const path root = bench::repository(data_folder(), documents, storage);
    json args{{"repoPath", root.string()}, {"today", "2024-06-01"}};
    if (name == "readiness") args["locale"] = "en";
    return {{"cmd", name}, {"args", args}};
  }
  if (name == "search_documents") {
    const path root = bench::repository(data_folder(), documents, storage);
    return {{"cmd", name}, {"args", {{"repoPath", root.string()}, {"query", kQueries[0]}}}};
  }
  const path root = scratch_repository(documents, storage);
  if (name == "index_read_write") return {{"cmd", name}, {"args", {{"repoPath", root.string()}}}};
  if (name == "new_document") {
    (void)installation().call("switch_branch", {{"path", root.string()}, {"branch", "main"}});
    return {{"cmd", name},
            {"args", {{"path", root.string()}, {"docType", "PRO"}, {"title", "Calibration"}, {"created", "2024-03-01"},
                      {"locale", "en"}}}};
  }
  if (name == "save_document" || name == "approve_document") {
    static std::map<std::pair<int, std::string>, std::string> drafts;
    auto& doc = drafts[{documents, name}];
    const int n = undrafted(documents - (name == "save_document" ? 3 : 5), documents);
    // The draft is worked on again in every run: only switch to it when HEAD is elsewhere.
    if (doc.empty()) doc = start_draft(state, root, n);
    else (void)installation().call("switch_branch", {{"path", root.string()}, {"branch", "wip/" + bench::document_id(n)}});
    if (doc.empty()) return nullptr;
    static int round = 0;
    static std::int64_t at = bench::kReleasedAt + 86400;
    if (name == "save_document") {
      return {{"cmd", name},
              {"args", {{"repoPath", root.string()}, {"docPath", doc},
                        {"body", fmt::format("# Purpose\n\nCold round {} of the edit.\n", ++round)},
                        {"addresses", json::array({"7.5"})}}}};
    }
    return {{"cmd", name}, {"args", {{"repoPath", root.string()}, {"docPath", doc}, {"signedAt", ++at}}}};
  }
  if (name == "release_document") {
    static std::map<int, int> next;
    static std::int64_t at = bench::kReleasedAt + 3 * 86400;
    const int n = undrafted(documents / 3 + next[documents]++, documents);
    next[documents] = n + 1 - documents / 3;
    const std::string doc = start_draft(state, root, n);
    if (doc.empty()) return nullptr;
    return {{"cmd", name},
            {"args", {{"repoPath", root.string()}, {"docPath", doc}, {"releasedOn", "2024-03-04"}, {"signedAt", ++at}}}};
  }
  state.SkipWithError(("no fresh-process run for " + name).c_str());
  return nullptr;
}

void cold(benchmark::State& state, std::string name, int documents, std::string storage) {
  (void)installation().keyring.device_signing_key();
  for (auto _ : state) {
    const json request = cold_request(state, name, documents, storage);
    if (request.is_null()) break;
    const auto answer = run_child(state, request);
    if (!answer) break;
    state.SetIterationTime(answer->wall_ms / 1000);
    state.counters["cpu_ms"] = answer->cpu_ms;
    state.counters["faults"] = answer->faults;
    if (name == "new_document") {
      const std::string root = request["args"]["path"];
      const std::string doc_id = answer->answer["ok"]["doc_id"];
      if (!ok(state, installation().call("abandon_draft", {{"repoPath", root}, {"docId", doc_id}}))) break;
    }
  }
}

// What git's own plumbing pays for the commit of one changed document on the same scratch
// repository, each step its own process as the writing commands are one: `git update-index` of the
// file (the whole index read and written), `git write-tree` (the new root tree), `git commit-tree`
// and `git update-ref`. It works on a copy of the index and a ref of its own, so that the
// repository is left as it was.
void git_plumbing_commit(benchmark::State& state, int documents, std::string storage) {
  const path root = scratch_repository(documents, storage);
  const path index = data_folder() / fmt::format("plumbing-index-{}", documents);
  const path out = data_folder() / fmt::format("plumbing-out-{}", documents);
  const std::string doc = bench::document_id(undrafted(documents - 7, documents)) + ".md";
  const auto output = [&](const std::vector<std::string>& argv) {
    std::string line;
    if (bench::spawn(argv, nullptr, out.c_str()) == 0) std::getline(std::ifstream(out) >> std::ws, line);
    return line;
  };
  int round = 0;
  const double before = bench::child_cpu_seconds();
  for (auto _ : state) {
    state.PauseTiming();
    bench::fs::copy_file(root / ".git" / "index", index, bench::fs::copy_options::overwrite_existing);
    std::ofstream(root / doc, std::ios::app) << "Plumbing round " << ++round << ".\n";
    setenv("GIT_INDEX_FILE", index.c_str(), 1);
    state.ResumeTiming();
    bench::run({"git", "-C", root.string(), "update-index", "--", doc});
    const std::string tree = output({"git", "-C", root.string(), "write-tree"});
    const std::string commit = output({"git", "-C", root.string(), "commit-tree", tree, "-p", "HEAD", "-m", "Plumbing"});
    bench::run({"git", "-C", root.string(), "update-ref", "refs/bench/plumbing", commit});
    state.PauseTiming();
    unsetenv("GIT_INDEX_FILE");
    bench::run({"git", "-C", root.string(), "checkout", "-q", "--", doc});
    bench::run({"git", "-C", root.string(), "update-ref", "-d", "refs/bench/plumbing"});
    state.ResumeTiming();
  }
  report_child_cpu(state, before);
}

void register_all() {
  const std::vector<std::string> sizes = split(env_or("TARVO_BENCH_SIZES", "100,2000,8000"));
  const std::vector<std::string> storages = split(env_or("TARVO_BENCH_STORAGES", "written,gc,loose"));
  const std::vector<std::string> doc_storages = split(env_or("TARVO_BENCH_DOC_STORAGES", "gc,written"));
  const auto ms = benchmark::kMillisecond;
  for (const std::string& size_text : sizes) {
    const int n = std::stoi(size_text);
    for (const std::string& storage : storages) {
      const std::string at = fmt::format("{}/{}", n, storage);
      benchmark::RegisterBenchmark(("open_repository/" + at).c_str(), open_repository, n, storage)->Unit(ms)->UseRealTime();
      benchmark::RegisterBenchmark(("git_ls_tree_cat_file/" + at).c_str(), git_ls_tree_cat_file, n, storage)
          ->Unit(ms)->UseRealTime();
      for (int q = 0; q < 3; ++q) {
        benchmark::RegisterBenchmark(fmt::format("search_documents/{}/{}", at, q).c_str(), search_documents, n, storage, q)
            ->Unit(ms)->UseRealTime();
        benchmark::RegisterBenchmark(fmt::format("git_grep/{}/{}", at, q).c_str(), git_grep, n, storage, q)
            ->Unit(ms)->UseRealTime();
      }
    }
    if (n > 8000) continue;  // single-document commands: up to 8,000
    const int runs = std::stoi(env_or("TARVO_BENCH_COLD_RUNS", "7"));
    for (const std::string& storage : split(env_or("TARVO_BENCH_COLD_STORAGES", "gc"))) {
      for (const char* name : {"verify_document", "version_history", "open_document", "list_drafts", "save_document",
                               "approve_document", "release_document", "new_document", "index_read_write", "readiness",
                               "audit_capa_status", "list_actions", "management_review_status", "release_activity",
                               "search_documents"}) {
        benchmark::RegisterBenchmark(fmt::format("cold/{}/{}/{}", name, n, storage).c_str(), cold, name, n, storage)
            ->Unit(ms)->UseManualTime()->Iterations(1)->Repetitions(runs)->ReportAggregatesOnly(true);
      }
      benchmark::RegisterBenchmark(fmt::format("cold/git_plumbing_commit/{}/{}", n, storage).c_str(),
                                   git_plumbing_commit, n, storage)
          ->Unit(ms)->UseRealTime()->Iterations(runs);
    }
    for (const std::string& storage : doc_storages) {
      const std::string at = fmt::format("{}/{}", n, storage);
      const auto add = [&](const char* name, auto function) {
        benchmark::RegisterBenchmark(fmt::format("{}/{}", name, at).c_str(), function, n, storage)->Unit(ms)->UseRealTime();
      };
      add("list_drafts", list_drafts);
      add("verify_document", verify_document);
      add("verify_document_process", verify_document_process);
      add("ssh_keygen_verify", ssh_keygen_verify);
      add("open_document", open_document);
      add("git_cat_file", git_cat_file);
      add("version_history", version_history);
      add("new_document", new_document);
      add("save_document", save_document);
      add("approve_document", approve_document);
      add("release_document", release_document);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* child = std::getenv("TARVO_BENCH_CHILD"); child != nullptr && *child != '\0') return child_main(child);
  benchmark::Initialize(&argc, argv);
  register_all();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
