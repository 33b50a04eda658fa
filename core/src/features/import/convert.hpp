#pragma once
// A converted file made a draft: the source stored unchanged, every picture the body uses
// normalised and stored, its placeholder replaced by the asset path, a guidance line on top
// unless the body already holds guidance, the import facts in the head, and one signed commit
// "Convert <source> into <doc id>".

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "git/commits.hpp"
#include "git/session.hpp"
#include "trust/signing/device_key.hpp"

namespace tarvo::core {

struct ConvertImage {
  std::string token;      // stands in the body where the picture belongs; never empty
  std::string extension;  // "png", "jpg" or "jpeg", matched as given
  std::string bytes;
};

struct ConvertRequest {
  std::string_view doc_type{};
  std::string_view title{};
  std::string_view author{};
  std::string_view created{};
  std::filesystem::path source{};
  std::optional<std::string_view> legacy_id{};
  std::optional<std::string_view> supersedes{};
  std::string_view hint{};
  std::string_view body{};
  std::span<const ConvertImage> images{};
};

// The body with the guidance line "> ✎ <hint>" and an empty line on top, the hint's words
// joined by single spaces (the source name when it has none); the body unchanged when it
// already holds guidance markers.
std::string with_guidance_line(std::string_view body, std::string_view hint, std::string_view source_name);

// In order: the device key's errors; `invalid_path` (no source name); `read_failed`,
// `asset_too_large` (source); per used picture `asset_invalid` (empty token, a type other than
// PNG or JPEG, a picture that does not decode) or `asset_too_large`; `next_document_id`'s
// errors; `git_failed`; then `create_draft_branch`'s. Nothing is written before the last step.
Result<DocumentRef> convert_file_to_draft(DeviceKeyring& keyring, RepoSession& session, const ConvertRequest& request);

}  // namespace tarvo::core
