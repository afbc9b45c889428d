// The fast PNG reader's row unfiltering on real files, and the whole decode around it: the
// PNG files of a folder (8-bit, not interlaced; others are left out) are read once, their
// IDAT streams inflated, and every iteration unfilters the rows of the next file in a copy
// (the copy alone is its own benchmark, to subtract), with unfilterRows or with its baseline
// loops alone, or reads the next file with readImage.
// Every iteration is one file, so the times are per image.
//
//   VURO_BENCH_PNGS=folder build/bin/vuro_png_unfilter_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imageio/png_fast.h"
#include "imageio/read_image.h"

namespace {

namespace fs = std::filesystem;

struct Rows {
  std::string path;
  std::size_t width = 0, height = 0;
  int in = 0, out = 0;
  std::vector<uint8_t> filtered;  // the inflated stream: a filter byte before every row
};

uint32_t be32(const uint8_t *p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The file's rows as the stream holds them, or nothing (in == 0) for a file the fast
// reader does not take.
Rows rowsOf(const fs::path &path) {
  std::ifstream stream(path, std::ios::binary);
  const std::vector<uint8_t> b{std::istreambuf_iterator<char>(stream), {}};
  Rows r;
  r.path = path.string();
  std::vector<uint8_t> z;
  for (std::size_t at = 8; at + 12 <= b.size();) {
    const std::size_t length = be32(&b[at]);
    const std::string type(b.begin() + at + 4, b.begin() + at + 8);
    const uint8_t *data = &b[at + 8];
    if (at + 12 + length > b.size()) break;
    if (type == "IHDR") {
      const int channels = data[9] == 0 ? 1 : data[9] == 4 ? 2 : data[9] == 2 ? 3 : 4;
      if (data[8] != 8 || data[9] == 3 || data[12] != 0) return r;
      r.width = be32(data);
      r.height = be32(data + 4);
      r.in = channels;
      r.out = channels < 3 ? 1 : 3;
    }
    if (type == "IDAT") z.insert(z.end(), data, data + length);
    at += 12 + length;
  }
  r.filtered.resize(r.height * (r.width * r.in + 1));
  uLongf size = r.filtered.size();
  if (r.in == 0 || uncompress(r.filtered.data(), &size, z.data(), z.size()) != Z_OK ||
      size != r.filtered.size()) {
    r.in = 0;
  }
  return r;
}

const std::vector<Rows> &files() {
  static const std::vector<Rows> all = [] {
    std::vector<Rows> out;
    const char *folder = std::getenv("VURO_BENCH_PNGS");
    const fs::path dir = folder != nullptr ? folder : VURO_BENCH_PNGS;
    std::error_code error;
    std::vector<fs::path> paths;
    for (const auto &e : fs::directory_iterator(dir, error)) {
      if (e.path().extension() == ".png") paths.push_back(e.path());
    }
    std::sort(paths.begin(), paths.end());
    for (const fs::path &p : paths) {
      Rows r = rowsOf(p);
      if (r.in != 0) out.push_back(std::move(r));
    }
    return out;
  }();
  return all;
}

bool ready(benchmark::State &state) {
  if (!files().empty()) return true;
  state.SkipWithError("no PNG files: set VURO_BENCH_PNGS to a folder of them");
  return false;
}

// The rows of the next file unfiltered in a copy by `unfilter` (unfilterRows, its baseline
// loops alone, or nothing: the copy alone).
template <bool (*unfilter)(uint8_t *, std::size_t, std::size_t, int, int)>
void unfilterWith(benchmark::State &state) {
  if (!ready(state)) return;
  std::vector<uint8_t> work;
  std::size_t next = 0;
  for (auto _ : state) {
    const Rows &r = files()[next++ % files().size()];
    work.assign(r.filtered.begin(), r.filtered.end());
    if (!unfilter(work.data(), r.width, r.height, r.in, r.out)) {
      state.SkipWithError(("a bad filter byte in " + r.path).c_str());
      return;
    }
    benchmark::DoNotOptimize(work.data());
    benchmark::ClobberMemory();
  }
}

bool nothing(uint8_t *, std::size_t, std::size_t, int, int) {
  return true;
}

void copyRows(benchmark::State &state) {
  unfilterWith<nothing>(state);
}
BENCHMARK(copyRows)->Unit(benchmark::kMicrosecond);

void unfilterRows(benchmark::State &state) {
  unfilterWith<vuro::imageio::png::unfilterRows>(state);
}
BENCHMARK(unfilterRows)->Unit(benchmark::kMicrosecond);

void unfilterRowsBaseline(benchmark::State &state) {
  unfilterWith<vuro::imageio::png::unfilterRowsBaseline>(state);
}
BENCHMARK(unfilterRowsBaseline)->Unit(benchmark::kMicrosecond);

void readImage(benchmark::State &state) {
  if (!ready(state)) return;
  std::size_t next = 0;
  for (auto _ : state) {
    const vuro::imageio::RgbImage image =
        vuro::imageio::readImage(files()[next++ % files().size()].path);
    benchmark::DoNotOptimize(image.rgb.data());
  }
}
BENCHMARK(readImage)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
