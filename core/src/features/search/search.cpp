// The search of a repository: released documents of the working folder, then the draft
// branches' tips.

#include "features/search/search.hpp"

#include <algorithm>
#include <array>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "content/frontmatter/reader.hpp"
#include "git/git_call.hpp"
#include "git/repository.hpp"
#include "lifecycle/drafts_list.hpp"
#include "base/text.hpp"
#include "features/search/document_files.hpp"
#include "features/search/parallel.hpp"
#include "base/fs.hpp"

namespace tarvo::core {
namespace fs = std::filesystem;

namespace {

std::optional<std::string> doc_type_of(std::string_view doc_id) {
  const std::size_t dash = doc_id.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  return std::string(doc_id.substr(0, dash));
}

// One document file of the working folder: its listing row and, when it is released and
// matches, its hit. Each slot is written by exactly one thread.
struct DocumentSlot {
  std::optional<DocumentSummary> row;
  std::optional<RankedHit> hit;
};

bool is_ascii_text(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `text` holds the ASCII `word` in any mix of ASCII cases. Horspool's search with the
// skip table over both cases of each letter: the standard searcher with a case-folding hash
// keeps its table in a hash map, and looking that up at every step was most of a search.
bool contains_ascii_ignoring_case(std::string_view text, std::string_view word) {
  const std::size_t n = word.size();
  if (n == 0) return true;
  if (text.size() < n) return false;
  std::array<std::size_t, 256> skip;
  skip.fill(n);
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const auto lower = static_cast<unsigned char>(ascii_lower(word[i]));
    skip[lower] = n - 1 - i;
    if (lower >= 'a' && lower <= 'z') skip[lower - 'a' + 'A'] = n - 1 - i;
  }
  const char last = ascii_lower(word[n - 1]);
  for (std::size_t at = 0; at + n <= text.size(); at += skip[static_cast<unsigned char>(text[at + n - 1])]) {
    if (ascii_lower(text[at + n - 1]) != last) continue;
    std::size_t i = n - 1;
    while (i > 0 && ascii_lower(text[at + i - 1]) == ascii_lower(word[i - 1])) --i;
    if (i == 0) return true;
  }
  return false;
}

// Whether a document's text can be left unparsed: it can give neither a hit nor a row that
// leaves another document out. Without a head it has no doc_id, so no row. With one, a hit
// needs every word in the lower-cased title or body. Both are the text's own characters (only
// an escape, which needs a backslash in the head, spells others), and lower-casing turns ASCII
// into ASCII and everything else into non-ASCII, but for the Kelvin sign and the capital I with
// dot above: so an ASCII word absent from the text, in any ASCII case, gives no hit. A row that
// leaves another document out needs a supersedes key, which such a head does not spell.
bool cannot_matter(std::string_view text, std::span<const std::string> words) {
  const auto head = find_front_matter(text);
  if (!head) return true;
  if (head->head.find('\\') != std::string_view::npos ||
      head->head.find("supersedes") != std::string_view::npos) {
    return false;
  }
  if (text.find("\xE2\x84\xAA") != std::string_view::npos || text.find("\xC4\xB0") != std::string_view::npos) {
    return false;
  }
  return std::any_of(words.begin(), words.end(), [&](const std::string& word) {
    return is_ascii_text(word) && !contains_ascii_ignoring_case(text, word);
  });
}

// Reads the file once: the head gives the row, the body is matched at once. Whether the
// document is superseded is known only when every row is in, so that is checked afterwards.
void scan_document(std::span<const std::string> words, const fs::path& file, DocumentSlot& slot) {
  // read_document, in its steps, so that a document that cannot matter is never parsed.
  const auto text = read_file_bytes(file);
  // The quick pass reads bytes only, so it may come before the UTF-8 check; both skip the file.
  if (!text || cannot_matter(*text, words) || !is_valid_utf8(*text)) return;
  auto document = parse_document(*text);
  if (!document) return;
  slot.row = document_summary(std::move(document->meta), file);
  if (!slot.row || slot.row->status != "released") return;
  const DocumentSummary& row = *slot.row;
  slot.hit = match_document(words, SearchFacts{row.doc_id, row.path, row.title, row.doc_type, row.process, false},
                            document->body);
}

// The released hits, the superseded ones left out, in walk order: ranking sorts them stably
// by score and doc_id, which leaves hits of one doc_id in walk order, as the listing has them.
std::vector<RankedHit> released_hits(std::vector<DocumentSlot> slots) {
  std::vector<DocumentSummary> rows;
  rows.reserve(slots.size());
  for (DocumentSlot& slot : slots)
    if (slot.row) rows.push_back(std::move(*slot.row));
  const std::vector<std::string> superseded = superseded_ids_for_search(rows);
  const std::unordered_set<std::string_view> left_out(superseded.begin(), superseded.end());
  std::vector<RankedHit> hits;
  for (DocumentSlot& slot : slots)
    if (slot.hit && !left_out.contains(slot.hit->hit.doc_id)) hits.push_back(std::move(*slot.hit));
  return hits;
}

// The text of "<doc id>.md" at the root of the tree of the local branch's tip; none when any
// step fails or the text is not UTF-8. The entry is looked up by the tree's id, never by
// parsing a root tree of thousands of entries for one of them.
std::optional<std::string> draft_tip_text(git_repository* repo, const DraftBranch& draft) {
  if (draft.doc_id.find('/') != std::string::npos) return std::nullopt;  // no such root entry
  auto ref = git_find(git_branch_lookup, repo, draft.branch.c_str(), GIT_BRANCH_LOCAL);
  if (!ref) return std::nullopt;
  auto commit = git_find(git_reference_peel, ref.get(), GIT_OBJECT_COMMIT);
  if (!commit) return std::nullopt;
  const git_oid* tree_id = git_commit_tree_id(reinterpret_cast<const git_commit*>(commit.get()));
  if (tree_id == nullptr) return std::nullopt;
  return read_tree_file(repo, *tree_id, draft.doc_id + ".md");
}

Result<std::vector<RankedHit>> search_drafts(std::span<const std::string> words, RepoSession& session) {
  auto repo = session.repository();
  if (!repo) return fail(CoreErrorCode::git_failed, repo.error().detail);
  const fs::path root = TRY(session.root());
  const auto branches = TRY(list_local_draft_branches(*repo));

  std::vector<RankedHit> hits;
  for (const DraftBranch& draft : branches) {
    const auto text = draft_tip_text(*repo, draft);
    if (!text) continue;
    DocumentMeta meta = parse_document_lenient(*text);
    const std::string body = split_front_matter(*text).body;
    SearchFacts facts{draft.doc_id, (root / (draft.doc_id + ".md")).string(), std::move(meta.title),
                      doc_type_of(draft.doc_id), std::move(meta.process), true};
    if (auto hit = match_document(words, std::move(facts), body)) hits.push_back(std::move(*hit));
  }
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

Result<std::vector<SearchHit>> search_repository(const fs::path& path, std::string_view query) {
  RepoSession session(path);
  return search_repository(session, query);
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
  const std::vector<fs::path> files = detail::worktree_document_files(root, canonical_root);
  std::vector<DocumentSlot> slots(files.size());
  Result<std::vector<RankedHit>> drafts = std::vector<RankedHit>{};
  detail::run_in_parallel(
      files.size(), [&](std::size_t i) { scan_document(words, files[i], slots[i]); },
      [&] { drafts = search_drafts(words, session); });
  if (!drafts) return fail(std::move(drafts.error()));

  std::vector<RankedHit> released = released_hits(std::move(slots));
  rank_search_hits(released);
  rank_search_hits(*drafts);
  return collect_search_hits(std::move(released), std::move(*drafts));
}

}  // namespace tarvo::core
