// The SLIC loop; see segmenter.h for its stages.
#include "superpixels/segmenter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "superpixels/assign_labels.h"
#include "superpixels/grid_seeds.h"
#include "superpixels/lab_planes.h"
#include "superpixels/seed_update.h"

namespace vuro::superpixels {
namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The library addresses pixels with signed 16-bit window bounds.
constexpr int kMaxSide = 32767;

// Row bands for the team: a few per thread, so that uneven bands even out.
int bandsFor(int rows, int threads) {
  return std::clamp(4 * threads, 1, rows);
}
int bandStart(int band, int bands, int rows) {
  return static_cast<int>(static_cast<int64_t>(rows) * band / bands);
}

// Rows per statistics call. The strips are summed by concurrent calls on the team, each on
// its own thread (the method sums images of up to 120 rows on the calling thread); their
// number depends on the image only, so the sums, and the seeds, do not depend on the
// number of workers.
constexpr int kStatRows = 64;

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
  if (p.distanceCalls < 0) invalid("distance calls must be 0 (one per worker) or more");
}

Segmenter::Segmenter(const client::Client &client, const Params &params)
    : client_(client), params_((validate(params), params)), team_(params.workers) {}

void Segmenter::prepare(const RgbView &image) {
  const int w = image.width, h = image.height;
  if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide) {
    invalid("image size " + std::to_string(w) + "x" + std::to_string(h) +
            " is outside 1..32767 per side");
  }
  const int64_t pixels = int64_t{w} * h;
  if (pixels > std::numeric_limits<int32_t>::max() / 4) {
    invalid("image of " + std::to_string(pixels) + " pixels is too large for one call");
  }
  if (params_.superpixels > pixels) {
    invalid("more superpixels (" + std::to_string(params_.superpixels) + ") than pixels (" +
            std::to_string(pixels) + ")");
  }
  const Grid grid = seedGrid(w, h, params_.superpixels);
  // One grid step to each side: the initial windows then cover every pixel.
  offset_ = static_cast<int>(std::ceil(std::max(grid.stepX, grid.stepY)));
  // A window spans at most 2*offset columns, one more where the float bound rounds up.
  blockWidth_ = 2 * offset_ + 1;
  if (blockWidth_ > kMaxWindowSide) {
    const auto least = static_cast<int64_t>(std::ceil(pixels / std::pow(kMaxWindowSide / 2, 2)));
    invalid("too few superpixels for a " + std::to_string(w) + "x" + std::to_string(h) +
            " image: at least " + std::to_string(least) + " are needed");
  }
  blockSize_ = blockWidth_ * blockWidth_;
  const int64_t distCount = int64_t{blockSize_} * grid.seeds();
  if (distCount > std::numeric_limits<int32_t>::max() / 2) {
    invalid("too many superpixels for one call: the distance blocks would not fit");
  }
  const double step = std::sqrt(static_cast<double>(pixels) / params_.superpixels);
  weight_ = spatialWeight(params_.compactness, step);

  width_ = w;
  height_ = h;
  const auto n = static_cast<std::size_t>(pixels);
  bgrx_.resize(4 * n);
  for (auto *v : {&l_, &a_, &b_}) v->resize(n);
  for (auto *v : {&l16_, &a16_, &b16_}) v->resize(n);
  const bool narrow = grid.seeds() <= kNarrowKeySeeds;
  wideKeys_.resize(narrow ? 0 : n);
  seeds_.resize(static_cast<std::size_t>(grid.seeds()));
  bounds_.resize(4 * seeds_.size());
  dist_.resize(static_cast<std::size_t>(distCount));
  stat_.resize(kStatRecordBytes * seeds_.size() * ((h + kStatRows - 1) / kStatRows));
}

void Segmenter::convert(const RgbView &image) {
  const int bands = bandsFor(height_, team_.size());
  team_.run(bands, [&](int band) {
    packBgrx(image, bandStart(band, bands, height_), bandStart(band + 1, bands, height_), bgrx_);
  });
  const auto w = static_cast<uint32_t>(width_), h = static_cast<uint32_t>(height_);
  client_.rgb2lab(
      {.image = bgrx_, .width = w, .height = h, .stride = w, .l = l_, .a = a_, .b = b_});
  const std::size_t n = l_.size();
  team_.run(bands, [&](int band) {
    const std::size_t begin = n * band / bands, end = n * (band + 1) / bands;
    centrePlane(l_, kCentreL, begin, end, l16_);
    centrePlane(a_, kCentreA, begin, end, a16_);
    centrePlane(b_, kCentreB, begin, end, b16_);
  });
  placeSeeds(seedGrid(width_, height_, params_.superpixels), l_, a_, b_, width_, height_, seeds_);
}

void Segmenter::distances() {
  const int seeds = static_cast<int>(seeds_.size());
  const int calls =
      std::clamp(params_.distanceCalls > 0 ? params_.distanceCalls : team_.size(), 1, seeds);
  team_.run(calls, [&](int call) {
    client_.slicDist({.seedStart = bandStart(call, calls, seeds),
                      .seedStop = bandStart(call + 1, calls, seeds),
                      .shiftFactor = weight_.shiftFactor,
                      .offset = offset_,
                      .width = width_,
                      .height = height_,
                      .blockWidth = blockWidth_,
                      .blockSize = blockSize_,
                      .invwt = weight_.invwt,
                      .x = seeds_.x,
                      .y = seeds_.y,
                      .l = seeds_.l,
                      .a = seeds_.a,
                      .b = seeds_.b,
                      .lPlane = l16_,
                      .aPlane = a16_,
                      .bPlane = b16_,
                      .bounds = bounds_,
                      .dist = dist_});
  });
}

void Segmenter::assign(std::span<int32_t> labels) {
  const DistanceBlocks blocks{
      width_, height_, static_cast<int>(seeds_.size()), blockWidth_, blockSize_, bounds_, dist_};
  const int bands = bandsFor(height_, team_.size());
  team_.run(bands, [&](int band) {
    const int y0 = bandStart(band, bands, height_), y1 = bandStart(band + 1, bands, height_);
    if (!wideKeys_.empty()) {
      assignRows(blocks, y0, y1, std::span(wideKeys_), labels);
    } else {
      // Narrow keys live in the labels themselves (uint32_t may alias int32_t): no second
      // per-pixel array to fill, read and keep in cache.
      assignRows(blocks, y0, y1,
                 std::span(reinterpret_cast<uint32_t *>(labels.data()), labels.size()), labels);
    }
  });
}

void Segmenter::statistics(std::span<const int32_t> labels) {
  std::fill(stat_.begin(), stat_.end(), uint8_t{0});
  const auto w = static_cast<uint32_t>(width_);
  const std::size_t records = kStatRecordBytes * seeds_.size();
  const int strips = (height_ + kStatRows - 1) / kStatRows;
  team_.run(strips, [&](int s) {
    const int y0 = s * kStatRows;
    const auto rows = static_cast<uint32_t>(std::min(kStatRows, height_ - y0));
    const std::size_t first = static_cast<std::size_t>(y0) * w, pixels = std::size_t{rows} * w;
    client_.computeStat({.labels = labels.subspan(first, pixels),
                         .l = std::span(l_).subspan(first, pixels),
                         .a = std::span(a_).subspan(first, pixels),
                         .b = std::span(b_).subspan(first, pixels),
                         .width = w,
                         .height = rows,
                         .stride = w,
                         .statInfo = std::span(stat_).subspan(records * s, records),
                         .numSeeds = static_cast<uint32_t>(seeds_.size())});
  });
  updateSeeds(stat_, strips, kStatRows, bounds_, seeds_);
}

void Segmenter::segment(const RgbView &image, Result &result) {
  const auto start = Clock::now();
  result.ms = {};
  prepare(image);
  result.width = width_;
  result.height = height_;
  result.requested = params_.superpixels;
  result.seeds = static_cast<int>(seeds_.size());
  result.labels.resize(bgrx_.size() / 4);

  auto t = Clock::now();
  convert(image);
  result.ms.convert = msSince(t);

  for (int it = 0; it < params_.iterations; ++it) {
    t = Clock::now();
    distances();
    result.ms.distance += msSince(t);
    t = Clock::now();
    assign(result.labels);
    result.ms.assign += msSince(t);
    t = Clock::now();
    statistics(result.labels);
    result.ms.stats += msSince(t);
    if (params_.progress) params_.progress(it + 1, params_.iterations);
  }

  t = Clock::now();
  const double perSuperpixel = static_cast<double>(result.labels.size()) / params_.superpixels;
  const int minSize = static_cast<int>(std::lround(params_.minSizeFraction * perSuperpixel));
  result.superpixels =
      connectivity_.enforce(result.labels, width_, height_, minSize, result.centres, &team_);
  result.ms.connectivity = msSince(t);
  result.finalSeeds = seeds_;
  result.ms.total = msSince(start);
}

}  // namespace vuro::superpixels
