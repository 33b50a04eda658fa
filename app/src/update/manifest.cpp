/*
 * Reads the update manifest, ties it to the release key and works out where its package lies.
 * read_manifest goes from cheap checks to costly ones: size, JSON shape, field formats, then the
 * signature, and last the comparison of the signed comment with the manifest's own fields. The
 * file name rule is shared with package_address, which joins the name to an address. The first
 * check that fails ends the reading with its failure.
 */
#include "update/manifest.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "base/base64.hpp"
#include "base/json.hpp"
#include "update/semver.hpp"
#include "update/update_failure.hpp"

namespace tarvo::app::update {
namespace {

// Splits at tabs, then each field at its first colon, so a value may itself hold colons. A field
// without a colon is skipped. For a key given twice the first value stays and "repeated" is set.
std::map<std::string, std::string> comment_fields(std::string_view comment, bool& repeated) {
  std::map<std::string, std::string> fields;
  repeated = false;
  while (true) {
    const auto tab = comment.find('\t');
    const std::string_view field = comment.substr(0, tab);
    if (const auto colon = field.find(':'); colon != std::string_view::npos) {
      if (!fields.emplace(std::string(field.substr(0, colon)), std::string(field.substr(colon + 1))).second) {
        repeated = true;
      }
    }
    if (tab == std::string_view::npos) break;
    comment.remove_prefix(tab + 1);
  }
  return fields;
}

// An empty text passes, so the caller checks the length first.
bool is_lower_hex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

// The allowed characters leave out "/", "?", "#" and "%", so the name is a single path segment
// both in an address and on disk.
bool is_package_file_name(std::string_view name) {
  if (name.empty() || name.size() > 200 || name.front() == '.' || !name.ends_with(".tar.gz")) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
           c == '_' || c == '+';
  });
}

// The layout has to match what comment_fields splits: tabs between fields, and so no tab inside a
// value.
std::string release_trusted_comment(std::string_view version, std::string_view file, std::int64_t timestamp) {
  return fmt::format("timestamp:{}\tversion:{}\tfile:{}", timestamp, version, file);
}

AppResult<UpdateManifest> read_manifest(std::string_view json_text, const ReleasePublicKey& key) {
  if (json_text.size() > kManifestSizeLimit) return malformed("the manifest is too large");
  auto parsed = core::parse_json_strict(json_text);
  if (!parsed || !parsed->is_object()) return malformed("the manifest is not a JSON object");
  const core::Json& j = *parsed;
  auto text = [&](const char* name) -> std::optional<std::string> {
    auto it = j.find(name);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  UpdateManifest manifest;
  const auto version = text("version"), file = text("file"), sha = text("sha256"), signature = text("signature");
  if (!version || !file || !sha || !signature) return malformed("the manifest lacks a field");
  if (!parse_semantic_version(*version)) return malformed("the manifest's version is not a version");
  if (!is_package_file_name(*file)) return malformed("the manifest's file name is not a plain package name");
  if (sha->size() != 64 || !is_lower_hex(*sha)) return malformed("the manifest's SHA-256 is malformed");
  const auto size = j.find("size");
  // Negative numbers and fractions are refused here, so the conversion below loses nothing.
  if (size == j.end() || !size->is_number_unsigned()) return malformed("the manifest's size is malformed");
  manifest.size = size->get<std::uint64_t>();
  // The limit itself is allowed: 1073741824 bytes pass, one more does not.
  if (manifest.size == 0 || manifest.size > kPackageSizeLimit) return malformed("the manifest's size is out of range");

  const auto signature_file = core::base64_decode(*signature);
  if (!signature_file) return malformed("the manifest's signature is not base64");
  auto parsed_signature = parse_signature_file(*signature_file);
  if (!parsed_signature) return app_fail(std::move(parsed_signature).error());
  // The comment's fields count for something only after this check; they are read below it for
  // that reason.
  if (auto verified = verify_trusted_comment(*parsed_signature, key); !verified) {
    return app_fail(std::move(verified).error());
  }
  bool repeated = false;
  const auto fields = comment_fields(parsed_signature->trusted_comment, repeated);
  const auto signed_version = fields.find("version");
  const auto signed_file = fields.find("file");
  // A repeated key is refused outright, since readers could differ on which of its values holds.
  if (repeated || signed_version == fields.end() || signed_file == fields.end() || signed_version->second != *version ||
      signed_file->second != *file) {
    return unverified("the signed version or file name differs from the manifest's");
  }
  manifest.version = *version;
  manifest.file = *file;
  manifest.sha256 = *sha;
  manifest.signature = std::move(*parsed_signature);
  return manifest;
}

AppResult<std::string> package_address(std::string_view manifest_url, std::string_view file) {
  if (!is_package_file_name(file)) return malformed("not a package file name");
  // The query and fragment go first, because a slash inside them would mislead the search for the
  // last segment. A path of /dl/latest.json?from=a/b with the file p.tar.gz becomes /dl/p.tar.gz.
  std::string_view base = manifest_url.substr(0, manifest_url.find_first_of("?#"));
  const auto scheme = base.find("://");
  if (scheme == std::string_view::npos) return malformed("the manifest address has no scheme");
  // The search starts behind the three characters of "://". Requiring a slash there makes sure
  // that the last slash found below belongs to the path and not to the scheme.
  const auto path = base.find('/', scheme + 3);
  if (path == std::string_view::npos) return malformed("the manifest address has no path");
  base = base.substr(0, base.rfind('/') + 1);
  return std::string(base) + std::string(file);
}

}  // namespace tarvo::app::update
