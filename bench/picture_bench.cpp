// Normalising an imported picture beside the reference tools on the same file: a 5000 × 2500
// JPEG photograph-like picture fitted into 2000 × 2000 and stored as JPEG of quality 85.
//   normalize_image                        decode, Lanczos-3 to 2000 × 1000, encode (in process)
//   convert in.jpg -resize 2000x2000 -quality 85 out.jpg   (ImageMagick, a process per run)
//   vips resize in.jpg out.jpg[Q=85] 0.4 --kernel lanczos3 (libvips, a process per run)
// The reference programs' processor time is reported as the counter child_cpu_s; ours is the
// process's CPU column (the resampler runs on a few threads).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench_process.hpp"
#include "features/import/picture.hpp"

namespace {

namespace fs = std::filesystem;
using tarvo::core::Picture;

// Smooth colour fields with fine noise on top, so that the encoder meets texture as in a photo.
const std::string& source_jpeg() {
  static const std::string bytes = [] {
    Picture p{5000, 2500, 3, std::vector<std::uint8_t>(std::size_t{5000} * 2500 * 3)};
    std::mt19937 random(7);
    std::uniform_int_distribution<int> noise(-12, 12);
    for (std::uint32_t y = 0; y < p.height; ++y) {
      for (std::uint32_t x = 0; x < p.width; ++x) {
        std::uint8_t* px = p.pixels.data() + (std::size_t{y} * p.width + x) * 3;
        const int base[3] = {static_cast<int>(x * 200 / p.width), static_cast<int>(y * 200 / p.height),
                             static_cast<int>(((x / 250 + y / 250) % 2) * 120 + 60)};
        for (int c = 0; c < 3; ++c) px[c] = static_cast<std::uint8_t>(std::clamp(base[c] + noise(random), 0, 255));
      }
    }
    return tarvo::core::encode_jpeg(p, 92).value();
  }();
  return bytes;
}

const fs::path& source_file() {
  static const fs::path path = [] {
    const fs::path folder = fs::temp_directory_path() / "tarvo-picture-bench";
    fs::create_directories(folder);
    const fs::path file = folder / "in.jpg";
    std::ofstream(file, std::ios::binary) << source_jpeg();
    return file;
  }();
  return path;
}

void BM_NormalizeImage(benchmark::State& state) {
  const std::string& bytes = source_jpeg();
  std::size_t stored = 0;
  for (auto _ : state) {
    auto out = tarvo::core::normalize_image(bytes, "jpg");
    if (!out) state.SkipWithError("normalize_image failed");
    stored = out ? out->size() : 0;
    benchmark::DoNotOptimize(out);
  }
  state.counters["stored_bytes"] = static_cast<double>(stored);
}

void run_reference(benchmark::State& state, const std::vector<std::string>& argv) {
  tarvo::bench::child_cpu_seconds() = 0;
  for (auto _ : state) {
    if (tarvo::bench::spawn(argv) != 0) state.SkipWithError("the reference program failed");
  }
  state.counters["child_cpu_s"] =
      benchmark::Counter(tarvo::bench::child_cpu_seconds(), benchmark::Counter::kAvgIterations);
}

void BM_ImageMagickConvert(benchmark::State& state) {
  const fs::path out = source_file().parent_path() / "magick.jpg";
  run_reference(state, {"/usr/bin/convert", source_file().string(), "-resize", "2000x2000", "-quality", "85",
                        out.string()});
}

void BM_VipsResizeLanczos3(benchmark::State& state) {
  const fs::path out = source_file().parent_path() / "vips.jpg";
  run_reference(state, {"vips", "resize", source_file().string(), out.string() + "[Q=85]", "0.4", "--kernel",
                        "lanczos3"});
}

}  // namespace

BENCHMARK(BM_NormalizeImage)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_ImageMagickConvert)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VipsResizeLanczos3)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
