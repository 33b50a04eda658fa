#include "lifecycle/draft_rows.hpp"


#include <fmt/format.h>

#include "base/counted_fields.hpp"
#include "git/derived_files.hpp"

namespace tarvo::core {
namespace fs = std::filesystem;

namespace {

// The file, line by line:
//   tarvo draft row 1
//   tip <40 hex digits>
//   <field> <length>:<bytes>        doc first, then the fields that are set, lists in order
//   sum <checksum_of every byte before this line>
// (base/counted_fields.hpp).
// The number in the first line changes whenever a head is read differently: rows written by
// another reading then no longer check out.
constexpr std::string_view kHeader = "tarvo draft row 1\n";

}  // namespace

fs::path draft_row_file(git_repository* repo, const git_oid& tip) { return derived_file(repo, "drafts", tip); }

std::optional<DraftRowFields> load_draft_row(git_repository* repo, const git_oid& tip, std::string_view doc_id) {
  const auto record = read_derived_record(draft_row_file(repo, tip), kHeader, "tip", tip);
  if (!record) return std::nullopt;
  std::string_view rest = *record;
  const auto doc = take_counted(rest);
  if (!doc || doc->name != "doc" || doc->value != doc_id) return std::nullopt;

  DraftRowFields row;
  while (!rest.empty()) {
    const auto field = take_counted(rest);
    if (!field) return std::nullopt;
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

void store_draft_row(git_repository* repo, const git_oid& tip, std::string_view doc_id, const DraftRowFields& row) {
  const fs::path file = draft_row_file(repo, tip);
  if (file.empty()) return;
  std::string text(kHeader);
  text += "tip " + oid_text(tip) + "\n";
  put_counted(text, "doc", doc_id);
  put_counted_set(text, "title", row.title);
  for (const std::string& address : row.addresses) put_counted(text, "address", address);
  for (const std::string& relation : row.relates_to) put_counted(text, "relates", relation);
  put_counted_set(text, "scope", row.audit_scope);
  put_counted_set(text, "date", row.audit_date);
  put_counted_set(text, "auditor", row.auditor);
  put_counted_set(text, "due", row.due);
  put_counted_set(text, "author", row.author);
  close_with_sum(text);
  (void)write_derived_file(file, text);
}

}  // namespace tarvo::core
