#include "features/records/action_memo.hpp"

#include <string>
#include <string_view>

#include "base/counted_fields.hpp"
#include "base/fs.hpp"
#include "git/derived_files.hpp"

namespace tarvo::core {
namespace fs = std::filesystem;

namespace {

// The file, line by line:
//   tarvo actions 3
//   tree <40 hex digits>
//   <field> <length>:<bytes>   per record: record <40 hex digits of its blob>, path, id; then
//                              per item: doc first, then title, text, owner, due when set, done
//   sum <checksum_of every byte before this line>
// (base/counted_fields.hpp). The number in the first line changes whenever a body is read
// differently: files written by another reading then no longer check out.
constexpr std::string_view kHeader = "tarvo actions 3\n";

}  // namespace

fs::path tree_actions_file(git_repository* repo, const git_oid& tree) { return derived_file(repo, "actions", tree); }

std::optional<std::vector<RecordActions>> load_tree_record_actions(git_repository* repo, const git_oid& tree) {
  const auto record = read_derived_record(tree_actions_file(repo, tree), kHeader, "tree", tree);
  if (!record) return std::nullopt;
  std::string_view rest = *record;

  std::vector<RecordActions> records;
  bool done_read = false;
  // The last item is complete once its text and its done mark are read.
  const auto complete = [&] {
    return records.empty() || records.back().items.empty() || (!records.back().items.back().text.empty() && done_read);
  };
  while (!rest.empty()) {
    const auto field = take_counted(rest);
    if (!field) return std::nullopt;
    if (field->name == "record") {
      const auto blob = oid_from_text(field->value);
      if (!blob || !complete()) return std::nullopt;
      const auto path = take_counted(rest);
      const auto id = path ? take_counted(rest) : std::nullopt;
      if (!path || path->name != "path" || path->value.empty() || !id || id->name != "id") return std::nullopt;
      records.push_back(RecordActions{.blob = *blob, .path = std::string(path->value), .doc_id = std::string(id->value),
                                      .items = {}});
      continue;
    }
    if (records.empty()) return std::nullopt;  // every item belongs to a record
    std::vector<ActionItem>& items = records.back().items;
    if (field->name == "doc") {
      if (!complete()) return std::nullopt;
      items.emplace_back();
      items.back().doc_id = std::string(field->value);
      done_read = false;
      continue;
    }
    if (items.empty() || done_read) return std::nullopt;  // every field after doc, done last
    ActionItem& item = items.back();
    bool fits = true;
    if (field->name == "title") fits = set_once(item.doc_title, field->value);
    else if (field->name == "text") {
      fits = item.text.empty() && !field->value.empty();
      item.text = std::string(field->value);
    }
    else if (field->name == "owner") fits = set_once(item.owner, field->value);
    else if (field->name == "due") fits = set_once(item.due, field->value);
    else if (field->name == "done") {
      fits = field->value == "0" || field->value == "1";
      item.done = field->value == "1";
      done_read = true;
    } else {
      fits = false;
    }
    if (!fits) return std::nullopt;
  }
  if (!complete()) return std::nullopt;
  return records;
}

std::optional<std::vector<ActionItem>> load_tree_actions(git_repository* repo, const git_oid& tree) {
  auto records = load_tree_record_actions(repo, tree);
  if (!records) return std::nullopt;
  std::vector<ActionItem> items;
  for (RecordActions& record : *records) {
    for (ActionItem& item : record.items) items.push_back(std::move(item));
  }
  return items;
}

std::optional<TreeRecordActions> load_last_record_actions(git_repository* repo) {
  const fs::path folder = derived_folder(repo, "actions");
  if (folder.empty()) return std::nullopt;
  const auto named = read_file_bytes(folder / "last");
  if (!named) return std::nullopt;
  const auto tree = oid_from_text(std::string_view(*named).substr(0, named->find('\n')));
  if (!tree) return std::nullopt;
  auto records = load_tree_record_actions(repo, *tree);
  if (!records) return std::nullopt;
  return TreeRecordActions{.tree = *tree, .records = std::move(*records)};
}

void store_tree_actions(git_repository* repo, const git_oid& tree, const std::vector<RecordActions>& records) {
  const fs::path file = tree_actions_file(repo, tree);
  if (file.empty()) return;
  // Sized once: growing a text of a hundred kilobytes step by step copies it and touches fresh
  // memory at each step.
  std::size_t size = kHeader.size() + 48 + 80;
  for (const RecordActions& record : records) {
    size += 80 + record.path.size() + record.doc_id.size();
    for (const ActionItem& item : record.items) {
      size += 64 + item.doc_id.size() + item.doc_title.value_or("").size() + item.text.size() +
              item.owner.value_or("").size() + item.due.value_or("").size();
    }
  }
  std::string text;
  text.reserve(size);
  text += kHeader;
  text += "tree " + oid_text(tree) + "\n";
  for (const RecordActions& record : records) {
    char hex[GIT_OID_HEXSZ + 1] = {};
    git_oid_tostr(hex, sizeof hex, &record.blob);
    put_counted(text, "record", std::string_view(hex, GIT_OID_HEXSZ));
    put_counted(text, "path", record.path);
    put_counted(text, "id", record.doc_id);
    for (const ActionItem& item : record.items) {
      put_counted(text, "doc", item.doc_id);
      put_counted_set(text, "title", item.doc_title);
      put_counted(text, "text", item.text);
      put_counted_set(text, "owner", item.owner);
      put_counted_set(text, "due", item.due);
      put_counted(text, "done", item.done ? "1" : "0");
    }
  }
  close_with_sum(text);
  if (!write_derived_file(file, text)) return;
  (void)write_derived_file(file.parent_path().parent_path() / "last", oid_text(tree) + "\n");
}

}  // namespace tarvo::core
