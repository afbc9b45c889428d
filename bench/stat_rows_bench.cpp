// The statistics row routines on the label maps of real segmentations: the PNG photographs of
// a folder (VURO_BENCH_PNGS in the environment, else the folder set at configure time; the
// first few, read at run time), or the benchmark photograph at 640x480 when there is none,
// segmented at K 400. As the segmentation's tiles call them: strips of the even part of each
// row, on the calling thread, each build of the routines by name.
//
//   build/bin/vuro_stat_rows_bench [--benchmark_filter=...] [--benchmark_repetitions=N]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_image.h"
#include "imageio/read_image.h"
#include "slic/seed_stats.h"
#include "superpixels/segmenter.h"

namespace {

using namespace vuro;

constexpr int kStripRows = 64;
constexpr std::size_t kMaxImages = 6;

struct LabelMap {
  uint32_t width = 0, height = 0, seeds = 0;
  std::vector<int32_t> labels;
  std::vector<float> l, a, b;
};

std::vector<imageio::RgbImage> photographs() {
  const char *env = std::getenv("VURO_BENCH_PNGS");
  const std::filesystem::path folder = env != nullptr ? env : VURO_BENCH_PNGS;
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (const auto &entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().extension() == ".png") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  if (files.size() > kMaxImages) files.resize(kMaxImages);
  std::vector<imageio::RgbImage> out;
  for (const auto &file : files) out.push_back(imageio::readImage(file.string()));
  if (out.empty()) {
    const bench::BgraImage &bgra = bench::benchImage(640, 480);
    imageio::RgbImage im{640, 480, std::vector<uint8_t>(3 * bgra.pixelCount())};
    for (std::size_t p = 0; p < bgra.pixelCount(); ++p) {
      for (int c = 0; c < 3; ++c) im.rgb[3 * p + c] = bgra.pixels[4 * p + 2 - c];
    }
    out.push_back(std::move(im));
  }
  return out;
}

// Labels as the iterations' statistics see them: the assignment's own (no connectivity), in
// strips of 64 rows (every second pixel of each axis for the subsampled iterations: strips of
// 32 rows, a lattice half as wide), each 64-pixel block column's labels numbered apart from
// the others', as the tiles do. Fractional values in the planes (the routines' time does not
// depend on them).
LabelMap latticeOf(const superpixels::Result &r, int step) {
  LabelMap m;
  m.width = static_cast<uint32_t>((r.width + step - 1) / step);
  m.height = static_cast<uint32_t>((r.height + step - 1) / step);
  const uint32_t side = kStripRows / static_cast<uint32_t>(step);
  const auto seeds = static_cast<uint32_t>(r.seeds);
  m.seeds = seeds * ((m.width + side - 1) / side);
  m.labels.resize(std::size_t{m.width} * m.height);
  for (uint32_t y = 0; y < m.height; ++y) {
    for (uint32_t x = 0; x < m.width; ++x) {
      const int32_t v = r.labels[std::size_t(y) * step * r.width + std::size_t(x) * step];
      m.labels[std::size_t{y} * m.width + x] =
          v < 0 ? v : static_cast<int32_t>(static_cast<uint32_t>(v) + x / side * seeds);
    }
  }
  for (auto *p : {&m.l, &m.a, &m.b}) {
    p->resize(m.labels.size());
    for (std::size_t i = 0; i < p->size(); ++i) (*p)[i] = static_cast<float>(i % 97) * 0.37f;
  }
  return m;
}

// step 1: full resolution; 2: the lattice of the subsampled iterations.
const std::vector<LabelMap> &labelMaps(int step) {
  static const std::vector<superpixels::Result> results = [] {
    static const client::RemoteLibrary library;
    const client::Client client(library);
    superpixels::Segmenter segmenter(
        client, {.superpixels = 400, .workers = 1, .enforceConnectivity = false});
    std::vector<superpixels::Result> out;
    for (const imageio::RgbImage &im : photographs()) {
      segmenter.segment({im.rgb.data(), im.width, im.height, 3 * std::size_t(im.width)},
                        out.emplace_back());
    }
    return out;
  }();
  static std::vector<LabelMap> maps[2];
  std::vector<LabelMap> &out = maps[step - 1];
  if (out.empty()) {
    for (const superpixels::Result &r : results) out.push_back(latticeOf(r, step));
  }
  return out;
}

// Counters: nanoseconds per pixel, and the mean length of the label runs within rows.
void statRows(benchmark::State &state, slic::RowKernel kernel, int step) {
  const std::vector<LabelMap> &maps = labelMaps(step);
  const auto strip = static_cast<uint32_t>(kStripRows / step);
  std::vector<std::vector<seed_stat_t>> records;
  std::size_t pixels = 0, labels = 0, runs = 0;  // pixels: those summed, the even columns
  for (const LabelMap &m : maps) {
    records.emplace_back(m.seeds);
    pixels += std::size_t{m.width & ~1u} * m.height;
    labels += m.labels.size();
    for (std::size_t i = 0; i < m.labels.size(); ++i) {
      runs += i % m.width == 0 || m.labels[i] != m.labels[i - 1];
    }
  }
  for (auto _ : state) {
    for (std::size_t i = 0; i < maps.size(); ++i) {
      const LabelMap &m = maps[i];
      std::fill(records[i].begin(), records[i].end(), seed_stat_t{});
      const slic::StatPlanes planes{m.labels.data(), m.l.data(), m.a.data(), m.b.data()};
      for (uint32_t y = 0; y < m.height; y += strip) {
        slic::accumulatePairRows(planes, m.width & ~1u, std::min(strip, m.height - y), m.width,
                                 records[i].data(), y, m.seeds, kernel);
      }
      benchmark::DoNotOptimize(records[i].data());
      benchmark::ClobberMemory();
    }
  }
  state.counters["ns_per_pixel"] =
      benchmark::Counter(static_cast<double>(pixels) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["run_length"] = static_cast<double>(labels) / static_cast<double>(runs);
}

}  // namespace

BENCHMARK_CAPTURE(statRows, full / branchFree, slic::RowKernel::branchFree, 1);
BENCHMARK_CAPTURE(statRows, full / baseline, slic::RowKernel::baseline, 1);
BENCHMARK_CAPTURE(statRows, lattice / branchFree, slic::RowKernel::branchFree, 2);
BENCHMARK_CAPTURE(statRows, lattice / baseline, slic::RowKernel::baseline, 2);
BENCHMARK_MAIN();
