/*
 * Keeps a foreign file as it is and builds a draft around it. The file is read and hashed once,
 * and that hash names the asset and is recorded as the source's checksum. The cover body gets its
 * link, and for pictures a preview, before everything goes to commit_imported_draft together.
 */
#include "features/import/adopt.hpp"

#include "base/bounded_read.hpp"
#include "base/sha.hpp"
#include "base/text.hpp"
#include "content/document/assets.hpp"
#include "features/import/import_files.hpp"
#include "features/import/import_meta.hpp"
#include "features/import/picture.hpp"

namespace tarvo::core {

// An unescaped "]" would end the link text early: a[1].pdf becomes a\[1\].pdf.
std::string escaped_link_name(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 8);
  for (char c : name) {
    if (c == '\\') out += "\\\\";
    else if (c == '[') out += "\\[";
    else if (c == ']') out += "\\]";
    else out.push_back(c);
  }
  return out;
}

Result<DocumentRef> adopt_file_as_draft(DeviceKeyring& keyring, RepoSession& session, const AdoptRequest& request) {
  const DeviceKey key = TRY(keyring.device_signing_key());
  const std::string bytes = TRY(read_regular_file_bounded(request.source, kImportLimit));
  const std::optional<PickedName> name = picked_name(request.source);
  if (!name) return fail(CoreErrorCode::invalid_path, request.source.string());
  const StoredExtension stored = asset_extension(name->extension);
  const std::string hash = sha256_hex(bytes);
  const std::string asset_path = std::string(kAssetFolder) + "/" + hash + "." + stored.extension;

  const std::string escaped = escaped_link_name(name->name);
  const std::string link = "[" + escaped + "](" + asset_path + ")";
  std::string body = replace_all(request.cover_body, "{{attachment}}", link);
  // Looks for the path instead of the placeholder, so a cover without {{attachment}} still gets a
  // link, appended at the end.
  if (body.find(asset_path) == std::string::npos) body += "\n" + link + "\n";
  // The decoding is only a test, and the stored bytes stay unchanged. A file named .png that does
  // not decode keeps its link but gets no preview.
  if ((stored.extension == "png" || stored.extension == "jpg") && decode_picture(bytes)) {
    body += "\n![" + escaped + "](" + asset_path + ")\n";
  }
  const AssetFile files[] = {{asset_path, bytes}};
  // The message ends in "as " because the document id is added to it later.
  return commit_imported_draft(key, session, request.doc_type,
                               {.doc_id = {},
                                .title = request.title,
                                .author = request.author,
                                .created = request.created,
                                .legacy_id = request.legacy_id,
                                .source_name = name->name,
                                .source_sha256 = hash,
                                .source_asset = asset_path},
                               body, files, "Adopt " + name->name + " as ");
}

}  // namespace tarvo::core
