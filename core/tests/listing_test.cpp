#include "content/document/document.hpp"

#include <gtest/gtest.h>
#include <algorithm>
#include <sys/stat.h>

#include "support/test_env.hpp"
#include "support/test_repo.hpp"

namespace tarvo::core {
namespace {

using test::GitRepo;
namespace fs = std::filesystem;

std::string head(const std::string& doc_id, const std::string& title = "T", const std::string& extra = "") {
  return "---\ndoc_id: " + doc_id + "\ntitle: " + title + "\n" + extra + "---\nbody\n";
}

std::vector<std::string> ids_and_paths(const std::vector<DocumentSummary>& rows, const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(row.doc_id + " " + fs::path(row.path).lexically_relative(root).string());
  return out;
}

// Every file that the skip rules leave out, next to files that they keep.
void write_mixed_tree(const fs::path& root) {
  test::write_file(root / "SPEC-001.md", head("SPEC-001"));
  test::write_file(root / "POL-010.md", head("POL-010"));
  test::write_file(root / "POL-002.md", head("POL-002", "Second"));
  test::write_file(root / "sub/PRO-004.markdown", head("PRO-004"));
  test::write_file(root / "sub/POL-002.md", head("POL-002", "Copy"));
  test::write_file(root / "ABC.md", head("ABC"));
  test::write_file(root / "Target/TGT-001.md", head("TGT-001"));
  test::write_file(root / "Dist/DST-001.md", head("DST-001"));
  test::write_file(root / "no-head.md", "# just text\n");
  test::write_file(root / "no-id.md", head("", "untitled"));
  test::write_file(root / "broken.md", "---\ntitle: [x\n---\n");
  test::write_file(root / "latin1.md", head("LAT-001", "caf\xe9"));
  test::write_file(root / "CAPS-001.MD", head("CAPS-001"));
  test::write_file(root / "TXT-001.txt", head("TXT-001"));
  test::write_file(root / ".md", head("DOT-001"));
  for (const char* folder : {".tarvo", "node_modules", "dist", "target", ".hidden"})
    test::write_file(root / folder / "HID-001.md", head("HID-001"));
}

const std::vector<std::string> kMixedRows = {
    "ABC ABC.md",         "DST-001 Dist/DST-001.md", "POL-002 POL-002.md",  "POL-002 sub/POL-002.md",
    "POL-010 POL-010.md", "PRO-004 sub/PRO-004.markdown", "SPEC-001 SPEC-001.md", "TGT-001 Target/TGT-001.md",
};

TEST(ReleasedDocuments, ListsTheMainTreeNotTheWorkingCopy) {
  GitRepo repo;
  write_mixed_tree(repo.path());
  repo.git({"add", "-A"});
  repo.git({"commit", "-q", "-m", "all"});
  // Uncommitted edits and files are not what was released.
  test::write_file(repo.path() / "POL-002.md", head("POL-002", "Edited"));
  test::write_file(repo.path() / "NEW-001.md", head("NEW-001"));
  repo.git({"checkout", "-q", "-b", "wip/POL-002"});

  auto rows = list_released_documents(test::open_session(repo.path() / "sub")).value();
  auto listed = ids_and_paths(rows, repo.path());
  // Same-id rows keep the walk's order; which of the two comes first is the tree's order.
  std::sort(listed.begin() + 2, listed.begin() + 4);
  EXPECT_EQ(listed, kMixedRows);
  const auto& pol = *std::find_if(rows.begin(), rows.end(), [](auto& r) { return r.path.ends_with("/POL-002.md") && r.title != "Copy"; });
  EXPECT_EQ(pol.title, "Second");
  EXPECT_EQ(rows.front().doc_type, std::nullopt);  // ABC has no "-"
  EXPECT_EQ(rows.back().doc_type, "TGT");
  EXPECT_EQ(fs::path(rows.front().path).parent_path(), repo.path());
}

// A listing large enough to be read on several threads: the same rows in the same order as the
// working folder's listing of the same files, same-id rows in tree order, unreadable and
// head-less files left out wherever they fall.
TEST(ReleasedDocuments, ALargeTreeListsAsTheWorkingFolderDoes) {
  GitRepo repo;
  write_mixed_tree(repo.path());
  for (int n = 0; n < 700; ++n) {
    const std::string id = "PRO-" + std::to_string(1000 - n % 350);  // every id twice
    test::write_file(repo.path() / ("f" + std::to_string(n) + ".md"), head(id, "Title " + std::to_string(n)));
    if (n % 97 == 0) test::write_file(repo.path() / ("g" + std::to_string(n) + ".md"), "no head\n");
  }
  repo.git({"add", "-A"});
  repo.git({"commit", "-q", "-m", "all"});
  const auto released = list_released_documents(test::open_session(repo.path())).value();
  // The working folder's walk has its own order; sorted by id they must agree once same-id
  // rows are put in path order on both sides.
  auto in_path_order = [](std::vector<DocumentSummary> rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const DocumentSummary& a, const DocumentSummary& b) {
      return a.doc_id != b.doc_id ? a.doc_id < b.doc_id : a.path < b.path;
    });
    return rows;
  };
  ASSERT_EQ(released.size(), 708u);
  EXPECT_EQ(in_path_order(released), in_path_order(list_worktree_documents(repo.path()).value()));
  EXPECT_TRUE(std::is_sorted(released.begin(), released.end(),
                             [](const DocumentSummary& a, const DocumentSummary& b) { return a.doc_id < b.doc_id; }));
  // Tree order (byte order of the names) within one id: f1.md before f351.md for PRO-999.
  const auto first = std::find_if(released.begin(), released.end(), [](auto& r) { return r.doc_id == "PRO-999"; });
  EXPECT_TRUE(first->path.ends_with("/f1.md"));
  EXPECT_TRUE((first + 1)->path.ends_with("/f351.md"));
}

// The first listing reads the blobs straight from the packs where it can and through libgit2
// where it cannot: in every storage the rows are those of the working folder.
TEST(ReleasedDocuments, EveryStorageListsAsTheWorkingFolderDoes) {
  struct Case {
    const char* name;
    bool pack;        // git gc after the first commit
    bool loose_more;  // a second commit of loose objects after that
  };
  const Case cases[] = {{"loose", false, false}, {"packed", true, false}, {"packed and loose", true, true}};
  const auto in_path_order = [](std::vector<DocumentSummary> rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const DocumentSummary& a, const DocumentSummary& b) {
      return a.doc_id != b.doc_id ? a.doc_id < b.doc_id : a.path < b.path;
    });
    return rows;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GitRepo repo;
    write_mixed_tree(repo.path());
    for (int n = 0; n < 300; ++n) {
      std::string body = head("WI-" + std::to_string(100 + n), "Work instruction " + std::to_string(n));
      for (int line = 0; line < 20; ++line) body += "Step " + std::to_string(line) + " of the shared text.\n";
      test::write_file(repo.path() / ("WI-" + std::to_string(100 + n) + ".md"), body);
    }
    repo.git({"add", "-A"});
    repo.git({"commit", "-q", "-m", "all"});
    if (c.pack) repo.git({"gc", "-q"});
    if (c.loose_more) {
      for (int n = 0; n < 300; n += 7)
        test::write_file(repo.path() / ("WI-" + std::to_string(100 + n) + ".md"), head("WI-" + std::to_string(100 + n), "Changed"));
      test::write_file(repo.path() / "sub/NEW-001.md", head("NEW-001"));
      repo.git({"add", "-A"});
      repo.git({"commit", "-q", "-m", "more"});
    }
    fs::remove_all(repo.path() / ".git" / "tarvo");
    const auto released = list_released_documents(test::open_session(repo.path())).value();
    EXPECT_EQ(released.size(), kMixedRows.size() + 300 + (c.loose_more ? 1 : 0));
    EXPECT_EQ(in_path_order(released), in_path_order(list_worktree_documents(repo.path()).value()));
  }
}

TEST(ReleasedDocuments, OnlyMasterIsListedFromItsTree) {
  GitRepo repo;
  repo.git({"checkout", "-q", "-b", "master"});
  repo.commit_file("POL-001.md", head("POL-001"));
  test::write_file(repo.path() / "POL-002.md", head("POL-002"));  // not committed
  EXPECT_EQ(ids_and_paths(list_released_documents(test::open_session(repo.path())).value(), repo.path()),
            (std::vector<std::string>{"POL-001 POL-001.md"}));
}

TEST(ReleasedDocuments, WithoutReleaseBranchTheWorkingFolder) {
  GitRepo repo;  // main is unborn
  write_mixed_tree(repo.path());
  auto listed = ids_and_paths(list_released_documents(test::open_session(repo.path())).value(), repo.path());
  std::sort(listed.begin() + 2, listed.begin() + 4);
  EXPECT_EQ(listed, kMixedRows);
  auto worktree = ids_and_paths(list_worktree_documents(repo.path() / "sub").value(), repo.path());
  std::sort(worktree.begin() + 2, worktree.begin() + 4);
  EXPECT_EQ(worktree, kMixedRows);
}

TEST(ReleasedDocuments, OutsideARepository) {
  test::TempDir dir;
  EXPECT_EQ(list_released_documents(test::open_session(dir.path())).error(), CoreErrorCode::not_in_git_repo);
  EXPECT_EQ(list_worktree_documents(dir.path()).error(), CoreErrorCode::not_in_git_repo);
}

// A tree object written by hand, as a hostile remote could carry it: entry names with "/"
// (which git itself refuses to check out) must never make a listed path leave the working folder.
std::string raw_object_id(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

TEST(ReleasedDocuments, TreeEntryNamesWithSlashesAreNeverListed) {
  GitRepo repo;
  auto write_object = [&](const std::string& type, const std::string& bytes) {
    auto result = test::run({"git", "hash-object", "-t", type, "--literally", "-w", "--stdin"}, repo.path(), bytes);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return result.out.substr(0, 40);
  };
  const std::string blob = raw_object_id(write_object("blob", head("POL-009")));
  const std::string inner = raw_object_id(write_object("tree", "100644 E.md" + std::string(1, '\0') + blob));
  const std::string root = write_object(
      "tree", "100644 ../evil.md" + std::string(1, '\0') + blob + "100644 OK-001.md" + std::string(1, '\0') + blob +
                  "40000 x/../.." + std::string(1, '\0') + inner + "40000 /abs" + std::string(1, '\0') + inner);
  const std::string commit = repo.git({"commit-tree", root, "-m", "hand-made"});
  repo.git({"update-ref", "refs/heads/main", commit.substr(0, 40)});

  auto rows = list_released_documents(test::open_session(repo.path())).value();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].path, (repo.path() / "OK-001.md").string());
}

TEST(DocumentSummaryRow, CarriesTheListedFields) {
  const std::string text =
      "---\ndoc_id: REC-004\ntitle: Audit\nversion: 1.0\nstatus: released\nauthor: Ada\ncreated: 2024-01-01\n"
      "approved_at: 2024-02-01\nnext_review: 2025-02-01\nsupersedes: REC-001\naddresses: [\"9.2\"]\nprocess: Sales\n"
      "relates_to: [\"REC-001\"]\naudit_scope: Sales\naudit_date: 2024-03-01\nauditor: Bob\ndue: 2024-04-01\n"
      "effectiveness_on: 2024-05-01\nclosed_on: 2024-06-01\nimported_sha256: abc\nchange_note: \"x\"\n---\n";
  auto row = document_summary(parse_document_lenient(text), "/r/REC-004.md").value();
  const DocumentSummary expected{"REC-004", "REC",  "Audit",      "released",   "1.0",        "REC-001",
                                 "/r/REC-004.md",   {"9.2"},      "Sales",      "2025-02-01", "2024-02-01",
                                 "Ada",             {"REC-001"},  "Sales",      "2024-03-01", "Bob",
                                 "2024-04-01",      "2024-05-01", "2024-06-01", "abc"};
  EXPECT_EQ(row, expected);
  EXPECT_EQ(document_summary(parse_document_lenient(head("-X")), "a").value().doc_type, "");
  EXPECT_EQ(document_summary(DocumentMeta{}, "a"), std::nullopt);
  EXPECT_EQ(document_summary(parse_document_lenient(head("A-1")), "/r/\xff.md").value().path, "/r/\xEF\xBF\xBD.md");
}

TEST(WorktreeDocuments, LinksStayInsideAndNeverLoop) {
  GitRepo repo;
  test::TempDir outside;
  test::write_file(outside / "OUT-001.md", head("OUT-001"));
  test::write_file(repo.path() / "docs/POL-001.md", head("POL-001"));
  fs::create_directory_symlink(outside.path(), repo.path() / "escape");
  fs::create_symlink(outside / "OUT-001.md", repo.path() / "OUT-LINK.md");
  fs::create_directory_symlink(repo.path(), repo.path() / "docs/loop");
  fs::create_symlink(repo.path() / "docs/POL-001.md", repo.path() / "ALIAS.md");
  ASSERT_EQ(::mkfifo((repo.path() / "FIFO-001.md").c_str(), 0600), 0);

  auto listed = ids_and_paths(list_worktree_documents(repo.path()).value(), repo.path());
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"POL-001 ALIAS.md", "POL-001 docs/POL-001.md"}));
}

TEST(SkipRules, Names) {
  for (const char* name : {".git", ".tarvo", "target", "dist", "node_modules", ".x"}) EXPECT_TRUE(is_skipped_folder_name(name));
  for (const char* name : {"Target", "Dist", "docs", "", "\xff.x", "targets"}) EXPECT_FALSE(is_skipped_folder_name(name));
  for (const char* name : {"a.md", "a.markdown", "..md", "a.b.md"}) EXPECT_TRUE(is_markdown_file_name(name));
  for (const char* name : {".md", "a.MD", "a.txt", "md", "a.md.bak", "a."}) EXPECT_FALSE(is_markdown_file_name(name));
}

}  // namespace
}  // namespace tarvo::core
