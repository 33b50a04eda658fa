/*
 * Stores what look-ups in one tree found as a small text file, so that a later process can answer
 * them without the tree. Loading takes the file whole or not at all: the checksum, the header, the
 * tree's id and then each line must hold, or the memo starts empty. Remembering adds one answer
 * and writes the whole file again in the form loading expects, so the two have to change together.
 * An empty path means that nothing is kept, in memory or on disk.
 */
#include "git/tree_entries.hpp"

#include <charconv>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/counted_fields.hpp"
#include "git/derived_files.hpp"

namespace tarvo::core {
namespace fs = std::filesystem;

namespace {

// The file, line by line:
//   tarvo tree entries 1
//   tree <40 hex digits>
//   + <octal mode> <40 hex digits> <name length>:<name>      an entry found
//   - <name length>:<name>                                    a name the tree does not hold
//   sum <checksum_of every byte before this line>
// Names are counted, not delimited: a file name may hold any byte but NUL and "/".
constexpr std::string_view kHeader = "tarvo tree entries 1\n";
constexpr std::string_view kSum = "sum ";

// Reads one field up to `stop` from `rest`, which moves past it.
std::optional<std::string_view> take_until(std::string_view& rest, char stop) {
  // When `stop` is missing, `rest` stays where it was and the result is none. Callers turn that
  // into "", which number and oid_of both refuse.
  const std::size_t at = rest.find(stop);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view field = rest.substr(0, at);
  rest.remove_prefix(at + 1);
  return field;
}

// The text must be a number to its last character: from_chars stops at the first character it
// can't use, so "12x" gives 12 with `end` short of the text's end, and is refused. A value too
// large for Number is refused through `error`.
template <typename Number>
std::optional<Number> number(std::string_view text, int base) {
  Number value{};
  if (text.empty()) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The length is checked first because git_oid_fromstrn also takes shorter text and fills the rest
// with zeros.
std::optional<git_oid> oid_of(std::string_view hex) {
  if (hex.size() != GIT_OID_HEXSZ) return std::nullopt;
  git_oid id;
  if (git_oid_fromstrn(&id, hex.data(), hex.size()) != 0) return std::nullopt;
  return id;
}

// From "5:a b.c\n" this takes "a b.c" and leaves `rest` after the line's end. The length is held
// against what is left before remove_prefix, which must not go past the end.
std::optional<std::string_view> counted_name(std::string_view& rest) {
  const auto length = number<std::size_t>(take_until(rest, ':').value_or(""), 10);
  if (!length || *length > rest.size()) return std::nullopt;
  const std::string_view name = rest.substr(0, *length);
  rest.remove_prefix(*length);
  if (rest.empty() || rest.front() != '\n') return std::nullopt;
  rest.remove_prefix(1);
  return name;
}

}  // namespace

fs::path TreeEntryMemo::file_of(git_repository* repo, const git_oid& tree_id) {
  return derived_file(repo, "trees", tree_id);
}

TreeEntryMemo TreeEntryMemo::load(git_repository* repo, const git_oid& tree_id) {
  TreeEntryMemo memo;
  memo.tree_ = tree_id;
  memo.file_ = file_of(repo, tree_id);
  if (memo.file_.empty()) return memo;
  std::error_code ec;
  if (!fs::exists(memo.file_, ec)) return memo;
  const auto bytes = read_file_bytes(memo.file_);
  if (!bytes) return memo;
  const std::string_view text(*bytes);

  // The checksum first: nothing of a file that does not check out is believed.
  const std::size_t sum_at = text.rfind(kSum);
  // The last "sum " is the one wanted, as a name may hold the same characters.
  if (sum_at == std::string_view::npos || text.back() != '\n') return memo;
  const std::string_view body = text.substr(0, sum_at);
  if (text.substr(sum_at + kSum.size(), text.size() - sum_at - kSum.size() - 1) != checksum_of(body)) return memo;

  std::string_view rest = body;
  if (!rest.starts_with(kHeader)) return memo;
  rest.remove_prefix(kHeader.size());
  const auto tree_line = take_until(rest, '\n');
  if (!tree_line || *tree_line != "tree " + oid_text(tree_id)) return memo;
  // Answers gather here and reach the memo only after the last line, so a bad line halfway leaves
  // it empty, not half filled.
  std::vector<Answer> answers;
  while (!rest.empty()) {
    const auto kind = take_until(rest, ' ');
    if (kind == "+") {
      const auto mode = number<std::uint32_t>(take_until(rest, ' ').value_or(""), 8);
      const auto id = oid_of(take_until(rest, ' ').value_or(""));
      const auto name = counted_name(rest);
      if (!mode || !id || !name) return memo;
      answers.push_back({std::string(*name), TreeEntryRef{*id, *mode}});
    } else if (kind == "-") {
      const auto name = counted_name(rest);
      if (!name) return memo;
      answers.push_back({std::string(*name), std::nullopt});
    } else {
      return memo;
    }
  }
  memo.answers_ = std::move(answers);
  return memo;
}

// A name known to be missing comes back as a filled outer optional around an empty inner one.
std::optional<std::optional<TreeEntryRef>> TreeEntryMemo::find(std::string_view name) const {
  for (const Answer& answer : answers_) {
    if (answer.name == name) return answer.entry;
  }
  return std::nullopt;
}

void TreeEntryMemo::remember(std::string_view name, const std::optional<TreeEntryRef>& entry) {
  // The first answer for a name stands; a second one writes nothing.
  if (file_.empty() || find(name)) return;
  answers_.push_back({std::string(name), entry});
  std::string text(kHeader);
  text += fmt::format("tree {}\n", oid_text(tree_));
  for (const Answer& answer : answers_) {
    if (answer.entry) {
      text += fmt::format("+ {:o} {} {}:", answer.entry->mode, oid_text(answer.entry->id), answer.name.size());
    } else {
      text += fmt::format("- {}:", answer.name.size());
    }
    text += answer.name;
    text += '\n';
  }
  // The sum covers the text before "sum ", the same stretch load cuts out as `body`.
  const std::string sum = checksum_of(text);
  text += kSum;
  text += sum;
  text += '\n';
  (void)write_derived_file(file_, text);
}

}  // namespace tarvo::core
