// Connectivity::enforce alone, on the label map of a segmentation of the benchmark
// photograph taken before connectivity (each seed's pixels as the assignment left them, in
// several pieces, with the fragments along the borders): at 640x480 and 481x321 on one thread
// and on a team, and at 3840x2160 on a team of every core. Each call relabels a fresh copy;
// the copy is not timed.
//
//   build/bin/vuro_connectivity_bench [--benchmark_filter=...] [--benchmark_repetitions=N]
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

#include "bench/bench_image.h"
#include "superpixels/connectivity.h"
#include "superpixels/segmenter.h"

namespace {

using namespace vuro;

const client::Client &client() {
  static const client::RemoteLibrary library;
  static const client::Client c(library);
  return c;
}

struct Map {
  std::vector<int32_t> labels;
  int minSize = 0;
};

// The labels of the last iteration without connectivity: each seed's label on all its pieces.
const Map &labelsBefore(int width, int height, int k) {
  static std::map<std::tuple<int, int, int>, Map> done;
  Map &m = done[{width, height, k}];
  if (!m.labels.empty()) return m;
  const bench::BgraImage &bgra =
      bench::benchImage(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  std::vector<uint8_t> rgb(3 * bgra.pixelCount());
  for (std::size_t p = 0; p < bgra.pixelCount(); ++p) {
    for (int c = 0; c < 3; ++c) rgb[3 * p + c] = bgra.pixels[4 * p + 2 - c];
  }
  const superpixels::Params params{.superpixels = k, .enforceConnectivity = false};
  superpixels::Segmenter segmenter(client(), params);
  const superpixels::Result r =
      segmenter.segment({rgb.data(), width, height, 3 * static_cast<std::size_t>(width)});
  m.labels.assign(r.labels.begin(), r.labels.end());
  m.minSize = static_cast<int>(std::lround(params.minSizeFraction * width * height / k));
  return m;
}

void enforce(benchmark::State &state) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  const int k = static_cast<int>(state.range(2)), workers = static_cast<int>(state.range(3));
  const Map &before = labelsBefore(width, height, k);
  superpixels::WorkerTeam team(workers);
  superpixels::Connectivity connectivity;
  std::vector<superpixels::Centre> centres;
  std::vector<int32_t> labels;
  int count = 0;
  for (auto _ : state) {
    state.PauseTiming();
    labels = before.labels;
    state.ResumeTiming();
    count = connectivity.enforce(labels, width, height, before.minSize, centres, &team);
  }
  state.counters["workers"] = team.size();
  state.counters["superpixels"] = count;
}

}  // namespace

// width, height, K, workers (0: every core)
BENCHMARK(enforce)
    ->Args({640, 480, 400, 1})
    ->Args({640, 480, 400, 0})
    ->Args({481, 321, 400, 1})
    ->Args({481, 321, 400, 0})
    ->Args({3840, 2160, 400, 0})
    ->Args({3840, 2160, 10000, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_MAIN();
