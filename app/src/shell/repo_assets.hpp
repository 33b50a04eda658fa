#pragma once
// The repository-image scheme: the web view may load a file of the open repository only
// when it is a regular file whose real path lies inside <repository>/assets/.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarvo::app::shell {

enum class AssetRefusal { not_found, outside };

// The real path of `requested` (absolute) when it may be served for the repository at
// `repository`; symbolic links are resolved before the check, so none can lead outside.
std::expected<std::filesystem::path, AssetRefusal> resolve_repository_asset(const std::filesystem::path& repository,
                                                                            const std::filesystem::path& requested);

// The file path named by a request path of the scheme ("/home/a/q%20m/assets/x.png").
std::filesystem::path asset_path_from_request(std::string_view request_path);

}  // namespace tarvo::app::shell
