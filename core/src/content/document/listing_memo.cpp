#include "content/document/listing_memo.hpp"

#include <algorithm>
#include <system_error>

#include "base/counted_fields.hpp"
#include "base/fs.hpp"
#include "base/utf8.hpp"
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

// The entries of the listing file of `tree`, checked: `on_blob(path, blob)` for each, then
// `on_row()`, giving the row to fill, for each that has one. False when it does not check out.
template <typename OnBlob, typename OnRow>
bool read_listing(const fs::path& file, const std::optional<git_oid>& tree, OnBlob on_blob, OnRow on_row) {
  const auto body = read_derived_body(file, kHeader);
  if (!body) return false;
  std::string_view rest = *body;
  const auto tree_field = take_counted(rest);
  if (!tree_field || tree_field->name != "tree" || !oid_from_text(tree_field->value)) return false;
  if (tree && tree_field->value != oid_text(*tree)) return false;

  while (!rest.empty()) {
    const auto path = take_counted(rest);
    const auto blob = path ? take_counted(rest) : std::nullopt;
    if (!path || path->name != "file" || !blob || blob->name != "blob") return false;
    const auto blob_id = oid_from_text(blob->value);
    if (!blob_id) return false;
    on_blob(path->value, *blob_id);
    if (rest.starts_with("id ")) {
      const auto id = take_counted(rest);
      if (!id) return false;
      DocumentSummary& row = on_row();
      row.doc_id = std::string(id->value);
      if (const std::size_t dash = row.doc_id.find('-'); dash != std::string::npos) row.doc_type = row.doc_id.substr(0, dash);
      while (!rest.empty() && !rest.starts_with("file ")) {
        const auto field = take_counted(rest);
        if (!field || !read_row_field(row, *field)) return false;
      }
    }
  }
  return true;
}

std::optional<std::vector<ListedBlob>> load_file(const fs::path& file, const std::optional<git_oid>& tree) {
  std::vector<ListedBlob> listing;
  // Filled in place, in one allocation: a row is large, and thousands of them are not moved about.
  const auto on_blob = [&](std::string_view path, const git_oid& blob) {
    if (listing.empty()) {
      std::error_code ec;
      listing.reserve(std::max<std::uintmax_t>(fs::file_size(file, ec) / 128, 1));
    }
    ListedBlob& entry = listing.emplace_back();
    entry.path = std::string(path);
    entry.blob = blob;
  };
  const auto on_row = [&]() -> DocumentSummary& { return listing.back().row.emplace(); };
  if (!read_listing(file, tree, on_blob, on_row)) return std::nullopt;
  return listing;
}

}  // namespace

std::optional<std::vector<ListedBlob>> load_tree_listing(git_repository* repo, const git_oid& tree) {
  return load_file(derived_file(repo, "listings", tree), tree);
}

std::optional<std::vector<DocumentSummary>> load_tree_listing_rows(git_repository* repo, const git_oid& tree,
                                                                  const fs::path& root) {
  std::vector<DocumentSummary> rows;
  std::string_view current;
  const fs::path file = derived_file(repo, "listings", tree);
  const auto on_blob = [&](std::string_view path, const git_oid&) {
    if (rows.empty()) {
      std::error_code ec;
      rows.reserve(std::max<std::uintmax_t>(fs::file_size(file, ec) / 256, 1));
    }
    current = path;
  };
  const auto on_row = [&]() -> DocumentSummary& {
    DocumentSummary& row = rows.emplace_back();
    row.path = utf8_lossy((root / std::string(current)).native());
    return row;
  };
  if (!read_listing(file, tree, on_blob, on_row)) return std::nullopt;
  return rows;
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
  if (!write_derived_file(file, text)) return;
  (void)write_derived_file(file.parent_path().parent_path() / "last", oid_text(tree) + "\n");
}

}  // namespace tarvo::core
