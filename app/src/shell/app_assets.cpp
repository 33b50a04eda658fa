/*
 * Answers a request path from a table of Brotli-compressed files held in memory. The path is
 * looked up first, the page stands in when nothing matches, and the file found is unpacked and
 * labelled by its own path. A table without the page, or a file that does not unpack, ends in a
 * plain-text 500.
 */
#include "shell/app_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

#include "shell/csp.hpp"

namespace tarvo::app::shell {
namespace {

constexpr std::string_view kPage = "/index.html";

const assets::FrontEndAsset* find_asset(std::span<const assets::FrontEndAsset> assets, std::string_view path) {
  // The binary search relies on the table being sorted by path in byte order; otherwise files that
  // are present would not be found.
  auto it = std::lower_bound(assets.begin(), assets.end(), path,
                             [](const assets::FrontEndAsset& asset, std::string_view key) { return asset.path < key; });
  return it != assets.end() && it->path == path ? &*it : nullptr;
}

bool decompress(const assets::FrontEndAsset& asset, std::string& out) {
  out.resize(asset.size);
  std::size_t size = asset.size;
  // The size variable goes in as the room in the buffer and comes back as the bytes written, so a
  // file shorter than its recorded size also counts as a failure.
  auto result = BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &size,
                                        reinterpret_cast<std::uint8_t*>(out.data()));
  return result == BROTLI_DECODER_RESULT_SUCCESS && size == asset.size;
}

}  // namespace

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".json", "application/json"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},
  }};
  // The match is case-sensitive: "/a.PNG" falls through to the generic type.
  for (const auto& [extension, type] : kTypes) {
    if (path.ends_with(extension)) return type;
  }
  return "application/octet-stream";
}

AppResponse serve_app_path(std::string_view path, std::span<const assets::FrontEndAsset> assets,
                           std::span<const std::string_view> script_hashes) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  // By now "/index.html/" has become "/index.html", while a lone "/" is kept as it is.
  const assets::FrontEndAsset* asset = find_asset(assets, path);
  if (asset == nullptr) asset = find_asset(assets, kPage);

  AppResponse response;
  if (asset == nullptr || !decompress(*asset, response.body)) {
    response.status = 500;
    response.content_type = "text/plain; charset=utf-8";
    // This also replaces whatever a failed unpacking left in the body.
    response.body = "the embedded front end is damaged";
    return response;
  }
  // The type follows the file found, not the request: an unknown "/x.png" is answered with the
  // page and must be called HTML.
  response.content_type = content_type_for(asset->path);
  if (asset->path == kPage) response.content_security_policy = content_security_policy(script_hashes);
  return response;
}

AppResponse serve_app_path(std::string_view path) {
  return serve_app_path(path, assets::front_end_assets(), assets::script_hashes());
}

}  // namespace tarvo::app::shell
