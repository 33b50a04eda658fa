#include "lifecycle/draft_rows.hpp"

#include <algorithm>

#include "base/counted_fields.hpp"
#include "git/derived_files.hpp"

namespace tarvo::core {
namespace fs = std::filesystem;

namespace {

// The file, line by line:
//   tarvo draft rows 1
//   tip <length>:<40 hex digits>    for each row, in the order of the listing: its tip,
//   doc <length>:<doc id>           its doc id,
//   <field> <length>:<bytes>        then the fields that are set, lists in order
//   sum <checksum_of every byte before this line>
// (base/counted_fields.hpp).
// The number in the first line changes whenever a head is read differently: rows written by
// another reading then no longer check out.
constexpr std::string_view kHeader = "tarvo draft rows 1\n";

// The fields of one row up to the next "tip" or the end; none when one is malformed or repeated.
std::optional<DraftRowFields> take_row_fields(std::string_view& rest) {
  DraftRowFields row;
  while (!rest.empty()) {
    std::string_view ahead = rest;
    const auto field = take_counted(ahead);
    if (!field) return std::nullopt;
    if (field->name == "tip") break;
    rest = ahead;
    bool fits = true;
    if (field->name == "title") fits = set_once(row.title, field->value);
    else if (field->name == "address") row.addresses.emplace_back(field->value);
    else if (field->name == "relates") row.relates_to.emplace_back(field->value);
    else if (field->name == "scope") fits = set_once(row.audit_scope, field->value);
    else if (field->name == "date") fits = set_once(row.audit_date, field->value);
    else if (field->name == "auditor") fits = set_once(row.auditor, field->value);
    else if (field->name == "due") fits = set_once(row.due, field->value);
    else if (field->name == "author") fits = set_once(row.author, field->value);
    else fits = false;
    if (!fits) return std::nullopt;
  }
  return row;
}

}  // namespace

fs::path DraftRows::file_of(git_repository* repo) {
  const fs::path folder = derived_folder(repo, "drafts");
  return folder.empty() ? folder : folder / "rows";
}

DraftRows DraftRows::load(git_repository* repo) {
  DraftRows rows;
  const auto body = read_derived_body(file_of(repo), kHeader);
  if (!body) return rows;
  std::string_view rest = *body;
  while (!rest.empty()) {
    const auto tip = take_counted(rest);
    const auto doc = take_counted(rest);
    if (!tip || !doc || tip->name != "tip" || doc->name != "doc") return {};
    const auto id = oid_from_text(tip->value);
    if (!id || oid_text(*id) != tip->value) return {};
    auto fields = take_row_fields(rest);
    if (!fields) return {};
    rows.stored_.push_back({*id, std::string(doc->value), std::move(*fields)});
  }
  return rows;
}

std::optional<DraftRowFields> DraftRows::find(const git_oid& tip, std::string_view doc_id) const {
  for (const Row& row : stored_)
    if (git_oid_equal(&row.tip, &tip) && row.doc_id == doc_id) return row.fields;
  return std::nullopt;
}

void DraftRows::use(const git_oid& tip, std::string_view doc_id, DraftRowFields row) {
  used_.push_back({tip, std::string(doc_id), std::move(row)});
}

void DraftRows::store(git_repository* repo) const {
  const bool same = std::ranges::equal(used_, stored_, [](const Row& a, const Row& b) {
    return git_oid_equal(&a.tip, &b.tip) && a.doc_id == b.doc_id && a.fields == b.fields;
  });
  if (same) return;
  const fs::path file = file_of(repo);
  if (file.empty()) return;
  std::string text(kHeader);
  for (const Row& row : used_) {
    put_counted(text, "tip", oid_text(row.tip));
    put_counted(text, "doc", row.doc_id);
    put_counted_set(text, "title", row.fields.title);
    for (const std::string& address : row.fields.addresses) put_counted(text, "address", address);
    for (const std::string& relation : row.fields.relates_to) put_counted(text, "relates", relation);
    put_counted_set(text, "scope", row.fields.audit_scope);
    put_counted_set(text, "date", row.fields.audit_date);
    put_counted_set(text, "auditor", row.fields.auditor);
    put_counted_set(text, "due", row.fields.due);
    put_counted_set(text, "author", row.fields.author);
  }
  close_with_sum(text);
  (void)write_derived_file(file, text);
}

std::optional<DraftRowFields> load_draft_row(git_repository* repo, const git_oid& tip, std::string_view doc_id) {
  return DraftRows::load(repo).find(tip, doc_id);
}

}  // namespace tarvo::core
