/*
 * Turns the path of an image request into a file that may be served, or into a reason for refusing
 * it. asset_path_from_request undoes the percent encoding, and resolve_repository_asset then
 * resolves links and compares the real path with the real assets folder.
 */
#include "shell/repo_assets.hpp"

#include <system_error>

namespace tarvo::app::shell {
namespace fs = std::filesystem;

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether `path` lies strictly below `folder`; both are real, normalised paths.
bool is_below(const fs::path& folder, const fs::path& path) {
  auto f = folder.begin();
  auto p = path.begin();
  for (; f != folder.end(); ++f, ++p) {
    // Whole components are compared, not characters, so /r/assets2/x.png is not below /r/assets.
    if (p == path.end() || *f != *p) return false;
  }
  return p != path.end();
}

}  // namespace

fs::path asset_path_from_request(std::string_view request_path) {
  std::string decoded;
  decoded.reserve(request_path.size());
  for (std::size_t i = 0; i < request_path.size(); ++i) {
    // A "%" without two hex digits after it stays as it is. "%20" gives 2*16+0 = 32, a space;
    // decoding runs once, so "%2520" becomes "%20".
    if (request_path[i] == '%' && i + 2 < request_path.size()) {
      int high = hex_value(request_path[i + 1]);
      int low = hex_value(request_path[i + 2]);
      if (high >= 0 && low >= 0) {
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    decoded += request_path[i];
  }
  return fs::path(decoded);
}

std::expected<fs::path, AssetRefusal> resolve_repository_asset(const fs::path& repository, const fs::path& requested) {
  if (repository.empty() || !requested.is_absolute()) return std::unexpected(AssetRefusal::outside);
  std::error_code ec;
  // The assets folder itself must not be a link that leads out of the repository.
  const fs::path root = fs::canonical(repository, ec);
  if (ec) return std::unexpected(AssetRefusal::not_found);
  const fs::path folder = fs::canonical(root / "assets", ec);
  if (ec) return std::unexpected(AssetRefusal::not_found);
  // root is already canonical, so a difference here means that "assets" itself is a link.
  if (folder != root / "assets") return std::unexpected(AssetRefusal::outside);
  const fs::path real = fs::canonical(requested, ec);
  if (ec) return std::unexpected(AssetRefusal::not_found);
  if (!is_below(folder, real)) return std::unexpected(AssetRefusal::outside);
  if (!fs::is_regular_file(real, ec)) return std::unexpected(AssetRefusal::not_found);
  return real;
}

}  // namespace tarvo::app::shell
