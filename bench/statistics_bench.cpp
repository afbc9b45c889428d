// computeStatQ: per-seed counts and sums over a label map and the three Lab planes. The labels
// come from a regular grid of square cells of side S = sqrt(pixels / K), the layout of the
// first SLIC iteration. Compulsory traffic per pixel: the 4-byte label and three 4-byte plane
// values read; the records written are a few kilobytes and not counted. The kernel always
// runs on three threads (three row bands), so its bound is that of three threads.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "bench/bench_cases.h"
#include "bench/bench_image.h"
#include "bench/remote_calls.h"
#include "bench/timing.h"
#include "vuro/slic.h"

namespace vuro::bench {
namespace {

constexpr unsigned kStatThreads = 3;

struct GridLabels {
  std::vector<int32_t> labels;
  uint32_t seeds = 0;
};

GridLabels gridLabels(Size size, int k) {
  const double side = std::sqrt(static_cast<double>(size.pixels()) / k);
  const auto cols = static_cast<uint32_t>(std::ceil(size.width / side));
  const auto rows = static_cast<uint32_t>(std::ceil(size.height / side));
  GridLabels grid;
  grid.seeds = cols * rows;
  grid.labels.resize(size.pixels());
  for (uint32_t y = 0; y < size.height; ++y) {
    const uint32_t cy = std::min(static_cast<uint32_t>(y / side), rows - 1);
    for (uint32_t x = 0; x < size.width; ++x) {
      const uint32_t cx = std::min(static_cast<uint32_t>(x / side), cols - 1);
      grid.labels[std::size_t{y} * size.width + x] = static_cast<int32_t>(cy * cols + cx);
    }
  }
  return grid;
}

void statistics(benchmark::State &state, Path path, Size size, int k, Cache cache) {
  const LabPlanes &planes = benchPlanes(size.width, size.height);
  const GridLabels grid = gridLabels(size, k);
  const std::size_t n = size.pixels();
  std::vector<uint8_t> stat(sizeof(seed_stat_t) * grid.seeds);
  const Work work{static_cast<double>(n), {16.0 * n, 0.0}, kStatThreads};
  // The kernel adds into the records; a caller hands them in cleared.
  auto clear = [&] { std::memset(stat.data(), 0, stat.size()); };

  if (path == Path::kExported) {
    timeCalls(state, cache, work, clear, [&] {
      return computeStatisticsQ(grid.labels.data(), planes.l.data(), planes.a.data(),
                                planes.b.data(), size.width, size.height, size.width, stat.data(),
                                grid.seeds);
    });
  } else {
    namespace p = remote::stat_param;
    RemoteCall call(VURO_METHOD_COMPUTE_STAT_Q);
    call.sequence(p::klabels, grid.labels.data(), n);
    call.sequence(p::m_lvec, planes.l.data(), n);
    call.sequence(p::m_avec, planes.a.data(), n);
    call.sequence(p::m_bvec, planes.b.data(), n);
    call.scalar(p::srcWidth, size.width);
    call.scalar(p::srcHeight, size.height);
    call.scalar(p::srcStride, size.width);
    call.sequence(p::stat_info, stat.data(), stat.size());
    call.scalar(p::numSeeds, grid.seeds);
    timeCalls(state, cache, work, clear, [&] { return call.invoke(); });
  }
  state.counters["seeds"] = grid.seeds;
}

}  // namespace

void registerStatisticsBenchmarks() {
  for (Path path : {Path::kExported, Path::kRemote}) {
    for (Size size : kSizes) {
      for (int k : {400, 2000, 8000}) {
        for (Cache cache : {Cache::kWarm, Cache::kCold}) {
          const std::string name = std::string("computeStat/") + pathName(path) + "/" +
                                   size.name() + "/K:" + std::to_string(k) + "/" + cacheName(cache);
          benchmark::RegisterBenchmark(name.c_str(), statistics, path, size, k, cache)
              ->UseManualTime()
              ->Unit(benchmark::kMillisecond);
        }
      }
    }
  }
}

}  // namespace vuro::bench
