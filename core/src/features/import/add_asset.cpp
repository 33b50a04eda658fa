/*
 * Stores a picked file in the draft's assets folder under a name derived from its content and
 * commits it. The key, the branch and the file are checked before anything is written, so a
 * refusal up to that point leaves the working tree as it was.
 */
#include "features/import/add_asset.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "base/bounded_read.hpp"
#include "base/fs.hpp"
#include "content/document/assets.hpp"
#include "features/import/import_files.hpp"
#include "features/import/picture.hpp"
#include "git/commits.hpp"
#include "git/repository.hpp"

namespace tarvo::core {

Result<AssetRef> add_asset_to_draft(DeviceKeyring& keyring, RepoSession& session, const std::filesystem::path& picked,
                                    std::string_view author) {
  const DeviceKey key = TRY(keyring.device_signing_key());
  const RepoInfo head = TRY(session.head());
  // A detached HEAD has no branch and is refused as well.
  if (!head.branch || !head.branch->starts_with("wip/")) return fail(CoreErrorCode::not_a_draft);

  std::string bytes = TRY(read_regular_file_bounded(picked, kImportLimit));
  const std::optional<PickedName> name = picked_name(picked);
  if (!name) return fail(CoreErrorCode::read_failed, "the picked path names no file");
  const StoredExtension stored = asset_extension(name->extension);
  if (name->extension == "png" || name->extension == "jpg" || name->extension == "jpeg") {
    auto normalised = normalize_image(bytes, stored.extension);
    if (!normalised) return fail(CoreErrorCode::asset_invalid, normalised.error().detail);
    bytes = std::move(*normalised);
  }
  // Must follow the normalisation, so that the name is derived from the bytes that are stored.
  const std::string asset_path = content_asset_path(bytes, stored.extension);

  const std::filesystem::path root = TRY(session.root());
  const std::filesystem::path folder = root / kAssetFolder;
  if (!is_absent_or_real_folder(folder)) return fail(CoreErrorCode::invalid_path, "the assets folder is not a real folder");
  const std::filesystem::path file = root / asset_path;
  struct stat facts {};
  // lstat does not follow symbolic links, so a link at this path is refused. An existing regular
  // file is left as it is, because its name already stands for the content.
  if (::lstat(file.c_str(), &facts) == 0) {
    if (!S_ISREG(facts.st_mode)) return fail(CoreErrorCode::invalid_path, asset_path + " is not a regular file");
  } else {
    std::error_code failed;
    std::filesystem::create_directory(folder, failed);
    // An existing folder is no error for create_directory, so the folder's kind is checked again
    // just before the write.
    if (failed || !is_absent_or_real_folder(folder)) return fail(CoreErrorCode::read_failed, "assets: " + failed.message());
    TRY(write_file_atomic(file, bytes));
  }

  const std::string message = "Add asset " + name->label + "\n";
  TRY(commit_file(TRY(session.repository()), asset_path, message, author, key));
  // Size after normalisation; exactly 2097152 bytes is not yet large.
  return AssetRef{.path = asset_path, .image = stored.picture, .label = name->label, .large = bytes.size() > kLargeAssetBytes};
}

}  // namespace tarvo::core
