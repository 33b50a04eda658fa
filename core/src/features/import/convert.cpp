/*
 * Turns an already converted body and its pictures into a draft that also keeps the source file.
 * Each picture is tied to the body by a token, which gives way to the asset path once the picture
 * is normalised. The collected files, the source first, and the finished body then go to
 * commit_imported_draft together.
 */
#include "features/import/convert.hpp"

#include <algorithm>
#include <vector>

#include "base/bounded_read.hpp"
#include "base/sha.hpp"
#include "base/text.hpp"
#include "content/document/assets.hpp"
#include "content/frontmatter/guidance.hpp"
#include "features/import/import_files.hpp"
#include "features/import/import_meta.hpp"
#include "features/import/picture.hpp"

namespace tarvo::core {

// Puts a guidance line on top unless the body already has a marker. Whitespace in the hint is
// collapsed, since a line feed would break the single quote line; a blank hint is replaced by the
// file name. The empty line after it keeps the body's first paragraph out of the quote.
std::string with_guidance_line(std::string_view body, std::string_view hint, std::string_view source_name) {
  if (count_guidance_markers(body) != 0) return std::string(body);
  std::string note;
  for (std::string_view word : split_unicode_whitespace(hint)) {
    if (!note.empty()) note.push_back(' ');
    note.append(word);
  }
  if (note.empty()) note = std::string(source_name);
  return "> \xE2\x9C\x8E " + note + "\n\n" + std::string(body);
}

Result<DocumentRef> convert_file_to_draft(DeviceKeyring& keyring, RepoSession& session, const ConvertRequest& request) {
  const DeviceKey key = TRY(keyring.device_signing_key());
  const std::optional<PickedName> name = picked_name(request.source);
  if (!name) return fail(CoreErrorCode::invalid_path, request.source.string());
  std::string source_bytes = TRY(read_regular_file_bounded(request.source, kImportLimit));
  const std::string source_hash = sha256_hex(source_bytes);
  const std::string source_asset =
      std::string(kAssetFolder) + "/" + source_hash + "." + asset_extension(name->extension).extension;

  std::vector<AssetFile> files;
  // Hash and path had to be taken before this move, which gives the bytes away.
  files.push_back({source_asset, std::move(source_bytes)});
  std::string body(request.body);
  for (const ConvertImage& image : request.images) {
    // An empty token would stand everywhere in every body.
    if (image.token.empty()) return fail(CoreErrorCode::asset_invalid, "a picture without a token");
    // A picture whose token is no longer in the body is skipped before its size and type are
    // checked, so it can neither fail the conversion nor be stored.
    if (body.find(image.token) == std::string::npos) continue;
    if (image.bytes.size() > kImportLimit) return fail(CoreErrorCode::asset_too_large, image.token);
    const StoredExtension stored = asset_extension(image.extension);
    if (stored.extension != "png" && stored.extension != "jpg") {
      return fail(CoreErrorCode::asset_invalid, "pictures are taken as PNG or JPEG only");
    }
    auto normalised = normalize_image(image.bytes, stored.extension);
    if (!normalised) return fail(CoreErrorCode::asset_invalid, normalised.error().detail);
    const std::string path = content_asset_path(*normalised, stored.extension);
    body = replace_all(body, image.token, path);
    // Pictures with equal normalised bytes get the same path, so the file is listed once while
    // both tokens point to it.
    const bool known = std::any_of(files.begin(), files.end(), [&](const AssetFile& f) { return f.path == path; });
    if (!known) files.push_back({path, std::move(*normalised)});
  }
  // Added after the token replacement, so a token text that occurs in the hint or file name is
  // left alone.
  body = with_guidance_line(body, request.hint, name->name);

  return commit_imported_draft(key, session, request.doc_type,
                               {.doc_id = {},
                                .title = request.title,
                                .author = request.author,
                                .created = request.created,
                                .legacy_id = request.legacy_id,
                                .source_name = name->name,
                                .source_sha256 = source_hash,
                                .source_asset = source_asset,
                                .supersedes = request.supersedes},
                               body, files, "Convert " + name->name + " into ");
}

}  // namespace tarvo::core
