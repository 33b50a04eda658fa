#pragma once
// Pictures of imported files and assets: decoded by their content (PNG, JPEG, WebP, the first
// frame of a GIF), fitted into 2000 × 2000 pixels with a three-lobe Lanczos filter and encoded
// again, as PNG or as 8-bit RGB JPEG of quality 85. Their metadata is never carried over.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tarvo::core {

// The most a decoder may allocate for one picture (512 MiB); a picture whose pixels would need
// more is refused before anything is allocated for them, however small its file.
inline constexpr std::size_t kPictureMemoryLimit = 536'870'912;
inline constexpr std::uint32_t kPictureMaxSide = 2000;
inline constexpr int kJpegQuality = 85;

// 8 bits per sample, rows without padding: 1 (grey), 2 (grey, alpha), 3 (RGB) or 4 (RGBA)
// channels.
struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t channels = 0;
  std::vector<std::uint8_t> pixels;
};

// Decodes PNG, JPEG, WebP or GIF (its first frame) data, recognised by its first bytes.
// Anything else, damaged data, or a picture beyond the memory limit: `asset_invalid`.
Result<Picture> decode_picture(std::string_view bytes);

// The size that fits inside max_side × max_side keeping the aspect ratio: each side the
// integer nearest to side × factor, at least 1, factor = the smaller of max_side / width and
// max_side / height. A picture that fits keeps its size.
struct PictureSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PictureSize&) const = default;
};
PictureSize fitted_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_side = kPictureMaxSide);

// Resamples with a three-lobe Lanczos filter to the given size (channels kept).
Picture resize_lanczos3(const Picture& picture, PictureSize size);

// PNG with the encoder's defaults, in the picture's own channels; JPEG as 8-bit RGB (alpha
// dropped, grey spread to RGB) of the given quality. Failure: `asset_invalid`.
Result<std::string> encode_png(const Picture& picture);
Result<std::string> encode_jpeg(const Picture& picture, int quality = kJpegQuality);

// Decode, fit into 2000 × 2000, encode as PNG when `stored_extension` is "png", else as JPEG:
// the bytes an imported picture is stored with. Any failure: `asset_invalid`.
Result<std::string> normalize_image(std::string_view bytes, std::string_view stored_extension);

}  // namespace tarvo::core
