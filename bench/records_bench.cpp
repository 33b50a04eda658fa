// The record dashboards beside the listing they build on, on a generated repository of 2,000
// released documents (300 of them records: audits, corrective actions, management reviews)
// with a signed release tag each and 50 record drafts.
//
//   records_bench [--benchmark_filter=...]
// The repository is generated once per run in a temporary folder (kept when TARVO_BENCH_KEEP
// is set).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_process.hpp"

#include "trust/company/company_settings.hpp"
#include "content/document/document.hpp"
#include "features/records/audit_programme.hpp"
#include "features/records/dashboards.hpp"
#include "lifecycle/draft_branches.hpp"
#include "trust/signing/release_record.hpp"
#include "trust/signing/ssh_key.hpp"


namespace {

namespace fs = std::filesystem;
using namespace tarvo::core;

constexpr int kDocuments = 2000;
// Divisible by 3, which gives 100 records of each kind, and by kDrafts, which spaces the drafts
// evenly.
constexpr int kRecords = 300;
constexpr int kDrafts = 50;
// A fixed day keeps the dashboards' results the same in every run. Corrective actions fall due on
// 15 February, 15 May or 15 August 2024, so two of the three dates lie before it and one after.
constexpr std::string_view kToday = "2024-06-15";

using tarvo::bench::run;

// The number runs on across the prefixes, so ids stay unique: 299 gives REC-0299 and 300 gives
// PRO-0300.
std::string doc_id(int n) { return n < kRecords ? fmt::format("REC-{:04}", n) : fmt::format("PRO-{:04}", n); }

// Records cycle through audits, corrective actions and management reviews with their facts
// and two action lines each; the other documents are procedures.
std::string document_text(int n, bool draft) {
  // The same n gives the same id for the released text and the draft text, which lets a draft
  // replace its document's file.
  const std::string id = doc_id(n);
  // Months run from 1 to 5 and days from 10 to 18, so each date is valid and lies before kToday: n
  // = 7 gives 2024-03-17. The front matter stays open here because the cases below append to it.
  std::string head = fmt::format("---\ndoc_id: {}\ntitle: Document {}\nversion: \"1.0\"\nstatus: {}\nauthor: Ada\n"
                                 "approved_at: 2024-0{}-1{}\n",
                                 id, n, draft ? "draft" : "released", 1 + n % 5, n % 9);
  std::string body = "# Purpose\n\nThis record shows how the work was checked.\n\n";
  if (n < kRecords) {
    switch (n % 3) {
      case 0:
        // n = 6 gives the scope "Process 6" and the date 2024-07-07. In this case n % 9 is 0, 3 or
        // 6, so the audits fall on 1 January, 4 April or 7 July, on both sides of kToday.
        head += fmt::format("addresses: [\"9.2\"]\naudit_scope: Process {}\naudit_date: 2024-0{}-0{}\nauditor: Ida\n",
                            n % 12, 1 + n % 9, 1 + n % 9);
        break;
      case 1:
        // n - 1 is a multiple of 3 here, so the related document is an audit and the index is
        // never negative. n = 4 relates to REC-0003 and is due on 2024-05-15.
        head += fmt::format("addresses: [\"10.2\"]\nrelates_to: [\"{}\"]\ndue: 2024-0{}-15\n", doc_id(n - 1), 1 + n % 9);
        break;
      default:
        head += "addresses: [\"9.3\"]\n";
    }
    // One open and one ticked item per record. The open one carries a person and a date shortly
    // after kToday.
    body += fmt::format("- [ ] **Follow up item {}** — Otto · 2024-07-01\n- [x] **Closed item {}**\n", n, n);
  } else {
    head += "addresses: [\"8.5\", \"7.5\"]\n";
  }
  // Gives each document a body of some size, so that reading the files costs more than their front
  // matter alone.
  for (int line = 0; line < 30; ++line) body += "A line of the procedure that explains the step in some detail.\n";
  // The front matter is closed only now, after the fields of the chosen case have been added.
  return head + "---\n" + body;
}

struct Fixture {
  fs::path root;

  // The order matters: the tags point at the commit on main, so they follow it, and the drafts
  // branch off it last.
  Fixture() {
    char templ[] = "/tmp/tarvo-records-bench-XXXXXX";
    if (mkdtemp(templ) == nullptr) std::abort();
    root = templ;
    const std::string repo = root.string();
    run({"git", "-C", repo, "init", "-q", "-b", "main"});
    // Stored in the repository, so the commits below, those on the draft branches included, need
    // no identity of their own.
    run({"git", "-C", repo, "config", "user.name", "Bench"});
    run({"git", "-C", repo, "config", "user.email", "bench@example.org"});
    CompanySettings settings = default_company_settings();
    // The settings are written before the add, so the four processes are committed with the
    // documents.
    for (int p = 1; p <= 4; ++p) settings.processes.push_back({.name = fmt::format("Process {}", p)});
    std::ofstream(root / ".tarvo-company.json", std::ios::binary) << company_settings_json(settings);
    for (int n = 0; n < kDocuments; ++n)
      std::ofstream(root / (doc_id(n) + ".md"), std::ios::binary) << document_text(n, false);
    run({"git", "-C", repo, "add", "-A"});
    run({"git", "-C", repo, "commit", "-q", "-m", "documents"});

    // One signed release tag per document, written by one `git fast-import`.
    const DeviceKey key = generate_device_key();
    // Placed beside the repository, not inside it, so the stream never shows up as an untracked
    // file in the working tree.
    const fs::path stream = root.parent_path() / (root.filename().string() + ".tags");
    {
      // The surrounding block closes the stream, and so flushes it, before git reads the file.
      // Without it the import could miss the last tags.
      std::ofstream out(stream, std::ios::binary);
      for (int n = 0; n < kDocuments; ++n) {
        // signed_at moves on by one second per document, so no two releases share a time: document
        // 5 is signed at 1700000005.
        const ReleaseStatement statement{.doc_id = doc_id(n), .version = "1.0", .content_sha256 = std::string(64, 'a'),
                                         .approver_name = "Ada", .approver_role = "admin",
                                         .signed_at = 1700000000 + n};
        const auto message = sign_release_record(statement, key);
        if (!message) std::abort();
        // fast-import puts refs/tags/ before the name and reads exactly as many bytes as the data
        // line states. The size must therefore be that of the message itself, which may contain
        // newlines.
        out << "tag release/" << doc_id(n) << "/1.0\nfrom refs/heads/main\ntagger Bench <b@example.org> 1700000000 +0000\n"
            << "data " << message->size() << "\n" << *message << "\n";
      }
    }
    run({"git", "-C", repo, "fast-import", "--quiet"}, stream.c_str());
    fs::remove(stream);

    for (int n = 0; n < kDrafts; ++n) {
      // The step is 300 / 50 = 6, giving records 0, 6, 12 up to 294. All are multiples of 3, so
      // each draft is an audit that also has a released version on main.
      const int record = n * (kRecords / kDrafts);
      const std::string branch = "wip/" + doc_id(record);
      run({"git", "-C", repo, "checkout", "-q", "-b", branch, "main"});
      std::ofstream(root / (doc_id(record) + ".md"), std::ios::binary) << document_text(record, true);
      // -a stages changes to tracked files only. That is enough here, because the draft overwrites
      // a file already committed on main.
      run({"git", "-C", repo, "commit", "-q", "-am", "draft"});
    }
    run({"git", "-C", repo, "checkout", "-q", "main"});
  }
  // Called at process exit for the single static instance.
  ~Fixture() {
    if (std::getenv("TARVO_BENCH_KEEP") == nullptr) fs::remove_all(root);
  }
};

// The first benchmark to run pays for generating the repository; the others reuse it.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// The common loop of all benchmarks here. Work takes the repository folder and returns a result
// that tests false on failure; an empty but successful listing therefore passes.
template <typename Work>
void measure(benchmark::State& state, Work work) {
  // Building the fixture happens here, before the loop starts the timer.
  const fs::path& root = fixture().root;
  for (auto _ : state) {
    auto result = work(root);
    if (!result) state.SkipWithError("failed");
    benchmark::DoNotOptimize(result);
  }
}

// The baseline for the dashboards. As in the other benchmarks, the session is opened inside the
// work, so each iteration pays for it and starts without the previous one's state.
void BM_ListReleasedDocuments(benchmark::State& s) { measure(s, [](const fs::path& r) {
    RepoSession session(r);
    return list_released_documents(session);
  }); }
void BM_ListDrafts(benchmark::State& s) { measure(s, [](const fs::path& r) {
    RepoSession session(r);
    return list_drafts(session);
  }); }
void BM_ReleaseActivity(benchmark::State& s) { measure(s, [](const fs::path& r) {
    RepoSession session(r);
    return list_release_activity(session);
  }); }
// Takes kToday instead of the clock, since what is overdue depends on the day.
void BM_AuditCapaStatus(benchmark::State& s) {
  measure(s, [](const fs::path& r) {
    RepoSession session(r);
    return compute_audit_programme(session, kToday);
  });
}
void BM_ManagementReviewStatus(benchmark::State& s) {
  measure(s, [](const fs::path& r) {
    RepoSession session(r);
    return compute_management_review_status(session, kToday);
  });
}
void BM_ListActions(benchmark::State& s) { measure(s, [](const fs::path& r) {
    RepoSession session(r);
    return collect_action_items(session);
  }); }

// Benchmarks run in the order of registration, so the plain listings are reported before the
// dashboards.
BENCHMARK(BM_ListReleasedDocuments)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListDrafts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReleaseActivity)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AuditCapaStatus)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManagementReviewStatus)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListActions)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
