// The record dashboards: audit programme and CAPA list, process coverage, release activity,
// management review and action items, on repositories made with the git command.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trust/company/company_settings.hpp"
#include "features/records/audit_programme.hpp"
#include "features/records/dashboards.hpp"
#include "features/records/record_documents.hpp"
#include "support/release_fixture.hpp"
#include "support/test_env.hpp"
#include "support/test_repo.hpp"

namespace tarvo::test {
namespace {

using core::AuditEntry;
using core::AuditWindow;
using core::CapaEntry;
using core::ProcessCoverage;

// A record head: status, addresses and any further head lines, then one body line.
std::string record(const std::string& doc_id, const std::string& status, const std::string& addresses,
                   const std::string& extra = "", const std::string& body = "Body.\n") {
  // The caller passes the clauses in `addresses` with their own quotes, so that "9.2" stays text
  // and is not read as a number. `extra` goes straight in front of the closing dashes, so each
  // line in it must end with a newline. The title is built from the id, which the action item test
  // relies on when it expects "Record REC-060".
  return "---\ndoc_id: " + doc_id + "\ntitle: Record " + doc_id + "\nstatus: " + status +
         "\naddresses: [" + addresses + "]\n" + extra + "---\n" + body;
}

// Adds to the release fixture the two things the dashboards read besides committed documents:
// company settings on main and local draft branches. Both work through commits on the branch that
// is checked out, so main must be checked out when either is called.
class DashboardRepo : public ReleaseRepo {
 public:
  // Starts from the default settings and changes the two intervals, then appends the processes in
  // the order given. Coverage rows are expected in that same order, so reordering the names
  // changes the expected results.
  void company(std::uint32_t audit_cycle, std::uint32_t review_cadence, const std::vector<std::string>& processes) {
    core::CompanySettings settings = core::default_company_settings();
    settings.review_policy.audit_cycle_months = audit_cycle;
    settings.review_policy.management_review_cadence_months = review_cadence;
    for (const std::string& name : processes) settings.processes.push_back({.name = name});
    commit_file(".tarvo-company.json", core::company_settings_json(settings), "company");
  }
  // A local draft branch wip/<id> at main's tip plus the file, made by git; main stays checked out.
  void draft(const std::string& doc_id, const std::string& text) {
    // `-b` creates the branch from the commit that is checked out, and git refuses a name already
    // in use, so an id can have one draft per repository. When main already holds <id>.md, the
    // commit below replaces it on the branch alone.
    git({"checkout", "-q", "-b", "wip/" + doc_id});
    commit_file(doc_id + ".md", text, "draft " + doc_id);
    // Without the return to main, the next released document would land on this draft's branch,
    // and the next draft would start from it.
    git({"checkout", "-q", "main"});
  }
};

// Path, branch and linked CAPAs stay at their defaults. The state is taken as given and not worked
// out from the date, so a case can pair any state with any date.
AuditEntry audit(std::string doc_id, std::optional<std::string> scope, std::optional<std::string> date,
                 std::string state = "completed") {
  return {.doc_id = std::move(doc_id), .scope = std::move(scope), .date = std::move(date), .state = std::move(state)};
}

// The classifier is called directly on lists made in memory, so the choice of audit is tested
// apart from how audits are read from a repository.
TEST(ProcessCoverage, ChoosesTheAuditByTheWindowAndTheListOrder) {
  // A year either side of 2024-06-15. Both ends belong to the window: the cases step one day
  // outside each end and then stand exactly on it.
  const AuditWindow window{.start = "2023-06-15", .end = "2025-06-15"};
  struct Case {
    const char* name;
    std::vector<AuditEntry> audits;
    ProcessCoverage expected;
  };
  // The row takes its state and id from the one audit chosen. With equal dates REC-001 wins over
  // REC-003 because it stands later in the list, so position decides and not the id. An undated
  // audit counts only when no dated one lies in the window: REC-005 is chosen because the audit of
  // 2020 has dropped out. Scope must equal the process name exactly, so " Purchasing" covers
  // nothing.
  const std::vector<Case> cases = {
      {"no audit", {}, {"Purchasing", "unscheduled", std::nullopt}},
      {"a day before the window",
       {audit("REC-001", "Purchasing", "2023-06-14")},
       {"Purchasing", "unscheduled", std::nullopt}},
      {"a day after the window",
       {audit("REC-001", "Purchasing", "2025-06-16", "planned")},
       {"Purchasing", "unscheduled", std::nullopt}},
      {"on the window's start", {audit("REC-001", "Purchasing", "2023-06-15")}, {"Purchasing", "completed", "REC-001"}},
      {"on the window's end",
       {audit("REC-001", "Purchasing", "2025-06-15", "planned")},
       {"Purchasing", "planned", "REC-001"}},
      {"the later date wins whatever the state",
       {audit("REC-002", "Purchasing", "2024-01-10", "in_progress"), audit("REC-001", "Purchasing", "2024-05-01")},
       {"Purchasing", "completed", "REC-001"}},
      {"equal dates: the later in the list",
       {audit("REC-003", "Purchasing", "2024-01-10", "in_progress"), audit("REC-001", "Purchasing", "2024-01-10")},
       {"Purchasing", "completed", "REC-001"}},
      {"a dated audit beats an undated one",
       {audit("REC-001", "Purchasing", "2023-06-15"), audit("REC-009", "Purchasing", std::nullopt, "in_progress")},
       {"Purchasing", "completed", "REC-001"}},
      {"two undated: the last one",
       {audit("REC-004", "Purchasing", std::nullopt, "in_progress"), audit("REC-007", "Purchasing", std::nullopt)},
       {"Purchasing", "completed", "REC-007"}},
      {"only outside the window, plus an undated one",
       {audit("REC-001", "Purchasing", "2020-01-01"), audit("REC-005", "Purchasing", std::nullopt, "in_progress")},
       {"Purchasing", "in_progress", "REC-005"}},
      {"scope differs in case or blanks",
       {audit("REC-001", "purchasing", "2024-01-01"), audit("REC-002", " Purchasing", "2024-01-01")},
       {"Purchasing", "unscheduled", std::nullopt}},
  };
  // The case name goes into the failure message, and EXPECT lets the remaining cases run after one
  // has failed.
  for (const Case& c : cases) {
    EXPECT_EQ(core::classify_process_coverage({.name = "Purchasing"}, c.audits, window), c.expected) << c.name;
  }
  // An open window (today was no date) lets every dated audit count.
  EXPECT_EQ(core::classify_process_coverage({.name = "Purchasing"}, {{audit("REC-001", "Purchasing", "1999-01-01")}},
                                            AuditWindow{}),
            (ProcessCoverage{"Purchasing", "completed", "REC-001"}));
  // One row per process, duplicates included.
  const std::vector<core::ProcessEntry> processes = {{.name = "A"}, {.name = "A"}};
  EXPECT_EQ(core::collect_process_coverage(processes, {}, window).size(), 2u);
}

// Links run from the CAPA to the audit: a CAPA lists audit ids in `relates_to`, and the function
// collects the CAPAs that name the given audit, in list order.
TEST(CapaLinks, EachCapaOnceUnderEveryAuditItNames) {
  // REC-020 names REC-010 twice and must still be listed once. REC-022 names it with a trailing
  // blank, which is not the same id, so it is linked to nothing.
  const std::vector<CapaEntry> capas = {{.doc_id = "REC-020", .relates_to = {"REC-010", "REC-010"}},
                                        {.doc_id = "REC-021", .relates_to = {"REC-011", "REC-010"}},
                                        {.doc_id = "REC-022", .relates_to = {"REC-010 "}}};
  EXPECT_EQ(core::link_capas_to_audits(capas, audit("REC-010", {}, {})), (std::vector<std::string>{"REC-020", "REC-021"}));
  // REC-021 names two audits and so appears under both, whichever of them it names first.
  EXPECT_EQ(core::link_capas_to_audits(capas, audit("REC-011", {}, {})), (std::vector<std::string>{"REC-021"}));
}

// The filter works in place on the caller's vector and keeps the order of the rows that stay.
TEST(RecordDocuments, OnlyReleasedRecordsStay) {
  // Sets only the id and the status, the two values these rows differ in.
  const auto row = [](std::string doc_id, std::optional<std::string> status) {
    core::DocumentSummary summary;
    summary.doc_id = std::move(doc_id);
    summary.status = std::move(status);
    return summary;
  };
  // Two of the seven rows stay. The others fall out for a retired status, another prefix, a prefix
  // in lower case, no status at all, and a bare "REC" with nothing after it.
  std::vector<core::DocumentSummary> rows = {row("REC-001", "released"), row("REC-002", "retired"),
                                             row("POL-001", "released"), row("rec-003", "released"),
                                             row("REC-004", std::nullopt), row("REC", "released"),
                                             row("REC-005", "released")};
  core::released_record_documents(rows);
  // An ASSERT, because the next two lines index into the vector and must not run if it is shorter.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].doc_id, "REC-001");
  EXPECT_EQ(rows[1].doc_id, "REC-005");
  // A clause matches a whole entry only. "9.2.1" does not stand for its parent "9.2", and the
  // leading blank in " 9.2" is not trimmed.
  EXPECT_FALSE(core::addresses_clause(std::vector<std::string>{"9.2.1", " 9.2"}, "9.2"));
}

// Coverage comes from the company settings and not from the audits, so each configured process has
// a row even when there is no record at all.
TEST(AuditProgramme, AnEmptyRepositoryHasOnlyUnscheduledProcesses) {
  DashboardRepo repo;
  repo.company(12, 12, {"Purchasing", "Production"});
  const auto programme = core::compute_audit_programme(test::open_session(repo.path()), "2024-06-15");
  // The result holds either a programme or an error. The ASSERT stops the test before the arrows
  // below read a programme that is not there.
  ASSERT_TRUE(programme) << programme.error().detail;
  EXPECT_EQ(programme->cycle_months, 12u);
  EXPECT_TRUE(programme->audits.empty());
  EXPECT_TRUE(programme->capas.empty());
  // With no audits there is none that lacks an auditor, so the answer is true and not false.
  EXPECT_TRUE(programme->auditors_recorded);
  EXPECT_EQ(programme->processes,
            (std::vector<ProcessCoverage>{{"Purchasing", "unscheduled", std::nullopt},
                                          {"Production", "unscheduled", std::nullopt}}));
}

// Runs the whole path from commits to dashboard: released records on main are read first, then
// drafts either replace a row, mark it, or add a new one. Audits and CAPAs treat a draft of a
// released record differently: a qualifying audit draft takes the row over, while a CAPA draft
// only marks it.
TEST(AuditProgramme, AuditsAndCapasFromReleasedRecordsAndDrafts) {
  DashboardRepo repo;
  // With a cycle of twelve months and today at 2024-06-15, the window runs from 2023-06-15 to
  // 2025-06-15.
  repo.company(12, 12, {"Purchasing", "Production", "Sales"});
  // Released audits: one completed, one replaced by its qualifying draft, one whose draft does
  // not qualify, one without scope or date (not an audit), one retired, one for 9.2.1 only.
  repo.commit_document("REC-010", record("REC-010", "released", "\"9.2\"",
                                         "audit_scope: Purchasing\naudit_date: 2024-02-01\nauditor: Ida\n"));
  // A scope alone is enough to make this an audit. It has no date of its own; the date checked
  // later comes from its draft.
  repo.commit_document("REC-011", record("REC-011", "released", "\"9.2\"", "audit_scope: Production\n"));
  // One day before the window starts. The audit is still listed, but it cannot cover Sales.
  repo.commit_document("REC-012", record("REC-012", "released", "\"9.2\"",
                                         "audit_scope: Sales\naudit_date: 2023-06-14\nauditor: Ida\n"));
  repo.commit_document("REC-013", record("REC-013", "released", "\"9.2\""));
  repo.commit_document("REC-014", record("REC-014", "retired", "\"9.2\"", "audit_scope: Sales\nauditor: Ida\n"));
  // Clause 9.2.1 is not 9.2, so this record is no audit. If it were counted, the list below would
  // have five entries.
  repo.commit_document("REC-015", record("REC-015", "released", "\"9.2.1\"", "audit_scope: Sales\n"));
  // Released CAPAs: open and overdue, due today, closed with only a closing date, one under revision.
  repo.commit_document("REC-020", record("REC-020", "released", "\"10.2\"",
                                         "author: Otto\nrelates_to: [\"REC-010\"]\ndue: 2024-06-14\n"));
  // Due on the very day used as today. Overdue begins the day after, so this one is the
  // counterpart to REC-020, which was due a day earlier.
  repo.commit_document("REC-021", record("REC-021", "released", "\"10.2\"", "due: 2024-06-15\n"));
  repo.commit_document("REC-022", record("REC-022", "released", "\"10.2\"", "closed_on: 2024-05-01\n"));
  // The blank after REC-010 inside the quotes breaks the link, which is why REC-010 lists only
  // REC-020 further down.
  repo.commit_document("REC-023", record("REC-023", "released", "\"10.2\"",
                                         "author: Olga\ndue: 2024-03-01\nrelates_to: [\"REC-010 \"]\n"));
  repo.commit_document("REC-024", record("REC-024", "released", "\"10.2\""));  // no CAPA fact
  // Drafts: the new version of REC-011 (planned), a new audit on today (in progress), a draft
  // of REC-012 that does not qualify, a revision of CAPA REC-023, a draft-only CAPA.
  repo.draft("REC-011", record("REC-011", "draft", "\"9.2\"", "audit_scope: Production\naudit_date: 2024-07-01\n"));
  // There is no released REC-030, so this audit comes from the branch alone.
  repo.draft("REC-030", record("REC-030", "draft", "\"9.2\"", "audit_scope: Sales\naudit_date: 2024-06-15\nauditor: Ida\n"));
  // The draft has moved to clause 9.3 and so is no audit. The released REC-012 therefore keeps its
  // row, with its own date and state.
  repo.draft("REC-012", record("REC-012", "draft", "\"9.3\"", "audit_scope: Sales\n"));
  // The due date in 2030 must not reach the dashboard. If it did, REC-023 would move behind
  // REC-021 in the order checked below.
  repo.draft("REC-023", record("REC-023", "draft", "\"10.2\"", "due: 2030-01-01\n"));
  // It carries a closing date, yet the row is expected to be open and overdue, because a draft's
  // closing date is not taken over.
  repo.draft("REC-031", record("REC-031", "draft", "\"10.2\"",
                               "relates_to: [\"REC-030\"]\ndue: 2024-01-10\nclosed_on: 2024-01-11\n"));

  const auto programme = core::compute_audit_programme(test::open_session(repo.path()), "2024-06-15");
  ASSERT_TRUE(programme) << programme.error().detail;
  const auto& audits = programme->audits;
  // REC-010, REC-011, REC-012 and REC-030. The other records at 9.2 or 9.2.1 are out: REC-013 has
  // no audit fact, REC-014 is retired and REC-015 has another clause.
  ASSERT_EQ(audits.size(), 4u);
  // Dated by date ascending; the undated-free list here: REC-012 (2023-06-14), REC-010, REC-030, REC-011.
  EXPECT_EQ(audits[0].doc_id, "REC-012");
  EXPECT_EQ(audits[0].state, "completed");
  EXPECT_EQ(audits[1].doc_id, "REC-010");
  // A row from a released record has a path in the working folder and no branch. A row from a
  // draft is the reverse, as REC-011 shows below.
  EXPECT_EQ(audits[1].path, (repo.path() / "REC-010.md").string());
  EXPECT_EQ(audits[1].branch, std::nullopt);
  EXPECT_EQ(audits[1].capas, std::vector<std::string>{"REC-020"});
  EXPECT_EQ(audits[2].doc_id, "REC-030");
  EXPECT_EQ(audits[2].state, "in_progress");  // dated today
  EXPECT_EQ(audits[2].capas, std::vector<std::string>{"REC-031"});
  EXPECT_EQ(audits[3].doc_id, "REC-011");
  // Dated 2024-07-01, after today, so the draft is planned. REC-030 is dated today and already
  // counts as in progress.
  EXPECT_EQ(audits[3].state, "planned");
  EXPECT_EQ(audits[3].branch, "wip/REC-011");
  EXPECT_EQ(audits[3].path, std::nullopt);
  // One audit without an auditor is enough to turn this false, even though the other three name
  // Ida.
  EXPECT_FALSE(programme->auditors_recorded);  // REC-011's draft names no auditor

  const auto& capas = programme->capas;
  // Four released CAPAs and the draft-only REC-031. REC-024 has the right clause but no CAPA fact,
  // so it gets no row.
  ASSERT_EQ(capas.size(), 5u);
  std::vector<std::string> order;
  for (const CapaEntry& capa : capas) order.push_back(capa.doc_id);
  // Sorted by due date, earliest first: 2024-01-10, 2024-03-01, 2024-06-14, 2024-06-15. REC-022
  // has no due date and comes last.
  EXPECT_EQ(order, (std::vector<std::string>{"REC-031", "REC-023", "REC-020", "REC-021", "REC-022"}));
  EXPECT_TRUE(capas[0].overdue);  // a draft-only case has no closing date in its row
  EXPECT_FALSE(capas[0].closed);
  EXPECT_TRUE(capas[0].draft);
  EXPECT_EQ(capas[0].owner, std::nullopt);
  EXPECT_EQ(capas[1].due, "2024-03-01");  // the released values stay, the draft only marks it
  EXPECT_EQ(capas[1].owner, "Olga");
  EXPECT_TRUE(capas[1].draft);
  EXPECT_EQ(capas[1].branch, "wip/REC-023");
  EXPECT_TRUE(capas[2].overdue);
  EXPECT_FALSE(capas[3].overdue);  // due today
  EXPECT_TRUE(capas[4].closed);
  EXPECT_FALSE(capas[4].overdue);

  // Sales shows the window at work: REC-012 was completed but lies a day too early, so the draft
  // REC-030 decides. Production takes the date and state of REC-011's draft, not of its released
  // version.
  EXPECT_EQ(programme->processes,
            (std::vector<ProcessCoverage>{{"Purchasing", "completed", "REC-010"},
                                          {"Production", "planned", "REC-011"},
                                          {"Sales", "in_progress", "REC-030"}}));
}

// Checks the window only through its effect on coverage, with one audit per process placed on or
// next to an edge.
TEST(AuditProgramme, TheWindowIsTheCycleAroundTodayWithMonthEndsClamped) {
  struct Case {
    std::uint32_t cycle;
    std::vector<ProcessCoverage> expected;
  };
  // Today 2024-02-29: twelve months either side clamp to 2023-02-28 and 2025-02-28.
  const std::vector<Case> cases = {
      {12,
       {{"P1", "completed", "REC-001"}, {"P2", "unscheduled", std::nullopt}, {"P3", "completed", "REC-003"},
        {"P4", "unscheduled", std::nullopt}, {"P5", "completed", "REC-005"}}},
      {0,
       {{"P1", "unscheduled", std::nullopt}, {"P2", "unscheduled", std::nullopt}, {"P3", "unscheduled", std::nullopt},
        {"P4", "unscheduled", std::nullopt}, {"P5", "completed", "REC-005"}}},
  };
  // Each case needs a repository of its own, because the cycle is part of the committed settings.
  for (const Case& c : cases) {
    DashboardRepo repo;
    repo.company(c.cycle, 12, {"P1", "P2", "P3", "P4", "P5"});
    // P1 and P3 stand on the two ends, P2 and P4 one day outside them, and P5 on today. With a
    // cycle of zero the window shrinks to today, so only P5 stays covered. P3 is dated a year
    // ahead and still expected as completed, since a released audit is not planned whatever its
    // date.
    const std::vector<std::pair<std::string, std::string>> audits = {
        {"P1", "2023-02-28"}, {"P2", "2023-02-27"}, {"P3", "2025-02-28"}, {"P4", "2025-03-01"}, {"P5", "2024-02-29"}};
    for (std::size_t i = 0; i < audits.size(); ++i) {
      // Ids follow the order of the list, so P1 belongs to REC-001 and P5 to REC-005. The fixed
      // zeros give three digits only up to the ninth entry.
      const std::string id = "REC-00" + std::to_string(i + 1);
      repo.commit_document(id, record(id, "released", "\"9.2\"",
                                      "audit_scope: " + audits[i].first + "\naudit_date: " + audits[i].second + "\n"));
    }
    const auto programme = core::compute_audit_programme(test::open_session(repo.path()), "2024-02-29");
    ASSERT_TRUE(programme) << programme.error().detail;
    EXPECT_EQ(programme->cycle_months, c.cycle);
    EXPECT_EQ(programme->processes, c.expected) << "cycle " << c.cycle;
  }
}

// Settings that cannot be parsed must give an error and not fall back to the defaults, which are
// used when the settings file is absent.
TEST(AuditProgramme, UnreadableSettingsFail) {
  DashboardRepo repo;
  // A lone opening brace is not complete JSON, so the parse fails before any setting is read.
  repo.commit_file(".tarvo-company.json", "{", "broken");
  const auto programme = core::compute_audit_programme(test::open_session(repo.path()), "2024-06-15");
  ASSERT_FALSE(programme);
  EXPECT_EQ(programme.error().code, core::CoreErrorCode::release_invalid);
  // A plain folder with no repository in it has its own error code, so a caller can tell it from
  // broken settings.
  TempDir outside;
  EXPECT_EQ(core::compute_audit_programme(test::open_session(outside.path()), "2024-06-15").error().code,
            core::CoreErrorCode::not_in_git_repo);
}

// A row joins two sources: id and version come from the tag's name, and the time comes from the
// signed record in its message.
TEST(ReleaseActivity, RowsFromTagNames) {
  Person ada = make_person("Ada", "admin");
  DashboardRepo repo;
  repo.commit_document("POL-001", document_text("POL-001", "1.0", "Text.\n"));
  // The same message serves each case, so differences between the rows can only come from the
  // tag's name.
  const std::string message = repo.sign_release(ada, "POL-001", "1.0", kMarch1Noon);
  struct Case {
    std::string tag;
    std::optional<core::ReleaseActivity> expected;
  };
  // The first slash after "release/" ends the id, and the rest is the version, further slashes
  // included: "POL-001/1.0/x" gives "1.0/x". An empty id is kept. Without a second slash there is
  // no version and so no row.
  const std::vector<Case> cases = {
      {"release/POL-001/1.0", core::ReleaseActivity{"POL-001", "1.0", kMarch1Noon}},
      {"release/POL-001/1.0/x", core::ReleaseActivity{"POL-001", "1.0/x", kMarch1Noon}},
      {"release//1.0", core::ReleaseActivity{"", "1.0", kMarch1Noon}},
      {"release/POL-001", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(core::release_activity_row(c.tag, message), c.expected) << c.tag;
  // The name is well formed here. The row fails because the message holds no release record to
  // take the time from.
  EXPECT_EQ(core::release_activity_row("release/POL-001/1.0", "not a record\n"), std::nullopt);
}

TEST(ReleaseActivity, NewestFirstEqualTimesInListingOrder) {
  Person ada = make_person("Ada", "admin");
  DashboardRepo repo;
  // A repository without release tags is an empty list and not an error.
  EXPECT_EQ(core::list_release_activity(test::open_session(repo.path())).value(), std::vector<core::ReleaseActivity>{});
  repo.commit_document("POL-001", document_text("POL-001", "1.0", "One.\n"));
  repo.tag("release/POL-001/1.0", repo.sign_release(ada, "POL-001", "1.0", kMarch1Noon));
  repo.commit_document("POL-002", document_text("POL-002", "1.0", "Two.\n"));
  repo.tag("release/POL-002/1.0", repo.sign_release(ada, "POL-002", "1.0", kMarch1Noon + kDay));
  // The message was signed for POL-002 but hangs on a tag for POL-003. The row follows the tag,
  // and its time equals POL-001's, which sets up the tie.
  repo.tag("release/POL-003/1.0", repo.sign_release(ada, "POL-002", "1.0", kMarch1Noon));
  repo.tag("release/POL-004/1.0", "no record here\n");
  const auto rows = core::list_release_activity(test::open_session(repo.path()));
  ASSERT_TRUE(rows) << rows.error().detail;
  // POL-002 is a day newer and comes first. POL-001 and POL-003 tie and keep the order of the tag
  // listing. POL-004 has no readable record and is left out without failing the list.
  EXPECT_EQ(*rows, (std::vector<core::ReleaseActivity>{{"POL-002", "1.0", kMarch1Noon + kDay},
                                                        {"POL-001", "1.0", kMarch1Noon},
                                                        {"POL-003", "1.0", kMarch1Noon}}));
}

// The due date is the last approval plus the cadence in months, and a review is overdue only once
// today is past it.
TEST(ManagementReview, LastReviewDueDateAndDraft) {
  struct Case {
    const char* name;
    std::string approved_at;
    std::string today;
    std::optional<std::string> due_on;
    bool overdue;
  };
  // One month after 2024-01-31 would be February 31, so it clamps to 2024-02-29. That day itself
  // is not overdue, and the next one is. The text "soon" still makes the record the last review,
  // but nothing can be counted from it, so it has no due date and cannot be overdue.
  const std::vector<Case> cases = {
      {"month end clamps into a leap February", "2024-01-31", "2024-02-29", "2024-02-29", false},
      {"due yesterday is overdue", "2024-01-31", "2024-03-01", "2024-02-29", true},
      {"not a date: no due date", "soon", "2030-01-01", std::nullopt, false},
  };
  for (const Case& c : cases) {
    DashboardRepo repo;
    repo.company(12, 1, {});
    // The version is quoted in the head so that it stays the text "2.0".
    repo.commit_document("REC-040", record("REC-040", "released", "\"9.3\"", "approved_at: " + c.approved_at + "\nversion: \"2.0\"\n"));
    const auto status = core::compute_management_review_status(test::open_session(repo.path()), c.today);
    ASSERT_TRUE(status) << status.error().detail;
    EXPECT_EQ(status->cadence_months, 1u) << c.name;
    ASSERT_TRUE(status->last_review) << c.name;
    EXPECT_EQ(status->last_review->doc_id, "REC-040");
    EXPECT_EQ(status->last_review->version, "2.0");
    EXPECT_EQ(status->last_review->path, (repo.path() / "REC-040.md").string());
    EXPECT_EQ(status->due_on, c.due_on) << c.name;
    EXPECT_EQ(status->overdue, c.overdue) << c.name;
    EXPECT_EQ(status->draft, std::nullopt);
  }
}

TEST(ManagementReview, WhichReviewCountsAndWhichDraftIsReported) {
  DashboardRepo repo;
  // Equal approval dates: the later id wins; retired, unapproved and non-record reviews never count.
  repo.commit_document("REC-041", record("REC-041", "released", "\"9.3\"", "approved_at: 2024-05-01\n"));
  // Approved on the same day as REC-041, so only the id can decide between the two.
  repo.commit_document("REC-042", record("REC-042", "released", "\"9.3\"", "approved_at: 2024-05-01\n"));
  repo.commit_document("REC-043", record("REC-043", "retired", "\"9.3\"", "approved_at: 2024-09-01\n"));
  repo.commit_document("REC-044", record("REC-044", "released", "\"9.3\""));
  // The latest approval date of them all, on a document that is no record. If it counted, the due
  // date below would be 2025-10-01.
  repo.commit_document("POL-045", record("POL-045", "released", "\"9.3\"", "approved_at: 2024-10-01\n"));
  repo.draft("PRO-050", record("PRO-050", "draft", "\"9.3\""));
  repo.draft("REC-051", record("REC-051", "draft", "\"9.3\""));
  const auto status = core::compute_management_review_status(test::open_session(repo.path()), "2024-06-01");
  ASSERT_TRUE(status) << status.error().detail;
  EXPECT_EQ(status->cadence_months, 12u);  // no company file: the default
  ASSERT_TRUE(status->last_review);
  EXPECT_EQ(status->last_review->doc_id, "REC-042");
  // Twelve months after REC-042's approval on 2024-05-01. The retired REC-043 would have given
  // 2025-09-01.
  EXPECT_EQ(status->due_on, "2025-05-01");
  ASSERT_TRUE(status->draft);
  EXPECT_EQ(*status->draft, (core::DraftRef{"PRO-050", "wip/PRO-050"}));  // the smaller id; its prefix is not examined

  // With no review there is no date to count from, so nothing is due and nothing is overdue.
  DashboardRepo empty;
  const auto none = core::compute_management_review_status(test::open_session(empty.path()), "2024-06-01");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->last_review, std::nullopt);
  EXPECT_EQ(none->due_on, std::nullopt);
  EXPECT_FALSE(none->overdue);
}

// Items are read from the body's checkbox lines, first from released records on main and then from
// drafts of records.
TEST(ActionItems, ReleasedRecordsThenRecordDrafts) {
  DashboardRepo repo;
  // The first line is open and names an owner and a date after the dash. The second is ticked and
  // has neither, so both parts must be optional.
  const std::string lines = "- [ ] **Calibrate gauge 7** — Otto · 2024-07-01\n- [x] **Update supplier list**\n";
  repo.commit_document("REC-060", record("REC-060", "released", "\"9.3\"", "", lines));
  repo.commit_document("POL-061", record("POL-061", "released", "\"5.2\"", "", lines));  // no record
  repo.commit_document("REC-062", record("REC-062", "retired", "\"9.3\"", "", lines));
  // This draft does not replace the items of the released REC-060. Both sets are reported, so the
  // same id appears in the result from two sources.
  repo.draft("REC-060", record("REC-060", "draft", "\"9.3\"", "", "- [ ] **Review the KPI set** — Ida\n"));
  // The working folder's copy differs from main; the released text is read from main.
  write_file(repo.path() / "REC-060.md", record("REC-060", "released", "\"9.3\"", "", "- [ ] **Not committed**\n"));

  const auto items = core::collect_action_items(test::open_session(repo.path()));
  ASSERT_TRUE(items) << items.error().detail;
  // Two items from the released REC-060 and one from its draft. The same lines in POL-061 and the
  // retired REC-062 add nothing.
  ASSERT_EQ(items->size(), 3u);
  // The last two values say whether the item is done and whether it comes from a draft. The
  // draft's item at the end differs from this one in the second of them.
  EXPECT_EQ((*items)[0], (core::ActionItem{"REC-060", "Record REC-060", "Calibrate gauge 7", "Otto", "2024-07-01", false, false}));
  EXPECT_EQ((*items)[1].text, "Update supplier list");
  EXPECT_TRUE((*items)[1].done);
  EXPECT_EQ((*items)[2], (core::ActionItem{"REC-060", "Record REC-060", "Review the KPI set", "Ida", std::nullopt, false, true}));
}

}  // namespace
}  // namespace tarvo::test
