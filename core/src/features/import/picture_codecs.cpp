// The decoders and encoders behind picture.hpp: libpng, libjpeg-turbo, libwebp and giflib,
// all working from and to memory. libpng and libjpeg report errors by longjmp: every function
// that calls setjmp keeps its C++ objects outside (in its caller), so that nothing with a
// destructor is jumped over.

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>

#include "base/shared_library.hpp"
#include "features/import/picture.hpp"

namespace tarvo::core {
namespace {

// Whether width × height pixels of 4 bytes stay within the decoder's memory limit.
bool within_memory_limit(std::uint64_t width, std::uint64_t height) {
  // Refuses an empty picture along with an oversized one, so callers may count on both sides being
  // at least 1.
  if (width == 0 || height == 0) return false;
  // The bound is 134,217,728 pixels: 16384 × 8192 just passes. Four bytes are assumed for grey and
  // RGB pictures too, and 64-bit arguments keep the product of two 32-bit sides from overflowing.
  return width * height <= kPictureMemoryLimit / 4;
}

// Failures in these codecs, a library that cannot be loaded among them, share the code
// `asset_invalid`; the detail text tells them apart.
std::unexpected<Error> invalid(std::string detail) { return fail(CoreErrorCode::asset_invalid, std::move(detail)); }

// The codecs' libraries are loaded when a picture is first decoded or encoded: most commands
// never touch one.
struct PngApi {
  // Taking each type from the header's own declaration keeps the pointers in step with png.h. A
  // new libpng call needs a field here and a bind in libpng(), or the pointer stays null.
  decltype(&::png_create_info_struct) create_info_struct = nullptr;
  decltype(&::png_create_read_struct) create_read_struct = nullptr;
  decltype(&::png_create_write_struct) create_write_struct = nullptr;
  decltype(&::png_destroy_read_struct) destroy_read_struct = nullptr;
  decltype(&::png_destroy_write_struct) destroy_write_struct = nullptr;
  // png_error under another name, because `error` below holds the loading failure.
  decltype(&::png_error) raise = nullptr;
  decltype(&::png_get_bit_depth) get_bit_depth = nullptr;
  decltype(&::png_get_channels) get_channels = nullptr;
  decltype(&::png_get_color_type) get_color_type = nullptr;
  decltype(&::png_get_image_height) get_image_height = nullptr;
  decltype(&::png_get_image_width) get_image_width = nullptr;
  decltype(&::png_get_io_ptr) get_io_ptr = nullptr;
  decltype(&::png_get_rowbytes) get_rowbytes = nullptr;
  decltype(&::png_get_valid) get_valid = nullptr;
  decltype(&::png_longjmp) longjmp = nullptr;
  decltype(&::png_read_end) read_end = nullptr;
  decltype(&::png_read_image) read_image = nullptr;
  decltype(&::png_read_info) read_info = nullptr;
  decltype(&::png_read_update_info) read_update_info = nullptr;
  decltype(&::png_set_IHDR) set_IHDR = nullptr;
  decltype(&::png_set_chunk_malloc_max) set_chunk_malloc_max = nullptr;
  decltype(&::png_set_expand_gray_1_2_4_to_8) set_expand_gray_1_2_4_to_8 = nullptr;
  decltype(&::png_set_interlace_handling) set_interlace_handling = nullptr;
  decltype(&::png_set_palette_to_rgb) set_palette_to_rgb = nullptr;
  decltype(&::png_set_read_fn) set_read_fn = nullptr;
  decltype(&::png_set_strip_16) set_strip_16 = nullptr;
  decltype(&::png_set_tRNS_to_alpha) set_tRNS_to_alpha = nullptr;
  decltype(&::png_set_user_limits) set_user_limits = nullptr;
  decltype(&::png_set_write_fn) set_write_fn = nullptr;
  decltype(&::png_write_end) write_end = nullptr;
  decltype(&::png_write_image) write_image = nullptr;
  decltype(&::png_write_info) write_info = nullptr;
  // What the header's png_jmpbuf macro calls; using the macro itself would refer to the library
  // directly and bypass this table.
  decltype(&::png_set_longjmp_fn) set_longjmp_fn = nullptr;
  std::string error;  // empty when every function was found
};

// The table is filled on the first call, and the language makes that happen once even with several
// threads. A loading failure is kept too, so it is not retried while the process runs.
const PngApi& libpng() {
  static const PngApi api = [] {
    PngApi found;
    // The name carries the ABI number, which has to match the png.h compiled against. The bound
    // pointers are used long after `library` is destroyed, so they depend on the library staying
    // mapped.
    SharedLibrary library("libpng16.so.16");
    library.bind(found.create_info_struct, "png_create_info_struct");
    library.bind(found.create_read_struct, "png_create_read_struct");
    library.bind(found.create_write_struct, "png_create_write_struct");
    library.bind(found.destroy_read_struct, "png_destroy_read_struct");
    library.bind(found.destroy_write_struct, "png_destroy_write_struct");
    library.bind(found.raise, "png_error");
    library.bind(found.get_bit_depth, "png_get_bit_depth");
    library.bind(found.get_channels, "png_get_channels");
    library.bind(found.get_color_type, "png_get_color_type");
    library.bind(found.get_image_height, "png_get_image_height");
    library.bind(found.get_image_width, "png_get_image_width");
    library.bind(found.get_io_ptr, "png_get_io_ptr");
    library.bind(found.get_rowbytes, "png_get_rowbytes");
    library.bind(found.get_valid, "png_get_valid");
    library.bind(found.longjmp, "png_longjmp");
    library.bind(found.read_end, "png_read_end");
    library.bind(found.read_image, "png_read_image");
    library.bind(found.read_info, "png_read_info");
    library.bind(found.read_update_info, "png_read_update_info");
    library.bind(found.set_IHDR, "png_set_IHDR");
    library.bind(found.set_chunk_malloc_max, "png_set_chunk_malloc_max");
    library.bind(found.set_expand_gray_1_2_4_to_8, "png_set_expand_gray_1_2_4_to_8");
    library.bind(found.set_interlace_handling, "png_set_interlace_handling");
    library.bind(found.set_palette_to_rgb, "png_set_palette_to_rgb");
    library.bind(found.set_read_fn, "png_set_read_fn");
    library.bind(found.set_strip_16, "png_set_strip_16");
    library.bind(found.set_tRNS_to_alpha, "png_set_tRNS_to_alpha");
    library.bind(found.set_user_limits, "png_set_user_limits");
    library.bind(found.set_write_fn, "png_set_write_fn");
    library.bind(found.write_end, "png_write_end");
    library.bind(found.write_image, "png_write_image");
    library.bind(found.write_info, "png_write_info");
    library.bind(found.set_longjmp_fn, "png_set_longjmp_fn");
    found.error = library.error();
    return found;
  }();
  return api;
}

// Filled by libjpeg() in the same way as PngApi, with a field and a bind for each function used.
struct JpegApi {
  decltype(&::jpeg_destroy_compress) destroy_compress = nullptr;
  decltype(&::jpeg_destroy_decompress) destroy_decompress = nullptr;
  decltype(&::jpeg_finish_compress) finish_compress = nullptr;
  decltype(&::jpeg_finish_decompress) finish_decompress = nullptr;
  decltype(&::jpeg_mem_dest) mem_dest = nullptr;
  decltype(&::jpeg_mem_src) mem_src = nullptr;
  decltype(&::jpeg_read_header) read_header = nullptr;
  decltype(&::jpeg_read_scanlines) read_scanlines = nullptr;
  decltype(&::jpeg_set_defaults) set_defaults = nullptr;
  decltype(&::jpeg_set_quality) set_quality = nullptr;
  decltype(&::jpeg_start_compress) start_compress = nullptr;
  decltype(&::jpeg_start_decompress) start_decompress = nullptr;
  decltype(&::jpeg_std_error) std_error = nullptr;
  decltype(&::jpeg_write_scanlines) write_scanlines = nullptr;
  // The header offers creation only as macros that add the version and the struct size; the
  // functions behind them are bound, and the callers pass both values themselves.
  decltype(&::jpeg_CreateDecompress) CreateDecompress = nullptr;
  decltype(&::jpeg_CreateCompress) CreateCompress = nullptr;
  std::string error;  // empty when every function was found
};

const JpegApi& libjpeg() {
  static const JpegApi api = [] {
    JpegApi found;
    // The struct layouts in jpeglib.h depend on this ABI number. The version and size passed at
    // creation let the library refuse a caller built for another layout.
    SharedLibrary library("libjpeg.so.62");
    library.bind(found.destroy_compress, "jpeg_destroy_compress");
    library.bind(found.destroy_decompress, "jpeg_destroy_decompress");
    library.bind(found.finish_compress, "jpeg_finish_compress");
    library.bind(found.finish_decompress, "jpeg_finish_decompress");
    library.bind(found.mem_dest, "jpeg_mem_dest");
    library.bind(found.mem_src, "jpeg_mem_src");
    library.bind(found.read_header, "jpeg_read_header");
    library.bind(found.read_scanlines, "jpeg_read_scanlines");
    library.bind(found.set_defaults, "jpeg_set_defaults");
    library.bind(found.set_quality, "jpeg_set_quality");
    library.bind(found.start_compress, "jpeg_start_compress");
    library.bind(found.start_decompress, "jpeg_start_decompress");
    library.bind(found.std_error, "jpeg_std_error");
    library.bind(found.write_scanlines, "jpeg_write_scanlines");
    library.bind(found.CreateDecompress, "jpeg_CreateDecompress");
    library.bind(found.CreateCompress, "jpeg_CreateCompress");
    found.error = library.error();
    return found;
  }();
  return api;
}

// Filled by libwebp(); the two decoding functions write into a buffer of the caller's instead of
// allocating one.
struct WebpApi {
  decltype(&::WebPDecodeRGBAInto) WebPDecodeRGBAInto = nullptr;
  decltype(&::WebPDecodeRGBInto) WebPDecodeRGBInto = nullptr;
  decltype(&::WebPGetFeaturesInternal) GetFeaturesInternal = nullptr;  // behind the header's inline WebPGetFeatures
  std::string error;  // empty when every function was found
};

const WebpApi& libwebp() {
  static const WebpApi api = [] {
    WebpApi found;
    SharedLibrary library("libwebp.so.7");
    library.bind(found.WebPDecodeRGBAInto, "WebPDecodeRGBAInto");
    library.bind(found.WebPDecodeRGBInto, "WebPDecodeRGBInto");
    library.bind(found.GetFeaturesInternal, "WebPGetFeaturesInternal");
    found.error = library.error();
    return found;
  }();
  return api;
}

// Filled by libgif(); only the record-by-record reading functions are needed, since decoding stops
// after one frame.
struct GifApi {
  decltype(&::DGifCloseFile) DGifCloseFile = nullptr;
  decltype(&::DGifGetExtension) DGifGetExtension = nullptr;
  decltype(&::DGifGetExtensionNext) DGifGetExtensionNext = nullptr;
  decltype(&::DGifGetImageDesc) DGifGetImageDesc = nullptr;
  decltype(&::DGifGetLine) DGifGetLine = nullptr;
  decltype(&::DGifGetRecordType) DGifGetRecordType = nullptr;
  decltype(&::DGifOpen) DGifOpen = nullptr;
  std::string error;  // empty when every function was found
};

const GifApi& libgif() {
  static const GifApi api = [] {
    GifApi found;
    SharedLibrary library("libgif.so.7");
    library.bind(found.DGifCloseFile, "DGifCloseFile");
    library.bind(found.DGifGetExtension, "DGifGetExtension");
    library.bind(found.DGifGetExtensionNext, "DGifGetExtensionNext");
    library.bind(found.DGifGetImageDesc, "DGifGetImageDesc");
    library.bind(found.DGifGetLine, "DGifGetLine");
    library.bind(found.DGifGetRecordType, "DGifGetRecordType");
    library.bind(found.DGifOpen, "DGifOpen");
    found.error = library.error();
    return found;
  }();
  return api;
}

// The failure of a codec whose library could not be loaded, or nothing.
template <typename Api>
std::optional<std::unexpected<Error>> unavailable(const Api& api) {
  // Callers test this before their first library call, because after a failed load the pointers in
  // the table may be null.
  if (api.error.empty()) return std::nullopt;
  return invalid(api.error);
}

// ---- PNG -------------------------------------------------------------------------------------

struct PngSource {
  // A view of the caller's bytes, not a copy; `offset` never passes their size, so the remaining
  // length cannot wrap around.
  std::string_view bytes;
  std::size_t offset = 0;
};

void png_read_memory(png_structp png, png_bytep out, png_size_t length) {
  auto* source = static_cast<PngSource*>(libpng().get_io_ptr(png));
  // libpng expects exactly `length` bytes and has no way to take fewer, so a short rest is raised
  // as an error. That call jumps away, and the copy below is not reached.
  if (length > source->bytes.size() - source->offset) libpng().raise(png, "truncated");
  std::memcpy(out, source->bytes.data() + source->offset, length);
  source->offset += length;
}

// Warnings are dropped, and decoding or encoding goes on after them.
void png_quiet_warning(png_structp, png_const_charp) {}
// The error is reported by the result; libpng's own handler would print it first.
[[noreturn]] void png_quiet_error(png_structp png, png_const_charp) {
  // Lands at the setjmp of png_decode_into or png_encode_into, whichever is running.
  libpng().longjmp(png, 1);
  std::abort();  // not reached: the pointer's type cannot say that png_longjmp never returns
}

// Reads header and pixels into `out`; false on any failure. `rows` is the caller's.
bool png_decode_into(png_structp png, png_infop info, Picture& out, std::vector<png_bytep>& rows) {
  // Returns zero when the jump is set up; a later libpng error arrives here a second time with a
  // nonzero value and ends in false. The vectors resized below belong to decode_png, which
  // destroys them normally either way.
  if (setjmp(*libpng().set_longjmp_fn(png, std::longjmp, sizeof(std::jmp_buf)))) return false;
  libpng().read_info(png, info);
  const png_uint_32 width = libpng().get_image_width(png, info);
  const png_uint_32 height = libpng().get_image_height(png, info);
  // Checked from the header alone, before memory for the pixels is requested.
  if (!within_memory_limit(width, height)) return false;
  const int colour = libpng().get_color_type(png, info);
  // These settings bring every source format to 8-bit samples: a 16-bit RGB picture becomes 3
  // channels, a 1-bit grey one 1 channel, and a palette picture with transparency 4 channels.
  if (libpng().get_bit_depth(png, info) == 16) libpng().set_strip_16(png);
  if (colour == PNG_COLOR_TYPE_PALETTE) libpng().set_palette_to_rgb(png);
  if (colour == PNG_COLOR_TYPE_GRAY && libpng().get_bit_depth(png, info) < 8) libpng().set_expand_gray_1_2_4_to_8(png);
  if (libpng().get_valid(png, info, PNG_INFO_tRNS)) libpng().set_tRNS_to_alpha(png);
  // Lets read_image run all passes of an interlaced file, so the rows come out complete.
  libpng().set_interlace_handling(png);
  // Only after this call do the channel count and row size describe the converted rows; before it
  // they describe the file's format.
  libpng().read_update_info(png, info);
  out.width = width;
  out.height = height;
  out.channels = libpng().get_channels(png, info);
  // The rows must be exactly as long as Picture lays them out, or read_image would write past
  // them: 100 pixels of RGBA need 400 bytes.
  if (out.channels < 1 || out.channels > 4 || libpng().get_rowbytes(png, info) != std::size_t{width} * out.channels) {
    return false;
  }
  out.pixels.resize(std::size_t{width} * height * out.channels);
  rows.resize(height);
  // The pointers are taken after the resize, which may move the pixels, and nothing may resize
  // them again before read_image is done.
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = out.pixels.data() + std::size_t{y} * width * out.channels;
  libpng().read_image(png, rows.data());
  // Reads on to the end chunk, so a file cut off after its pixels fails as well.
  libpng().read_end(png, nullptr);
  return true;
}

// Holds all that png_decode_into works with, so success and failure meet at the same clean-up
// below.
Result<Picture> decode_png(std::string_view bytes) {
  if (auto failure = unavailable(libpng())) return *failure;
  // libpng compares the version string with its own and returns null when the two do not fit
  // together.
  png_structp png = libpng().create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_quiet_error, png_quiet_warning);
  if (png == nullptr) return invalid("png: no decoder");
  png_infop info = libpng().create_info_struct(png);
  if (info == nullptr) {
    libpng().destroy_read_struct(&png, nullptr, nullptr);
    return invalid("png: no decoder");
  }
  // A picture beyond the memory limit is refused from its header; chunks stay small.
  libpng().set_user_limits(png, 1u << 24, 1u << 24);
  // 8u << 20 is 8,388,608 bytes for one chunk; the side limit above, 1u << 24, is 16,777,216
  // pixels.
  libpng().set_chunk_malloc_max(png, 8u << 20);
  // libpng keeps only the address, so `source` has to stay in place until the last read.
  PngSource source{bytes};
  libpng().set_read_fn(png, &source, png_read_memory);
  Picture picture;
  std::vector<png_bytep> rows;
  const bool ok = png_decode_into(png, info, picture, rows);
  // Runs after a failed decode too, and frees `info` together with the reader.
  libpng().destroy_read_struct(&png, &info, nullptr);
  if (!ok) return invalid("png: damaged or too large");
  return picture;
}

// The io pointer is the output string of encode_png; each call adds one more piece to its end.
void png_write_memory(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(libpng().get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}
// Does nothing, but must be passed: with a null flush function libpng would install its own, which
// treats the io pointer as a FILE.
void png_flush_memory(png_structp) {}

// Uses the same jump arrangement as png_decode_into; `rows` is filled by the caller and outlives
// an error.
bool png_encode_into(png_structp png, png_infop info, const Picture& picture, std::vector<png_bytep>& rows) {
  if (setjmp(*libpng().set_longjmp_fn(png, std::longjmp, sizeof(std::jmp_buf)))) return false;
  // Indexed by channels - 1, so 2 channels pick grey with alpha. encode_png has already limited
  // the count to 1 to 4.
  static constexpr int kColourTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                         PNG_COLOR_TYPE_RGB_ALPHA};
  libpng().set_IHDR(png, info, picture.width, picture.height, 8, kColourTypes[picture.channels - 1], PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  libpng().write_info(png, info);
  libpng().write_image(png, rows.data());
  libpng().write_end(png, nullptr);
  return true;
}

// ---- JPEG ------------------------------------------------------------------------------------

struct JpegErrors {
  // Must remain the first member: libjpeg hands back a pointer to the manager, and the casts to
  // JpegErrors rely on both having the same address.
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// Takes the place of libjpeg's own handler, which would end the process.
void jpeg_fail(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1); }
// Swallows warnings and trace messages; libjpeg's errors come through jpeg_fail instead.
void jpeg_quiet(j_common_ptr, int) {}

bool jpeg_decode_into(jpeg_decompress_struct& info, std::string_view bytes, Picture& out) {
  auto* errors = reinterpret_cast<JpegErrors*>(info.err);
  // Set before CreateDecompress, which can already fail, for example on a version mismatch.
  if (setjmp(errors->jump)) return false;
  libjpeg().CreateDecompress(&info, JPEG_LIB_VERSION, sizeof info);
  // info.mem exists only once CreateDecompress has run, so the limit cannot be set earlier.
  info.mem->max_memory_to_use = static_cast<long>(kPictureMemoryLimit);
  libjpeg().mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  if (libjpeg().read_header(&info, TRUE) != JPEG_HEADER_OK) return false;
  // Comes before start_decompress, where libjpeg allocates its working buffers for the picture.
  if (!within_memory_limit(info.image_width, info.image_height)) return false;
  // Grey stays grey; everything else (YCbCr, CMYK, YCCK) becomes RGB through libjpeg.
  if (info.jpeg_color_space == JCS_GRAYSCALE) {
    info.out_color_space = JCS_GRAYSCALE;
  } else if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) {
    // libjpeg turns YCCK into CMYK but neither of them into RGB, so these pictures leave with 4
    // components and decode_jpeg converts them afterwards.
    info.out_color_space = JCS_CMYK;
  } else {
    info.out_color_space = JCS_RGB;
  }
  libjpeg().start_decompress(&info);
  // The output fields are settled by start_decompress and must not be read before it.
  const std::uint32_t width = info.output_width;
  const std::uint32_t height = info.output_height;
  const std::uint32_t components = static_cast<std::uint32_t>(info.output_components);
  std::vector<std::uint8_t>& pixels = out.pixels;
  pixels.resize(std::size_t{width} * height * components);
  // read_scanlines advances output_scanline itself; the target row is worked out from it on every
  // turn.
  while (info.output_scanline < height) {
    JSAMPROW row = pixels.data() + std::size_t{info.output_scanline} * width * components;
    libjpeg().read_scanlines(&info, &row, 1);
  }
  libjpeg().finish_decompress(&info);
  out.width = width;
  out.height = height;
  out.channels = components;
  return true;
}

// CMYK as Adobe writes it (inverted), to RGB.
void cmyk_to_rgb(Picture& picture) {
  // In the inverted form 255 means no ink, so multiplying a colour by black gives the RGB value
  // directly: 200 with black 128 is 200 × 128 / 255 = 100. The product is at most 65,025, and
  // dividing last keeps the precision.
  std::vector<std::uint8_t> rgb(std::size_t{picture.width} * picture.height * 3);
  for (std::size_t i = 0, o = 0; i < picture.pixels.size(); i += 4, o += 3) {
    const unsigned k = picture.pixels[i + 3];
    for (int c = 0; c < 3; ++c) rgb[o + c] = static_cast<std::uint8_t>(picture.pixels[i + c] * k / 255);
  }
  picture.pixels = std::move(rgb);
  picture.channels = 3;
}

Result<Picture> decode_jpeg(std::string_view bytes) {
  if (auto failure = unavailable(libjpeg())) return *failure;
  // Zeroed, so that destroy_decompress finds no memory manager to release if creation failed
  // early.
  jpeg_decompress_struct info{};
  JpegErrors errors{};
  // std_error fills in the default handlers, so the two replacements have to follow it.
  info.err = libjpeg().std_error(&errors.manager);
  errors.manager.error_exit = jpeg_fail;
  errors.manager.emit_message = jpeg_quiet;
  Picture picture;
  const bool ok = jpeg_decode_into(info, bytes, picture);
  libjpeg().destroy_decompress(&info);
  if (!ok) return invalid("jpeg: damaged or too large");
  // Four components come only from the CMYK branch, since JPEG has no alpha here; the result
  // therefore has 1 or 3 channels.
  if (picture.channels == 4) cmyk_to_rgb(picture);
  return picture;
}

// `buffer` and `size` are variables of encode_jpeg, because libjpeg stores the address and length
// of its output through these pointers. `rgb` must hold width × height × 3 bytes.
bool jpeg_encode_into(jpeg_compress_struct& info, const std::vector<std::uint8_t>& rgb, std::uint32_t width,
                      std::uint32_t height, int quality, unsigned char** buffer, unsigned long* size) {
  auto* errors = reinterpret_cast<JpegErrors*>(info.err);
  if (setjmp(errors->jump)) return false;
  libjpeg().CreateCompress(&info, JPEG_LIB_VERSION, sizeof info);
  libjpeg().mem_dest(&info, buffer, size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // set_defaults picks its settings from in_color_space, so the input fields come first; it also
  // resets the quality, so set_quality comes after it.
  libjpeg().set_defaults(&info);
  libjpeg().set_quality(&info, quality, TRUE);
  libjpeg().start_compress(&info, TRUE);
  while (info.next_scanline < height) {
    // The cast only satisfies libjpeg's parameter type; the encoder reads the row and does not
    // change it.
    JSAMPROW row = const_cast<std::uint8_t*>(rgb.data()) + std::size_t{info.next_scanline} * width * 3;
    libjpeg().write_scanlines(&info, &row, 1);
  }
  // Writes the end of the file and only then stores the final address and length in *buffer and
  // *size.
  libjpeg().finish_compress(&info);
  return true;
}

// ---- WebP ------------------------------------------------------------------------------------

Result<Picture> decode_webp(std::string_view bytes) {
  if (auto failure = unavailable(libwebp())) return *failure;
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  WebPBitstreamFeatures features{};
  // Reads the header only, which gives the dimensions for the limit check before the pixels are
  // allocated.
  if (libwebp().GetFeaturesInternal(data, bytes.size(), &features, WEBP_DECODER_ABI_VERSION) != VP8_STATUS_OK) {
    return invalid("webp: damaged");
  }
  if (!within_memory_limit(static_cast<std::uint32_t>(features.width), static_cast<std::uint32_t>(features.height))) {
    return invalid("webp: too large");
  }
  Picture picture;
  picture.width = static_cast<std::uint32_t>(features.width);
  picture.height = static_cast<std::uint32_t>(features.height);
  // has_alpha picks both the channel count and the decoder below. The two must agree, since buffer
  // size and stride are computed from the count.
  picture.channels = features.has_alpha ? 4 : 3;
  picture.pixels.resize(std::size_t{picture.width} * picture.height * picture.channels);
  // The bytes from one row to the next. The limit check holds the width to 134,217,728, so even
  // times 4 it fits an int.
  const int stride = static_cast<int>(picture.width * picture.channels);
  const std::uint8_t* done =
      features.has_alpha ? libwebp().WebPDecodeRGBAInto(data, bytes.size(), picture.pixels.data(), picture.pixels.size(), stride)
                         : libwebp().WebPDecodeRGBInto(data, bytes.size(), picture.pixels.data(), picture.pixels.size(), stride);
  if (done == nullptr) return invalid("webp: damaged");
  return picture;
}

// ---- GIF -------------------------------------------------------------------------------------

struct GifSource {
  // A view and a position as in PngSource; `offset` stays within the bytes.
  std::string_view bytes;
  std::size_t offset = 0;
};

// Unlike the PNG reader it may return fewer bytes than asked for: giflib sees the short count and
// fails its current call, which decode_gif reports as damaged. A negative length counts as 0.
int gif_read_memory(GifFileType* gif, GifByteType* out, int length) {
  auto* source = static_cast<GifSource*>(gif->UserData);
  const std::size_t wanted = static_cast<std::size_t>(length < 0 ? 0 : length);
  const std::size_t n = std::min(wanted, source->bytes.size() - source->offset);
  std::memcpy(out, source->bytes.data() + source->offset, n);
  source->offset += n;
  return static_cast<int>(n);
}

// Lets the unique_ptr close the file on each of the many early returns. The close result is
// ignored, since the picture no longer depends on it.
struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    libgif().DGifCloseFile(gif, &error);
  }
};

// The first frame, drawn onto the logical screen (transparent where the frame does not reach
// or names its transparent colour), as RGBA. Later frames are never read.
Result<Picture> decode_gif(std::string_view bytes) {
  if (auto failure = unavailable(libgif())) return *failure;
  // Declared before `gif`, so it is destroyed after it and giflib's pointer to it stays valid.
  GifSource source{bytes};
  int error = 0;
  // Opening already reads the header, the screen size and the shared colour table used below.
  std::unique_ptr<GifFileType, GifCloser> gif(libgif().DGifOpen(&source, gif_read_memory, &error));
  if (!gif) return invalid("gif: damaged");
  // A negative side is raised to 0, which within_memory_limit refuses, so the casts cannot turn it
  // into a huge number.
  if (!within_memory_limit(static_cast<std::uint32_t>(std::max(gif->SWidth, 0)),
                           static_cast<std::uint32_t>(std::max(gif->SHeight, 0)))) {
    return invalid("gif: too large");
  }
  // No pixel index is negative, so -1 means that no colour is transparent.
  int transparent = -1;
  // Walks the records up to the first image, which returns from inside the loop. Reaching the
  // terminator first means there is no frame.
  while (true) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (libgif().DGifGetRecordType(gif.get(), &record) != GIF_OK) return invalid("gif: damaged");
    if (record == TERMINATE_RECORD_TYPE) return invalid("gif: no frame");
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (libgif().DGifGetExtension(gif.get(), &code, &block) != GIF_OK) return invalid("gif: damaged");
      // block[0] is the length, the lowest bit of block[1] says whether a transparent colour is
      // named, and block[4] is its index: 4, 1, 0, 0, 5 makes index 5 transparent. The length test
      // guards the access to block[4].
      if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4 && (block[1] & 1)) transparent = block[4];
      // All sub-blocks must be consumed before the next record can be read; a null block marks the
      // end.
      while (block != nullptr) {
        if (libgif().DGifGetExtensionNext(gif.get(), &block) != GIF_OK) return invalid("gif: damaged");
      }
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;
    if (libgif().DGifGetImageDesc(gif.get()) != GIF_OK) return invalid("gif: damaged");
    const GifImageDesc& frame = gif->Image;
    // The frame's own colour table takes precedence over the shared one.
    const ColorMapObject* colours = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
    if (colours == nullptr || frame.Width <= 0 || frame.Height <= 0) return invalid("gif: no colours");
    // A frame has its own size, which may exceed the screen's, and `indices` is allocated from it,
    // so the check on the screen does not cover it.
    if (!within_memory_limit(static_cast<std::uint32_t>(frame.Width), static_cast<std::uint32_t>(frame.Height))) {
      return invalid("gif: too large");
    }
    const std::size_t fw = static_cast<std::size_t>(frame.Width);
    const std::size_t fh = static_cast<std::size_t>(frame.Height);
    std::vector<GifPixelType> indices(fw * fh);
    if (frame.Interlace) {
      // Interlaced rows arrive in four passes; with 8 rows the order is 0, then 4, then 2 and 6,
      // then 1, 3, 5 and 7. Each is stored at its real place, so `indices` ends up ordered from
      // top to bottom.
      static constexpr int kStart[] = {0, 4, 2, 1};
      static constexpr int kStep[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass) {
        for (std::size_t y = kStart[pass]; y < fh; y += kStep[pass]) {
          if (libgif().DGifGetLine(gif.get(), indices.data() + y * fw, frame.Width) != GIF_OK) return invalid("gif: damaged");
        }
      }
    } else {
      for (std::size_t y = 0; y < fh; ++y) {
        if (libgif().DGifGetLine(gif.get(), indices.data() + y * fw, frame.Width) != GIF_OK) return invalid("gif: damaged");
      }
    }
    Picture picture;
    picture.width = static_cast<std::uint32_t>(gif->SWidth);
    picture.height = static_cast<std::uint32_t>(gif->SHeight);
    picture.channels = 4;
    // Starting from zeros makes every pixel that is not drawn below fully transparent.
    picture.pixels.assign(std::size_t{picture.width} * picture.height * 4, 0);
    for (std::size_t y = 0; y < fh; ++y) {
      // A frame reaching over the screen is clipped: 10 columns starting at 95 on a screen of 100
      // draw only 5. All rows were still decoded, as the data is one continuous stream.
      const std::size_t sy = y + static_cast<std::size_t>(std::max(frame.Top, 0));
      if (sy >= picture.height) break;
      for (std::size_t x = 0; x < fw; ++x) {
        const std::size_t sx = x + static_cast<std::size_t>(std::max(frame.Left, 0));
        if (sx >= picture.width) break;
        const int index = indices[y * fw + x];
        // An index past the end of the colour table has no colour to look up and is left
        // transparent too.
        if (index == transparent || index >= colours->ColorCount) continue;
        std::uint8_t* out = picture.pixels.data() + (sy * picture.width + sx) * 4;
        out[0] = colours->Colors[index].Red;
        out[1] = colours->Colors[index].Green;
        out[2] = colours->Colors[index].Blue;
        out[3] = 255;
      }
    }
    return picture;
  }
}

// A text shorter than the magic compares as different, so no length check is needed first.
bool starts_with(std::string_view bytes, std::string_view magic) { return bytes.substr(0, magic.size()) == magic; }

}  // namespace

// Goes by the leading bytes alone, never by an extension, so a JPEG named ".png" still decodes.
Result<Picture> decode_picture(std::string_view bytes) {
  if (starts_with(bytes, "\x89PNG\r\n\x1a\n")) return decode_png(bytes);
  if (starts_with(bytes, "\xFF\xD8\xFF")) return decode_jpeg(bytes);
  // Bytes 4 to 7 hold a length and are skipped. The size test comes first because substr throws
  // when its start lies past the end.
  if (bytes.size() >= 12 && starts_with(bytes, "RIFF") && bytes.substr(8, 4) == "WEBP") return decode_webp(bytes);
  if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) return decode_gif(bytes);
  return invalid("not a picture of a known kind");
}

Result<std::string> encode_png(const Picture& picture) {
  if (auto failure = unavailable(libpng())) return *failure;
  // Keeps the colour type lookup in png_encode_into within its table. `pixels` must hold width ×
  // height × channels bytes, which is not checked here.
  if (picture.channels < 1 || picture.channels > 4 || picture.width == 0 || picture.height == 0) {
    return invalid("png: nothing to encode");
  }
  png_structp png = libpng().create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_quiet_error, png_quiet_warning);
  if (png == nullptr) return invalid("png: no encoder");
  png_infop info = libpng().create_info_struct(png);
  if (info == nullptr) {
    libpng().destroy_write_struct(&png, nullptr);
    return invalid("png: no encoder");
  }
  std::string out;
  libpng().set_write_fn(png, &out, png_write_memory, png_flush_memory);
  std::vector<png_bytep> rows(picture.height);
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    // libpng wants pointers to writable rows, although it only reads them while writing a file.
    rows[y] = const_cast<png_bytep>(picture.pixels.data()) + std::size_t{y} * picture.width * picture.channels;
  }
  const bool ok = png_encode_into(png, info, picture, rows);
  // Frees the writer and `info` after success and failure alike; `out` may hold part of a file
  // after an error and is then dropped.
  libpng().destroy_write_struct(&png, &info);
  if (!ok) return invalid("png: encoding failed");
  return out;
}

Result<std::string> encode_jpeg(const Picture& picture, int quality) {
  if (auto failure = unavailable(libjpeg())) return *failure;
  if (picture.channels < 1 || picture.channels > 4 || picture.width == 0 || picture.height == 0) {
    return invalid("jpeg: nothing to encode");
  }
  // The encoder is set up for 3 components, so grey and alpha pictures are first rewritten as RGB.
  std::vector<std::uint8_t> rgb;
  if (picture.channels == 3) {
    rgb = picture.pixels;
  } else {
    rgb.resize(std::size_t{picture.width} * picture.height * 3);
    const std::size_t count = std::size_t{picture.width} * picture.height;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t* in = picture.pixels.data() + i * picture.channels;
      std::uint8_t* out = rgb.data() + i * 3;
      if (picture.channels <= 2) {
        // Alpha is skipped, not blended with a background, so a pixel that decode_gif left at 0,
        // 0, 0, 0 comes out black.
        out[0] = out[1] = out[2] = in[0];
      } else {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
      }
    }
  }
  jpeg_compress_struct info{};
  JpegErrors errors{};
  info.err = libjpeg().std_error(&errors.manager);
  errors.manager.error_exit = jpeg_fail;
  errors.manager.emit_message = jpeg_quiet;
  // A null buffer of size 0 tells mem_dest to allocate the output and enlarge it as needed.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const bool ok = jpeg_encode_into(info, rgb, picture.width, picture.height, quality, &buffer, &size);
  libjpeg().destroy_compress(&info);
  std::string out;
  if (ok && buffer != nullptr) out.assign(reinterpret_cast<const char*>(buffer), size);
  // libjpeg allocated the buffer with malloc, hence free and not delete, once the bytes have been
  // copied into `out`.
  std::free(buffer);
  if (!ok) return invalid("jpeg: encoding failed");
  return out;
}

}  // namespace tarvo::core
