#include "features/records/dashboards.hpp"

#include <algorithm>
#include <mutex>
#include <tuple>
#include <unordered_set>
#include <string>
#include <thread>
#include <unordered_map>

#include "trust/company/company_settings.hpp"
#include "content/document/document.hpp"
#include "features/records/record_documents.hpp"
#include "content/frontmatter/reader.hpp"
#include "git/repository.hpp"
#include "git/session.hpp"
#include "lifecycle/draft_branches.hpp"
#include "trust/signing/release_record.hpp"
#include "base/dates.hpp"
#include "base/text.hpp"
#include "features/records/action_memo.hpp"
#include "features/records/release_times.hpp"
#include "git/reference_folder.hpp"
#include "git/git_call.hpp"
#include "git/packed_objects.hpp"
#include "git/tree_diff.hpp"

namespace tarvo::core {
namespace {

// The path relative to the working folder's root, "/"-separated; none when it lies elsewhere.
std::optional<std::string> relative_to_root(const std::filesystem::path& root, const std::string& path) {
  const std::filesystem::path file(path);
  auto [root_end, file_it] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
  if (root_end != root.end() || file_it == file.end()) return std::nullopt;
  std::string relative;
  for (; file_it != file.end(); ++file_it) {
    if (!relative.empty()) relative += '/';
    relative += file_it->string();
  }
  return relative;
}

std::string body_of(std::string_view text) { return std::string(split_front_matter(text).body); }

}  // namespace

namespace {

// The row of a tag named `tag_name` ("release/<doc_id>/<version>") signed at `signed_at`.
std::optional<ReleaseActivity> activity_row(std::string_view tag_name, std::int64_t signed_at) {
  const auto first = tag_name.find('/');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = tag_name.find('/', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  return ReleaseActivity{.doc_id = std::string(tag_name.substr(first + 1, second - first - 1)),
                         .version = std::string(tag_name.substr(second + 1)),
                         .signed_at = signed_at};
}

}  // namespace

std::optional<ReleaseActivity> release_activity_row(std::string_view tag_name, std::string_view message) {
  const auto signed_at = release_signed_at(message);
  if (!signed_at) return std::nullopt;
  return activity_row(tag_name, *signed_at);
}

Result<std::vector<ReleaseActivity>> list_release_activity(RepoSession& session) {
  git_repository* repo = TRY(session.repository());
  // The release tags as list_release_tags finds them, each tag's signing time from the memo:
  // only a tag object not read before is read.
  constexpr std::string_view kTagsPrefix = "refs/tags/";
  const std::vector<std::string> folder{std::string(kTagsPrefix) + std::string(kReleaseTagPrefix)};
  const std::vector<FolderReference> refs = TRY(references_in_folders(repo, folder));
  ReleaseTimes times = ReleaseTimes::load(repo);
  std::vector<ReleaseActivity> rows;
  std::vector<git_oid> named;
  rows.reserve(refs.size());
  named.reserve(refs.size());
  for (const FolderReference& ref : refs) {
    if (!ref.name.starts_with(kTagsPrefix) || !is_valid_utf8(ref.name)) continue;
    named.push_back(ref.target);
    const auto signed_at = times.signed_at(repo, ref.target);
    if (!signed_at) continue;
    if (auto row = activity_row(std::string_view(ref.name).substr(kTagsPrefix.size()), *signed_at)) {
      rows.push_back(std::move(*row));
    }
  }
  times.store(named);
  std::ranges::stable_sort(rows, std::ranges::greater{}, &ReleaseActivity::signed_at);
  return rows;
}

Result<ManagementReviewStatus> compute_management_review_status(RepoSession& session, std::string_view today) {
  const CompanySettings settings = TRY(read_company_file(session));
  std::vector<DocumentSummary> records = TRY(list_released_documents(session));
  released_record_documents(records);

  ManagementReviewStatus status;
  status.cadence_months = settings.review_policy.management_review_cadence_months;
  const DocumentSummary* last = nullptr;
  for (const DocumentSummary& record : records) {
    if (!record.approved_at || !addresses_clause(record.addresses, kManagementReviewClause)) continue;
    if (!last || *record.approved_at >= *last->approved_at) last = &record;  // ties: the later row
  }
  if (last) {
    status.last_review =
        LastReview{.doc_id = last->doc_id, .version = last->version, .approved_at = *last->approved_at, .path = last->path};
    status.due_on = add_months(*last->approved_at, static_cast<std::int64_t>(status.cadence_months));
    status.overdue = status.due_on && *status.due_on < today;
  }

  const auto drafts = TRY(list_drafts(session));
  const auto next = std::ranges::find_if(
      drafts, [](const DraftSummary& d) { return addresses_clause(d.addresses, kManagementReviewClause); });
  if (next != drafts.end()) status.draft = DraftRef{.doc_id = next->doc_id, .branch = next->branch};
  return status;
}

namespace {

constexpr std::size_t kMaxRecordReadingThreads = 4;
// More changed files than this are read as a whole listing: in pack order, on a few threads.
constexpr std::size_t kMaxChangedFilesReadAlone = 256;

std::string blob_key(const git_oid& id) { return std::string(reinterpret_cast<const char*>(id.id), GIT_OID_RAWSZ); }

bool is_released_record(const DocumentSummary& row) {
  return row.status && *row.status == "released" && is_record_id(row.doc_id);
}

// The items of a released record's text, which the listing gave `row`.
std::vector<ActionItem> record_items(const DocumentSummary& row, std::string_view text) {
  std::vector<ActionItem> items;
  parse_action_items(split_front_matter(text).body, row.doc_id, row.title, false, items);
  return items;
}

// The records of main's tree `tree` made from the records stored last for another tree: those of
// the files the two trees share as they were, the files in which they differ read again; with
// them the same as changes from the tree stored whole that the last records are, or are the
// changes from. None when nothing is stored, the trees cannot be compared, too many files changed
// to read them one by one, or a changed file cannot be read.
struct RecordsAfterChanges {
  std::vector<RecordActions> records;
  StoredChanges changes;
};

std::optional<RecordsAfterChanges> records_after_changes(git_repository* repo, const git_oid& tree) {
  auto last = load_last_record_actions(repo);
  if (!last) return std::nullopt;
  const auto changes = changed_files(repo, last->tree, tree, is_listed_tree_entry);
  if (!changes || changes->size() > kMaxChangedFilesReadAlone) return std::nullopt;
  std::unordered_set<std::string_view> changed;
  for (const ChangedFile& change : *changes) changed.insert(change.path);
  RecordsAfterChanges out;
  std::vector<RecordActions>& records = out.records;
  // The changes from the base: those from the last records' own base that this move left, and
  // every file this move changed.
  out.changes.base = last->changes ? last->changes->base : last->tree;
  if (last->changes) {
    out.changes.gone = std::move(last->changes->gone);
    for (RecordActions& record : last->changes->records) {
      if (!changed.contains(record.path)) out.changes.records.push_back(std::move(record));
    }
  }
  for (const ChangedFile& change : *changes) out.changes.gone.push_back(change.path);
  records.reserve(last->records.size() + changes->size());
  for (RecordActions& record : last->records) {
    if (!changed.contains(record.path)) records.push_back(std::move(record));
  }
  const std::size_t kept = records.size();
  for (const ChangedFile& change : *changes) {
    if (!change.after) continue;
    // What the listing could not read as a blob (a submodule's entry) is left to the listing.
    if (!is_blob_mode(change.after->mode)) return std::nullopt;
    const git_ptr<git_blob> blob = git_find(git_blob_lookup, repo, &change.after->id);
    if (!blob) return std::nullopt;
    const std::string_view text = blob_bytes(blob.get());
    if (!is_valid_utf8(text)) continue;
    const auto row = document_summary(parse_document_lenient(text), change.path);
    if (!row || !is_released_record(*row)) continue;
    records.push_back(
        RecordActions{.blob = change.after->id, .path = change.path, .doc_id = row->doc_id, .items = record_items(*row, text)});
    out.changes.records.push_back(records.back());
  }
  sort_in_listing_order(records, kept);
  return out;
}

// The items of the released records of main's tree, record by record, in listing order. A record
// whose blob the listing read is read with it; one whose blob the last stored records hold takes
// its items from there; the others are read from the packs at once, in pack order on a few
// threads, and whatever the packs did not give through libgit2 (or, for a record not in main's
// tree, from the working folder). Stored when every record came from main's tree.
Result<std::vector<RecordActions>> read_record_actions(RepoSession& session) {
  const auto root = TRY(session.root());
  git_repository* repo = TRY(session.repository());
  std::mutex read_mutex;
  std::unordered_map<std::string, std::vector<ActionItem>> known;  // by blob id (raw bytes)
  std::vector<DocumentSummary> records = TRY(list_released_documents(
      session, [&](std::string_view, const git_oid& blob, const DocumentSummary& row, std::string_view text) {
        if (!is_released_record(row)) return;
        std::vector<ActionItem> items = record_items(row, text);
        const std::lock_guard lock(read_mutex);
        known.emplace(blob_key(blob), std::move(items));
      }));
  released_record_documents(records);
  const auto tree_id = main_branch_tree_id(repo);
  const auto main_tree = main_branch_tree(repo);  // one tree for every record
  // Only items that all came from that tree are a function of it.
  bool all_from_tree = main_tree && tree_id && git_oid_equal(git_tree_id(main_tree.get()), &*tree_id);

  std::vector<RecordActions> read(records.size());
  std::vector<char> done(records.size(), 0);  // one byte each: written from several threads
  std::vector<char> in_tree(records.size(), 0);
  if (all_from_tree && known.size() < records.size()) {
    if (auto last = load_last_record_actions(repo)) {
      for (RecordActions& record : last->records) known.emplace(blob_key(record.blob), std::move(record.items));
    }
  }
  std::vector<git_oid> unread;
  std::vector<std::size_t> unread_at;
  for (std::size_t i = 0; i < records.size(); ++i) {
    read[i].doc_id = records[i].doc_id;
    const auto relative = main_tree ? relative_to_root(root, records[i].path) : std::nullopt;
    if (!relative || relative->find('\0') != std::string::npos) continue;
    const git_ptr<git_tree_entry> entry = git_find(git_tree_entry_bypath, main_tree.get(), relative->c_str());
    if (!entry || git_tree_entry_type(entry.get()) != GIT_OBJECT_BLOB) continue;
    read[i].blob = *git_tree_entry_id(entry.get());
    read[i].path = *relative;
    in_tree[i] = 1;
    if (auto found = known.find(blob_key(read[i].blob)); found != known.end()) {
      read[i].items = found->second;  // a blob may stand for two records
      done[i] = 1;
    } else {
      unread.push_back(read[i].blob);
      unread_at.push_back(i);
    }
  }
  const auto parse = [&](std::size_t i, std::string_view text) {
    read[i].items = record_items(records[i], text);
    done[i] = 1;
  };
  const std::size_t cores = std::max<std::size_t>(std::thread::hardware_concurrency(), 1);
  read_packed_blobs(
      repo, unread,
      [&](std::size_t k, PackedBytes bytes) {
        if (is_valid_utf8(*bytes)) parse(unread_at[k], *bytes);
      },
      std::size_t{16} << 20, std::min(cores, kMaxRecordReadingThreads));
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (done[i]) continue;
    if (in_tree[i]) {
      const git_ptr<git_blob> blob = git_find(git_blob_lookup, repo, &read[i].blob);
      if (blob) {
        const std::string_view text = blob_bytes(blob.get());
        if (is_valid_utf8(text)) {
          parse(i, text);
          continue;
        }
      }
    }
    all_from_tree = false;
    auto from_disk = read_document_body(records[i].path);
    if (!from_disk) continue;  // unreadable everywhere: the record contributes nothing
    parse_action_items(*from_disk, records[i].doc_id, records[i].title, false, read[i].items);
  }
  if (all_from_tree) {
    store_tree_actions(repo, *tree_id, read);
    keep_root_tree_copy(repo, *tree_id);  // for the tree main moves to next
  }
  return read;
}

// The items of the released records of main's tree: from the records stored for a tree it
// differs little from, else read from the records.
Result<std::vector<ActionItem>> released_action_items(RepoSession& session) {
  git_repository* repo = TRY(session.repository());
  std::vector<RecordActions> records;
  const auto tree_id = main_branch_tree_id(repo);
  if (auto changed = tree_id ? records_after_changes(repo, *tree_id) : std::nullopt) {
    store_tree_action_changes(repo, *tree_id, changed->records, changed->changes);
    records = std::move(changed->records);
  } else {
    records = TRY(read_record_actions(session));
  }
  std::vector<ActionItem> items;
  for (RecordActions& record : records) {
    for (ActionItem& item : record.items) items.push_back(std::move(item));
  }
  return items;
}

}  // namespace

Result<std::vector<ActionItem>> collect_action_items(RepoSession& session) {
  git_repository* repo = TRY(session.repository());
  std::vector<ActionItem> items;
  // The released records' items of main's tree as stored; else read from the records.
  const auto tree_id = main_branch_tree_id(repo);
  if (auto stored = tree_id ? load_tree_actions(repo, *tree_id) : std::nullopt) {
    items = std::move(*stored);
  } else {
    items = TRY(released_action_items(session));
  }

  const auto drafts = TRY(list_drafts(session));
  for (const DraftSummary& draft : drafts) {
    if (!is_record_id(draft.doc_id)) continue;
    const auto text = read_file_at_branch(repo, draft.branch, draft.doc_id);
    if (!text) continue;
    parse_action_items(body_of(*text), draft.doc_id, draft.title, true, items);
  }
  return items;
}

}  // namespace tarvo::core
