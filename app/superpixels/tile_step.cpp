// The tile step, the seed reduce and the pieces a caller needs around them; see tile_step.h.
#include "superpixels/tile_step.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "superpixels/assign_labels.h"
#include "superpixels/lab_planes.h"
#include "superpixels/sample_planes.h"

namespace vuro::superpixels {
namespace {

// The library's distances never exceed this; larger keys mean "not covered".
constexpr uint64_t kMaxDistance = 65533;

[[noreturn]] void invalid(const std::string &what) {
  throw std::invalid_argument(what);
}

std::string sizeText(int64_t w, int64_t h) {
  return std::to_string(w) + "x" + std::to_string(h);
}

// The window's reach: one grid step to each side, so the windows of the initial grid cover
// every pixel.
double offsetFor(int64_t w, int64_t h, int superpixels) {
  const Grid g = seedGrid(w, h, superpixels);
  return std::ceil(std::max(g.stepX, g.stepY));
}

// The least K above `superpixels` whose windows fit kMaxOffset. No K below a quarter of
// pixels / (2 * kMaxOffset)^2 can: its grid step is at least twice the limit along a side.
int64_t leastSuperpixels(int64_t w, int64_t h, int superpixels) {
  const double floorK =
      static_cast<double>(w) * static_cast<double>(h) / (16.0 * kMaxOffset * kMaxOffset);
  for (int64_t k = std::max<int64_t>(superpixels + 1, static_cast<int64_t>(floorK));
       k <= std::numeric_limits<int>::max(); ++k) {
    if (offsetFor(w, h, static_cast<int>(k)) <= kMaxOffset) return k;
  }
  return std::numeric_limits<int>::max();
}

int64_t floorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// A seed coordinate in 1/64 pixel, refused unless it is finite and on the lattice.
int64_t lattice(double v) {
  const double q = v * 64.0;
  if (!std::isfinite(q) || std::abs(q) > 0x1p60 || q != std::floor(q)) {
    invalid("seed position " + std::to_string(v) + " is not a multiple of 1/64 pixel");
  }
  return static_cast<int64_t>(q);
}

// The mean of `sum` over `count` pixels rounded down to 1/64, for sums of any size.
double latticeMean(int64_t sum, int64_t count) {
  const int64_t whole = floorDiv(sum, count);
  const int64_t rest = sum - whole * count;  // 0 .. count-1
  return static_cast<double>(64 * whole + (64 * rest) / count) / 64.0;
}

template <class T>
void needs(std::span<T> s, std::size_t n, const char *what) {
  if (s.size() < n) {
    invalid(std::string(what) + " holds " + std::to_string(s.size()) + " values, " +
            std::to_string(n) + " needed");
  }
}

}  // namespace

ImageLayout layoutFor(int64_t width, int64_t height, int superpixels, double compactness) {
  if (width < 1 || height < 1 || width > (int64_t{1} << 31) || height > (int64_t{1} << 31)) {
    invalid("image size " + sizeText(width, height) + " is outside 1..2^31 per side");
  }
  if (superpixels < 1) invalid("superpixels must be at least 1");
  const int64_t pixels = width * height;
  if (superpixels > pixels) {
    invalid("more superpixels (" + std::to_string(superpixels) + ") than pixels (" +
            std::to_string(pixels) + ")");
  }
  ImageLayout g;
  g.width = width;
  g.height = height;
  g.superpixels = superpixels;
  g.grid = seedGrid(width, height, superpixels);
  const double offset = offsetFor(width, height, superpixels);
  if (offset > kMaxOffset) {
    invalid("too few superpixels for a " + sizeText(width, height) + " image: at least " +
            std::to_string(leastSuperpixels(width, height, superpixels)) + " are needed");
  }
  g.offset = static_cast<int>(offset);
  g.weight = spatialWeight(compactness, std::sqrt(static_cast<double>(pixels) / superpixels));
  g.blocksX = (width + kBlockSide - 1) / kBlockSide;
  g.blocksY = (height + kBlockSide - 1) / kBlockSide;
  return g;
}

void checkTile(const ImageLayout &layout, const TileRect &r) {
  const auto side = [](int64_t origin, int64_t extent, int64_t image) {
    return origin >= 0 && origin % kBlockSide == 0 && extent >= 1 && extent <= kMaxTileSide &&
           origin + extent <= image && (extent % kBlockSide == 0 || origin + extent == image);
  };
  if (!side(r.x0, r.width, layout.width) || !side(r.y0, r.height, layout.height)) {
    invalid("tile " + sizeText(r.width, r.height) + " at (" + std::to_string(r.x0) + ", " +
            std::to_string(r.y0) + ") is not made of whole " + std::to_string(kBlockSide) +
            "-pixel blocks of the " + sizeText(layout.width, layout.height) +
            " image, or has a side above " + std::to_string(kMaxTileSide));
  }
}

int cellCount(const TileRect &r) {
  return ((r.width + kCellSide - 1) / kCellSide) * ((r.height + kCellSide - 1) / kCellSide);
}

TileRect cell(const TileRect &r, int index) {
  const int across = (r.width + kCellSide - 1) / kCellSide;
  const int cx = (index % across) * kCellSide, cy = (index / across) * kCellSide;
  return {r.x0 + cx, r.y0 + cy, std::min(kCellSide, r.width - cx),
          std::min(kCellSide, r.height - cy)};
}

namespace {
// Where a cell's values start in the cell-ordered 16-bit planes: the full cell rows above it,
// then the cells left of it in its own row (all of its height).
std::size_t cellOffset(const TileRect &tile, const TileRect &c) {
  const auto dy = static_cast<std::size_t>(c.y0 - tile.y0);
  const auto dx = static_cast<std::size_t>(c.x0 - tile.x0);
  return dy * static_cast<std::size_t>(tile.width) + dx * static_cast<std::size_t>(c.height);
}
}  // namespace

TileView TilePlanes::view() const {
  const std::size_t n = l.size();
  return {rect,
          static_cast<std::size_t>(rect.width),
          {l.data(), n},
          {a.data(), n},
          {b.data(), n},
          {l16.data(), n},
          {a16.data(), n},
          {b16.data(), n}};
}

namespace {

// Calls f(in, out, n) for each row of each cell of a tile: n pixels from `in` of planes
// row-major at `stride`, to `out` of planes in cell order; only for the tile's rows rowBegin ..
// rowEnd - 1.
template <class F>
void forCellRows(const TileRect &rect, std::size_t stride, F &&f, int rowBegin = 0,
                 int rowEnd = kMaxTileSide) {
  for (int i = 0, cells = cellCount(rect); i < cells; ++i) {
    const TileRect c = cell(rect, i);
    const std::size_t out0 = cellOffset(rect, c);
    const auto top = static_cast<int>(c.y0 - rect.y0);
    for (int y = std::max(0, rowBegin - top), end = std::min(c.height, rowEnd - top); y < end;
         ++y) {
      const std::size_t in = static_cast<std::size_t>(c.y0 - rect.y0 + y) * stride +
                             static_cast<std::size_t>(c.x0 - rect.x0);
      f(in, out0 + static_cast<std::size_t>(y) * c.width, static_cast<std::size_t>(c.width));
    }
  }
}

}  // namespace

void centreTile(const TileRect &rect, std::span<const float> l, std::span<const float> a,
                std::span<const float> b, std::size_t stride, std::span<int16_t> l16,
                std::span<int16_t> a16, std::span<int16_t> b16, int rowBegin, int rowEnd) {
  forCellRows(
      rect, stride,
      [&](std::size_t in, std::size_t out, std::size_t n) {
        centreRow(l.data() + in, kCentreL, n, l16.data() + out);
        centreRow(a.data() + in, kCentreA, n, a16.data() + out);
        centreRow(b.data() + in, kCentreB, n, b16.data() + out);
      },
      rowBegin, rowEnd);
}

void decodeTile(const TileRect &rect, const int16_t *cl, const int16_t *ca, const int16_t *cb,
                float *l, float *a, float *b, int16_t *l16, int16_t *a16, int16_t *b16) {
  forCellRows(rect, static_cast<std::size_t>(rect.width),
              [&](std::size_t in, std::size_t out, std::size_t n) {
                if (l) {
                  decodeRow(cl + in, ca + in, cb + in, n, l + in, a + in, b + in, l16 + out,
                            a16 + out, b16 + out);
                } else {
                  centreCodes(cl + in, ca + in, cb + in, n, l16 + out, a16 + out, b16 + out);
                }
              });
}

void convertTile(const client::Client &client, const RgbView &pixels, const TileRect &rect,
                 TilePlanes &planes) {
  if (pixels.width != rect.width || pixels.height != rect.height) {
    invalid("the tile's pixels are " + sizeText(pixels.width, pixels.height) + ", the tile " +
            sizeText(rect.width, rect.height));
  }
  const auto n = static_cast<std::size_t>(rect.width) * static_cast<std::size_t>(rect.height);
  planes.rect = rect;
  for (auto *p : {&planes.l16, &planes.a16, &planes.b16}) p->resize(n);
  Buffer<uint8_t> bgrx;
  toLab(client, pixels, bgrx, planes.l, planes.a, planes.b);
  centreTile(rect, planes.l, planes.a, planes.b, rect.width, planes.l16, planes.a16, planes.b16);
}

void placeSeeds(const ImageLayout &layout, const LabWindow &lab, const TileRect &owned,
                Seeds &seeds) {
  if (seeds.size() != static_cast<std::size_t>(layout.seeds())) {
    invalid("seeds hold " + std::to_string(seeds.size()) + " values, the layout " +
            std::to_string(layout.seeds()));
  }
  const int64_t x0 = std::max<int64_t>(owned.x0 - kSeedReach, 0);
  const int64_t y0 = std::max<int64_t>(owned.y0 - kSeedReach, 0);
  const int64_t x1 = std::min<int64_t>(owned.x0 + owned.width + kSeedReach, layout.width);
  const int64_t y1 = std::min<int64_t>(owned.y0 + owned.height + kSeedReach, layout.height);
  const TileRect &r = lab.rect;
  if (r.x0 > x0 || r.y0 > y0 || r.x0 + r.width < x1 || r.y0 + r.height < y1 ||
      lab.stride < static_cast<std::size_t>(r.width)) {
    invalid("the Lab values do not cover the seeds' area grown by " + std::to_string(kSeedReach) +
            " pixels");
  }
  const std::size_t need = static_cast<std::size_t>(r.height - 1) * lab.stride + r.width;
  needs(lab.l, need, "L plane");
  needs(lab.a, need, "a plane");
  needs(lab.b, need, "b plane");
  const auto at = [&](int64_t x, int64_t y) {
    const std::size_t p =
        static_cast<std::size_t>(y - r.y0) * lab.stride + static_cast<std::size_t>(x - r.x0);
    return LabValue{lab.l[p], lab.a[p], lab.b[p]};
  };
  const Grid &g = layout.grid;
  for (int j = 0; j < g.rows; ++j) {
    const int64_t py = g.pointY(j, layout.height);
    if (py < owned.y0 || py >= owned.y0 + owned.height) continue;
    for (int i = 0; i < g.columns; ++i) {
      const int64_t px = g.pointX(i, layout.width);
      if (px < owned.x0 || px >= owned.x0 + owned.width) continue;
      placeSeed(g, layout.width, layout.height, i, j, at, seeds);
    }
  }
}

void BlockPartials::clear() {
  blocks.clear();
  first.assign(1, 0);
  seeds.clear();
  records.clear();
  colourRange.clear();
}

TileStep::TileStep(const client::Client &client, const ImageLayout &layout)
    : client_(client), layout_(layout) {}

namespace {
// What a TileStep and its partials hold for tiles of up to side x side pixels with seeds
// spread as evenly as the grid's, twice over.
struct ScratchSizes {
  std::size_t tileSeeds, cellSeeds, blockSeeds, dist, blocks, records;
};

ScratchSizes scratchSizes(const ImageLayout &layout, int side) {
  const auto reaching = [&](int square) {
    const auto along = [&](double step) {
      return static_cast<std::size_t>(std::ceil((square + 2.0 * layout.offset) / step)) + 2;
    };
    return std::min(static_cast<std::size_t>(layout.seeds()),
                    2 * along(layout.grid.stepX) * along(layout.grid.stepY));
  };
  const int cellSide = std::min(side, kCellSide);
  ScratchSizes z{};
  z.tileSeeds = reaching(side);
  z.cellSeeds = reaching(cellSide);
  z.blockSeeds = std::min<std::size_t>(z.cellSeeds, kBlockSide * kBlockSide);
  const auto window = static_cast<std::size_t>(std::min(2 * layout.offset, cellSide));
  z.dist = window * window * z.cellSeeds;
  const auto blocksAlong = static_cast<std::size_t>((side + kBlockSide - 1) / kBlockSide);
  z.blocks = blocksAlong * blocksAlong;
  // A seed's window touches at most this many blocks along a side.
  const auto perSeed =
      static_cast<std::size_t>((2 * layout.offset + kBlockSide - 1) / kBlockSide + 1);
  z.records = std::min(static_cast<std::size_t>(side) * side, z.tileSeeds * perSeed * perSeed);
  return z;
}
}  // namespace

namespace {
// A subsampled pass's samples of one cell: float and 16-bit planes, labels and mask.
constexpr std::size_t kBytesPerSample = 3 * sizeof(float) + 3 * sizeof(int16_t) + 4 + 1;

std::size_t samplesPerCell(int side, int subsample) {
  if (subsample <= 1) return 0;
  const auto along =
      static_cast<std::size_t>((std::min(side, kCellSide) + subsample - 1) / subsample);
  return along * along;
}
}  // namespace

std::size_t TileStep::scratchBytes(const ImageLayout &layout, int side, int subsample) {
  const ScratchSizes z = scratchSizes(layout, side);
  const std::size_t perCellSeed = 4 + 5 * sizeof(float) + 4 * sizeof(int16_t) + 4;
  const auto strip = static_cast<std::size_t>(std::min(side, kCellSide) / kBlockSide + 2) *
                     std::min(z.cellSeeds, kDirectSeeds);
  return z.tileSeeds * (4 + 16) + z.cellSeeds * perCellSeed + z.blockSeeds * 4 +
         std::max(z.blockSeeds, strip) * sizeof(StatRecord) + z.dist * sizeof(uint16_t) +
         z.blocks * 16 + z.records * (4 + sizeof(StatRecord)) +
         samplesPerCell(side, subsample) * kBytesPerSample;
}

void TileStep::reserve(int side, BlockPartials &partials, int subsample) {
  const ScratchSizes z = scratchSizes(layout_, side);
  tileSeeds_.reserve(z.tileSeeds);
  tileX_.reserve(z.tileSeeds);
  tileY_.reserve(z.tileSeeds);
  if (const std::size_t samples = samplesPerCell(side, subsample); samples > 0) {
    for (auto *p : {&sampleL_, &sampleA_, &sampleB_}) p->resize(samples);
    for (auto *p : {&sampleL16_, &sampleA16_, &sampleB16_}) p->resize(samples);
    sampleLabels_.resize(samples);
    sampleMask_.resize(samples);
  }
  cellSeeds_.reserve(z.cellSeeds);
  for (auto *v : {&x_, &y_, &l_, &a_, &b_}) v->reserve(z.cellSeeds);
  bounds_.reserve(4 * z.cellSeeds);
  slot_.reserve(z.cellSeeds);
  blockSeeds_.reserve(z.blockSeeds);
  // A strip's records: a block column's per cell seed, and an odd column's.
  const auto strip = static_cast<std::size_t>(std::min(side, kCellSide) / kBlockSide + 2) *
                     std::min(z.cellSeeds, kDirectSeeds);
  stat_.reserve(std::max(z.blockSeeds, strip));
  dist_.resize(z.dist);
  partials.blocks.reserve(z.blocks);
  partials.first.reserve(z.blocks + 1);
  partials.seeds.reserve(z.records);
  partials.records.reserve(z.records);
}

int passSubsample(const ImageLayout &layout, int requested) {
  int s = 1;
  while (2 * s <= requested && 2 * s <= kMaxSubsample && layout.offset >= 3 * (2 * s)) s *= 2;
  return s;
}

SamplePhase samplePhase(int subsample, int iteration) {
  if (subsample <= 1) return {};
  const int i = iteration % (subsample * subsample);
  return {(i + i / subsample) % subsample, i % subsample};
}

namespace {
// A seed coordinate in the pass's grid, in 1/64 of its pixel: the image's lattice value in a
// full pass, else (v - phase) / s rounded down to 1/64 of a sample.
int64_t passLattice(double v, int subsample, int phase) {
  const int64_t q = lattice(v);
  return subsample == 1 ? q : floorDiv(q - 64 * int64_t{phase}, subsample);
}

// The samples of `c` (a rectangle of the image whose origin is a multiple of s) in the grid
// of the samples: the first sample of a row of c is at c.x0 + phase.
TileRect sampled(const TileRect &c, int s, SamplePhase p) {
  const auto count = [&](int extent, int phase) {
    return extent > phase ? (extent - phase + s - 1) / s : 0;
  };
  return {c.x0 / s, c.y0 / s, count(c.width, p.x), count(c.height, p.y)};
}
}  // namespace

// The seeds whose windows (in the pass's grid) reach `area`, in increasing order, with their
// positions.
void TileStep::selectTileSeeds(const TileRect &area, const Seeds &seeds) {
  tileSeeds_.clear();
  tileX_.clear();
  tileY_.clear();
  const int64_t off = offset_;
  const int64_t ax1 = area.x0 + area.width, ay1 = area.y0 + area.height;
  // A first look in floating point: with u = (position - phase) / s, the window's first
  // column floor(u) - off lies in (u - 1 - off, u - off], so a seed with u outside
  // (x0 - off, x1 + off + 1) cannot reach the area: one whose position v lies outside
  // ((x0 - off) s + phase, (x1 + off + 1) s + phase), integers exact in double, with which v
  // compares as u does with the unscaled bounds. What passes (a position that is not finite
  // included, which lattice() refuses) gets the exact test.
  struct Reach {
    double lo, hi;
  };
  const auto reach = [&](int64_t lo, int64_t hi, int phase) {
    return Reach{static_cast<double>((lo - off) * subsample_ + phase),
                 static_cast<double>((hi + off + 1) * subsample_ + phase)};
  };
  const Reach rx = reach(area.x0, ax1, phase_.x), ry = reach(area.y0, ay1, phase_.y);
  const auto outside = [](double v, Reach r) {
    return (v <= r.lo || v >= r.hi) && std::isfinite(v);
  };
  for (int32_t n = 0, k = static_cast<int32_t>(seeds.size()); n < k; ++n) {
    const double x = seeds.x[static_cast<std::size_t>(n)], y = seeds.y[static_cast<std::size_t>(n)];
    if (outside(x, rx) || outside(y, ry)) continue;
    const int64_t qx = passLattice(x, subsample_, phase_.x);
    const int64_t qy = passLattice(y, subsample_, phase_.y);
    const int64_t fx = qx >> 6, fy = qy >> 6;
    if (std::max(fx - off, area.x0) < std::min(fx + off, ax1) &&
        std::max(fy - off, area.y0) < std::min(fy + off, ay1)) {
      tileSeeds_.push_back(n);
      tileX_.push_back(qx);
      tileY_.push_back(qy);
    }
  }
}

// The tile's seeds that reach the cell `area` (in the pass's grid), with their positions
// relative to it and their colours.
void TileStep::selectCellSeeds(const TileRect &area, const Seeds &seeds) {
  cellSeeds_.clear();
  for (auto *v : {&x_, &y_, &l_, &a_, &b_}) v->clear();
  const int64_t off = offset_;
  const int64_t ax1 = area.x0 + area.width, ay1 = area.y0 + area.height;
  for (std::size_t i = 0; i < tileSeeds_.size(); ++i) {
    const int64_t fx = tileX_[i] >> 6, fy = tileY_[i] >> 6;
    if (!(std::max(fx - off, area.x0) < std::min(fx + off, ax1) &&
          std::max(fy - off, area.y0) < std::min(fy + off, ay1))) {
      continue;
    }
    const auto s = static_cast<std::size_t>(tileSeeds_[i]);
    cellSeeds_.push_back(tileSeeds_[i]);
    // Exact: both terms are on the 1/64 lattice and the difference is small.
    x_.push_back(static_cast<float>(static_cast<double>(tileX_[i] - 64 * area.x0) / 64.0));
    y_.push_back(static_cast<float>(static_cast<double>(tileY_[i] - 64 * area.y0) / 64.0));
    l_.push_back(seeds.l[s]);
    a_.push_back(seeds.a[s]);
    b_.push_back(seeds.b[s]);
  }
}

void TileStep::run(const TileView &view, const Seeds &seeds, std::span<int32_t> labels,
                   BlockPartials &partials, std::span<const float> colourRange, bool globalLabels,
                   const Pass &pass) {
  const TileRect &r = view.rect;
  checkTile(layout_, r);
  if (seeds.size() != static_cast<std::size_t>(layout_.seeds())) {
    invalid("seeds hold " + std::to_string(seeds.size()) + " values, the layout " +
            std::to_string(layout_.seeds()));
  }
  if (pass.subsample < 1 || pass.subsample > kMaxSubsample ||
      (pass.subsample & (pass.subsample - 1)) != 0 || pass.iteration < 0) {
    invalid("subsample must be 1, 2, 4 or 8 and the iteration at least 0");
  }
  if (view.stride < static_cast<std::size_t>(r.width)) invalid("tile stride below its width");
  const std::size_t strided = static_cast<std::size_t>(r.height - 1) * view.stride + r.width;
  const std::size_t area = static_cast<std::size_t>(r.height) * r.width;
  if (pass.subsample > 1 && !view.codeL.empty()) {
    needs(view.codeL, strided, "L codes");
    needs(view.codeA, strided, "a codes");
    needs(view.codeB, strided, "b codes");
  } else {
    needs(view.l, strided, "L plane");
    needs(view.a, strided, "a plane");
    needs(view.b, strided, "b plane");
    needs(view.l16, area, "16-bit L plane");
    needs(view.a16, area, "16-bit a plane");
    needs(view.b16, area, "16-bit b plane");
  }
  needs(labels, strided, "labels");
  if (!view.mask.empty()) needs(view.mask, strided, "mask");
  if (!colourRange.empty()) needs(colourRange, seeds.size(), "colour ranges");
  colourRange_ = colourRange;
  partials.clear();
  subsample_ = pass.subsample;
  phase_ = samplePhase(subsample_, pass.iteration);
  if (subsample_ == 1) {
    offset_ = layout_.offset;
    weight_ = layout_.weight;
  } else {
    offset_ = (layout_.offset + subsample_ - 1) / subsample_;
    weight_ = spatialWeight(layout_.weight.weight() * subsample_, 1.0);
  }
  const bool full = subsample_ == 1;
  selectTileSeeds(full ? r : sampled(r, subsample_, phase_), seeds);
  for (int i = 0, cells = cellCount(r); i < cells; ++i) {
    const TileRect c = cell(r, i);
    CellPlanes planes;
    if (full) {
      const std::size_t first = static_cast<std::size_t>(c.y0 - r.y0) * view.stride +
                                static_cast<std::size_t>(c.x0 - r.x0);
      const std::size_t offset = cellOffset(r, c);
      planes = {c,
                c,
                view.l16.data() + offset,
                view.a16.data() + offset,
                view.b16.data() + offset,
                view.l.data() + first,
                view.a.data() + first,
                view.b.data() + first,
                view.mask.empty() ? nullptr : view.mask.data() + first,
                labels.data() + first,
                view.stride};
    } else {
      planes = gather(view, c);
      if (planes.rect.width == 0 || planes.rect.height == 0) continue;
    }
    selectCellSeeds(planes.rect, seeds);
    runCell(planes, partials, globalLabels && full, pass.statistics);
  }
}

// A subsampled pass's cell: the samples of cell `c` of the tile copied (or with codes,
// decoded) into the step's scratch, row-major at the samples' width.
TileStep::CellPlanes TileStep::gather(const TileView &view, const TileRect &c) {
  const TileRect &r = view.rect;
  const int s = subsample_;
  const TileRect d = sampled(c, s, phase_);
  const auto n = static_cast<std::size_t>(d.width) * static_cast<std::size_t>(d.height);
  for (auto *p : {&sampleL_, &sampleA_, &sampleB_}) p->resize(n);
  for (auto *p : {&sampleL16_, &sampleA16_, &sampleB16_}) p->resize(n);
  sampleLabels_.resize(n);
  sampleMask_.resize(view.mask.empty() ? 0 : n);
  // The cell's first sample in the planes laid out as the float planes (the mask, the codes)
  // and in its own part of the 16-bit planes.
  const std::size_t first = static_cast<std::size_t>(c.y0 - r.y0 + phase_.y) * view.stride +
                            static_cast<std::size_t>(c.x0 - r.x0 + phase_.x);
  const std::size_t offset = cellOffset(r, c) + static_cast<std::size_t>(phase_.y) * c.width +
                             static_cast<std::size_t>(phase_.x);
  const auto rows = static_cast<std::size_t>(s);
  SampleCopy copy{.step = s,
                  .width = d.width,
                  .height = d.height,
                  .mask = view.mask.empty() ? nullptr : view.mask.data() + first,
                  .maskStride = rows * view.stride,
                  .outL16 = sampleL16_.data(),
                  .outA16 = sampleA16_.data(),
                  .outB16 = sampleB16_.data(),
                  .outL = sampleL_.data(),
                  .outA = sampleA_.data(),
                  .outB = sampleB_.data(),
                  .outMask = sampleMask_.data()};
  if (!view.codeL.empty()) {
    copy.codeL = view.codeL.data() + first;
    copy.codeA = view.codeA.data() + first;
    copy.codeB = view.codeB.data() + first;
    copy.stride = rows * view.stride;
  } else {
    copy.l16 = view.l16.data() + offset;
    copy.a16 = view.a16.data() + offset;
    copy.b16 = view.b16.data() + offset;
    copy.stride = rows * static_cast<std::size_t>(c.width);
  }
  copySamples(copy);
  return {d,
          c,
          sampleL16_.data(),
          sampleA16_.data(),
          sampleB16_.data(),
          sampleL_.data(),
          sampleA_.data(),
          sampleB_.data(),
          view.mask.empty() ? nullptr : sampleMask_.data(),
          sampleLabels_.data(),
          static_cast<std::size_t>(d.width)};
}

void TileStep::runCell(const CellPlanes &cell, BlockPartials &partials, bool globalLabels,
                       bool statistics) {
  const TileRect &c = cell.rect;
  const std::size_t stride = cell.stride;
  const std::size_t span = static_cast<std::size_t>(c.height - 1) * stride + c.width;
  const std::span<int32_t> cellLabels(cell.labels, span);
  const int n = static_cast<int>(cellSeeds_.size());
  if (n == 0) {
    for (int y = 0; y < c.height; ++y) {
      std::fill_n(cellLabels.data() + y * stride, c.width, kNoLabel);
    }
  } else {
    // On the 1/64 lattice a window spans at most 2 * offset columns and rows.
    const int blockWidth = std::min(2 * offset_, c.width);
    const int blockSize = blockWidth * std::min(2 * offset_, c.height);
    if (static_cast<int64_t>(blockSize) * n > std::numeric_limits<int32_t>::max() / 2) {
      throw std::runtime_error("too many seeds crowd one cell of the image for one call");
    }
    bounds_.resize(4 * static_cast<std::size_t>(n));
    dist_.resize(static_cast<std::size_t>(blockSize) * n);
    const auto cellPixels = static_cast<std::size_t>(c.width) * c.height;
    if (colourRange_.empty()) {
      distances(cell, blockWidth, blockSize, 0, n, weight_);
    } else {
      zeroDistances(cell, blockWidth, blockSize);
    }
    const DistanceBlocks blocks{c.width, c.height, n, blockWidth, blockSize, bounds_, dist_};
    if (n <= kNarrowKeySeeds) {
      // Narrow keys live in the labels themselves (uint32_t may alias int32_t).
      assignRows(blocks, 0, c.height,
                 std::span(reinterpret_cast<uint32_t *>(cellLabels.data()), cellLabels.size()),
                 stride, cellLabels, stride);
    } else {
      wideKeys_.resize(cellPixels);
      assignRows(blocks, 0, c.height, std::span(wideKeys_), static_cast<std::size_t>(c.width),
                 cellLabels, stride);
    }
    if (cell.mask != nullptr) {
      for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
          if (!cell.mask[y * stride + x]) cellLabels[y * stride + x] = kNoLabel;
        }
      }
    }
  }
  if (statistics) {
    // The statistics renumber the labels; they set them back only when they are wanted.
    if (slot_.size() < static_cast<std::size_t>(n)) slot_.resize(static_cast<std::size_t>(n), -1);
    const int side = kBlockSide / subsample_;  // a block's side in the pass's grid
    for (int strip = 0; strip * side < c.height; ++strip) {
      const int rows = std::min(side, c.height - strip * side);
      // Colour ranges (SLIC-zero) are gathered block by block.
      if (static_cast<std::size_t>(n) <= kDirectSeeds && colourRange_.empty()) {
        stripStatistics(cell, strip, rows, globalLabels, partials);
        continue;
      }
      const int64_t row = (cell.image.y0 / kBlockSide + strip) * layout_.blocksX;
      for (int k = 0; k * side < c.width; ++k) {
        const int cols = std::min(side, c.width - k * side);
        blockStatistics(cell, {k * side, strip * side, cols, rows},
                        row + cell.image.x0 / kBlockSide + k, globalLabels, partials);
      }
    }
  }
  if (!globalLabels) return;
  for (int y = 0; y < c.height; ++y) {
    int32_t *row = cellLabels.data() + y * stride;
    for (int x = 0; x < c.width; ++x) {
      if (row[x] >= 0) row[x] = cellSeeds_[static_cast<std::size_t>(row[x])];
    }
  }
}

// The distance blocks of cell seeds [first, last) with the given weight, one call.
void TileStep::distances(const CellPlanes &cell, int blockWidth, int blockSize, int first, int last,
                         const SpatialWeight &weight) {
  const TileRect &c = cell.rect;
  const auto cellPixels = static_cast<std::size_t>(c.width) * c.height;
  client_.slicDist({.seedStart = first,
                    .seedStop = last,
                    .shiftFactor = weight.shiftFactor,
                    .offset = offset_,
                    .width = c.width,
                    .height = c.height,
                    .blockWidth = blockWidth,
                    .blockSize = blockSize,
                    .invwt = weight.invwt,
                    .x = x_,
                    .y = y_,
                    .l = l_,
                    .a = a_,
                    .b = b_,
                    .lPlane = {cell.l16, cellPixels},
                    .aPlane = {cell.a16, cellPixels},
                    .bPlane = {cell.b16, cellPixels},
                    .bounds = bounds_,
                    .dist = dist_});
}

// SLIC-zero's distance blocks: one call per seed with its own weight, range / step, then
// each block scaled to the common units (see TileStep::run).
void TileStep::zeroDistances(const CellPlanes &cell, int blockWidth, int blockSize) {
  const double step = layout_.step();
  const int n = static_cast<int>(cellSeeds_.size());
  for (int k = 0; k < n; ++k) {
    const double range = colourRange_[static_cast<std::size_t>(cellSeeds_[k])];
    // In a subsampled pass a sample stands s pixels from the next: s times the weight.
    const SpatialWeight w = spatialWeight(range * subsample_, step);
    distances(cell, blockWidth, blockSize, k, k + 1, w);
    // A positive shift factor divides the whole distance by 2^shift; the scale undoes it.
    const double scale = std::ldexp(kZeroScale / range, std::max<int>(w.shiftFactor, 0)) * 65536.0;
    const auto factor = static_cast<uint64_t>(std::min(scale, 0x1p40));
    const int16_t *b = &bounds_[4 * static_cast<std::size_t>(k)];
    uint16_t *block = dist_.data() + static_cast<std::size_t>(k) * blockSize;
    for (int y = 0; y < b[3] - b[1]; ++y) {
      uint16_t *d = block + static_cast<std::size_t>(y) * blockWidth;
      for (int x = 0; x < b[2] - b[0]; ++x) {
        d[x] = static_cast<uint16_t>(std::min<uint64_t>((d[x] * factor) >> 16, kMaxDistance));
      }
    }
  }
}

// A record of the pass's grid in the image's: a subsampled pass's column and row sums count
// samples from the block's first sample; the image's count pixels from its first pixel.
StatRecord TileStep::inImage(StatRecord r) const {
  if (subsample_ == 1) return r;
  r.sumX = subsample_ * r.sumX + phase_.x * r.count;
  r.sumY = subsample_ * r.sumY + phase_.y * r.count;
  return r;
}

// The records of one strip of a cell (a row of blocks) while the cell has few seeds: one call
// for the strip, the labels numbered block column * n + seed for it so that each (block,
// seed) pair gets a record of its own. The method sums each record's pixels in raster order,
// which within a block is the block's own raster order, whatever the numbers and whatever
// else the call covers; so each record is exactly what a call on the block alone would give,
// at a quarter of the calls and with long rows to read. An odd last column goes in a call of
// its own, so that the rest uses the method's pair loop.
void TileStep::stripStatistics(const CellPlanes &cell, int strip, int rows, bool keepLabels,
                               BlockPartials &partials) {
  const TileRect &c = cell.rect;
  const std::size_t stride = cell.stride;
  const std::size_t n = cellSeeds_.size();
  const int side = kBlockSide / subsample_;
  const int across = (c.width + side - 1) / side;
  const int even = c.width & ~1;
  const std::size_t first = static_cast<std::size_t>(strip) * side * stride;
  int32_t *const base = cell.labels + first;
  const auto renumber = [&](int sign) {
    for (int y = 0; y < rows; ++y) {
      int32_t *row = base + y * stride;
      for (int k = 1; k < across; ++k) {
        const auto shift = static_cast<int32_t>(sign * k * static_cast<int>(n));
        for (int x = k * side, end = std::min(even, x + side); x < end; ++x) {
          row[x] += row[x] >= 0 ? shift : 0;
        }
      }
    }
  };
  const auto sum = [&](std::size_t offset, int width, std::size_t records) {
    const std::size_t span = static_cast<std::size_t>(rows - 1) * stride + width;
    const std::size_t at = first + offset;
    client_.computeStat(
        {.labels = {cell.labels + at, span},
         .l = {cell.l + at, span},
         .a = {cell.a + at, span},
         .b = {cell.b + at, span},
         .width = static_cast<uint32_t>(width),
         .height = static_cast<uint32_t>(rows),
         .stride = static_cast<uint32_t>(stride),
         .statInfo = {reinterpret_cast<uint8_t *>(stat_.data() + (stat_.size() - records)),
                      records * sizeof(StatRecord)},
         .numSeeds = static_cast<uint32_t>(records)});
  };
  // Records: block column k, seed s at k * n + s; then the odd column's, n more.
  const bool odd = (c.width & 1) != 0;
  stat_.assign(static_cast<std::size_t>(across) * n + (odd ? n : 0), StatRecord{});
  if (even > 0) {
    renumber(1);
    stat_.resize(static_cast<std::size_t>(across) * n);
    sum(0, even, stat_.size());
    if (keepLabels) renumber(-1);
    if (odd) stat_.resize(static_cast<std::size_t>(across + 1) * n, StatRecord{});
  }
  if (odd) sum(static_cast<std::size_t>(even), 1, n);
  const int64_t blockRow = (cell.image.y0 / kBlockSide + strip) * layout_.blocksX;
  for (int k = 0; k < across; ++k) {
    const int32_t dx = k * side;  // the block's first column in the cell
    const auto emit = [&](const StatRecord &r, int32_t column) {
      if (r.count == 0) return false;
      StatRecord local = r;
      local.sumX += r.count * (column - dx);
      partials.records.push_back(inImage(local));
      return true;
    };
    for (std::size_t i = 0; i < n; ++i) {
      if (emit(stat_[static_cast<std::size_t>(k) * n + i], 0))
        partials.seeds.push_back(cellSeeds_[i]);
    }
    if (odd && k == across - 1) {
      for (std::size_t i = 0; i < n; ++i) {
        if (emit(stat_[static_cast<std::size_t>(across) * n + i], even)) {
          partials.seeds.push_back(cellSeeds_[i]);
        }
      }
    }
    partials.blocks.push_back(blockRow + cell.image.x0 / kBlockSide + k);
    partials.first.push_back(static_cast<int64_t>(partials.records.size()));
  }
}

// The records of one block of a cell with many seeds (or with colour ranges to gather): its
// labels renumbered in place to the seeds that occur in it (in order of first appearance),
// summed by the library, and set back to the cell's numbers. `block` is in the cell's own
// coordinates, `index` its place in the image's grid of blocks.
void TileStep::blockStatistics(const CellPlanes &cell, const TileRect &block, int64_t index,
                               bool keepLabels, BlockPartials &partials) {
  const std::size_t stride = cell.stride;
  const std::size_t first =
      static_cast<std::size_t>(block.y0) * stride + static_cast<std::size_t>(block.x0);
  int32_t *const base = cell.labels + first;
  blockSeeds_.clear();
  const bool ranges = !colourRange_.empty();
  blockRange_.clear();
  for (int y = 0; y < block.height; ++y) {
    int32_t *row = base + y * stride;
    for (int x = 0; x < block.width; ++x) {
      const int32_t v = row[x];
      if (v < 0) continue;
      int32_t &s = slot_[static_cast<std::size_t>(v)];
      if (s < 0) {
        s = static_cast<int32_t>(blockSeeds_.size());
        blockSeeds_.push_back(v);
        if (ranges) blockRange_.push_back(0);
      }
      if (ranges) {
        const std::size_t p = first + y * stride + x;
        const auto k = static_cast<std::size_t>(v);
        const float d =
            std::abs(cell.l[p] - l_[k]) + std::abs(cell.a[p] - a_[k]) + std::abs(cell.b[p] - b_[k]);
        blockRange_[static_cast<std::size_t>(s)] =
            std::max(blockRange_[static_cast<std::size_t>(s)], d);
      }
      row[x] = s;
    }
  }
  const std::size_t m = blockSeeds_.size();
  if (m > 0) {
    stat_.assign(m, StatRecord{});
    const std::size_t span = static_cast<std::size_t>(block.height - 1) * stride + block.width;
    client_.computeStat(
        {.labels = {cell.labels + first, span},
         .l = {cell.l + first, span},
         .a = {cell.a + first, span},
         .b = {cell.b + first, span},
         .width = static_cast<uint32_t>(block.width),
         .height = static_cast<uint32_t>(block.height),
         .stride = static_cast<uint32_t>(stride),
         .statInfo = {reinterpret_cast<uint8_t *>(stat_.data()), m * sizeof(StatRecord)},
         .numSeeds = static_cast<uint32_t>(m)});
    for (int y = 0; y < block.height && keepLabels; ++y) {
      int32_t *row = base + y * stride;
      for (int x = 0; x < block.width; ++x) {
        if (row[x] >= 0) row[x] = blockSeeds_[static_cast<std::size_t>(row[x])];
      }
    }
    for (std::size_t k = 0; k < m; ++k) {
      const int32_t local = blockSeeds_[k];
      slot_[static_cast<std::size_t>(local)] = -1;
      partials.seeds.push_back(cellSeeds_[static_cast<std::size_t>(local)]);
      partials.records.push_back(inImage(stat_[k]));
      if (ranges) partials.colourRange.push_back(blockRange_[k]);
    }
  }
  partials.blocks.push_back(index);
  partials.first.push_back(static_cast<int64_t>(partials.records.size()));
}

namespace {
constexpr int kColourFields = 3;
constexpr std::size_t kTotals = 3 + kColourFields;  // count, x, y, L, a, b

// A block's float colour sum as an integer in 2^-20 units: a block's sums stay below 2^23 in
// magnitude (4096 pixels of at most a few hundred), and a seed's totals below 2^62.
int64_t fixedColour(float v) {
  const double x = static_cast<double>(v) * 0x1p20;
  if (!(std::abs(x) < 0x1p62)) return std::llround(x);
  // llround's rounding (halves away from zero) without the call: the truncation and the
  // remainder are exact.
  const auto whole = static_cast<int64_t>(x);
  const double rest = x - static_cast<double>(whole);
  return whole + (rest >= 0.5 ? 1 : 0) - (rest <= -0.5 ? 1 : 0);
}
}  // namespace

void SeedReduce::begin(const ImageLayout &layout) {
  layout_ = layout;
  totals_.assign(kTotals * static_cast<std::size_t>(layout.seeds()), 0);
}

void SeedReduce::check(const BlockPartials &p) const {
  if (p.first.size() != p.blocks.size() + 1 || p.seeds.size() != p.records.size() ||
      p.first.front() != 0 || p.first.back() != static_cast<int64_t>(p.records.size())) {
    invalid("block partials whose arrays do not agree in length");
  }
  for (std::size_t i = 0; i < p.blocks.size(); ++i) {
    if (p.blocks[i] < 0 || p.blocks[i] >= layout_.blocks() || p.first[i] > p.first[i + 1]) {
      invalid("block partials with block " + std::to_string(p.blocks[i]) + " outside the image's " +
              std::to_string(layout_.blocks()) + " blocks");
    }
  }
  for (const int32_t n : p.seeds) {
    if (n < 0 || n >= layout_.seeds()) {
      invalid("block partials name seed " + std::to_string(n) + " of " +
              std::to_string(layout_.seeds()));
    }
  }
}

void SeedReduce::add(const BlockPartials &p, bool concurrent) {
  check(p);
  for (std::size_t i = 0; i < p.blocks.size(); ++i) {
    const int64_t x0 = (p.blocks[i] % layout_.blocksX) * kBlockSide;
    const int64_t y0 = (p.blocks[i] / layout_.blocksX) * kBlockSide;
    for (auto r = static_cast<std::size_t>(p.first[i]);
         r < static_cast<std::size_t>(p.first[i + 1]); ++r) {
      const StatRecord &s = p.records[r];
      int64_t *t = &totals_[kTotals * static_cast<std::size_t>(p.seeds[r])];
      const int64_t values[kTotals] = {s.count,
                                       x0 * s.count + s.sumX,
                                       y0 * s.count + s.sumY,
                                       fixedColour(s.sumL),
                                       fixedColour(s.sumA),
                                       fixedColour(s.sumB)};
      if (concurrent) {
        for (std::size_t f = 0; f < kTotals; ++f) {
          std::atomic_ref<int64_t>(t[f]).fetch_add(values[f], std::memory_order_relaxed);
        }
      } else {
        for (std::size_t f = 0; f < kTotals; ++f) t[f] += values[f];
      }
    }
  }
}

void SeedReduce::checkSeeds(const Seeds &seeds) const {
  if (seeds.size() * kTotals != totals_.size()) {
    invalid("seeds hold " + std::to_string(seeds.size()) + " values, the layout " +
            std::to_string(totals_.size() / kTotals));
  }
}

void SeedReduce::move(Seeds &seeds, std::size_t first, std::size_t last, Moves &moves) const {
  for (std::size_t n = first; n < last; ++n) {
    const int64_t *t = &totals_[kTotals * n];
    const int64_t count = t[0];
    if (count <= 0) continue;
    const double colour = 0x1p20 * static_cast<double>(count);
    const double x = latticeMean(t[1], count), y = latticeMean(t[2], count);
    moves.sum += std::max(std::abs(x - seeds.x[n]), std::abs(y - seeds.y[n]));
    ++moves.counted;
    seeds.x[n] = x;
    seeds.y[n] = y;
    seeds.l[n] = static_cast<float>(static_cast<double>(t[3]) / colour);
    seeds.a[n] = static_cast<float>(static_cast<double>(t[4]) / colour);
    seeds.b[n] = static_cast<float>(static_cast<double>(t[5]) / colour);
  }
}

double SeedReduce::finish(Seeds &seeds) const {
  checkSeeds(seeds);
  Moves moves;
  move(seeds, 0, seeds.size(), moves);
  return moves.counted > 0 ? moves.sum / static_cast<double>(moves.counted) : 0.0;
}

void SeedReduce::finishRange(Seeds &seeds, std::size_t first, std::size_t last, Moves &moves) {
  checkSeeds(seeds);
  if (first > last || last > seeds.size()) {
    invalid("seeds " + std::to_string(first) + " .. " + std::to_string(last) + " of " +
            std::to_string(seeds.size()));
  }
  move(seeds, first, last, moves);
  std::fill(totals_.begin() + static_cast<std::ptrdiff_t>(kTotals * first),
            totals_.begin() + static_cast<std::ptrdiff_t>(kTotals * last), 0);
}

void SeedReduce::moveSeeds(const ImageLayout &layout, std::span<const BlockPartials *const> parts,
                           Seeds &seeds) {
  if (seeds.size() != static_cast<std::size_t>(layout.seeds())) {
    invalid("seeds hold " + std::to_string(seeds.size()) + " values, the layout " +
            std::to_string(layout.seeds()));
  }
  begin(layout);
  blocks_.clear();
  for (const BlockPartials *p : parts) {
    check(*p);
    blocks_.insert(blocks_.end(), p->blocks.begin(), p->blocks.end());
  }
  std::sort(blocks_.begin(), blocks_.end());
  const auto twice = std::adjacent_find(blocks_.begin(), blocks_.end());
  if (twice != blocks_.end()) invalid("block " + std::to_string(*twice) + " given twice");
  for (const BlockPartials *p : parts) add(*p);
  finish(seeds);
}

void moveSeeds(const ImageLayout &layout, std::span<const BlockPartials *const> parts,
               Seeds &seeds) {
  SeedReduce().moveSeeds(layout, parts, seeds);
}

}  // namespace vuro::superpixels
