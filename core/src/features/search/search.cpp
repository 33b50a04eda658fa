// The search of a repository: released documents of the working folder, then the draft
// branches' tips.

#include "features/search/search.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "content/frontmatter/reader.hpp"
#include "git/document_tags.hpp"
#include "git/packed_objects.hpp"
#include "git/tree_bytes.hpp"
#include "git/repository.hpp"
#include "lifecycle/drafts_list.hpp"
#include "base/text.hpp"
#include "features/search/document_files.hpp"
#include "features/search/draft_texts.hpp"
#include "features/search/parallel.hpp"
#include "features/search/quick_pass.hpp"
#include "base/fs.hpp"

namespace tarvo::core {
namespace fs = std::filesystem;

namespace {

std::optional<std::string> doc_type_of(std::string_view doc_id) {
  const std::size_t dash = doc_id.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  return std::string(doc_id.substr(0, dash));
}

// One document file of the working folder that was parsed: its listing row and, when it is
// released and matches, its hit.
struct ScannedDocument {
  DocumentSummary row;
  std::optional<RankedHit> hit;
};

// Each file's slot, written by exactly one thread; empty for a file that cannot matter, as most
// cannot. A slot is a pointer so that thousands of them fit in a few pages of fresh memory.
using DocumentSlot = std::unique_ptr<ScannedDocument>;

// What one thread of the search keeps from file to file: the read buffer, and the folder of the
// file it read last, open, so that each file is opened by its name in that folder rather than by
// walking its whole path again.
class DocumentReader {
 public:
  DocumentReader() = default;
  DocumentReader(const DocumentReader&) = delete;
  DocumentReader& operator=(const DocumentReader&) = delete;
  ~DocumentReader() { close_folder(); }

  // The file's bytes, good until the next read; none when it cannot be read.
  std::optional<std::string_view> read(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    int at = AT_FDCWD;
    const char* name = path.c_str();
    if (slash != std::string::npos) {
      const std::string_view folder(path.data(), slash == 0 ? 1 : slash);
      if (folder != folder_) open_folder(folder);
      // A folder that cannot be opened on its own is left to the whole path.
      if (folder_fd_ >= 0) at = folder_fd_, name = path.c_str() + slash + 1;
    }
    // A failure only leaves the file out, so it needs no path to name it by.
    auto text = read_file_at(at, name, fs::path(), buffer_);
    if (!text) return std::nullopt;
    return *text;
  }

 private:
  void open_folder(std::string_view folder) {
    close_folder();
    folder_.assign(folder);
    folder_fd_ = ::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  void close_folder() {
    if (folder_fd_ >= 0) ::close(folder_fd_);
    folder_fd_ = -1;
  }

  std::string buffer_;
  std::string folder_;
  int folder_fd_ = -1;
};

// Reads the file once: the head gives the row, the body is matched at once. Whether the
// document is superseded is known only when every row is in, so that is checked afterwards.
void scan_document(std::span<const std::string> words, DocumentReader& reader, const std::string& file,
                   DocumentSlot& slot) {
  // read_document, in its steps, so that a document that cannot matter is never parsed.
  const auto text = reader.read(file);
  // The quick pass reads bytes only, so it may come before the UTF-8 check; both skip the file.
  if (!text || detail::cannot_matter(*text, words) || !is_valid_utf8(*text)) return;
  auto document = parse_document(*text);
  if (!document) return;
  auto row = document_summary(std::move(document->meta), fs::path(file));
  if (!row) return;
  slot = std::make_unique<ScannedDocument>(ScannedDocument{std::move(*row), std::nullopt});
  if (slot->row.status != "released") return;
  const DocumentSummary& released = slot->row;
  slot->hit = match_document(
      words, SearchFacts{released.doc_id, released.path, released.title, released.doc_type, released.process, false},
      document->body);
}

// The released hits, the superseded ones left out, in walk order: ranking sorts them stably
// by score and doc_id, which leaves hits of one doc_id in walk order, as the listing has them.
std::vector<RankedHit> released_hits(std::vector<DocumentSlot> slots) {
  std::vector<DocumentSummary> rows;
  rows.reserve(static_cast<std::size_t>(std::count_if(slots.begin(), slots.end(), [](const DocumentSlot& slot) {
    return slot != nullptr;
  })));
  for (DocumentSlot& slot : slots)
    if (slot) rows.push_back(std::move(slot->row));
  const std::vector<std::string> superseded = superseded_ids_for_search(rows);
  const std::unordered_set<std::string_view> left_out(superseded.begin(), superseded.end());
  std::vector<RankedHit> hits;
  for (DocumentSlot& slot : slots)
    if (slot && slot->hit && !left_out.contains(slot->hit->hit.doc_id)) hits.push_back(std::move(*slot->hit));
  return hits;
}

// The text of "<doc id>.md" at the root of the tree of the draft's tip commit, as the listing
// found it (its name is not resolved again); none when any step fails or the text is not
// UTF-8. The entry is looked up by the tree's id, never by parsing a root tree of thousands of
// entries for one of them.
std::optional<std::string> draft_tip_text(git_repository* repo, const DraftTip& tip) {
  if (tip.draft.doc_id.find('/') != std::string::npos) return std::nullopt;  // no such root entry
  const auto tree_id = commit_tree_id_at(repo, tip.tip);
  if (!tree_id) return std::nullopt;
  return read_tree_file(repo, *tree_id, tip.draft.doc_id + ".md");
}

// The texts of "<doc id>.md" at the root of the tips `which` of `tips`, by tip, read from the
// packs: first the tips' root trees, then the documents' blobs, each in pack order with their
// delta bases kept (git/packed_objects.hpp). The root trees of drafts are hundreds of kilobytes
// each at thousands of documents, stored as deltas of one another. A text the packs do not give
// is left empty, for draft_tip_text.
std::vector<PackedBytes> packed_draft_texts(git_repository* repo, std::span<const DraftTip> tips,
                                            std::span<const std::size_t> which) {
  std::vector<PackedBytes> texts(tips.size());
  std::vector<git_oid> trees;
  std::vector<std::size_t> tree_of;  // tip index of each tree
  for (const std::size_t i : which) {
    if (tips[i].draft.doc_id.find('/') != std::string::npos) continue;
    if (const auto tree = commit_tree_id_at(repo, tips[i].tip)) {
      trees.push_back(*tree);
      tree_of.push_back(i);
    }
  }
  std::vector<git_oid> blobs;
  std::vector<std::size_t> blob_of;
  read_packed_objects(repo, trees, GIT_OBJECT_TREE, [&](std::size_t t, PackedBytes bytes) {
    const std::size_t i = tree_of[t];
    const auto entry = entry_of_tree_bytes(*bytes, tips[i].draft.doc_id + ".md");
    if (!entry || !*entry || !is_blob_mode((*entry)->mode)) return;
    blobs.push_back((*entry)->id);
    blob_of.push_back(i);
  });
  read_packed_blobs(repo, blobs, [&](std::size_t b, PackedBytes bytes) { texts[blob_of[b]] = std::move(bytes); });
  return texts;
}

Result<std::vector<RankedHit>> search_drafts(std::span<const std::string> words, RepoSession& session) {
  auto repo = session.repository();
  if (!repo) return fail(CoreErrorCode::git_failed, repo.error().detail);
  const fs::path root = TRY(session.root());
  const auto tips = TRY(list_draft_tips(*repo, GIT_BRANCH_LOCAL, kDraftBranchPrefix));

  const DraftTextMemo memo = DraftTextMemo::load(*repo);
  // The texts the memo does not hold, read from the packs in one pass where they can be.
  std::vector<std::size_t> unknown;
  for (std::size_t i = 0; i < tips.size(); ++i)
    if (!memo.find(tips[i].tip, tips[i].draft.doc_id)) unknown.push_back(i);
  std::vector<PackedBytes> packed = packed_draft_texts(*repo, tips, unknown);
  // Texts read from the repository in this call; reserved, so that views of them stay good.
  std::vector<std::string> read_now;
  read_now.reserve(tips.size());
  std::vector<DraftText> remembered;
  std::vector<RankedHit> hits;
  for (std::size_t i = 0; i < tips.size(); ++i) {
    const DraftTip& tip = tips[i];
    const DraftBranch& draft = tip.draft;
    std::optional<std::string_view> text = memo.find(tip.tip, draft.doc_id);
    if (!text && packed[i] && is_valid_utf8(*packed[i])) text = *packed[i];
    if (!text) {
      auto fresh = draft_tip_text(*repo, tip);
      // A text that cannot be read is not remembered: the failure may pass.
      if (!fresh) continue;
      text = read_now.emplace_back(std::move(*fresh));
    }
    if (text->size() <= kMaxRememberedDraftText) remembered.push_back({tip.tip, draft.doc_id, *text});
    if (detail::draft_cannot_match(*text, words)) continue;
    DocumentMeta meta = parse_document_lenient(*text);
    const std::string body = split_front_matter(*text).body;
    SearchFacts facts{draft.doc_id, (root / (draft.doc_id + ".md")).string(), std::move(meta.title),
                      doc_type_of(draft.doc_id), std::move(meta.process), true};
    if (auto hit = match_document(words, std::move(facts), body)) hits.push_back(std::move(*hit));
  }
  memo.store(*repo, remembered);
  return hits;
}

}  // namespace

std::vector<std::string> superseded_ids_for_search(std::span<const DocumentSummary> rows) {
  std::vector<std::string> ids;
  for (const DocumentSummary& row : rows) {
    if ((row.status != "released" && row.status != "retired") || !row.supersedes) continue;
    const auto words = split_unicode_whitespace(*row.supersedes);
    ids.emplace_back(words.empty() ? std::string_view(*row.supersedes) : words.front());
  }
  return ids;
}

Result<std::vector<SearchHit>> search_repository(RepoSession& session, std::string_view query) {
  const std::vector<std::string> words = lowercase_query_words(query);
  if (words.empty()) return std::vector<SearchHit>{};

  // The working folder as its listing sees it; every file is read and parsed once, on a few
  // threads, while this thread (the session's own) searches the draft branches.
  const fs::path root = TRY(session.root());
  std::error_code ec;
  fs::path canonical_root = fs::canonical(root, ec);
  if (ec) canonical_root = root;
  const std::vector<std::string> files = detail::worktree_document_files(root, canonical_root);
  std::vector<DocumentSlot> slots(files.size());
  Result<std::vector<RankedHit>> drafts = std::vector<RankedHit>{};
  detail::run_in_parallel_with_workers(
      files.size(),
      [&] {
        return [&, reader = std::make_unique<DocumentReader>()](std::size_t i) {
          scan_document(words, *reader, files[i], slots[i]);
        };
      },
      [&] { drafts = search_drafts(words, session); });
  if (!drafts) return fail(std::move(drafts.error()));

  std::vector<RankedHit> released = released_hits(std::move(slots));
  rank_search_hits(released);
  rank_search_hits(*drafts);
  return collect_search_hits(std::move(released), std::move(*drafts));
}

}  // namespace tarvo::core
