/*
 * Recognises references to asset files in a Markdown body, builds names for stored assets from
 * their bytes, and checks that files still match those names. is_asset_path is the gate the other
 * steps share: asset_references filters link targets through it, and asset_file_path and
 * verify_asset_hashes refuse a path that fails it before they look for the repository. Nothing is
 * cached, so each verification reads and hashes the files again.
 */
#include "content/document/assets.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "git/repository.hpp"
#include "content/markdown/markdown.hpp"
#include "base/fs.hpp"
#include "base/sha.hpp"

namespace tarvo::core {
namespace {

constexpr std::size_t kHashDigits = 64;

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The 64 digits of a content-addressed asset name, or none for any other name.
std::optional<std::string_view> content_hash_of(std::string_view reference) {
  // The digits returned are a view into the reference, which must outlive them.
  std::string_view name = reference;
  const std::string prefix = std::string(kAssetFolder) + "/";
  while (name.starts_with(prefix)) name.remove_prefix(prefix.size());
  // The first dot must come right after 64 characters; a name without a dot gives npos and is no
  // content-addressed name either.
  if (name.find('.') != kHashDigits) return std::nullopt;
  const std::string_view digits = name.substr(0, kHashDigits);
  if (!std::all_of(digits.begin(), digits.end(), is_hex_digit)) return std::nullopt;
  return digits;
}

}  // namespace

// Empty components are dropped, so "assets//x.png" and "assets/x.png/" pass, while
// "assets/a/x.png" has three components and fails.
bool is_asset_path(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  std::vector<std::string_view> components;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view component = path.substr(0, slash);
    if (!component.empty()) components.push_back(component);
    // Needed to end the loop: npos + 1 wraps to 0, so the last component would never be removed.
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  // "assets/.." would name the folder's parent and "assets/." the folder itself, not a file in it.
  return components.size() == 2 && components[0] == kAssetFolder && components[1] != "." && components[1] != "..";
}

std::vector<std::string> asset_references(std::string_view body) {
  std::vector<std::string> references;
  for (const MdEvent& event : parse_markdown_events(body)) {
    if (event.kind != MdEventKind::start || (event.tag != MdTag::link && event.tag != MdTag::image)) continue;
    // Without a "#", find gives npos and substr keeps the whole target.
    const std::string_view target = std::string_view(event.text).substr(0, event.text.find('#'));
    if (!is_asset_path(target)) continue;
    if (std::find(references.begin(), references.end(), target) == references.end())
      references.emplace_back(target);
  }
  return references;
}

std::optional<int> asset_width_class(std::string_view target) {
  const std::size_t hash = target.find('#');
  if (hash == std::string_view::npos) return std::nullopt;
  const std::string_view hint = target.substr(hash + 1);
  for (int width : {25, 50, 75, 100}) {
    // The whole hint must match: "x.png#w=50" gives 50, but "#w=60", "#w=050" and "#w=50#a" give
    // none.
    if (hint == "w=" + std::to_string(width)) return width;
  }
  return std::nullopt;
}

// Matching is exact, so the caller must lower the letters first: "PNG" would come back unchanged
// and not as a picture.
StoredExtension asset_extension(std::string_view lowered) {
  if (lowered == "jpeg") return {"jpg", true};
  for (std::string_view picture : {"png", "jpg", "webp", "gif", "svg"}) {
    if (lowered == picture) return {std::string(picture), true};
  }
  // all_of is true for an empty range, hence the separate test for empty text.
  const bool plain = !lowered.empty() && std::all_of(lowered.begin(), lowered.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
  if (!plain) return {"bin", false};
  return {std::string(lowered), false};
}

// Equal bytes with the same extension give the same path. The extension comes without its dot.
std::string content_asset_path(std::string_view bytes, std::string_view extension) {
  return std::string(kAssetFolder) + "/" + sha256_hex(bytes) + "." + std::string(extension);
}

bool is_absent_or_real_folder(const std::filesystem::path& folder) {
  struct stat facts {};
  // lstat does not follow links, so a link to a folder fails the test below. An error other than
  // ENOENT counts as unfit, not as absent.
  if (::lstat(folder.c_str(), &facts) != 0) return errno == ENOENT;
  return S_ISDIR(facts.st_mode);
}

Result<std::filesystem::path> asset_file_path(const std::filesystem::path& repo_path, std::string_view reference) {
  const std::string_view target = reference.substr(0, reference.find('#'));
  if (!is_asset_path(target)) return fail(CoreErrorCode::invalid_path, std::string(target));
  const auto root = TRY(repository_root(repo_path));
  // The lstat on the file below inspects only the last component and would follow a linked assets
  // folder, so the folder is tested on its own. An absent folder passes here and ends as
  // read_failed.
  if (!is_absent_or_real_folder(root / kAssetFolder)) {
    return fail(CoreErrorCode::invalid_path, "the assets folder is not a real folder");
  }
  const std::filesystem::path file = root / std::filesystem::path(std::string(target));
  struct stat facts {};
  if (::lstat(file.c_str(), &facts) != 0 || !S_ISREG(facts.st_mode)) {
    return fail(CoreErrorCode::read_failed, std::string(target));
  }
  return file;
}

Result<bool> verify_asset_hashes(const std::filesystem::path& path, std::string_view body,
                                 const std::optional<std::string>& imported_original) {
  std::vector<std::string> references = asset_references(body);
  if (imported_original) {
    // Tested before the repository lookup, so a bad path gives false, not an error. The original
    // is added only when the body does not name it, to avoid hashing it twice.
    if (!is_asset_path(*imported_original)) return false;
    if (std::find(references.begin(), references.end(), *imported_original) == references.end())
      references.push_back(*imported_original);
  }
  // Most documents name no asset: the repository is then not looked for again.
  if (references.empty()) return true;
  const auto root = TRY(repository_root(path));
  for (const std::string& reference : references) {
    const auto digits = content_hash_of(reference);
    // A name such as assets/logo.png carries no hash to compare with, so it is passed over even if
    // its file is missing.
    if (!digits) continue;
    auto bytes = read_file_bytes(root / reference);
    // An unreadable or missing file gives false, not an error, and the first mismatch ends the
    // check.
    if (!bytes || sha256_hex(*bytes) != *digits) return false;
  }
  return true;
}

}  // namespace tarvo::core
