#pragma once
// Storing a file the author picked as a content-addressed asset of the draft that is checked
// out: pictures in PNG or JPEG normalised first, everything else byte for byte, one signed
// commit "Add asset <label>" unless the same bytes were added before.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "git/session.hpp"
#include "trust/signing/device_key.hpp"

namespace tarvo::core {

inline constexpr std::size_t kLargeAssetBytes = 2'097'152;

struct AssetRef {
  std::string path;   // "assets/<sha256>.<extension>"
  bool image = false; // the stored extension is a picture type
  std::string label;  // the picked name without its last extension
  bool large = false; // the stored bytes exceed 2 MiB
  bool operator==(const AssetRef&) const = default;
};

// In order: the device key's errors; `head_info`'s; `not_a_draft` unless HEAD is a branch
// "wip/..."; `read_failed` (not a readable regular file, or no name); `asset_too_large`;
// `asset_invalid` (a png/jpg/jpeg that does not decode); `repository_root`'s errors;
// `invalid_path` when the assets folder or the asset is not a real folder and regular file;
// `read_failed` when it cannot be written; then the commit's errors. Nothing is written before
// every check has passed.
Result<AssetRef> add_asset_to_draft(DeviceKeyring& keyring, RepoSession& session, const std::filesystem::path& picked,
                                    std::string_view author);

}  // namespace tarvo::core
