// The SLIC loop; see segmenter.h for its stages.
#include "superpixels/segmenter.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <unistd.h>

#include "superpixels/grid_seeds.h"
#include "superpixels/lab_planes.h"
#include "superpixels/raw_labels.h"

namespace vuro::superpixels {
namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The colour conversion runs in pieces, whole rows or in images wider than a piece runs of one
// row, each on one member of the team from the picture to the tiles' planes (one library call
// each). The pieces' scratch is the members' decoded tiles, and at least kMinPiece pixels (or
// the image) shared out among the members.
constexpr int64_t kMinPiece = 1 << 18;
// A member converts pieces of up to this many pixels: its 4-byte form, float planes and codes
// (26 bytes a pixel) stay within its share of the cache. A small image is cut into at least
// kPiecesPerMember pieces a member (but none below kLeastPiece pixels), so that members
// that start late take fewer and the conversion still ends about together.
constexpr std::size_t kPiece = 1 << 15;
constexpr std::size_t kLeastPiece = 1 << 12;
constexpr std::size_t kPiecesPerMember = 4;
// Codes keep their centred planes beside them up to this many pixels (6 bytes a pixel more):
// in larger images the extra memory traffic of writing them costs more than decoding them in
// every pass saves.
constexpr int64_t kCentredCodesPixels = int64_t{1} << 20;
// The scratch's planes lie this many values more than their room apart, an odd number of
// cache lines: with planes a power of two apart, the values of one pixel would all fall in
// the same cache sets, and a tile's step was a quarter slower for it.
constexpr std::size_t kPad = 1040;

struct Pieces {
  int64_t rows, width;  // rows per piece, pixels per piece and row

  Pieces(int64_t imageWidth, int64_t room)
      : rows(std::max<int64_t>(room / imageWidth, 1)), width(std::min(imageWidth, room)) {}
};

[[noreturn]] void invalid(const std::string &what) {
  throw std::invalid_argument(what);
}

// How long a member that waits inside a run for earlier tasks (the conversion's pieces, a
// stage of the iterations) polls before it sleeps: longer than such a wait usually lasts in
// a small image.
constexpr auto kStageSpin = std::chrono::microseconds(100);

// Returns once `done` reaches `count`: polls it for about kStageSpin, calling poll() now and
// then, then sleeps until it changes.
template <class Poll>
void awaitCount(const std::atomic<int> &done, int count, Poll &&poll) {
  awaitValue(
      done, [count](int v) { return v == count; }, kStageSpin, poll);
}

// Counts a finished task of a group (a piece of the conversion, a stage's task) when it goes
// out of scope, also when the task threw, and wakes the tasks waiting for the group's last.
struct TaskDone {
  std::atomic<int> &done;
  int tasks;

  ~TaskDone() {
    if (done.fetch_add(1, std::memory_order_acq_rel) + 1 == tasks) done.notify_all();
  }
};

}  // namespace

// A field added to Params must be compared here: the size check says so.
static_assert(sizeof(Params) == 96, "compare every field of Params in sameSettings()");
bool sameSettings(const Params &a, const Params &b) {
  return a.superpixels == b.superpixels && a.compactness == b.compactness &&
         a.iterations == b.iterations && a.subsample == b.subsample && a.settled == b.settled &&
         a.minSizeFraction == b.minSizeFraction && a.workers == b.workers &&
         a.tileSide == b.tileSide && a.memoryLimit == b.memoryLimit && a.slicZero == b.slicZero &&
         a.enforceConnectivity == b.enforceConnectivity;
}

void validate(const Params &p) {
  if (p.superpixels < 1) invalid("superpixels must be at least 1");
  if (!std::isfinite(p.compactness) || p.compactness < 0) {
    invalid("compactness must be a finite number >= 0");
  }
  if (p.iterations < 1) invalid("iterations must be at least 1");
  if (p.subsample < 1 || p.subsample > kMaxSubsample || (p.subsample & (p.subsample - 1)) != 0) {
    invalid("subsample must be 1, 2, 4 or 8");
  }
  if (!(p.settled >= 0) || !std::isfinite(p.settled)) invalid("settled must be a number >= 0");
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

namespace {

// The tile side asked for, else the largest multiple of the block side up to kCellSide that
// still gives every member of the team a couple of tiles: small images are cut finer, so that
// all members have work. The labels do not depend on it.
constexpr int kTilesPerMember = 2;

// One member takes an image of up to this side (rounded up to whole blocks) as one tile,
// whose planes are then laid out as the image's: nothing to rearrange after the conversion.
constexpr int64_t kOneTileSide = 1024;

int tileSideOf(const Params &p, const ImageLayout &layout, int members) {
  if (p.tileSide > 0) return p.tileSide;
  const int64_t longest = std::max(layout.width, layout.height);
  if (members == 1 && longest <= kOneTileSide) {
    return static_cast<int>((longest + kBlockSide - 1) / kBlockSide * kBlockSide);
  }
  const auto tiles = [&](int64_t side) {
    return ((layout.width + side - 1) / side) * ((layout.height + side - 1) / side);
  };
  int side = kCellSide;
  while (side > kBlockSide && tiles(side) < int64_t{kTilesPerMember} * members) side -= kBlockSide;
  return side;
}

// The pixels of the largest tile.
int64_t tileArea(const ImageLayout &layout, int side) {
  return std::min<int64_t>(side, layout.width) * std::min<int64_t>(side, layout.height);
}

// An image of one tile keeps float planes: they are its tile's decoded planes already, so
// codes would only add a decoding per pass and a tile's scratch as large as the image.
bool oneTile(const ImageLayout &layout, int side) {
  return layout.width <= side && layout.height <= side;
}

// Pixels of each plane of the members' scratch (without kPad): their decoded tiles, and the
// conversion's bands.
std::size_t scratchRoom(const ImageLayout &layout, int side, int members) {
  const int64_t band = std::min(layout.pixels(), kMinPiece);
  return static_cast<std::size_t>(
      oneTile(layout, side) ? band : std::max(members * tileArea(layout, side), band));
}

std::size_t workingBytes(const ImageLayout &layout, const Params &params, int members) {
  const auto pixels = static_cast<std::size_t>(layout.pixels());
  const int tileSide = tileSideOf(params, layout, members);
  const auto side = static_cast<std::size_t>(tileSide);
  return kWorkingBytesPerPixel * pixels +
         kWorkingBytesPerSeed * static_cast<std::size_t>(layout.seeds()) +
         (3 * sizeof(float) + 3 * sizeof(int16_t)) *
             (scratchRoom(layout, tileSide, members) + kPad) +
         static_cast<std::size_t>(members) *
             (TileStep::scratchBytes(layout, tileSide, passSubsample(layout, params.subsample)) +
              4 * side * side);
}

std::size_t physicalMemory() {
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
  return pages > 0 && page > 0 ? static_cast<std::size_t>(pages) * static_cast<std::size_t>(page)
                               : std::numeric_limits<std::size_t>::max();
}

std::string mib(std::size_t bytes) {
  return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MiB";
}

}  // namespace

std::size_t workingBytes(int64_t width, int64_t height, const Params &params) {
  validate(params);
  const int members = params.workers > 0
                          ? params.workers
                          : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  return workingBytes(layoutFor(width, height, params.superpixels, params.compactness), params,
                      members);
}

void Segmenter::prepare(const RgbView &image, std::span<const uint8_t> mask) {
  mask_ = mask;
  area_ = int64_t{image.width} * image.height;
  int gridK = params_.superpixels;
  if (!mask.empty()) {
    if (mask.size() !=
        static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height)) {
      invalid("the mask has " + std::to_string(mask.size()) + " values for " +
              std::to_string(image.width) + "x" + std::to_string(image.height) + " pixels");
    }
    area_ = maskArea(mask);
    gridK = gridSuperpixels(image.width, image.height, area_, params_.superpixels);
  }
  layout_ = layoutFor(image.width, image.height, gridK, params_.compactness);
  if (!mask.empty()) {
    maskSeeds_ = maskSeeds(layout_.grid, mask, layout_.width, layout_.height);
    layout_.seedCount = static_cast<int>(maskSeeds_.size());
  }
  if (layout_.pixels() > std::numeric_limits<int32_t>::max()) {
    invalid("image of " + std::to_string(layout_.pixels()) +
            " pixels: one image holds at most 2^31 - 1; cut larger ones into tiles "
            "(tile_step.h)");
  }
  const std::size_t need = workingBytes(layout_, params_, team_.size());
  const std::size_t limit = params_.memoryLimit > 0 ? params_.memoryLimit : physicalMemory();
  if (need > limit) {
    const double perPixel = static_cast<double>(need) / static_cast<double>(layout_.pixels());
    invalid("a " + std::to_string(image.width) + "x" + std::to_string(image.height) +
            " image with " + std::to_string(params_.superpixels) + " superpixels needs up to " +
            mib(need) + " of working memory (" + std::to_string(std::lround(perPixel)) +
            " bytes per pixel), more than the " + mib(limit) +
            (params_.memoryLimit > 0 ? " allowed" : " of this machine"));
  }
  side_ = tileSideOf(params_, layout_, team_.size());
  const int side = side_;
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
  for (auto *v : {&l16_, &a16_, &b16_}) v->resize(n);  // the float planes when needed
  const std::size_t members = static_cast<std::size_t>(team_.size());
  room_ = scratchRoom(layout_, side, team_.size());
  pitch_ = room_ + kPad;
  scratch_.resize(3 * pitch_);
  scratch16_.resize(3 * pitch_);
  tileLabels_.resize(members);
  for (auto &t : tileLabels_) t.resize(static_cast<std::size_t>(side) * side);
  tileMask_.resize(mask.empty() ? 0 : n);
  if (!mask.empty()) {
    // The mask tile by tile, laid out as the float planes.
    team_.run(static_cast<int>(tiles_.size()), [&](int t) {
      const TileRect &r = tiles_[static_cast<std::size_t>(t)];
      for (int y = 0; y < r.height; ++y) {
        std::copy_n(mask.data() + static_cast<std::size_t>(r.y0 + y) * layout_.width + r.x0,
                    r.width,
                    tileMask_.data() + tileStart_[static_cast<std::size_t>(t)] +
                        static_cast<std::size_t>(y) * r.width);
      }
    });
  }
  // The steps of the image before keep their scratch memory: an image of the same size
  // takes none.
  partials_.resize(members);
  for (std::size_t m = 0; m < members; ++m) {
    if (m < steps_.size()) {
      steps_[m]->setLayout(layout_);
    } else {
      steps_.push_back(std::make_unique<TileStep>(client_, layout_));
    }
    steps_[m]->reserve(side, partials_[m], passSubsample(layout_, params_.subsample));
  }
  seeds_.resize(static_cast<std::size_t>(layout_.seeds()));
  if (params_.slicZero) {
    colourRange_.assign(seeds_.size(), static_cast<float>(std::max(params_.compactness, 1.0)));
    newRange_.resize(members);
  }
}

TileView Segmenter::tileView(std::size_t t, int member, const Pass &pass) {
  const TileRect &r = tiles_[t];
  const std::size_t first = tileStart_[t];
  const std::size_t area = static_cast<std::size_t>(r.width) * r.height;
  const std::span<const uint8_t> mask =
      mask_.empty() ? std::span<const uint8_t>{}
                    : std::span<const uint8_t>(tileMask_.data() + first, area);
  if (!coded_) {
    return {r,
            static_cast<std::size_t>(r.width),
            {l_.data() + first, area},
            {a_.data() + first, area},
            {b_.data() + first, area},
            {l16_.data() + first, area},
            {a16_.data() + first, area},
            {b16_.data() + first, area},
            mask};
  }
  const auto at = static_cast<std::size_t>(member * tileArea(layout_, side_));
  float *l = scratch_.data() + at, *a = l + pitch_, *b = a + pitch_;
  int16_t *l16 = scratch16_.data() + at, *a16 = l16 + pitch_, *b16 = a16 + pitch_;
  // The step reads the float planes only in a pass over every pixel that sums statistics; the
  // float planes it does not read keep what they hold.
  const bool floats = pass.subsample == 1 && pass.statistics;
  if (centred_ && !floats) {
    return {r,
            static_cast<std::size_t>(r.width),
            {l, area},
            {a, area},
            {b, area},
            {centredL_.data() + first, area},
            {centredA_.data() + first, area},
            {centredB_.data() + first, area},
            mask};
  }
  if (pass.subsample > 1) {
    // The step decodes the samples it reads from the codes themselves.
    return {.rect = r,
            .stride = static_cast<std::size_t>(r.width),
            .mask = mask,
            .codeL = {l16_.data() + first, area},
            .codeA = {a16_.data() + first, area},
            .codeB = {b16_.data() + first, area}};
  }
  decodeTile(r, l16_.data() + first, a16_.data() + first, b16_.data() + first, floats ? l : nullptr,
             a, b, l16, a16, b16);
  return {r,           static_cast<std::size_t>(r.width),
          {l, area},   {a, area},
          {b, area},   {l16, area},
          {a16, area}, {b16, area},
          mask};
}

std::size_t Segmenter::tileOf(int64_t x, int64_t y) const {
  // Most images are one tile: the seeds' placement asks for every neighbour of a grid point.
  if (tiles_.size() == 1) return 0;
  const int64_t side = side_;
  const int64_t across = (layout_.width + side - 1) / side;
  return static_cast<std::size_t>((y / side) * across + x / side);
}

void Segmenter::convert(const RgbView &image) {
  // Codes unless the image is one tile; float planes also when a value is off the codes'
  // lattice (not the library's fixed-point conversion), with the centred 16-bit planes where
  // the codes were.
  coded_ = !oneTile(layout_, side_);
  if (!coded_ || !convertBands(image)) {
    coded_ = false;
    for (auto *v : {&l_, &a_, &b_}) v->resize(static_cast<std::size_t>(layout_.pixels()));
    convertBands(image);
  }
  placeMaskSeeds();
}

bool Segmenter::convertBands(const RgbView &image) {
  // Pieces of up to a member's share of the scratch, each converted by one member from start
  // to end (packed, converted by the library as one job on the member's thread, put in place),
  // so that a piece stays in that member's cache and needs no hand-over.
  const auto members = static_cast<std::size_t>(team_.size());
  const std::size_t share = std::max<std::size_t>(room_ / members, 1);
  const std::size_t even =
      static_cast<std::size_t>(layout_.pixels()) / (kPiecesPerMember * members);
  const Pieces pieces(layout_.width,
                      static_cast<int64_t>(std::min({share, kPiece, std::max(even, kLeastPiece)})));
  const int64_t across = (layout_.width + pieces.width - 1) / pieces.width;
  const int64_t down = (layout_.height + pieces.rows - 1) / pieces.rows;
  // One tile's float planes are the image's, row-major at its width, and its pieces whole
  // rows: the conversion writes them in place, and a piece's centred planes are made while it
  // is in cache.
  const bool inPlace = !coded_ && tiles_.size() == 1 && pieces.width == layout_.width;
  // Codes in tiles of one cell are laid out as the cells' centred planes: a run of codes
  // gets its centred values at the same place, while its floats are in cache.
  const bool centreCodes = coded_ && side_ <= kCellSide && pieces.width == layout_.width &&
                           layout_.pixels() <= kCentredCodesPixels;
  centred_ = inPlace || centreCodes;
  // Made for this image, or given back: what an earlier image left there is not counted in
  // this one's working memory.
  for (auto *v : {&centredL_, &centredA_, &centredB_}) {
    if (centreCodes) {
      v->resize(static_cast<std::size_t>(layout_.pixels()));
    } else {
      v->release();
    }
  }
  std::atomic<bool> exact{true};
  const auto oneJob = client_.oneJobEach();
  // The planes' tasks (planeTask) follow the pieces in the same run: each waits until every
  // piece is done. Tasks are taken in order, so by then every piece has been taken by a
  // member that is working on it.
  const auto count = static_cast<int>(across * down);
  std::atomic<int> converted{0};
  team_.run(count + planeTasks(), [&](int p, int member) {
    if (p >= count) {
      awaitCount(converted, count, [] {});
      if (!coded_ || exact.load(std::memory_order_relaxed)) planeTask(p - count);
      return;
    }
    const TaskDone done{converted, count};
    if (coded_ && !exact.load(std::memory_order_relaxed)) return;  // converted again as floats
    const int64_t x0 = p % across * pieces.width, y0 = p / across * pieces.rows;
    const auto rows = static_cast<int>(std::min(pieces.rows, layout_.height - y0));
    const auto cols = static_cast<int>(std::min(pieces.width, layout_.width - x0));
    const RgbView piece{image.pixel(static_cast<int>(x0), static_cast<int>(y0)), cols, rows,
                        image.stride};
    const std::size_t n = static_cast<std::size_t>(rows) * cols;
    const std::size_t at = static_cast<std::size_t>(member) * share;
    // The 4-byte form in the member's 4 * share bytes of the 16-bit scratch's 6 * room_.
    uint8_t *bgrx = reinterpret_cast<uint8_t *>(scratch16_.data()) + 4 * at;
    const auto first = static_cast<std::size_t>(y0 * layout_.width);
    float *l = inPlace ? l_.data() + first : scratch_.data() + at;
    float *a = inPlace ? a_.data() + first : l + pitch_;
    float *b = inPlace ? b_.data() + first : a + pitch_;
    packBgrx(piece, 0, rows, std::span(bgrx, 4 * n));
    client_.rgb2labHere({.image = std::span<const uint8_t>(bgrx, 4 * n),
                         .width = static_cast<uint32_t>(cols),
                         .height = static_cast<uint32_t>(rows),
                         .stride = static_cast<uint32_t>(cols),
                         .l = std::span(l, n),
                         .a = std::span(a, n),
                         .b = std::span(b, n)});
    if (inPlace) {
      const auto all = static_cast<std::size_t>(layout_.pixels());
      centreTile(tiles_[0], l_, a_, b_, static_cast<std::size_t>(layout_.width),
                 std::span(l16_.data(), all), std::span(a16_.data(), all),
                 std::span(b16_.data(), all), static_cast<int>(y0), static_cast<int>(y0) + rows);
      return;
    }
    if (!coded_) {
      placeFloats(x0, y0, cols, 0, rows, l, a, b);
    } else {
      placeRuns(x0, y0, cols, 0, rows, [&](std::size_t from, std::size_t to, std::size_t count) {
        if (!encodeRow(l + from, a + from, b + from, count, l16_.data() + to, a16_.data() + to,
                       b16_.data() + to)) {
          exact.store(false, std::memory_order_relaxed);
        }
        if (centreCodes) {
          centreRow(l + from, kCentreL, count, centredL_.data() + to);
          centreRow(a + from, kCentreA, count, centredA_.data() + to);
          centreRow(b + from, kCentreB, count, centredB_.data() + to);
        }
      });
    }
  });
  return exact.load();
}

// Calls f(from, to, count) for each run of rows [r0, r1) of the rectangle (cols wide, from
// column x0 of row y0) that lies in one tile: `from` the run's first pixel counted from the
// rectangle's first (row-major at its own width), `to` its place in the tiles' planes.
template <class F>
void Segmenter::placeRuns(int64_t x0, int64_t y0, int cols, int r0, int r1, F &&f) const {
  for (int y = r0; y < r1; ++y) {
    for (int64_t x = x0; x < x0 + cols;) {
      const std::size_t t = tileOf(x, y0 + y);
      const TileRect &r = tiles_[t];
      const int64_t end = std::min<int64_t>(r.x0 + r.width, x0 + cols);
      const std::size_t from = static_cast<std::size_t>(y) * static_cast<std::size_t>(cols) +
                               static_cast<std::size_t>(x - x0);
      const std::size_t to = tileStart_[t] + static_cast<std::size_t>(y0 + y - r.y0) * r.width +
                             static_cast<std::size_t>(x - r.x0);
      f(from, to, static_cast<std::size_t>(end - x));
      x = end;
    }
  }
}

// Rows [r0, r1) of a rectangle of Lab values (cols wide, row-major, from column x0 of row y0)
// into the tiles' float planes.
void Segmenter::placeFloats(int64_t x0, int64_t y0, int cols, int r0, int r1, const float *l,
                            const float *a, const float *b) {
  placeRuns(x0, y0, cols, r0, r1, [&](std::size_t from, std::size_t to, std::size_t count) {
    std::copy_n(l + from, count, l_.data() + to);
    std::copy_n(a + from, count, a_.data() + to);
    std::copy_n(b + from, count, b_.data() + to);
  });
}

// The whole rectangle (cols x rows), bands of rows on the team.
void Segmenter::scatter(int64_t x0, int64_t y0, int cols, int rows, const float *l, const float *a,
                        const float *b) {
  const int bands = std::min(rows, 4 * team_.size());
  team_.run(bands, [&](int band) {
    placeFloats(x0, y0, cols, rows * band / bands, rows * (band + 1) / bands, l, a, b);
  });
}

void Segmenter::takeLab(const LabImage &lab) {
  const auto n = static_cast<std::size_t>(layout_.pixels());
  if (lab.l.size() != n || lab.a.size() != n || lab.b.size() != n) {
    invalid("the Lab planes do not hold " + std::to_string(n) + " values each");
  }
  coded_ = false;
  centred_ = false;
  for (auto *v : {&l_, &a_, &b_}) v->resize(n);
  scatter(0, 0, static_cast<int>(layout_.width), static_cast<int>(layout_.height), lab.l.data(),
          lab.a.data(), lab.b.data());
  team_.run(planeTasks(), [&](int t) { planeTask(t); });
  placeMaskSeeds();
}

LabValue Segmenter::labAt(int64_t x, int64_t y) const {
  const std::size_t t = tileOf(x, y);
  const TileRect &r = tiles_[t];
  const std::size_t p = tileStart_[t] + static_cast<std::size_t>(y - r.y0) * r.width +
                        static_cast<std::size_t>(x - r.x0);
  return coded_ ? LabValue{decodeL(l16_[p]), decodeA(a16_[p]), decodeB(b16_[p])}
                : LabValue{l_[p], a_[p], b_[p]};
}

int Segmenter::planeTasks() const {
  // With a mask the seeds are placed after the run, from the mask's own points.
  return static_cast<int>(tiles_.size()) + (mask_.empty() ? layout_.grid.rows : 0);
}

void Segmenter::planeTask(int t) {
  // The tiles' centred 16-bit planes (unless codes or the conversion made them), then the
  // seeds, a grid row per task.
  const int tiles = static_cast<int>(tiles_.size());
  if (t >= tiles) {
    const Grid &g = layout_.grid;
    const auto lab = [this](int64_t x, int64_t y) { return labAt(x, y); };
    for (int i = 0; i < g.columns; ++i) {
      placeSeed(g, layout_.width, layout_.height, i, t - tiles, lab, seeds_);
    }
    return;
  }
  if (coded_ || centred_) return;
  const TileView v = tileView(static_cast<std::size_t>(t), 0, Pass{});
  const std::size_t out = tileStart_[static_cast<std::size_t>(t)], area = v.l.size();
  centreTile(v.rect, v.l, v.a, v.b, v.stride, std::span(l16_.data() + out, area),
             std::span(a16_.data() + out, area), std::span(b16_.data() + out, area));
}

void Segmenter::placeMaskSeeds() {
  if (mask_.empty()) return;
  superpixels::placeMaskSeeds(
      std::span<const MaskSeed>(maskSeeds_), mask_, layout_.width, layout_.height,
      [this](int64_t x, int64_t y) { return labAt(x, y); }, seeds_);
}

void Segmenter::tileTask(std::span<int32_t> labels, const Pass &pass, int t, int member) {
  // Only the last pass labels every pixel, and it sums no statistics.
  const bool last = !pass.statistics;
  // A lone tile's rows are the image's: its last labels go straight into the result.
  const bool direct = last && tiles_.size() == 1;
  const auto ti = static_cast<std::size_t>(t), m = static_cast<std::size_t>(member);
  const TileRect &r = tiles_[ti];
  Buffer<int32_t> &scratch = tileLabels_[m];
  steps_[m]->run(tileView(ti, member, pass), seeds_,
                 direct ? labels : std::span(scratch.data(), scratch.size()), partials_[m],
                 colourRange_, last, pass);
  if (pass.statistics) reduce_.add(partials_[m], team_.size() > 1);
  // SLIC-zero's colour ranges come from the statistics' partials.
  if (params_.slicZero && pass.statistics) {
    const BlockPartials &p = partials_[m];
    std::vector<float> &range = newRange_[m];
    for (std::size_t i = 0; i < p.seeds.size(); ++i) {
      float &v = range[static_cast<std::size_t>(p.seeds[i])];
      v = std::max(v, p.colourRange[i]);
    }
  }
  if (!last || direct) return;
  const auto w = static_cast<std::size_t>(layout_.width);
  for (int y = 0; y < r.height; ++y) {
    std::copy_n(scratch.data() + static_cast<std::size_t>(y) * r.width, r.width,
                labels.data() + static_cast<std::size_t>(r.y0 + y) * w + r.x0);
  }
}

void Segmenter::mergeRanges(std::size_t first, std::size_t last) {
  // The largest distance over all blocks, whichever member saw them; seeds that had no
  // pixels (or only pixels of their own colour) keep their range. The members' ranges start
  // again from 0 for the next pass.
  for (std::size_t n = first; n < last; ++n) {
    float most = 0;
    for (std::vector<float> &range : newRange_) {
      most = std::max(most, range[n]);
      range[n] = 0;
    }
    if (most > 0) colourRange_[n] = std::max(most, 1.0f);
  }
}

void Segmenter::startRanges() {
  if (!params_.slicZero) return;
  for (std::vector<float> &range : newRange_) range.assign(colourRange_.size(), 0.0f);
}

void Segmenter::iterate(std::span<int32_t> labels, const Pass &pass) {
  if (pass.statistics) reduce_.begin(layout_);
  team_.run(static_cast<int>(tiles_.size()),
            [&](int t, int member) { tileTask(labels, pass, t, member); });
  if (params_.slicZero && pass.statistics) mergeRanges(0, colourRange_.size());
}

namespace {

// The largest image whose passes run as one team run (about 1920x2160), and the most passes
// (the run's task numbers and stage counts stay far within an int).
constexpr int64_t kOneRunPixels = int64_t{1} << 22;
constexpr int kOneRunIterations = 1000;

}  // namespace

void Segmenter::iterateAll(std::span<int32_t> labels, int subsample) {
  // Stages in task order: the tiles of each pass, and after each pass but the last, the
  // seeds moved, a range of seeds per task. A task of a stage waits until the stage before
  // is done. Tasks are taken in order, so by then all the earlier stages' tasks have been
  // taken by members that are working on them: every wait ends.
  const int n = params_.iterations;  // at most kOneRunIterations
  const auto k = seeds_.size();
  const int tiles = static_cast<int>(tiles_.size());
  const int moves = std::clamp(static_cast<int>(k / 256), 1, team_.size());
  const int stages = 2 * n - 1;
  stageStart_.resize(static_cast<std::size_t>(stages) + 1);
  stageStart_[0] = 0;
  for (int s = 0; s < stages; ++s) {
    stageStart_[static_cast<std::size_t>(s) + 1] =
        stageStart_[static_cast<std::size_t>(s)] + (s % 2 == 0 ? tiles : moves);
  }
  if (stagesDone_.size() < static_cast<std::size_t>(stages)) {
    stagesDone_ = std::vector<std::atomic<int>>(static_cast<std::size_t>(stages));
  }
  for (int s = 0; s < stages; ++s) stagesDone_[static_cast<std::size_t>(s)].store(0);
  const auto size = [&](int s) {
    return stageStart_[static_cast<std::size_t>(s) + 1] - stageStart_[static_cast<std::size_t>(s)];
  };
  const auto done = [&](int s) {
    return stagesDone_[static_cast<std::size_t>(s)].load(std::memory_order_acquire) == size(s);
  };

  // The first exception stops the run: later tasks do nothing; it is thrown after the run.
  std::atomic<bool> stopped{false};
  std::mutex errorMutex;
  std::exception_ptr error;
  const auto fail = [&] {
    const std::lock_guard lock(errorMutex);
    if (!error) error = std::current_exception();
    stopped.store(true, std::memory_order_relaxed);
  };
  // Progress is reported by the caller (member 0), iteration after iteration as they end.
  int reported = 0;
  const auto report = [&] {
    while (reported < n && !stopped.load(std::memory_order_relaxed) &&
           done(reported + 1 < n ? 2 * reported + 1 : 2 * reported)) {
      ++reported;
      if (!params_.progress) continue;
      try {
        params_.progress(reported, n);
      } catch (...) {
        fail();
      }
    }
  };
  reduce_.begin(layout_);
  team_.run(stageStart_.back(), [&](int task, int member) {
    const auto at = std::upper_bound(stageStart_.begin(), stageStart_.end(), task);
    const auto s = static_cast<int>(at - stageStart_.begin()) - 1;
    if (s > 0) {
      awaitCount(stagesDone_[static_cast<std::size_t>(s) - 1], size(s - 1), [&] {
        if (member == 0) report();
      });
    }
    {
      const TaskDone counted{stagesDone_[static_cast<std::size_t>(s)], size(s)};
      if (stopped.load(std::memory_order_relaxed)) return;
      const int i = task - stageStart_[static_cast<std::size_t>(s)];
      try {
        if (s % 2 == 0) {
          const int it = s / 2;
          const bool last = it + 1 == n;
          tileTask(labels,
                   Pass{.subsample = last ? 1 : subsample, .iteration = it, .statistics = !last}, i,
                   member);
        } else {
          const std::size_t from = k * static_cast<std::size_t>(i) / moves;
          const std::size_t to = k * static_cast<std::size_t>(i + 1) / moves;
          SeedReduce::Moves moved;  // not looked at: every iteration runs
          reduce_.finishRange(seeds_, from, to, moved);
          if (params_.slicZero) mergeRanges(from, to);
        }
      } catch (...) {
        fail();
      }
    }
    if (member == 0) report();
  });
  report();
  if (error) std::rethrow_exception(error);
}

void Segmenter::segment(const RgbView &image, Result &result, std::span<const uint8_t> mask) {
  run(image, nullptr, result, mask);
}

void Segmenter::segment(const LabImage &lab, Result &result, std::span<const uint8_t> mask) {
  run({nullptr, lab.width, lab.height, 0}, &lab, result, mask);
}

void Segmenter::run(const RgbView &image, const LabImage *lab, Result &result,
                    std::span<const uint8_t> mask) {
  const auto start = Clock::now();
  std::optional<ShortSlices> slices;  // as the team's members, where there are any
  if (team_.size() > 1) slices.emplace();
  result.ms = {};
  prepare(image, mask);
  result.masked = !mask.empty();
  result.width = image.width;
  result.height = image.height;
  result.requested = params_.superpixels;
  result.seeds = layout_.seeds();
  result.labels.resize(static_cast<std::size_t>(layout_.pixels()));

  auto t = Clock::now();
  if (lab) {
    takeLab(*lab);
  } else {
    convert(image);
  }
  result.ms.convert = msSince(t);

  bool settled = false;
  result.iterations = 0;
  startRanges();  // each pass's merge leaves them zeroed for the next
  // Without an early stop the passes are known beforehand: on a team, all of them and the
  // seed moves between them in one run, so that the members do not wait to be woken for
  // each pass. Only for images whose stages are short: a member that waits longer than
  // kStageSpin for a stage sleeps with its task of the next one taken, and the stage then
  // waits for it to be woken.
  if (params_.settled == 0 && team_.size() > 1 && layout_.pixels() <= kOneRunPixels &&
      params_.iterations <= kOneRunIterations) {
    t = Clock::now();
    iterateAll(result.labels, passSubsample(layout_, params_.subsample));
    result.ms.tiles = msSince(t);
    result.iterations = params_.iterations;
  }
  for (int it = result.iterations; it < params_.iterations; ++it) {
    // Once the seeds have settled, this iteration's labels are the result.
    const bool last = settled || it + 1 == params_.iterations;
    // The last iteration labels every pixel; nothing uses the seeds it would move.
    const Pass pass{.subsample = last ? 1 : passSubsample(layout_, params_.subsample),
                    .iteration = it,
                    .statistics = !last};
    t = Clock::now();
    iterate(result.labels, pass);
    result.ms.tiles += msSince(t);
    ++result.iterations;
    if (!last) {
      t = Clock::now();
      const double moved = reduce_.finish(seeds_);
      result.ms.reduce += msSince(t);
      settled = moved < params_.settled;
    }
    if (params_.progress) params_.progress(it + 1, params_.iterations);
    if (last) break;
  }

  t = Clock::now();
  if (!mask.empty()) {
    for (std::size_t p = 0; p < mask.size(); ++p) {
      if (!mask[p]) result.labels[p] = kOutside;
    }
  }
  const double perSuperpixel = static_cast<double>(area_) / params_.superpixels;
  const int minSize = static_cast<int>(std::lround(params_.minSizeFraction * perSuperpixel));
  result.areas.clear();
  if (params_.enforceConnectivity) {
    result.superpixels = connectivity_.enforce(result.labels, image.width, image.height, minSize,
                                               centres_, &team_, result.masked);
    result.areas.resize(centres_.size());
    for (std::size_t s = 0; s < centres_.size(); ++s) result.areas[s] = centres_[s].pixels;
  } else {
    result.superpixels = finishRawLabels(result.labels, image.width, image.height, result.masked);
  }
  result.ms.connectivity = msSince(t);
  result.ms.total = msSince(start);
}

}  // namespace vuro::superpixels
