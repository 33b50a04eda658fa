// Readiness: the state of each requirement and the coverage over released documents, drafts
// and exclusions, first over rows given directly, then over real repositories.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trust/company/company_settings.hpp"
#include "features/readiness/readiness.hpp"
#include "support/test_env.hpp"
#include "support/test_repo.hpp"

namespace tarvo::core {
namespace {

// Despite the name, the status is a parameter: the tests also build retired and draft rows with
// it. Without a review date or a superseded id, those fields stay unset, which differs from an
// empty string.
DocumentSummary released(std::string doc_id, std::vector<std::string> addresses, std::string status = "released",
                         std::optional<std::string> next_review = std::nullopt,
                         std::optional<std::string> supersedes = std::nullopt) {
  DocumentSummary row;
  row.doc_id = std::move(doc_id);
  row.status = std::move(status);
  row.addresses = std::move(addresses);
  row.next_review = std::move(next_review);
  row.supersedes = std::move(supersedes);
  return row;
}

// A remote draft differs in both its branch prefix and its flag, as a draft known only through a
// remote-tracking branch would.
DraftSummary draft(std::string doc_id, std::vector<std::string> addresses, bool remote = false) {
  DraftSummary row;
  row.doc_id = std::move(doc_id);
  row.branch = (remote ? "origin/wip/" : "wip/") + row.doc_id;
  row.addresses = std::move(addresses);
  row.remote = remote;
  return row;
}

// Excludes requirements from the front of the model. The count must not exceed the number of
// requirements, because the index is not checked.
std::vector<Exclusion> exclusions_of(const RequirementModel& model, std::size_t count) {
  std::vector<Exclusion> exclusions;
  for (std::size_t i = 0; i < count; ++i) exclusions.push_back({model.requirements[i].clause, "not done here", {}, {}});
  return exclusions;
}

// The returned reference points into the coverage passed in, so that object must outlive it. An
// unknown clause records a failure and falls back to the first row, which lets the test go on but
// needs at least one row.
const RequirementStatus& row_of(const StandardCoverage& coverage, std::string_view clause) {
  for (const RequirementStatus& row : coverage.requirements) {
    if (row.clause == clause) return row;
  }
  ADD_FAILURE() << "no row " << clause;
  return coverage.requirements.front();
}

// Rounding: the first `excluded` requirements are excluded and the last `covered` ones covered.
struct RoundingCase {
  // Excluded and covered requirements must not overlap, so their sum stays within the 19 of the
  // model; an exclusion beats a document and would lower the covered count.
  std::size_t excluded;
  std::size_t covered;
  // What remains of the 19 requirements after the exclusions, and the divisor of the percentage:
  // 19 - 16 = 3.
  std::uint32_t applicable;
  std::uint8_t percent;
};

TEST(Readiness, CoverageRoundsHalfUpOverTheApplicableRequirements) {
  const RequirementModel model = load_requirement_model();
  // 1 of 8 is 12.5 and decides the rounding, giving 13; 1 of 3 goes down to 33 and 2 of 3 up to
  // 67. With everything excluded the divisor is 0, and the answer must be 0 instead of a division
  // by zero.
  const std::vector<RoundingCase> cases = {
      {16, 1, 3, 33}, {16, 2, 3, 67}, {11, 1, 8, 13}, {0, 19, 19, 100}, {0, 0, 19, 0}, {19, 0, 0, 0}, {0, 1, 19, 5}};
  for (const RoundingCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.covered << " of " << c.applicable);
    std::vector<DocumentSummary> documents;
    for (std::size_t i = 0; i < c.covered; ++i) {
      // Counts back from the last requirement, so the covered clauses stay clear of the excluded
      // ones at the front.
      const std::string& clause = model.requirements[model.requirements.size() - 1 - i].clause;
      documents.push_back(released("DOC-" + std::to_string(100 + i), {clause}));
    }
    const StandardCoverage coverage =
        evaluate_readiness(model, documents, {}, exclusions_of(model, c.excluded), "2025-06-01", "en");
    EXPECT_EQ(coverage.covered, c.covered);
    EXPECT_EQ(coverage.applicable, c.applicable);
    EXPECT_EQ(coverage.percent, c.percent);
    // The percentage function is also called directly with the same counts, so it and the
    // evaluated coverage cannot drift apart unnoticed.
    EXPECT_EQ(coverage_percent(static_cast<std::uint32_t>(c.covered), c.applicable), c.percent);
  }
}

// One requirement (9.2) decided by the rows of one case.
struct StateCase {
  const char* name;
  std::vector<DocumentSummary> documents;
  std::vector<DraftSummary> drafts;
  std::vector<Exclusion> exclusions;
  std::string today;
  std::string state;
  // The id of the document or draft that decided the state; unset when the requirement is missing
  // or excluded.
  std::optional<std::string> doc_id;
  // Kept apart from the state because a requirement at risk still counts as covered: its document
  // is released, only the review is late.
  bool counted_covered;
};

// The order of precedence is exclusion, then released document, then draft, then missing. Within
// one kind the first row wins, even if a later one would give a better state, as when REC-001 is
// overdue and REC-002 is not.
TEST(Readiness, EachRequirementGetsTheStateOfTheFirstMatchingSource) {
  const RequirementModel model = load_requirement_model();
  const std::string today = "2025-06-01";
  // A review falls due after its date: 2025-06-01 is still covered on that day, 2025-05-31 is at
  // risk. The shortened date 2025-06 sorts before 2025-06-01 and is at risk too, while an empty
  // date on either side disables the check. Clauses and statuses must match exactly, so neither 9
  // nor 9.2.1 stands for 9.2, and "Released" is not "released". A superseded document drops out,
  // which lets a draft decide.
  const std::vector<StateCase> cases = {
      {"nothing", {}, {}, {}, today, "missing", std::nullopt, false},
      {"review_due_today", {released("REC-001", {"9.2"}, "released", "2025-06-01")}, {}, {}, today, "covered", "REC-001", true},
      {"review_a_day_late", {released("REC-001", {"9.2"}, "released", "2025-05-31")}, {}, {}, today, "at_risk", "REC-001", true},
      {"review_date_prefix_of_today", {released("REC-001", {"9.2"}, "released", "2025-06")}, {}, {}, today, "at_risk", "REC-001", true},
      {"review_empty", {released("REC-001", {"9.2"}, "released", "")}, {}, {}, today, "covered", "REC-001", true},
      {"today_empty", {released("REC-001", {"9.2"}, "released", "2020-01-01")}, {}, {}, "", "covered", "REC-001", true},
      {"first_document_decides", {released("REC-001", {"9.2"}, "released", "2024-01-01"), released("REC-002", {"9.2"})}, {}, {}, today, "at_risk", "REC-001", true},
      {"superseded_by_released",
       {released("REC-001", {"9.2"}), released("REC-002", {}, "released", std::nullopt, "REC-001 (version 2)")},
       {}, {}, today, "missing", std::nullopt, false},
      {"superseded_by_retired",
       {released("REC-001", {"9.2"}), released("REC-002", {}, "retired", std::nullopt, " REC-001")},
       {}, {}, today, "missing", std::nullopt, false},
      {"superseded_by_a_draft_status_counts_not",
       {released("REC-001", {"9.2"}), released("REC-002", {}, "draft", std::nullopt, "REC-001")},
       {}, {}, today, "covered", "REC-001", true},
      {"retired_covers_nothing", {released("REC-001", {"9.2"}, "retired")}, {}, {}, today, "missing", std::nullopt, false},
      {"unreleased_status_covers_nothing", {released("REC-001", {"9.2"}, "Released")}, {}, {}, today, "missing", std::nullopt, false},
      {"parent_clause_is_not_the_clause", {released("REC-001", {"9", "9.2.1"})}, {}, {}, today, "missing", std::nullopt, false},
      {"remote_only_draft", {}, {draft("REC-004", {"9.2"}, true)}, {}, today, "draft", "REC-004", false},
      {"first_draft_decides", {}, {draft("REC-003", {"9.2"}), draft("REC-004", {"9.2"})}, {}, today, "draft", "REC-003", false},
      {"released_beats_draft", {released("REC-001", {"9.2"})}, {draft("REC-003", {"9.2"})}, {}, today, "covered", "REC-001", true},
      {"superseded_then_draft",
       {released("REC-001", {"9.2"}), released("REC-002", {}, "released", std::nullopt, "REC-001")},
       {draft("REC-003", {"9.2"})}, {}, today, "draft", "REC-003", false},
      {"excluded_beats_released", {released("REC-001", {"9.2"})}, {}, {{"9.2", "audited by the group", {}, {}}}, today, "na", std::nullopt, false},
      {"exclusion_of_the_parent_only", {}, {}, {{"9", "x", {}, {}}}, today, "missing", std::nullopt, false},
  };
  for (const StateCase& c : cases) {
    SCOPED_TRACE(c.name);
    const StandardCoverage coverage = evaluate_readiness(model, c.documents, c.drafts, c.exclusions, c.today, "en");
    const RequirementStatus& row = row_of(coverage, "9.2");
    EXPECT_EQ(row.state, c.state);
    EXPECT_EQ(row.doc_id, c.doc_id);
    // Only an exclusion supplies a justification. The expected text is fixed here, so another case
    // with state na must use the same words.
    EXPECT_EQ(row.justification, c.state == "na" ? std::optional<std::string>("audited by the group") : std::nullopt);
    EXPECT_EQ(coverage.covered, c.counted_covered ? 1u : 0u);
    // Excluding 9.2 leaves 18 of the 19 requirements. An exclusion of the parent clause 9 matches
    // no row and leaves all 19.
    EXPECT_EQ(coverage.applicable, c.state == "na" ? 18u : 19u);
    EXPECT_EQ(row.group, "9");
  }
}

// With no applicable requirement left, the rows must still be present and carry their reason, and
// the percentage must be 0.
TEST(Readiness, EveryClauseExcludedGivesNineteenRowsNotApplicableAndNoPercent) {
  const RequirementModel model = load_requirement_model();
  const StandardCoverage coverage = evaluate_readiness(model, {}, {}, exclusions_of(model, 19), "2025-06-01", "en");
  EXPECT_EQ(coverage.applicable, 0u);
  EXPECT_EQ(coverage.percent, 0);
  for (const RequirementStatus& row : coverage.requirements) {
    EXPECT_EQ(row.state, "na");
    EXPECT_EQ(row.justification, "not done here");
    EXPECT_EQ(row.doc_id, std::nullopt);
  }
}

TEST(Readiness, RowsCarryTheModelsFieldsInTheLocaleWhereItHasThem) {
  const RequirementModel model = load_requirement_model();
  const StandardCoverage german = evaluate_readiness(model, {}, {}, {}, "", "de");
  const StandardCoverage english = evaluate_readiness(model, {}, {}, {}, "", "en");
  EXPECT_EQ(german.standard, "iso9001-2015");
  EXPECT_EQ(german.title, "ISO 9001:2015");
  EXPECT_EQ(row_of(german, "9.2").title, "Internes Audit");
  // Index 16 is the position of clause 9.2 in the model, so reordering or inserting requirements
  // before it means adjusting this line.
  EXPECT_EQ(row_of(german, "9.2").summary, *model.requirements[16].summaries.find("de"));
  EXPECT_EQ(row_of(english, "9.2").title, "Internal audit");
  // Locales are matched exactly: a language the model lacks, another letter case, a region suffix
  // and an empty string all fall back to English. The whole coverage is compared, so no field may
  // stay in another language.
  for (std::string_view locale : {"pt", "DE", "de-CH", ""}) {
    EXPECT_EQ(evaluate_readiness(model, {}, {}, {}, "", locale), english) << locale;
  }
  const RequirementStatus& measuring = row_of(english, "7.1.5.1");
  EXPECT_EQ(measuring.group, "7");
  EXPECT_EQ(measuring.kind, "record");
  EXPECT_TRUE(measuring.conditional);
  // The group is the text before the first dot, not the first character; otherwise 10.2 would land
  // in group 1.
  EXPECT_EQ(row_of(english, "10.2").group, "10");
  EXPECT_EQ(row_of(english, "4.3").kind, "document");
}

TEST(Readiness, SupersededIdsAreTheFirstWordOfReleasedAndRetiredRows) {
  const std::vector<DocumentSummary> rows = {
      released("POL-002", {}, "released", std::nullopt, "POL-001 (old version)"),
      released("POL-003", {}, "retired", std::nullopt, "\u00a0POL-001"),
      released("POL-004", {}, "draft", std::nullopt, "POL-009"),
      released("POL-005", {}, "released", std::nullopt, "   "),
      released("POL-006", {}, "released"),
  };
  // Each superseded id is kept in row order, duplicates included. The no-break space before
  // POL-001 is skipped like ordinary white space, a blank field yields nothing, and the row with
  // draft status supersedes nothing.
  EXPECT_EQ(superseded_doc_ids(rows), (std::vector<std::string>{"POL-001", "POL-001"}));
  EXPECT_EQ(requirement_group("8.5.2"), "8");
  EXPECT_EQ(requirement_group("10"), "10");
}

// A repository made with git: documents committed on main, drafts as branches, settings in
// the working folder only.
class ReadinessRepository : public ::testing::Test {
 protected:
  // The addresses are inserted as written, so callers pass a complete list with quoted clauses.
  // Any extra text must end with a newline, because the closing --- follows directly and has to
  // stand on its own line.
  static std::string document(const std::string& doc_id, const std::string& status, const std::string& addresses,
                              const std::string& extra = "") {
    return "---\ndoc_id: " + doc_id + "\ntitle: " + doc_id + "\nversion: 1.0\nstatus: " + status +
           "\naddresses: " + addresses + "\n" + extra + "---\n# " + doc_id + "\n";
  }

  // The test framework builds a new fixture object for each test, so no commit or branch carries
  // over from one to the next.
  test::GitRepo repo;
};

TEST_F(ReadinessRepository, AnEmptyRepositoryMissesEverything) {
  // A file without a document header gives main a commit to read while contributing no document.
  repo.commit_file("README.md", "# Handbook\n");
  auto coverage = compute_readiness(test::open_session(repo.path()), "2025-06-01", "en");
  ASSERT_TRUE(coverage) << coverage.error().detail;
  EXPECT_EQ(coverage->requirements.size(), 19u);
  for (const RequirementStatus& row : coverage->requirements) EXPECT_EQ(row.state, "missing") << row.clause;
  EXPECT_EQ(coverage->covered, 0u);
  EXPECT_EQ(coverage->applicable, 19u);
  EXPECT_EQ(coverage->percent, 0);
}

TEST_F(ReadinessRepository, ReadsMainTheDraftsAndTheWorkingFoldersExclusions) {
  // One overdue document answers for two clauses: its review date lies before 2025-06-01, so both
  // 4.3 and 5.2 must be at risk.
  repo.commit_file("POL-001.md", document("POL-001", "released", "[\"4.3\", \"5.2\"]", "next_review: 2025-01-01\n"));
  repo.commit_file("REC-001.md", document("REC-001", "released", "[\"9.2\"]"));
  repo.commit_file("REC-002.md", document("REC-002", "released", "[\"9.3\"]"));
  repo.commit_file("REC-003.md", document("REC-003", "released", "[\"9.3\"]", "supersedes: REC-002\n"));
  // Saved as the starting point of the second draft branch; branching from the current one would
  // carry POL-002 along. Taking 40 characters cuts the newline off the output.
  const std::string main_tip = repo.git({"rev-parse", "HEAD"}).substr(0, 40);

  // A local draft for 6.2, a team member's draft for 10.2, and a document only in the
  // working folder (not on main), which counts for nothing.
  repo.git({"checkout", "-q", "-b", "wip/POL-002"});
  repo.commit_file("POL-002.md", document("POL-002", "draft", "[\"6.2\"]"));
  repo.git({"checkout", "-q", "-b", "wip/REC-009", main_tip});
  repo.commit_file("REC-009.md", document("REC-009", "draft", "[\"10.2\"]"));
  // Points a remote-tracking ref at the draft without any real remote. This has to happen while
  // HEAD is still on the draft's commit. Git refuses to delete the branch it is on, so main is
  // checked out before the local branch goes and only the remote ref is left.
  repo.git({"update-ref", "refs/remotes/origin/wip/REC-009", "HEAD"});
  repo.git({"checkout", "-q", "main"});
  repo.git({"branch", "-q", "-D", "wip/REC-009"});
  // Written after the return to main and never committed, so 7.2 has to stay missing.
  test::write_file(repo.path() / "WI-001.md", document("WI-001", "released", "[\"7.2\"]"));

  CompanySettings settings = default_company_settings();
  // The exclusion of 9.2 competes with the released REC-001 and must win, whereas 8.3 has no
  // document at all.
  settings.exclusions = {{"8.3", "We build to customer drawings only.", std::nullopt, std::nullopt},
                         {"9.2", "Audited by the group.", std::nullopt, std::nullopt}};
  ASSERT_TRUE(write_company_file(test::open_session(repo.path()), settings));

  auto coverage = compute_readiness(test::open_session(repo.path()), "2025-06-01", "en");
  ASSERT_TRUE(coverage) << coverage.error().detail;
  EXPECT_EQ(row_of(*coverage, "4.3").state, "at_risk");
  EXPECT_EQ(row_of(*coverage, "4.3").doc_id, "POL-001");
  EXPECT_EQ(row_of(*coverage, "5.2").state, "at_risk");
  EXPECT_EQ(row_of(*coverage, "6.2").state, "draft");
  EXPECT_EQ(row_of(*coverage, "6.2").doc_id, "POL-002");
  EXPECT_EQ(row_of(*coverage, "10.2").state, "draft");
  EXPECT_EQ(row_of(*coverage, "10.2").doc_id, "REC-009");
  EXPECT_EQ(row_of(*coverage, "9.3").state, "covered");
  // REC-003 names REC-002 as superseded, so the later document answers for 9.3 although the
  // earlier one is released too.
  EXPECT_EQ(row_of(*coverage, "9.3").doc_id, "REC-003");
  EXPECT_EQ(row_of(*coverage, "7.2").state, "missing");
  EXPECT_EQ(row_of(*coverage, "8.3").state, "na");
  EXPECT_EQ(row_of(*coverage, "8.3").justification, "We build to customer drawings only.");
  EXPECT_EQ(row_of(*coverage, "9.2").state, "na");
  // The three are 4.3 and 5.2, which count although at risk, and 9.3. Two exclusions leave 19 - 2
  // = 17 applicable, and 3 of 17 is 17.6, rounded to 18.
  EXPECT_EQ(coverage->covered, 3u);
  EXPECT_EQ(coverage->applicable, 17u);
  EXPECT_EQ(coverage->percent, 18);

  // The same repository a day before the review date: nothing is at risk.
  auto earlier = compute_readiness(test::open_session(repo.path()), "2024-12-31", "en");
  ASSERT_TRUE(earlier);
  EXPECT_EQ(row_of(*earlier, "4.3").state, "covered");
}

TEST_F(ReadinessRepository, FailuresOfTheReadsAreAnsweredUnchanged) {
  test::TempDir outside;
  auto no_repository = compute_readiness(test::open_session(outside.path()), "2025-06-01", "en");
  ASSERT_FALSE(no_repository);
  EXPECT_EQ(no_repository.error().code, CoreErrorCode::not_in_git_repo);

  repo.commit_file("REC-001.md", document("REC-001", "released", "[\"9.2\"]"));
  // The key "name" appears twice. The settings must be refused with an error, even though the
  // committed document is valid, instead of the coverage being computed as if there were no
  // exclusions.
  test::write_file(repo.path() / ".tarvo-company.json", "{\"name\": \"A\", \"name\": \"B\"}");
  auto malformed = compute_readiness(test::open_session(repo.path()), "2025-06-01", "en");
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().code, CoreErrorCode::release_invalid);
}

}  // namespace
}  // namespace tarvo::core
