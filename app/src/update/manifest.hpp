#pragma once
// The update manifest (latest.json beside the packages on the download host):
//
//   {"version": "0.6.0", "file": "tarvo-0.6.0-linux-x86_64.tar.gz", "size": 48213377,
//    "sha256": "<64 hex digits>", "signature": "<base64 of the minisign signature file>"}
//
// The signature's trusted comment carries tab-separated "key:value" fields, among them
// "version:<version>" and "file:<file name>", so that a signed package cannot be offered under
// another version or name. The package lies beside the manifest: its address is the manifest's
// address with the last path segment replaced by the file name.

#include <cstdint>
#include <string>
#include <string_view>

#include "update/release_signature.hpp"

namespace tarvo::app::update {

// No package of ours comes near this; a manifest stating more is refused.
inline constexpr std::uint64_t kPackageSizeLimit = 1ull << 30;
// Nor a manifest near this.
inline constexpr std::size_t kManifestSizeLimit = 64u << 10;

struct UpdateManifest {
  std::string version;
  std::string file;
  std::uint64_t size = 0;
  std::string sha256;  // 64 lower-case hex digits
  ReleaseSignature signature;
};

// Reads the manifest and checks it against the release key: its fields well-formed, the
// trusted comment signed by that key and naming the same version and file. The package
// itself is checked after the download.
AppResult<UpdateManifest> read_manifest(std::string_view json_text, const ReleasePublicKey& key);

// The trusted comment the signing tool writes.
std::string release_trusted_comment(std::string_view version, std::string_view file, std::int64_t timestamp);

// A plain file name: letters, digits, ".", "-", "_", "+"; not beginning with "."; ending in ".tar.gz".
bool is_package_file_name(std::string_view name);

// The package's address beside the manifest's (query and fragment dropped).
AppResult<std::string> package_address(std::string_view manifest_url, std::string_view file);

}  // namespace tarvo::app::update
