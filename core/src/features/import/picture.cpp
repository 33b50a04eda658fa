/*
 * Shrinks decoded pictures to the size limit and drives the path from imported bytes to stored
 * bytes. normalize_image decodes, asks fitted_size for the target, resamples only when that
 * differs and encodes. The resampling is split into a pass along rows and a pass along columns;
 * compute_taps prepares the weights of each pass once, and in_parallel shares the rows among
 * threads that write to separate parts of the output.
 */
#include "features/import/picture.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <thread>

namespace tarvo::core {
namespace {

constexpr double kLobes = 3.0;

// The value at 0 is the limit of the formula, which would otherwise divide 0 by 0.
double sinc(double x) {
  if (x == 0.0) return 1.0;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

// A sinc faded out by a wider sinc, so it reaches zero smoothly at a distance of 3. Some weights
// in between are negative.
double lanczos3(double x) {
  x = std::abs(x);
  return x < kLobes ? sinc(x) * sinc(x / kLobes) : 0.0;
}

// The weights of one output sample over a run of input samples, summing to 1.
struct Taps {
  // The input index that weights[0] belongs to; the others follow without gaps.
  std::uint32_t first = 0;
  std::vector<float> weights;
};

// For a reduction the filter is stretched by the scale, so every input sample contributes.
std::vector<Taps> compute_taps(std::uint32_t in, std::uint32_t out) {
  const double scale = static_cast<double>(out) / in;
  const double stretch = scale < 1.0 ? 1.0 / scale : 1.0;
  const double support = kLobes * stretch;
  std::vector<Taps> taps(out);
  for (std::uint32_t o = 0; o < out; ++o) {
    // Samples sit at the middle of their pixels, hence the halves. Reducing 4000 to 2000 gives
    // scale 0.5, stretch 2 and support 6; output 0 is centred at 1.0 and would span -5 to 7, cut
    // to 0 to 7 at the edge.
    const double centre = (o + 0.5) / scale;
    const auto lo = static_cast<std::int64_t>(std::floor(centre - support));
    const auto hi = static_cast<std::int64_t>(std::ceil(centre + support));
    const std::int64_t first = std::max<std::int64_t>(lo, 0);
    const std::int64_t last = std::min<std::int64_t>(hi, static_cast<std::int64_t>(in) - 1);
    Taps& t = taps[o];
    t.first = static_cast<std::uint32_t>(first);
    double sum = 0.0;
    std::vector<double> raw;
    for (std::int64_t i = first; i <= last; ++i) {
      const double w = lanczos3((static_cast<double>(i) + 0.5 - centre) / stretch);
      raw.push_back(w);
      sum += w;
    }
    if (sum == 0.0) sum = 1.0;
    t.weights.reserve(raw.size());
    // Dividing by the sum makes up for samples cut off at the edges, so a flat area keeps its
    // brightness there.
    for (double w : raw) t.weights.push_back(static_cast<float>(w / sum));
  }
  return taps;
}

// Negative weights can push a value below 0 or above 255 beside sharp edges, so it is clamped
// before the cast.
std::uint8_t to_byte(float value) {
  const float rounded = std::nearbyint(value);
  return static_cast<std::uint8_t>(std::clamp(rounded, 0.0f, 255.0f));
}

// Runs work(begin, end) over [0, count) split across a few threads.
template <typename Work>
void in_parallel(std::uint32_t count, Work work) {
  // hardware_concurrency may return 0 when unknown. Below 128 rows the caller's thread does the
  // work; 200 rows allow three threads with chunks of 67, 67 and 66.
  const unsigned available = std::max(1u, std::thread::hardware_concurrency());
  const std::uint32_t threads = std::min<std::uint32_t>({available, 8u, std::max<std::uint32_t>(count / 64, 1)});
  if (threads <= 1) {
    work(0, count);
    return;
  }
  // The jthreads join when `pool` is destroyed, before `work` goes away, so their reference to it
  // stays valid and all rows are done on return.
  std::vector<std::jthread> pool;
  const std::uint32_t chunk = (count + threads - 1) / threads;
  for (std::uint32_t begin = 0; begin < count; begin += chunk) {
    pool.emplace_back([&work, begin, end = std::min(count, begin + chunk)] { work(begin, end); });
  }
}

// The channel count is a compile-time constant, which gives the innermost loop a fixed length.
// Sums stay floats, unrounded, until the column pass.
template <std::uint32_t C>
void resize_rows(const Picture& in, std::vector<float>& mid, std::uint32_t out_width, const std::vector<Taps>& taps) {
  in_parallel(in.height, [&](std::uint32_t begin, std::uint32_t end) {
    for (std::uint32_t y = begin; y < end; ++y) {
      const std::uint8_t* row = in.pixels.data() + std::size_t{y} * in.width * C;
      float* out = mid.data() + std::size_t{y} * out_width * C;
      for (std::uint32_t x = 0; x < out_width; ++x) {
        const Taps& t = taps[x];
        float acc[C] = {};
        const std::uint8_t* src = row + std::size_t{t.first} * C;
        for (std::size_t k = 0; k < t.weights.size(); ++k) {
          const float w = t.weights[k];
          for (std::uint32_t c = 0; c < C; ++c) acc[c] += w * src[k * C + c];
        }
        for (std::uint32_t c = 0; c < C; ++c) out[std::size_t{x} * C + c] = acc[c];
      }
    }
  });
}

// Adds whole weighted rows instead of walking down single columns, which keeps memory access
// sequential. Each chunk has its own accumulator, and rounding to bytes happens once, here.
void resize_columns(const std::vector<float>& mid, std::uint32_t row_floats, Picture& out,
                    const std::vector<Taps>& taps) {
  in_parallel(out.height, [&](std::uint32_t begin, std::uint32_t end) {
    std::vector<float> acc(row_floats);
    for (std::uint32_t y = begin; y < end; ++y) {
      const Taps& t = taps[y];
      std::fill(acc.begin(), acc.end(), 0.0f);
      for (std::size_t k = 0; k < t.weights.size(); ++k) {
        const float w = t.weights[k];
        const float* src = mid.data() + (std::size_t{t.first} + k) * row_floats;
        for (std::uint32_t i = 0; i < row_floats; ++i) acc[i] += w * src[i];
      }
      std::uint8_t* dst = out.pixels.data() + std::size_t{y} * row_floats;
      for (std::uint32_t i = 0; i < row_floats; ++i) dst[i] = to_byte(acc[i]);
    }
  });
}

}  // namespace

PictureSize fitted_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_side) {
  if (width <= max_side && height <= max_side) return {width, height};
  // 4000 × 3000 gives the factor 0.5 and 2000 × 1500; for 10000 × 1 the height rounds to 0 and is
  // raised to 1.
  const double factor = std::min(static_cast<double>(max_side) / width, static_cast<double>(max_side) / height);
  auto side = [factor](std::uint32_t value) {
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::llround(value * factor)));
  };
  return {side(width), side(height)};
}

Picture resize_lanczos3(const Picture& picture, PictureSize size) {
  Picture out;
  out.width = size.width;
  out.height = size.height;
  out.channels = picture.channels;
  const std::uint32_t row_floats = size.width * picture.channels;
  // Rows first (to the new width), then columns (to the new height), through one float buffer.
  std::vector<float> mid(std::size_t{row_floats} * picture.height);
  const std::vector<Taps> row_taps = compute_taps(picture.width, size.width);
  switch (picture.channels) {
    case 1: resize_rows<1>(picture, mid, size.width, row_taps); break;
    case 2: resize_rows<2>(picture, mid, size.width, row_taps); break;
    case 3: resize_rows<3>(picture, mid, size.width, row_taps); break;
    default: resize_rows<4>(picture, mid, size.width, row_taps); break;
  }
  out.pixels.resize(std::size_t{row_floats} * size.height);
  // The row pass must be complete by now, since one output row draws on many rows of `mid`.
  resize_columns(mid, row_floats, out, compute_taps(picture.height, size.height));
  return out;
}

// A picture that already fits skips the resampling but is still encoded anew. The extension is
// compared exactly, so whatever is not "png" becomes a JPEG.
Result<std::string> normalize_image(std::string_view bytes, std::string_view stored_extension) {
  Picture picture = TRY(decode_picture(bytes));
  const PictureSize size = fitted_size(picture.width, picture.height);
  if (size.width != picture.width || size.height != picture.height) picture = resize_lanczos3(picture, size);
  if (stored_extension == "png") return encode_png(picture);
  return encode_jpeg(picture);
}

}  // namespace tarvo::core
