#pragma once
// What the drafts' tips say about the drafts, kept as derived data in `.git/tarvo/drafts/rows`.
//
// A draft row is read from the document file in the tip commit's tree and from the commit's
// author: both never change for one commit, so the row of (tip commit, doc id) never changes
// either. The one file holds the rows of the last listing, each with its tip and doc id, closed
// by a checksum; it is written once per listing, atomically, and only when the rows changed. A
// file that does not check out is ignored whole (every row read anew) and written anew. Deleting
// it changes no answer, only the time: a listing then reads every draft's tree again.

#include <git2.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::core {

// The fields of a draft row that come from its tip commit.
struct DraftRowFields {
  std::optional<std::string> title;
  std::vector<std::string> addresses;
  std::vector<std::string> relates_to;
  std::optional<std::string> audit_scope;
  std::optional<std::string> audit_date;
  std::optional<std::string> auditor;
  std::optional<std::string> due;
  std::optional<std::string> author;

  bool operator==(const DraftRowFields&) const = default;
};

// The stored rows as one listing reads them, and the rows it used, to be stored once at its end.
class DraftRows {
 public:
  // The file's rows when it checks out; none (every row read anew) when it is missing, damaged,
  // malformed anywhere or was written differently.
  static DraftRows load(git_repository* repo);

  // The stored row of `doc_id` at the commit `tip`; none when the file holds no such row.
  std::optional<DraftRowFields> find(const git_oid& tip, std::string_view doc_id) const;

  // A row this listing shows, found or read anew; `store` writes exactly these.
  void use(const git_oid& tip, std::string_view doc_id, DraftRowFields row);

  // Writes the rows used (in their order) as the file, unless it holds exactly them already. A
  // failure to store is no failure: the next listing reads the tips again.
  void store(git_repository* repo) const;

  // The file the rows live in; empty when the repository has no folder of its own.
  static std::filesystem::path file_of(git_repository* repo);

 private:
  struct Row {
    git_oid tip{};
    std::string doc_id;
    DraftRowFields fields;
  };
  std::vector<Row> stored_;
  std::vector<Row> used_;
};

// The stored row of `doc_id` at the commit `tip`, read from the file; none when there is none or
// the file does not check out.
std::optional<DraftRowFields> load_draft_row(git_repository* repo, const git_oid& tip, std::string_view doc_id);

}  // namespace tarvo::core
