#pragma once
// The built front end, compiled into the program: every file of the build output, brotli
// compressed, and the policy's hash of every script file. The definitions are generated
// at build time (tools/ui_assets).

#include <cstddef>
#include <span>
#include <string_view>

namespace tarvo::app::assets {

struct FrontEndAsset {
  std::string_view path;                  // "/index.html", "/assets/index-<hash>.js"
  std::span<const unsigned char> brotli;  // one brotli stream (RFC 7932)
  std::size_t size;                       // bytes after decompression
};

// Sorted by path.
std::span<const FrontEndAsset> front_end_assets();

// One source expression per distinct script file: "'sha256-<base64>'", sorted.
std::span<const std::string_view> script_hashes();

}  // namespace tarvo::app::assets
