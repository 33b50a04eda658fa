#include "content/document/listing_memo.hpp"

#include <system_error>

#include "base/counted_fields.hpp"
#include "base/fs.hpp"
#include "git/derived_files.hpp"

namespace tarvo::core {
namespace fs = std::filesystem;

namespace {

// The file, line by line (base/counted_fields.hpp):
//   tarvo tree listing 1
//   tree <40 hex digits>
//   file <length>:<path>, blob <length>:<40 hex digits>, then the row's fields that are set
//   (id first; a file without id lists no document), the next "file" starting the next one
//   sum <checksum_of every byte before this line>
// The number in the first line changes whenever a head is read differently.
constexpr std::string_view kHeader = "tarvo tree listing 1\n";

// The single-valued text fields of a row, by their names in the file.
struct TextField {
  std::string_view name;
  std::optional<std::string> DocumentSummary::*member;
};
constexpr TextField kTextFields[] = {
    {"title", &DocumentSummary::title},
    {"status", &DocumentSummary::status},
    {"version", &DocumentSummary::version},
    {"supersedes", &DocumentSummary::supersedes},
    {"process", &DocumentSummary::process},
    {"next_review", &DocumentSummary::next_review},
    {"approved_at", &DocumentSummary::approved_at},
    {"author", &DocumentSummary::author},
    {"audit_scope", &DocumentSummary::audit_scope},
    {"audit_date", &DocumentSummary::audit_date},
    {"auditor", &DocumentSummary::auditor},
    {"due", &DocumentSummary::due},
    {"effectiveness_on", &DocumentSummary::effectiveness_on},
    {"closed_on", &DocumentSummary::closed_on},
    {"imported_sha256", &DocumentSummary::imported_sha256},
};

// One field of the row being read; false when it does not belong there.
bool read_row_field(DocumentSummary& row, const CountedField& field) {
  if (field.name == "address") {
    row.addresses.emplace_back(field.value);
    return true;
  }
  if (field.name == "relates") {
    row.relates_to.emplace_back(field.value);
    return true;
  }
  for (const TextField& text : kTextFields) {
    if (field.name != text.name) continue;
    auto& slot = row.*text.member;
    if (slot) return false;
    slot = std::string(field.value);
    return true;
  }
  return false;
}

std::optional<std::vector<ListedBlob>> load_file(const fs::path& file, const std::optional<git_oid>& tree) {
  if (file.empty()) return std::nullopt;
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  const auto bytes = read_file_bytes(file);
  if (!bytes) return std::nullopt;
  const auto body = checked_body(*bytes);
  if (!body) return std::nullopt;
  std::string_view rest = *body;
  if (!rest.starts_with(kHeader)) return std::nullopt;
  rest.remove_prefix(kHeader.size());
  const auto tree_field = take_counted(rest);
  if (!tree_field || tree_field->name != "tree" || !oid_from_text(tree_field->value)) return std::nullopt;
  if (tree && tree_field->value != oid_text(*tree)) return std::nullopt;

  std::vector<ListedBlob> listing;
  listing.reserve(rest.size() / 128);  // rows are larger: one allocation, no move of thousands of rows
  while (!rest.empty()) {
    const auto path = take_counted(rest);
    const auto blob = path ? take_counted(rest) : std::nullopt;
    if (!path || path->name != "file" || !blob || blob->name != "blob") return std::nullopt;
    const auto blob_id = oid_from_text(blob->value);
    if (!blob_id) return std::nullopt;
    // Filled in place: a row is large, and thousands of them are not moved about.
    ListedBlob& entry = listing.emplace_back();
    entry.path = std::string(path->value);
    entry.blob = *blob_id;
    if (rest.starts_with("id ")) {
      const auto id = take_counted(rest);
      if (!id) return std::nullopt;
      DocumentSummary& row = entry.row.emplace();
      row.doc_id = std::string(id->value);
      if (const std::size_t dash = row.doc_id.find('-'); dash != std::string::npos) row.doc_type = row.doc_id.substr(0, dash);
      while (!rest.empty() && !rest.starts_with("file ")) {
        const auto field = take_counted(rest);
        if (!field || !read_row_field(row, *field)) return std::nullopt;
      }
    }
  }
  return listing;
}

}  // namespace

std::optional<std::vector<ListedBlob>> load_tree_listing(git_repository* repo, const git_oid& tree) {
  return load_file(derived_file(repo, "listings", tree), tree);
}

std::optional<std::vector<ListedBlob>> load_last_tree_listing(git_repository* repo) {
  const fs::path folder = derived_folder(repo, "listings");
  if (folder.empty()) return std::nullopt;
  const auto named = read_file_bytes(folder / "last");
  if (!named) return std::nullopt;
  const auto tree = oid_from_text(std::string_view(*named).substr(0, named->find('\n')));
  if (!tree) return std::nullopt;
  return load_tree_listing(repo, *tree);
}

void store_tree_listing(git_repository* repo, const git_oid& tree, const std::vector<ListedBlob>& listing) {
  const fs::path file = derived_file(repo, "listings", tree);
  if (file.empty()) return;
  std::string text(kHeader);
  put_counted(text, "tree", oid_text(tree));
  for (const ListedBlob& entry : listing) {
    put_counted(text, "file", entry.path);
    put_counted(text, "blob", oid_text(entry.blob));
    if (!entry.row) continue;
    const DocumentSummary& row = *entry.row;
    put_counted(text, "id", row.doc_id);
    for (const TextField& field : kTextFields) put_counted_set(text, field.name, row.*field.member);
    for (const std::string& address : row.addresses) put_counted(text, "address", address);
    for (const std::string& relation : row.relates_to) put_counted(text, "relates", relation);
  }
  close_with_sum(text);
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec || !write_file_atomic(file, text)) return;
  (void)write_file_atomic(file.parent_path().parent_path() / "last", oid_text(tree) + "\n");
}

}  // namespace tarvo::core
