// Document ids and version numbers: the tables of the lifecycle's rules, and the next id of a
// type in a real repository.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lifecycle/doc_ids.hpp"
#include "support/test_env.hpp"
#include "support/test_repo.hpp"

using namespace tarvo::core;

namespace {

// Both sides are optionals, so a refused text differs from a text that reads as 0. One leading
// plus and leading zeros are accepted, the rest must be ASCII digits to the end. The limit is on
// the value and not on the length: "00004294967295" has 14 digits and is read, while "4294967296"
// has 10 and is refused.
TEST(NumberPiece, ReadsUnsigned32BitDecimals) {
  struct Case {
    std::string_view text;
    std::optional<std::uint32_t> number;
  };
  // Each entry spells out Case because the loop runs over a braced list, whose element type can
  // only be deduced when the entries share one type.
  for (auto [text, number] : {
           Case{"0", 0u}, Case{"7", 7u}, Case{"007", 7u}, Case{"+5", 5u}, Case{"0005", 5u},
           Case{"4294967295", 4294967295u}, Case{"00004294967295", 4294967295u},
           Case{"4294967296", std::nullopt}, Case{"99999999999999999999", std::nullopt},
           Case{"", std::nullopt}, Case{"+", std::nullopt}, Case{"-", std::nullopt}, Case{"-3", std::nullopt},
           Case{"++1", std::nullopt}, Case{"1a", std::nullopt}, Case{" 1", std::nullopt}, Case{"1 ", std::nullopt},
           Case{"1.2", std::nullopt}, Case{"ver1", std::nullopt}, Case{"\xD9\xA3", std::nullopt},  // Arabic-Indic 3
       }) {
    EXPECT_EQ(parse_number_piece(text), number) << text;
  }
}

// The type becomes the front of an id, and an id names a file and a wip/ branch. That is why
// slashes, dots, spaces and line ends are refused along with wrong lengths. "PÖL" looks like three
// letters, but Ö is outside ASCII.
TEST(DocumentType, IsTwoToEightUpperCaseAsciiLetters) {
  for (std::string_view type : {"PO", "POL", "SPEC", "REC", "ABCDEFGH"}) {
    EXPECT_TRUE(check_document_type(type)) << type;
  }
  // Lower or mixed case would give ids that approval and release refuse.
  for (std::string_view type : {"", "P", "ABCDEFGHI", "PO1", "PO-L", "../x", "PO L", "PÖL", "wip/P", "PO\n", "pol",
                                "Pol", "AbCdEfGh"}) {
    auto checked = check_document_type(type);
    // ASSERT and not EXPECT, because the next line reads the error, which a successful check does
    // not have. A failure here ends the test, so the types after it are not tried.
    ASSERT_FALSE(checked) << type;
    EXPECT_EQ(checked.error().code, CoreErrorCode::invalid_path);
  }
}

// An id counts when the type, one dash and a readable number make up the whole of it. The highest
// such number plus one is written with at least three digits: 99 gives POL-100, and 999 widens to
// POL-1000. "POLICY-9" has no dash right after POL, and "POL--3" leaves "-3", which the number
// reader refuses.
TEST(NextDocumentId, IsOneMoreThanTheHighestNumberOfTheType) {
  struct Case {
    std::vector<std::string> ids;
    std::string_view type;
    std::string_view next;
  };
  const Case cases[] = {
      {{}, "POL", "POL-001"},
      {{"SPEC-004", "REC-010"}, "POL", "POL-001"},
      {{"POL-001", "POL-002", "POL-007"}, "POL", "POL-008"},
      {{"POL-007", "POL-002"}, "POL", "POL-008"},  // highest, not last
      {{"POL-099"}, "POL", "POL-100"},
      {{"POL-999"}, "POL", "POL-1000"},
      {{"POL-000"}, "POL", "POL-001"},
      {{"pol-005", "POL-5a", "POLICY-9", "POL-", "POL--3", "POL-1.2", "POL-1a"}, "POL", "POL-001"},
      {{"POL-+5"}, "POL", "POL-006"},
      {{"POL-0005"}, "POL", "POL-006"},
      {{"POL-4294967296", "POL-3"}, "POL", "POL-004"},  // beyond 32 bits: not a number
      {{"POL-4294967294"}, "POL", "POL-4294967295"},
      {{"pol-005", "POL-009"}, "pol", "pol-006"},  // the type is taken as given
  };
  for (const Case& c : cases) {
    // This function does not check the type, so "pol" works here and matches "pol-005" by case.
    // next_document_id does check it and refuses "pol" with invalid_path.
    auto next = next_document_id_among(c.ids, c.type);
    ASSERT_TRUE(next) << c.next;
    EXPECT_EQ(*next, c.next);
  }
}

// One more than 4294967295 would be 0 in 32 bits and would hand out POL-000, below ids that exist.
// The call fails with draft_exists instead.
TEST(NextDocumentId, RefusesToWrapRoundAtTheLargestNumber) {
  std::vector<std::string> ids = {"POL-001", "POL-4294967295"};
  auto next = next_document_id_among(ids, "POL");
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error().code, CoreErrorCode::draft_exists);
  // The refusal belongs to the type and not to the list: with the same ids, SPEC has no number yet
  // and starts at 1.
  EXPECT_EQ(*next_document_id_among(ids, "SPEC"), "SPEC-001");
}

// Reading a pair has no failure result. A missing or unreadable piece counts as 0 by itself, so
// "ver1.2" keeps its minor 2 and "1.x" keeps its major 1. Pieces after the second are ignored, as
// in "2.0.3". In the last case the minor is one above the 32-bit limit and so becomes 0.
TEST(VersionPair, ReadsMajorAndMinorForOrdering) {
  struct Case {
    std::string_view version;
    VersionPair pair;
  };
  for (auto [version, pair] : {
           Case{"1.10", {1, 10}}, Case{"1.9", {1, 9}}, Case{"0.9", {0, 9}}, Case{"1", {1, 0}},
           Case{"2.0.3", {2, 0}}, Case{"", {0, 0}}, Case{"ver1.2", {0, 2}}, Case{"1.x", {1, 0}},
           Case{"1.", {1, 0}}, Case{".5", {0, 5}}, Case{"+2.+3", {2, 3}}, Case{"1.00", {1, 0}},
           Case{"4294967295.4294967296", {4294967295u, 0}},
       }) {
    EXPECT_EQ(parse_version_pair(version), pair) << version;
  }
  // Compared as text, "1.10" would come before "1.9", since the character 1 is below 9. As
  // numbers, 10 is above 9.
  EXPECT_GT(parse_version_pair("1.10"), parse_version_pair("1.9"));
  // The major part is compared first, so a high minor such as 99 cannot outweigh it.
  EXPECT_GT(parse_version_pair("2.0"), parse_version_pair("1.99"));
  // Different texts can give equal pairs, so equal pairs do not prove that two version texts are
  // the same.
  EXPECT_EQ(parse_version_pair("1.0"), parse_version_pair("1.00"));
}

// Only the exact word "major" raises the major part and sets the minor to 0. Any other kind
// tested, among them "Major", "major " and the empty text, raises the minor. An unreadable major
// counts as 1 here, unlike the 0 of parse_version_pair: "x.4" with "minor" gives "1.5", and
// "draft" with "major" gives "2.0".
TEST(BumpVersion, RaisesTheMajorOrTheMinorPart) {
  struct Case {
    std::string_view version;
    std::string_view kind;
    std::string_view bumped;
  };
  // The result is written afresh from the two numbers, so leading zeros and a third piece are
  // lost: "007.08" gives "7.9" and "1.2.3" gives "1.3". The sum may pass the 32-bit limit that
  // holds for reading: 4294967295 becomes 4294967296 and does not wrap to 0.
  for (auto [version, kind, bumped] : {
           Case{"0.1", "minor", "0.2"}, Case{"0.9", "minor", "0.10"}, Case{"1.0", "minor", "1.1"},
           Case{"1.9", "minor", "1.10"}, Case{"1.10", "major", "2.0"}, Case{"0.3", "major", "1.0"},
           Case{"2", "minor", "2.1"}, Case{"1.2.3", "minor", "1.3"}, Case{"", "minor", "1.1"},
           Case{"draft", "major", "2.0"}, Case{"007.08", "minor", "7.9"}, Case{"x.4", "major", "2.0"},
           Case{"x.4", "minor", "1.5"}, Case{"1.4", "Major", "1.5"}, Case{"1.4", "", "1.5"},
           Case{"1.4", "major ", "1.5"}, Case{"4294967295.2", "major", "4294967296.0"},
           Case{"3.4294967295", "minor", "3.4294967296"},
       }) {
    EXPECT_EQ(bump_version(version, kind), bumped) << version << " " << kind;
  }
}

// The major piece alone decides. If it reads as 1 or more, the text is returned unchanged, even
// "01.5", "+2.1" or "1.x". If it is 0 or does not read, as in "draft", "-1.0" or "4294967296.1",
// the answer is "1.0".
TEST(ReleaseVersion, KeepsAVersionFromOneOnAndReleasesEarlierOnesAsOneZero) {
  struct Case {
    std::string_view version;
    std::string_view released;
  };
  for (auto [version, released] : {
           Case{"0.1", "1.0"}, Case{"0.9", "1.0"}, Case{"0.10", "1.0"}, Case{"1.0", "1.0"}, Case{"1.3", "1.3"},
           Case{"3.2", "3.2"}, Case{"2", "2"}, Case{"01.5", "01.5"}, Case{"1.x", "1.x"}, Case{"", "1.0"},
           Case{"draft", "1.0"}, Case{"00.7", "1.0"}, Case{"+2.1", "+2.1"}, Case{"-1.0", "1.0"},
           Case{"4294967296.1", "1.0"},
       }) {
    EXPECT_EQ(release_version_number(version), released) << version;
  }
}

// Sets just the three fields that the cases below vary and leaves the rest of the row at its
// defaults.
DocumentSummary summary(std::string doc_id, std::optional<std::string> status, std::optional<std::string> supersedes) {
  DocumentSummary row;
  row.doc_id = std::move(doc_id);
  row.status = std::move(status);
  row.supersedes = std::move(supersedes);
  return row;
}

// A row counts when its status is exactly "released" or "retired" and the first word of its
// supersedes text equals the id byte for byte. Words end at white space only, so "POL-001,POL-002"
// is a single word and matches neither id. In the third case the ideographic space ends the word
// before "v1".
TEST(SupersededByReleased, LooksAtTheFirstWordOfReleasedAndRetiredDocuments) {
  struct Case {
    std::optional<std::string> status;
    std::optional<std::string> supersedes;
    bool superseded;
  };
  const Case cases[] = {
      {"released", "POL-001", true},
      {"retired", "POL-001 and its annex", true},
      {"released", " \t\u00A0POL-001\u3000v1", true},  // leading Unicode white space skipped
      {"released", "see POL-001", false},
      {"released", "POL-0011", false},
      {"released", "pol-001", false},
      {"released", "POL-001,POL-002", false},
      {"draft", "POL-001", false},
      {"Released", "POL-001", false},
      {std::nullopt, "POL-001", false},
      {"released", "", false},
      {"released", " \n ", false},
      {"released", std::nullopt, false},
  };
  for (const Case& c : cases) {
    // The list holds one row, so the answer depends on this case alone.
    std::vector<DocumentSummary> documents = {summary("POL-002", c.status, c.supersedes)};
    EXPECT_EQ(is_superseded_by_released(documents, "POL-001"), c.superseded)
        << c.status.value_or("-") << " / " << c.supersedes.value_or("-");
  }
  // The draft row names the id but has the wrong status. The search must go on past it to the
  // retired row, since one matching row is enough.
  std::vector<DocumentSummary> documents = {summary("POL-002", "draft", "POL-001"),
                                            summary("POL-003", "retired", "POL-001")};
  EXPECT_TRUE(is_superseded_by_released(documents, "POL-001"));
  EXPECT_FALSE(is_superseded_by_released({}, "POL-001"));
}

// ---- in a repository -----------------------------------------------------------------------

std::string document(std::string_view id) {
  // The id goes into the head alone, so a test can give a file one name and another id inside,
  // such as POL-020.md with POL-090.
  return "---\ndoc_id: " + std::string(id) + "\ntitle: A document\n---\n# A document\n";
}

// For POL the numbers 1, 2 and 4 come from files on disk and 7 from a local branch, so the next is
// 8. The remote-tracking branch would raise it to POL-010 and the release tag to POL-013 if they
// counted.
TEST(NextDocumentIdInRepository, CountsWorkingFolderAndLocalDrafts) {
  tarvo::test::GitRepo repo;
  repo.commit_file("POL-001.md", document("POL-001"));
  repo.commit_file("POL-002.md", document("POL-002"));
  // The branch points at a commit without a POL-007.md, so only its name can bring in the 7.
  repo.git({"branch", "wip/POL-007"});
  repo.git({"update-ref", "refs/remotes/origin/wip/POL-009", "HEAD"});  // a team member's draft
  repo.git({"tag", "-a", "-m", "release", "release/POL-012/1.0"});
  tarvo::test::write_file(repo.path() / "POL-004.md", document("POL-004"));  // on disk, not committed
  tarvo::test::write_file(repo.path() / "SPEC-010.md", document("SPEC-010"));
  // A Markdown file without a head has no id. It must be passed over without making the whole call
  // fail.
  tarvo::test::write_file(repo.path() / "notes.md", "no head\n");

  // A failed result does not equal a text, so this comparison also checks that the call succeeded.
  EXPECT_EQ(next_document_id(tarvo::test::open_session(repo.path()), "POL"), "POL-008");
  EXPECT_EQ(next_document_id(tarvo::test::open_session(repo.path()), "SPEC"), "SPEC-011");
  EXPECT_EQ(next_document_id(tarvo::test::open_session(repo.path()), "REC"), "REC-001");
  // The rule of new_document: no id is handed out that new_document would then refuse.
  EXPECT_EQ(next_document_id(tarvo::test::open_session(repo.path()), "pol").error().code, CoreErrorCode::invalid_path);
  EXPECT_EQ(next_document_id(tarvo::test::open_session(repo.path()), "POL"), "POL-008") << "ids are not reserved";
}

// Only the id a head reads as counts, however it is written; an id in the body or in a head
// that does not read counts for nothing.
TEST(NextDocumentIdInRepository, CountsTheIdAsTheHeadReadsIt) {
  tarvo::test::GitRepo repo;
  // The escape \x50 stands for P in a double-quoted YAML text, so the head reads as POL-020. A
  // plain search of the bytes for "POL-" would not find it.
  repo.commit_file("a.md", "---\ndoc_id: \"\\x50OL-020\"\ntitle: escaped\n---\nbody\n");
  repo.commit_file("b.md", "---\ndoc_id: 'POL-030'\n---\n");
  // The head ends at the second line of dashes, so the later block that looks like a head is body
  // text.
  repo.commit_file("c.md", "---\ntitle: x\n---\nSee POL-090 and\n---\ndoc_id: POL-091\n---\n");
  repo.commit_file("d.md", "---\ndoc_id: POL-080\ndoc_id: POL-081\n---\n");  // a repeated key: the head does not read
  // The alias takes the value of the anchor above it, which makes the id POL-040.
  repo.commit_file("e.md", "---\nref: &r POL-040\ndoc_id: *r\n---\n");
  repo.commit_file("f.md", "---\ndoc_id: SPEC-050\nsupersedes: POL-060\n---\n");
  // This is the highest POL id that counts, so it decides the result. If a head with CRLF line
  // ends were not read, the answer below would be POL-041.
  repo.commit_file("g.md", "---\r\ndoc_id: POL-045\r\n---\r\n");
  EXPECT_EQ(next_document_id(tarvo::test::open_session(repo.path()), "POL"), "POL-046");
  EXPECT_EQ(next_document_id(tarvo::test::open_session(repo.path()), "SPEC"), "SPEC-051");
}

// The working folder's files as the walk finds them: a file named as an id counts by its name
// alone wherever it lies, any other Markdown file by the id its head reads as; what the walk
// does not take as a document counts for nothing.
TEST(NextDocumentIdInRepository, CountsEachFileTheWalkFindsByItsNameOrItsHead) {
  struct File {
    std::string path;
    std::string bytes;
  };
  struct Case {
    std::string_view what;
    std::vector<File> files;
    std::vector<std::string> links;  // "link -> target" pairs, target relative to the link's folder
    std::string_view next;           // the next POL id, or "" for draft_exists
  };
  // Lies outside the repository of every case. A link to the file in here must not count, neither
  // as 901 by the link's name nor as 900 by the target's.
  tarvo::test::TempDir outside;
  tarvo::test::write_file(outside.path() / "POL-900.md", "");
  // In the case of names that only look like ids, the heads give 41, 6, 7 and 8, so the next is
  // POL-042; the 40 in "POL-040 copy.md" plays no part. "POL-082.md/readme.md" creates a folder
  // with the name of an id, which is not a file and does not count. "POL-0012.md" reads as 12 and
  // gives POL-013.
  const Case cases[] = {
      {"gaps: the highest, not the count", {{"POL-001.md", document("POL-001")}, {"POL-005.md", document("POL-005")}}, {}, "POL-006"},
      {"the name counts, the head of an id-named file is not read",
       {{"POL-020.md", document("POL-090")}, {"POL-021.md", "not a document at all\n"}}, {}, "POL-022"},
      {"an id-named file of another type is not read",
       {{"SPEC-003.md", document("POL-070")}, {"POL-002.md", document("POL-002")}}, {}, "POL-003"},
      {"in folders, with either extension",
       {{"quality/policies/POL-031.md", document("POL-031")}, {"POL-032.markdown", document("POL-032")}}, {}, "POL-033"},
      {"names that only look like ids are read for their heads",
       {{"POL-040 copy.md", document("POL-041")}, {"POL-5a.md", document("POL-006")}, {"pol-060.md", document("SPEC-1")},
        {"POL-1.2.md", document("POL-007")}, {"POL-.md", document("POL-008")}},
       {}, "POL-042"},
      {"a number the name cannot hold does not count", {{"POL-4294967296.md", ""}, {"POL-0012.md", ""}}, {}, "POL-013"},
      {"the largest number leaves none to hand out", {{"POL-4294967295.md", ""}}, {}, ""},
      {"not Markdown, not a file, or in a skipped folder",
       {{"POL-080.txt", document("POL-081")}, {"POL-082.md/readme.md", "no head\n"}, {".drafts/POL-083.md", ""},
        {"node_modules/POL-084.md", ""}, {"dist/POL-085.md", ""}, {"target/POL-086.md", ""}, {"POL-009.md", ""}},
       {}, "POL-010"},
      {"a link counts by its own name while it stays inside",
       {{"store/kept.md", document("POL-050")}, {"POL-001.md", ""}},
       {"POL-051.md -> store/kept.md", "POL-901.md -> " + (outside.path() / "POL-900.md").string()}, "POL-052"},
      {"a linked folder is walked once", {{"store/POL-060.md", ""}}, {"again -> store", "store/loop -> ."}, "POL-061"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new repository for each case keeps the files and links of one case from raising the number
    // in the next.
    tarvo::test::GitRepo repo;
    // Gives the repository a first commit through a file that is not Markdown and so adds no id.
    repo.commit_file("README.txt", "a repository\n");
    for (const File& file : c.files) tarvo::test::write_file(repo.path() / file.path, file.bytes);
    for (const std::string& link : c.links) {
      // The separator has four characters. For "again -> store" it is found at 5, so the link is
      // "again" and the target starts at 9.
      const std::size_t arrow = link.find(" -> ");
      // The target is stored as written, so "." in "store/loop" points back to store itself and
      // forms a loop the walk has to end. Links are made after the files because the folder of a
      // link must exist by then.
      std::filesystem::create_symlink(link.substr(arrow + 4), repo.path() / link.substr(0, arrow));
    }
    auto next = next_document_id(tarvo::test::open_session(repo.path()), "POL");
    if (c.next.empty()) {
      ASSERT_FALSE(next);
      EXPECT_EQ(next.error().code, CoreErrorCode::draft_exists);
    } else {
      ASSERT_TRUE(next) << next.error().detail;
      EXPECT_EQ(*next, c.next);
    }
  }
}

// Files on disk and draft branches count together, whichever branch is checked out; other
// drafts' branches count by their names, removed and released documents only while on disk.
TEST(NextDocumentIdInRepository, CountsTheWorkingFolderOfTheCheckedOutBranchWithEveryLocalDraft) {
  tarvo::test::GitRepo repo;
  repo.commit_file("POL-001.md", document("POL-001"));
  repo.commit_file("POL-003.md", document("POL-003"));
  // The tag and the history still name POL-003 after the file is removed. If either counted, the
  // next id would be POL-004.
  repo.git({"tag", "-a", "-m", "release", "release/POL-003/1.0"});
  repo.git({"rm", "-q", "POL-003.md"});
  repo.git({"commit", "-q", "-m", "retire"});
  EXPECT_EQ(next_document_id(tarvo::test::open_session(repo.path()), "POL"), "POL-002") << "a document no longer on disk does not count";

  repo.git({"checkout", "-q", "-b", "wip/POL-002"});
  repo.commit_file("POL-002.md", document("POL-002"));
  // HEAD is on wip/POL-002 here, so HEAD~1 is the tip of main. The new branch therefore does not
  // hold POL-002.md, and that draft counts through its branch name.
  repo.git({"checkout", "-q", "-b", "wip/POL-010", "HEAD~1"});
  repo.commit_file("POL-010.md", document("POL-010"));
  tarvo::test::write_file(repo.path() / "drafts/POL-011.md", "");  // not committed anywhere
  EXPECT_EQ(next_document_id(tarvo::test::open_session(repo.path()), "POL"), "POL-012");
  repo.git({"checkout", "-q", "wip/POL-002"});
  EXPECT_EQ(next_document_id(tarvo::test::open_session(repo.path()), "POL"), "POL-012") << "the untracked file stays, POL-010 is a branch";
  // With the untracked file gone, the highest number left is the 10 of the branch wip/POL-010.
  std::filesystem::remove_all(repo.path() / "drafts");
  EXPECT_EQ(next_document_id(tarvo::test::open_session(repo.path()), "POL"), "POL-011");
  // After the dash stands "077x", which is not a number, so the name does not count as 77.
  repo.git({"branch", "wip/POL-077x"});  // a branch that only looks like a draft of the type
  repo.git({"branch", "wip/SPEC-090"});
  EXPECT_EQ(next_document_id(tarvo::test::open_session(repo.path()), "POL"), "POL-011");
  EXPECT_EQ(next_document_id(tarvo::test::open_session(repo.path()), "SPEC"), "SPEC-091");
}

// Both calls use the same folder outside a repository. The bad type is reported as invalid_path
// and not as not_in_git_repo, which shows that the type is checked before the repository is looked
// up.
TEST(NextDocumentIdInRepository, ChecksTheTypeBeforeAnyWork) {
  tarvo::test::TempDir outside;
  auto bad_type = next_document_id(tarvo::test::open_session(outside.path()), "../P");
  ASSERT_FALSE(bad_type);
  EXPECT_EQ(bad_type.error().code, CoreErrorCode::invalid_path);
  auto no_repo = next_document_id(tarvo::test::open_session(outside.path()), "POL");
  ASSERT_FALSE(no_repo);
  EXPECT_EQ(no_repo.error().code, CoreErrorCode::not_in_git_repo);
}

}  // namespace
