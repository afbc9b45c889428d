// Per-superpixel data against the segmentation it describes, at 3840x2160: the whole
// segmentation (all cores), then the region tables without and with colours (the colours
// include the Lab conversion through the library) and the borders of its label map.
//
//   build/bin/vuro_regions_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/bench_image.h"
#include "superpixels/lab_image.h"
#include "superpixels/regions.h"
#include "superpixels/segmenter.h"

namespace {

using namespace vuro;

constexpr int kWidth = 3840, kHeight = 2160;

struct Scene {
  std::vector<uint8_t> rgb;
  // The view borrows `rgb` and owns nothing, so it is valid only while the Scene lives. Rows are
  // packed: the stride is 3 * 3840 = 11520 bytes.
  superpixels::RgbView view() const {
    return {rgb.data(), kWidth, kHeight, 3 * std::size_t{kWidth}};
  }
};

// Converted once, on the first call, and then shared by the benchmarks; the static keeps the views
// taken from it valid.
const Scene &scene() {
  static const Scene s = [] {
    const bench::BgraImage &bgra = bench::benchImage(kWidth, kHeight);
    Scene out;
    out.rgb.resize(3 * bgra.pixelCount());
    for (std::size_t p = 0; p < bgra.pixelCount(); ++p) {
      // Reverses the channel order and drops the fourth byte: c = 0 takes source byte 2, c = 2
      // takes byte 0.
      for (int c = 0; c < 3; ++c) out.rgb[3 * p + c] = bgra.pixels[4 * p + 2 - c];
    }
    return out;
  }();
  return s;
}

// `library` is declared before `c`, which is built from it, so it is also destroyed after it.
const client::Client &client() {
  static const client::RemoteLibrary library;
  static const client::Client c(library);
  return c;
}

// Segments once per `k` and keeps the result, so the callers do this work before their timed
// loops. A call with a new `k` may reallocate `done` and invalidate references returned earlier;
// each benchmark holds just one, fetched at its start.
const superpixels::Result &segmented(int k) {
  static std::vector<std::pair<int, superpixels::Result>> done;
  for (auto &[key, r] : done) {
    if (key == k) return r;
  }
  superpixels::Segmenter segmenter(client(), {.superpixels = k});
  done.emplace_back(k, segmenter.segment(scene().view()));
  return done.back().second;
}

void segment(benchmark::State &state) {
  superpixels::Segmenter segmenter(client(), {.superpixels = static_cast<int>(state.range(0))});
  superpixels::Result r;
  for (auto _ : state) segmenter.segment(scene().view(), r);
  state.counters["superpixels"] = r.superpixels;
}

void regionsGeometry(benchmark::State &state) {
  const superpixels::Result &r = segmented(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(superpixels::regionsOf(r.labels, kWidth, kHeight));
  }
}

void regionsWithColours(benchmark::State &state) {
  const superpixels::Result &r = segmented(static_cast<int>(state.range(0)));
  const superpixels::RgbView view = scene().view();
  for (auto _ : state) {
    // Converted anew in each iteration, so that its cost counts in the time.
    const superpixels::LabImage lab = superpixels::toLab(client(), view);
    benchmark::DoNotOptimize(superpixels::regionsOf(r.labels, kWidth, kHeight, &view, &lab));
  }
}

void borders(benchmark::State &state) {
  const superpixels::Result &r = segmented(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(superpixels::bordersOf(r.labels, kWidth, kHeight));
}

}  // namespace

// The argument is K. Wall-clock time is used because the main thread's CPU time would miss work
// done on other threads.
BENCHMARK(segment)->Arg(400)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(regionsGeometry)->Arg(400)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(regionsWithColours)->Arg(400)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(borders)->Arg(400)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
