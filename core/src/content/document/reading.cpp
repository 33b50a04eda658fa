/*
 * Turns a path or a text into a document's head, body or rendered view, and checks the form of
 * document ids. Reads from disk share one UTF-8 check, then either parse the whole document or
 * only split off the head. Where a path could lead out of the repository, it is resolved and
 * compared with the root before any byte is read. No state is kept here; the session passed in
 * supplies HEAD and the root.
 */
#include <algorithm>

#include "content/document/document.hpp"
#include "git/session.hpp"
#include "git/repository.hpp"
#include "content/markdown/markdown.hpp"
#include "base/fs.hpp"
#include "base/text.hpp"

namespace tarvo::core {
namespace fs = std::filesystem;

namespace {

bool is_upper_ascii(char c) { return c >= 'A' && c <= 'Z'; }
bool is_digit_ascii(char c) { return c >= '0' && c <= '9'; }

// Checks the whole file, so one bad byte in the body also fails a caller that wants only the head.
Result<std::string> read_text_file(const fs::path& path) {
  auto bytes = TRY(read_file_bytes(path));
  if (!is_valid_utf8(bytes)) return fail(CoreErrorCode::read_failed, "not valid UTF-8: " + path.string());
  return bytes;
}

// Repository contents must not lead a reader out of the working folder: a committed link
// named like a document could otherwise show any file of the user's.
Result<void> check_inside_working_folder(const fs::path& path, const fs::path& root) {
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(path, ec);
  const fs::path real_root = fs::weakly_canonical(root, ec);
  if (ec) return fail(CoreErrorCode::read_failed, "cannot resolve " + path.string());
  // Compares whole path components, not characters: with root /a/repo, /a/repo/x.md passes, while
  // /a/repo2/x.md stops at "repo2" and is refused.
  const auto root_end = std::mismatch(real_root.begin(), real_root.end(), real.begin(), real.end()).first;
  if (root_end != real_root.end())
    return fail(CoreErrorCode::invalid_path, "outside the working folder: " + path.string());
  return {};
}

}  // namespace

bool is_document_id(std::string_view doc_id) {
  const std::size_t dash = doc_id.find('-');
  // The index of the first dash is the prefix length: 3 for POL-001, while A-1 gives 1 and is
  // refused. A second dash lands in the number and fails the digit test.
  if (dash == std::string_view::npos || dash < 2 || dash > 8) return false;
  const std::string_view prefix = doc_id.substr(0, dash);
  const std::string_view number = doc_id.substr(dash + 1);
  return std::all_of(prefix.begin(), prefix.end(), is_upper_ascii) && !number.empty() &&
         std::all_of(number.begin(), number.end(), is_digit_ascii);
}

Result<std::string> document_file_name(std::string_view doc_id) {
  if (!is_document_id(doc_id)) return fail(CoreErrorCode::invalid_path, "not a document id");
  return std::string(doc_id) + ".md";
}

Result<ParsedDocument> read_document(const fs::path& path) {
  const auto text = TRY(read_text_file(path));
  return parse_document(text);
}

Result<std::string> read_document_body(const fs::path& path) {
  const auto text = TRY(read_text_file(path));
  return std::move(split_front_matter(text).body);
}

Result<std::string> read_working_folder_body(const fs::path& path) {
  std::error_code ec;
  // Looks at the link itself, not its target, so a dangling link counts as existing and still goes
  // through the checks below.
  const auto status = fs::symlink_status(path, ec);
  // Nothing there is nothing to confine: the read reports the missing file.
  if (!fs::exists(status)) return read_document_body(path);
  TRY(check_inside_working_folder(path, TRY(repository_root(path))));
  if (fs::is_symlink(status)) {
    return fail(CoreErrorCode::invalid_path, "a symbolic link: " + path.string());
  }
  return read_document_body(path);
}

Result<DocumentView> load_document_view(RepoSession& session, const fs::path& path) {
  auto repo = TRY(session.head());
  // Must come before the read. Unlike read_working_folder_body, this accepts a link whose target
  // stays inside the root.
  TRY(check_inside_working_folder(path, TRY(session.root())));
  const auto text = TRY(read_text_file(path));
  auto document = TRY(parse_document(text));
  std::string html = markdown_to_html(document.body);
  const fs::path name = path.filename();
  const std::string& native = name.native();
  if (native.empty() || native == "." || native == ".." || !is_valid_utf8(native))
    return fail(CoreErrorCode::invalid_path, "no file name");
  return DocumentView{std::move(document.meta), std::move(html), std::move(repo), native};
}

Result<DocumentView> build_document_view(std::string_view text, std::string file_name, RepoInfo repo) {
  auto document = TRY(parse_document(text));
  std::string html = markdown_to_html(document.body);
  return DocumentView{std::move(document.meta), std::move(html), std::move(repo), std::move(file_name)};
}

}  // namespace tarvo::core
