#include "features/records/action_memo.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>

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

// The items of a tree that differs little from one whose items are stored whole, as the changes
// from that tree: after a sync that brought one record, a file of one record instead of all of
// them. Line by line:
//   tarvo action changes 1
//   tree <40 hex digits>
//   base <length>:<40 hex digits of the tree stored whole>
//   gone <length>:<path>       per file of the base whose record is taken out
//   the records put in, as above
//   sum <checksum_of every byte before this line>
// A file of changes is read only with a base that checks out, and never is a base itself.
constexpr std::string_view kChangesHeader = "tarvo action changes 1\n";
// More changes than this are stored whole: the base no longer saves much.
constexpr std::size_t kMaxStoredChanges = 256;

// The records of a file's fields after its first lines (the records' fields of either kind);
// none when they are malformed.
std::optional<std::vector<RecordActions>> parse_records(std::string_view rest);

// The records of the tree stored whole in `file`; none when it is missing, damaged or no file of
// whole records.
std::optional<std::vector<RecordActions>> load_whole(const fs::path& file, const git_oid& tree) {
  const auto record = read_derived_record(file, kHeader, "tree", tree);
  if (!record) return std::nullopt;
  return parse_records(*record);
}

// The records of the base with the changes applied, in listing order.
std::vector<RecordActions> apply_changes(std::vector<RecordActions> records, const StoredChanges& changes) {
  std::unordered_set<std::string_view> out(changes.gone.begin(), changes.gone.end());
  for (const RecordActions& record : changes.records) out.insert(record.path);
  std::erase_if(records, [&](const RecordActions& record) { return out.contains(record.path); });
  const std::size_t kept = records.size();
  records.insert(records.end(), changes.records.begin(), changes.records.end());
  sort_in_listing_order(records, kept);
  return records;
}

// The records and the changes of the tree whose file of changes is `file`; none when it or its
// base is missing or does not check out.
std::optional<TreeRecordActions> load_changes(git_repository* repo, const fs::path& file, const git_oid& tree) {
  const auto record = read_derived_record(file, kChangesHeader, "tree", tree);
  if (!record) return std::nullopt;
  std::string_view rest = *record;
  const auto base_field = take_counted(rest);
  if (!base_field || base_field->name != "base") return std::nullopt;
  const auto base = oid_from_text(base_field->value);
  if (!base) return std::nullopt;
  StoredChanges changes{.base = *base, .gone = {}, .records = {}};
  while (rest.starts_with("gone ")) {
    const auto gone = take_counted(rest);
    if (!gone || gone->value.empty()) return std::nullopt;
    changes.gone.emplace_back(gone->value);
  }
  auto records = parse_records(rest);
  if (!records) return std::nullopt;
  changes.records = std::move(*records);
  auto base_records = load_whole(tree_actions_file(repo, *base), *base);
  if (!base_records) return std::nullopt;
  TreeRecordActions loaded{.tree = tree, .records = apply_changes(std::move(*base_records), changes), .changes = {}};
  loaded.changes = std::move(changes);
  return loaded;
}

// The records of `tree` from its file of either kind.
std::optional<TreeRecordActions> load_any(git_repository* repo, const git_oid& tree) {
  const fs::path file = tree_actions_file(repo, tree);
  if (file.empty()) return std::nullopt;
  if (auto whole = load_whole(file, tree)) return TreeRecordActions{.tree = tree, .records = std::move(*whole), .changes = {}};
  return load_changes(repo, file, tree);
}

void put_records(std::string& text, const std::vector<RecordActions>& records) {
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
}

// The size of put_records' text, near enough to size it once: growing a text of a hundred
// kilobytes step by step copies it and touches fresh memory at each step.
std::size_t records_size(const std::vector<RecordActions>& records) {
  std::size_t size = 0;
  for (const RecordActions& record : records) {
    size += 80 + record.path.size() + record.doc_id.size();
    for (const ActionItem& item : record.items) {
      size += 64 + item.doc_id.size() + item.doc_title.value_or("").size() + item.text.size() +
              item.owner.value_or("").size() + item.due.value_or("").size();
    }
  }
  return size;
}

void write_and_name_last(const fs::path& file, const git_oid& tree, std::string& text) {
  close_with_sum(text);
  if (!write_derived_file(file, text)) return;
  (void)write_derived_file(file.parent_path().parent_path() / "last", oid_text(tree) + "\n");
}

}  // namespace

void sort_in_listing_order(std::vector<RecordActions>& records, std::size_t kept) {
  const auto before = [](const RecordActions& a, const RecordActions& b) {
    return std::tie(a.doc_id, a.path) < std::tie(b.doc_id, b.path);
  };
  const auto middle = records.begin() + static_cast<std::ptrdiff_t>(std::min(kept, records.size()));
  if (!std::is_sorted(records.begin(), middle, before)) {
    std::stable_sort(records.begin(), records.end(), before);
    return;
  }
  std::stable_sort(middle, records.end(), before);
  std::inplace_merge(records.begin(), middle, records.end(), before);
}

fs::path tree_actions_file(git_repository* repo, const git_oid& tree) { return derived_file(repo, "actions", tree); }

namespace {

std::optional<std::vector<RecordActions>> parse_records(std::string_view rest) {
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

}  // namespace

std::optional<std::vector<RecordActions>> load_tree_record_actions(git_repository* repo, const git_oid& tree) {
  auto loaded = load_any(repo, tree);
  if (!loaded) return std::nullopt;
  return std::move(loaded->records);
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
  return load_any(repo, *tree);
}

void store_tree_actions(git_repository* repo, const git_oid& tree, const std::vector<RecordActions>& records) {
  const fs::path file = tree_actions_file(repo, tree);
  if (file.empty()) return;
  std::string text;
  text.reserve(kHeader.size() + 128 + records_size(records));
  text += kHeader;
  text += "tree " + oid_text(tree) + "\n";
  put_records(text, records);
  write_and_name_last(file, tree, text);
}

void store_tree_action_changes(git_repository* repo, const git_oid& tree, const std::vector<RecordActions>& records,
                               const StoredChanges& changes) {
  const fs::path file = tree_actions_file(repo, tree);
  if (file.empty()) return;
  if (changes.gone.size() + changes.records.size() > kMaxStoredChanges) return store_tree_actions(repo, tree, records);
  std::string text;
  text.reserve(kChangesHeader.size() + 192 + records_size(changes.records));
  text += kChangesHeader;
  text += "tree " + oid_text(tree) + "\n";
  put_counted(text, "base", oid_text(changes.base));
  for (const std::string& gone : changes.gone) put_counted(text, "gone", gone);
  put_records(text, changes.records);
  write_and_name_last(file, tree, text);
}

}  // namespace tarvo::core
