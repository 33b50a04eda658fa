#include "features/search/draft_texts.hpp"

#include <algorithm>

#include "base/counted_fields.hpp"
#include "git/derived_files.hpp"

namespace tarvo::core {
namespace fs = std::filesystem;

namespace {

// The file:
//   tarvo draft texts 1
//   tip <length>:<40 hex digits>    for each draft, in the order of the listing,
//   doc <length>:<doc id>           these three fields
//   text <length>:<bytes>
//   sum <checksum_of every byte before this line>
// (base/counted_fields.hpp). The number in the first line changes whenever a draft's text is
// taken from its tip differently.
constexpr std::string_view kHeader = "tarvo draft texts 1\n";

}  // namespace

fs::path DraftTextMemo::file_of(git_repository* repo) {
  const fs::path folder = derived_folder(repo, "search");
  return folder.empty() ? folder : folder / "draft-texts";
}

DraftTextMemo DraftTextMemo::load(git_repository* repo) {
  DraftTextMemo memo;
  auto body = read_derived_body(file_of(repo), kHeader);
  if (!body) return memo;
  memo.bytes_ = std::move(*body);
  std::string_view rest = memo.bytes_;
  while (!rest.empty()) {
    const auto tip = take_counted(rest);
    const auto doc = take_counted(rest);
    const auto text = take_counted(rest);
    if (!tip || !doc || !text || tip->name != "tip" || doc->name != "doc" || text->name != "text") return {};
    const auto id = oid_from_text(tip->value);
    if (!id || oid_text(*id) != tip->value) return {};
    memo.entries_.push_back({*id, doc->value, text->value});
  }
  return memo;
}

std::optional<std::string_view> DraftTextMemo::find(const git_oid& tip, std::string_view doc_id) const {
  for (const Entry& entry : entries_)
    if (git_oid_equal(&entry.tip, &tip) && entry.doc_id == doc_id) return entry.text;
  return std::nullopt;
}

void DraftTextMemo::store(git_repository* repo, std::span<const DraftText> texts) const {
  const bool same = texts.size() == entries_.size() &&
                    std::equal(texts.begin(), texts.end(), entries_.begin(), [](const DraftText& t, const Entry& e) {
                      return git_oid_equal(&t.tip, &e.tip) && t.doc_id == e.doc_id && t.text == e.text;
                    });
  if (same) return;
  const fs::path file = file_of(repo);
  if (file.empty()) return;
  std::string out(kHeader);
  for (const DraftText& text : texts) {
    put_counted(out, "tip", oid_text(text.tip));
    put_counted(out, "doc", text.doc_id);
    put_counted(out, "text", text.text);
  }
  close_with_sum(out);
  (void)write_derived_file(file, out);
}

}  // namespace tarvo::core
