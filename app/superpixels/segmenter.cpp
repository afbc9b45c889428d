// The SLIC loop; see segmenter.h for its stages.
#include "superpixels/segmenter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "superpixels/grid_seeds.h"
#include "superpixels/lab_planes.h"

namespace vuro::superpixels {
namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Rows per conversion strip: a few strips per thread at any size.
constexpr int kConvertRows = 64;

[[noreturn]] void invalid(const std::string &what) {
  throw std::invalid_argument(what);
}

}  // namespace

void validate(const Params &p) {
  if (p.superpixels < 1) invalid("superpixels must be at least 1");
  if (!std::isfinite(p.compactness) || p.compactness < 0) {
    invalid("compactness must be a finite number >= 0");
  }
  if (p.iterations < 1) invalid("iterations must be at least 1");
  if (!std::isfinite(p.minSizeFraction) || p.minSizeFraction < 0 || p.minSizeFraction > 1) {
    invalid("min-size must be a fraction between 0 and 1");
  }
  if (p.workers < 0) invalid("workers must be 0 (all) or more");
  if (p.tileSide < 0 || p.tileSide % kBlockSide != 0 || p.tileSide > kMaxTileSide) {
    invalid("tile side must be 0 or a multiple of " + std::to_string(kBlockSide) + " up to " +
            std::to_string(kMaxTileSide));
  }
}

Segmenter::Segmenter(const client::Client &client, const Params &params)
    : client_(client), params_((validate(params), params)), team_(params.workers) {}

void Segmenter::prepare(const RgbView &image) {
  layout_ = layoutFor(image.width, image.height, params_.superpixels, params_.compactness);
  const int side = params_.tileSide > 0 ? params_.tileSide : kCellSide;
  tiles_.clear();
  tileStart_.clear();
  std::size_t start = 0;
  for (int64_t y = 0; y < layout_.height; y += side) {
    for (int64_t x = 0; x < layout_.width; x += side) {
      const TileRect t{x, y, static_cast<int>(std::min<int64_t>(side, layout_.width - x)),
                       static_cast<int>(std::min<int64_t>(side, layout_.height - y))};
      tiles_.push_back(t);
      tileStart_.push_back(start);
      start += static_cast<std::size_t>(t.width) * t.height;
    }
  }
  const auto n = static_cast<std::size_t>(layout_.pixels());
  for (auto *v : {&l_, &a_, &b_}) v->resize(n);
  for (auto *v : {&l16_, &a16_, &b16_}) v->resize(n);
  const std::size_t members = static_cast<std::size_t>(team_.size());
  bgrx_.resize(members);
  for (auto &b : bgrx_) b.resize(4 * static_cast<std::size_t>(kConvertRows) * image.width);
  steps_.clear();
  for (std::size_t m = 0; m < members; ++m) {
    steps_.push_back(std::make_unique<TileStep>(client_, layout_));
    steps_.back()->reserve(side);
  }
  partials_.resize(tiles_.size());
  partialViews_.clear();
  for (const BlockPartials &p : partials_) partialViews_.push_back(&p);
  seeds_.resize(static_cast<std::size_t>(layout_.seeds()));
}

TileView Segmenter::tileView(std::size_t t) const {
  const TileRect &r = tiles_[t];
  const auto w = static_cast<std::size_t>(layout_.width);
  const std::size_t first = static_cast<std::size_t>(r.y0) * w + static_cast<std::size_t>(r.x0);
  const std::size_t strided = (static_cast<std::size_t>(r.height) - 1) * w + r.width;
  const std::size_t area = static_cast<std::size_t>(r.width) * r.height;
  return {r,
          w,
          {l_.data() + first, strided},
          {a_.data() + first, strided},
          {b_.data() + first, strided},
          {l16_.data() + tileStart_[t], area},
          {a16_.data() + tileStart_[t], area},
          {b16_.data() + tileStart_[t], area}};
}

void Segmenter::convert(const RgbView &image) {
  const auto w = static_cast<std::size_t>(layout_.width);
  const int strips = static_cast<int>((layout_.height + kConvertRows - 1) / kConvertRows);
  team_.run(strips, [&](int s, int member) {
    const int y0 = s * kConvertRows;
    const int y1 = static_cast<int>(std::min<int64_t>(y0 + kConvertRows, layout_.height));
    Buffer<uint8_t> &bgrx = bgrx_[static_cast<std::size_t>(member)];
    packBgrx({image.pixel(0, y0), image.width, y1 - y0, image.stride}, 0, y1 - y0, bgrx);
    const std::size_t first = static_cast<std::size_t>(y0) * w, n = (y1 - y0) * w;
    client_.rgb2lab({.image = std::span(bgrx.data(), 4 * n),
                     .width = static_cast<uint32_t>(w),
                     .height = static_cast<uint32_t>(y1 - y0),
                     .stride = static_cast<uint32_t>(w),
                     .l = std::span(l_.data() + first, n),
                     .a = std::span(a_.data() + first, n),
                     .b = std::span(b_.data() + first, n)});
  });
  team_.run(static_cast<int>(tiles_.size()), [&](int t) {
    const TileRect &r = tiles_[static_cast<std::size_t>(t)];
    const std::size_t first = static_cast<std::size_t>(r.y0) * w + static_cast<std::size_t>(r.x0);
    const std::size_t area = static_cast<std::size_t>(r.width) * r.height;
    const std::size_t out = tileStart_[static_cast<std::size_t>(t)];
    centreTile(r, std::span(l_.data() + first, l_.size() - first),
               std::span(a_.data() + first, a_.size() - first),
               std::span(b_.data() + first, b_.size() - first), w,
               std::span(l16_.data() + out, area), std::span(a16_.data() + out, area),
               std::span(b16_.data() + out, area));
  });
  const Grid &g = layout_.grid;
  const auto lab = [&](int64_t x, int64_t y) {
    const auto p = static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x);
    return LabValue{l_[p], a_[p], b_[p]};
  };
  team_.run(g.rows, [&](int j) {
    for (int i = 0; i < g.columns; ++i) {
      placeSeed(g, layout_.width, layout_.height, i, j, lab, seeds_);
    }
  });
}

void Segmenter::iterate(std::span<int32_t> labels) {
  const auto w = static_cast<std::size_t>(layout_.width);
  team_.run(static_cast<int>(tiles_.size()), [&](int t, int member) {
    const auto ti = static_cast<std::size_t>(t);
    const TileRect &r = tiles_[ti];
    steps_[static_cast<std::size_t>(member)]->run(
        tileView(ti), seeds_, labels.subspan(static_cast<std::size_t>(r.y0) * w + r.x0),
        partials_[ti]);
  });
}

void Segmenter::segment(const RgbView &image, Result &result) {
  const auto start = Clock::now();
  result.ms = {};
  prepare(image);
  result.width = image.width;
  result.height = image.height;
  result.requested = params_.superpixels;
  result.seeds = layout_.seeds();
  result.labels.resize(static_cast<std::size_t>(layout_.pixels()));

  auto t = Clock::now();
  convert(image);
  result.ms.convert = msSince(t);

  for (int it = 0; it < params_.iterations; ++it) {
    t = Clock::now();
    iterate(result.labels);
    result.ms.tiles += msSince(t);
    t = Clock::now();
    reduce_.moveSeeds(layout_, partialViews_, seeds_);
    result.ms.reduce += msSince(t);
    if (it == 0) {
      // The blocks' seed counts change little once the seeds have settled in; room for twice
      // the first iteration's keeps the later ones from allocating.
      for (BlockPartials &p : partials_) {
        p.seeds.reserve(2 * p.seeds.size());
        p.records.reserve(2 * p.records.size());
      }
    }
    if (params_.progress) params_.progress(it + 1, params_.iterations);
  }

  t = Clock::now();
  const double perSuperpixel = static_cast<double>(result.labels.size()) / params_.superpixels;
  const int minSize = static_cast<int>(std::lround(params_.minSizeFraction * perSuperpixel));
  result.superpixels =
      connectivity_.enforce(result.labels, image.width, image.height, minSize, centres_, &team_);
  result.ms.connectivity = msSince(t);
  result.ms.total = msSince(start);
}

}  // namespace vuro::superpixels
