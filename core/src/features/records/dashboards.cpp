#include "features/records/dashboards.hpp"

#include <algorithm>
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

// The items of the released records of main's tree, record by record, in listing order. A record
// whose blob the last stored records hold takes its items from there; the others are read from
// the packs at once, in pack order on a few threads, and whatever the packs did not give through
// libgit2 (or, for a record not in main's tree, from the working folder). Stored when every
// record came from main's tree.
Result<std::vector<ActionItem>> released_action_items(RepoSession& session) {
  const auto root = TRY(session.root());
  git_repository* repo = TRY(session.repository());
  std::vector<DocumentSummary> records = TRY(list_released_documents(session));
  released_record_documents(records);
  const auto tree_id = main_branch_tree_id(repo);
  const auto main_tree = main_branch_tree(repo);  // one tree for every record
  // Only items that all came from that tree are a function of it.
  bool all_from_tree = main_tree && tree_id && git_oid_equal(git_tree_id(main_tree.get()), &*tree_id);

  std::vector<RecordActions> read(records.size());
  std::vector<char> done(records.size(), 0);  // one byte each: written from several threads
  std::vector<char> in_tree(records.size(), 0);
  std::unordered_map<std::string, std::vector<ActionItem>> known;  // by blob id (raw bytes)
  const auto key = [](const git_oid& id) { return std::string(reinterpret_cast<const char*>(id.id), GIT_OID_RAWSZ); };
  if (all_from_tree) {
    if (auto last = load_last_record_actions(repo)) {
      for (RecordActions& record : *last) known.emplace(key(record.blob), std::move(record.items));
    }
  }
  std::vector<git_oid> unread;
  std::vector<std::size_t> unread_at;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto relative = main_tree ? relative_to_root(root, records[i].path) : std::nullopt;
    if (!relative || relative->find('\0') != std::string::npos) continue;
    const git_ptr<git_tree_entry> entry = git_find(git_tree_entry_bypath, main_tree.get(), relative->c_str());
    if (!entry || git_tree_entry_type(entry.get()) != GIT_OBJECT_BLOB) continue;
    read[i].blob = *git_tree_entry_id(entry.get());
    in_tree[i] = 1;
    if (auto found = known.find(key(read[i].blob)); found != known.end()) {
      read[i].items = found->second;  // a blob may stand for two records
      done[i] = 1;
    } else {
      unread.push_back(read[i].blob);
      unread_at.push_back(i);
    }
  }
  const auto parse = [&](std::size_t i, std::string_view text) {
    parse_action_items(split_front_matter(text).body, records[i].doc_id, records[i].title, false, read[i].items);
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
  if (all_from_tree) store_tree_actions(repo, *tree_id, read);
  std::vector<ActionItem> items;
  for (RecordActions& record : read) {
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
