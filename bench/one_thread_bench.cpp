// The whole segmentation on one worker at the sizes where one thread matters most: 640x480
// and the BSDS images' 481x321, K 400, 10 iterations, the photograph scaled bilinearly (the
// same input as scripts/compare.py). Besides the time per call, the median milliseconds of
// each stage over the calls, so a change can be placed in the stage it touches.
//
//   build/bin/vuro_one_thread_bench [--benchmark_filter=...] [--benchmark_repetitions=N]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "bench/bench_image.h"
#include "superpixels/segmenter.h"

namespace {

using namespace vuro;

struct Scene {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  superpixels::RgbView view() const {
    return {rgb.data(), width, height, 3 * static_cast<std::size_t>(width)};
  }
};

Scene scene(int width, int height) {
  const bench::BgraImage &bgra =
      bench::benchImage(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  Scene out{width, height, std::vector<uint8_t>(3 * bgra.pixelCount())};
  for (std::size_t p = 0; p < bgra.pixelCount(); ++p) {
    for (int c = 0; c < 3; ++c) out.rgb[3 * p + c] = bgra.pixels[4 * p + 2 - c];
  }
  return out;
}

const client::Client &client() {
  static const client::RemoteLibrary library;
  static const client::Client c(library);
  return c;
}

double median(std::vector<double> &v) {
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

void segment(benchmark::State &state) {
  const Scene s = scene(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  superpixels::Segmenter segmenter(client(), {.superpixels = 400, .workers = 1});
  superpixels::Result r;
  segmenter.segment(s.view(), r);  // the scratch memory taken, the library loaded
  std::vector<double> convert, tiles, connectivity;
  for (auto _ : state) {
    segmenter.segment(s.view(), r);
    convert.push_back(r.ms.convert);
    tiles.push_back(r.ms.tiles);
    connectivity.push_back(r.ms.connectivity);
  }
  state.counters["convert_ms"] = median(convert);
  state.counters["tiles_ms"] = median(tiles);
  state.counters["connectivity_ms"] = median(connectivity);
  state.counters["superpixels"] = r.superpixels;
}

}  // namespace

BENCHMARK(segment)
    ->Args({640, 480})
    ->Args({481, 321})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK_MAIN();
