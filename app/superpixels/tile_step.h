// One SLIC iteration as a map over tiles and one reduce, with labels that do not depend on
// how the image is cut.
//
// The image (width x height, any size) is covered by a fixed grid of blocks of kBlockSide x
// kBlockSide pixels anchored at its top-left corner (the last block column and row may be
// narrower). A tile is any rectangle made of whole blocks: its origin is a multiple of
// kBlockSide, and so is its width and height unless it reaches the image's right or bottom
// edge. Per iteration:
//
//   map     for every tile, TileStep::run: the distance blocks of the seeds whose windows reach
//           the tile, every pixel labelled with its nearest seed (ties to the lower seed
//           index), and, for every block of the tile, the counts and sums of the seeds that
//           occur in it (BlockPartials);
//   reduce  SeedReduce / moveSeeds: each seed's block partials summed exactly (integer sums,
//           so the order does not matter), the seed moved to the centre of its pixels.
//
// A pixel's distances depend only on its own Lab value and the seeds (seed positions stay on
// a 1/64-pixel lattice, which makes the library's window and position arithmetic exact under
// integer shifts), and a block's partials only on the block; so labels and seeds are the same
// for any tiling and any number of workers or processes, and for any order of reduction, and
// equal those of Segmenter.
//
// A caller that holds the image in pieces (another process, a cluster) drives it like this:
//   layout = layoutFor(width, height, K, m)
//   per tile: convertTile(client, rgb of the tile, rect, planes)     (kept for all iterations)
//   seeds: placeSeeds(layout, lab, rect, seeds) for rectangles covering the image, each given
//          the Lab values of its rectangle grown by kSeedReach pixels (a halo), then merged:
//          every seed is written by exactly the one rectangle holding its grid point
//   per iteration: TileStep::run on every tile (labels, partials), then moveSeeds with all
//          the partials (or SeedReduce::add as they come); the labels of the last iteration
//          are the result before connectivity.
// Everything that travels is plain arrays: Seeds (five arrays of K values) and BlockPartials
// (below).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "client/client.h"
#include "superpixels/buffer.h"
#include "superpixels/grid_seeds.h"
#include "superpixels/lab_image.h"
#include "superpixels/rgb_view.h"
#include "superpixels/seeds.h"
#include "superpixels/spatial_weight.h"
#include "vuro/slic.h"

namespace vuro::superpixels {

inline constexpr int kBlockSide = 64;
// The distances are computed per cell of at most kCellSide x kCellSide pixels (cells cut a
// tile into whole blocks), so that a cell's distance blocks stay in cache while its pixels are
// assigned, whatever the tile's size.
inline constexpr int kCellSide = 256;
inline constexpr int kMaxTileSide = 16384;
// The window of a seed reaches this many pixels at most to each side; with tiles of at most
// kMaxTileSide, every window bound fits the library's 16-bit bounds.
inline constexpr int kMaxOffset = 8191;
// Up to this many seeds in a cell, the statistics take a strip of blocks per call; with more,
// a block per call over the seeds that occur in it.
inline constexpr std::size_t kDirectSeeds = 256;

// What the whole image's iterations share: sizes, grid, window and weights.
struct ImageLayout {
  int64_t width = 0, height = 0;
  int superpixels = 0;  // K asked for
  Grid grid;
  int offset = 0;  // a seed at column x reaches columns floor(x) - offset .. floor(x) + offset - 1
  SpatialWeight weight;
  int64_t blocksX = 0, blocksY = 0;

  // Seeds placed elsewhere than on the grid's points (inside a mask): their number; 0: the
  // grid's seeds.
  int seedCount = 0;

  int seeds() const { return seedCount > 0 ? seedCount : grid.seeds(); }
  double step() const { return std::sqrt(static_cast<double>(pixels()) / superpixels); }
  int64_t pixels() const { return width * height; }
  int64_t blocks() const { return blocksX * blocksY; }
};

// Throws std::invalid_argument for a size or K that cannot be segmented (the message names
// the least K that can when K is too small).
ImageLayout layoutFor(int64_t width, int64_t height, int superpixels, double compactness);

struct TileRect {
  int64_t x0 = 0, y0 = 0;  // the tile's first column and row in the image
  int width = 0, height = 0;
};

// Throws std::invalid_argument unless `rect` is a tile of `layout` (whole blocks, inside the
// image, sides of at most kMaxTileSide).
void checkTile(const ImageLayout &layout, const TileRect &rect);

// The cells of a tile in their order: raster order of kCellSide x kCellSide squares from the
// tile's origin, clipped to the tile.
int cellCount(const TileRect &rect);
TileRect cell(const TileRect &rect, int index);  // in image coordinates

// A tile's planes as TileStep reads them.
//   l, a, b: float Lab, pixel (x, y) of the tile at y * stride + x;
//   l16, a16, b16: the centred 16-bit planes (lab_planes.h), stored cell after cell in the
//   tile's cell order, each cell's pixels row-major at its own width.
//   mask (optional): non-zero where a pixel is to be segmented, laid out as l, a, b; pixels
//   outside get kNoLabel and count in no statistics. Empty: every pixel.
//   codeL, codeA, codeB (optional): the tile's codes (lab_planes.h), laid out as l, a, b. A
//   subsampled pass then decodes its samples from them and reads neither the float nor the
//   16-bit planes, which may be empty; a pass over every pixel reads the planes.
struct TileView {
  TileRect rect;
  std::size_t stride = 0;
  std::span<const float> l{}, a{}, b{};
  std::span<const int16_t> l16{}, a16{}, b16{};
  std::span<const uint8_t> mask{};
  std::span<const int16_t> codeL{}, codeA{}, codeB{};
};

// Lab planes of one tile, as convertTile makes them (stride = the tile's width).
struct TilePlanes {
  TileRect rect;
  Buffer<float> l, a, b;
  Buffer<int16_t> l16, a16, b16;

  TileView view() const;
};

// Converts the tile's RGB pixels (rect.width x rect.height) into its planes.
void convertTile(const client::Client &client, const RgbView &pixels, const TileRect &rect,
                 TilePlanes &planes);
// The centred 16-bit planes of a tile in cell order from its float planes (stride elements
// per row); `l16`.. hold rect.width * rect.height values. Only the tile's rows rowBegin ..
// rowEnd - 1 (counted from its first), the others left as they are.
void centreTile(const TileRect &rect, std::span<const float> l, std::span<const float> a,
                std::span<const float> b, std::size_t stride, std::span<int16_t> l16,
                std::span<int16_t> a16, std::span<int16_t> b16, int rowBegin = 0,
                int rowEnd = kMaxTileSide);

// A tile's codes (lab_planes.h; row-major at the tile's width) into its float planes (the
// same layout) and centred 16-bit planes (cell order), rect.width * rect.height values each;
// with l null, into the centred planes only. (A subsampled pass needs no decoded tile: it
// decodes its samples from the codes, see TileView.)
void decodeTile(const TileRect &rect, const int16_t *cl, const int16_t *ca, const int16_t *cb,
                float *l, float *a, float *b, int16_t *l16, int16_t *a16, int16_t *b16);

// Float Lab values of a rectangle of the image, pixel (x, y) of the rectangle at
// y * stride + x.
struct LabWindow {
  TileRect rect;
  std::size_t stride = 0;
  std::span<const float> l, a, b;
};

// Places the seeds whose grid points lie in `owned` (seeds.size() must be layout.seeds());
// `lab` must hold `owned` grown by kSeedReach pixels on every side, clipped to the image.
// Other seeds are not touched.
void placeSeeds(const ImageLayout &layout, const LabWindow &lab, const TileRect &owned,
                Seeds &seeds);

// The library's statistics record (count, sumL, sumA, sumB, sumX, sumY): here a seed's pixel
// count and sums over one block, the column and row sums counted from the block's first column
// and row.
using StatRecord = seed_stat_t;

// The partial statistics of whole blocks: block i (global index blocks[i], row-major over the
// block grid: by * blocksX + bx) holds records [first[i], first[i + 1]), record r for seed
// seeds[r], one record for each seed that has pixels in the block (the last block of a row
// of odd width may name a seed twice: its last column is summed apart). As arrays: blocks int64,
// first int64 (blocks + 1 entries), seeds int32, records as 24 little-endian bytes each: int32
// count, float32 sumL, sumA, sumB, int32 sumX, sumY.
//
// With colour ranges (SLIC-zero, see TileStep::run), colourRange[r] is the largest colour
// distance (L1, Lab units) of seed seeds[r]'s pixels in the block from the seed's colour.
struct BlockPartials {
  std::vector<int64_t> blocks;
  std::vector<int64_t> first{0};
  std::vector<int32_t> seeds;
  std::vector<StatRecord> records;
  std::vector<float> colourRange;

  void clear();
};

// Subsampled passes (Params::subsample). A pass with subsample s > 1 looks only at the pixels
// of one sample lattice, x = rx and y = ry modulo s, with the phase (rx, ry) = samplePhase(s,
// iteration) moving from iteration to iteration so that the passes visit every pixel in turn.
// The samples are taken as an image of their own, 1/s of the size along each axis, in which a
// seed sits at ((position - phase) / s) rounded down to 1/64, its window reaches
// ceil(offset / s) samples and the spatial weight is s times the image's: so a sample's
// distances are those it would have in a full pass (up to the 1/64 rounding of the seed's
// position), at about 1/s^2 of the work. Each block's records count its samples, in image
// coordinates, so the reduce is the same; the labels of such a pass are not kept. s divides
// kBlockSide, so every block holds its own whole lattice of samples.
inline constexpr int kMaxSubsample = 8;

struct SamplePhase {
  int x = 0, y = 0;
};
// The phase of iteration `iteration` (0, 1, ...): the diagonals of the s x s phases in turn,
// (0, 0), (1, 1), .. then (1, 0), (2, 1), .., so that consecutive passes sample different rows
// and columns.
SamplePhase samplePhase(int subsample, int iteration);

// The subsample the passes of `layout` use when `requested` is asked for: the largest of 1, 2,
// 4, 8 up to it that leaves a seed's window at least three samples to each side (offset >=
// 3 s). On denser grids a lattice leaves some seeds without samples, and their neighbours
// swallow their pixels.
int passSubsample(const ImageLayout &layout, int requested);

// What one iteration asks of TileStep::run.
struct Pass {
  int subsample = 1;       // 1: every pixel; 2, 4 or 8: one sample lattice (above)
  int iteration = 0;       // with subsample > 1: picks the lattice
  bool statistics = true;  // false: no partials (the last iteration's have no use)
};

// The map step for one tile. Holds scratch memory that is reused from tile to tile; one
// TileStep per thread.
class TileStep {
 public:
  TileStep(const client::Client &client, const ImageLayout &layout);
  // For another image: the scratch memory is kept.
  void setLayout(const ImageLayout &layout) { layout_ = layout; }

  // Labels the tile's pixels with global seed indices (kNoLabel where no window reaches) and
  // fills `partials` with its blocks' records (cleared first). `labels` holds the tile, row y
  // at y * view.stride (the stride of the float planes); it is also the step's scratch, and
  // without `globalLabels` it is left holding numbers of no use to the caller (for the
  // iterations before the last). Throws std::invalid_argument for a tile or seeds that do
  // not fit the layout, and client::CallError when a method fails.
  //
  // SLIC-zero: with `colourRange` (one value per seed, >= 1), seed n's colour term is divided
  // by colourRange[n] instead of all seeds sharing the compactness: the distance is
  // colour / range + spatial / step. The kernel takes one spatial weight per call, so each
  // seed gets a call of its own with the weight range / step, which gives range times that
  // distance; its block is then scaled by kZeroScale / range, so that all seeds' distances
  // are in the same units when pixels pick the nearest. The partials then also carry each
  // seed's colour range within every block.
  //
  // `pass` (see Pass): a subsampled pass labels and counts only its samples and leaves
  // `labels` holding numbers of no use; a pass without statistics leaves `partials` empty.
  void run(const TileView &view, const Seeds &seeds, std::span<int32_t> labels,
           BlockPartials &partials, std::span<const float> colourRange = {},
           bool globalLabels = true, const Pass &pass = {});

  // Takes the scratch memory, and the room in `partials`, that tiles of up to side x side
  // pixels need with seeds spread as evenly as the grid's, twice over, so that later steps
  // allocate nothing as the seeds move; with subsample > 1 also the samples of a cell.
  void reserve(int side, BlockPartials &partials, int subsample = 1);
  // The bytes that reserve() takes.
  static std::size_t scratchBytes(const ImageLayout &layout, int side, int subsample = 1);

 private:
  // One cell's planes as a pass reads them, in the pass's own grid (pixels, or samples):
  // the 16-bit planes row-major at rect.width, the rest row y at y * stride.
  struct CellPlanes {
    TileRect rect;   // in the pass's grid
    TileRect image;  // the cell in the image
    const int16_t *l16, *a16, *b16;
    const float *l, *a, *b;
    const uint8_t *mask;  // null: every pixel
    int32_t *labels;
    std::size_t stride;
  };

  void selectTileSeeds(const TileRect &area, const Seeds &seeds);
  void selectCellSeeds(const TileRect &area, const Seeds &seeds);
  CellPlanes gather(const TileView &view, const TileRect &c);
  void runCell(const CellPlanes &cell, BlockPartials &partials, bool globalLabels, bool statistics);
  // keepLabels: the cell's labels are wanted after its statistics (set back after the
  // renumbering they do).
  void stripStatistics(const CellPlanes &cell, int strip, int rows, bool keepLabels,
                       BlockPartials &partials);
  void blockStatistics(const CellPlanes &cell, const TileRect &block, int64_t index,
                       bool keepLabels, BlockPartials &partials);
  StatRecord inImage(StatRecord r) const;
  void distances(const CellPlanes &cell, int blockWidth, int blockSize, int first, int last,
                 const SpatialWeight &weight);
  void zeroDistances(const CellPlanes &cell, int blockWidth, int blockSize);

  const client::Client &client_;
  ImageLayout layout_;
  // The pass being run: subsample, phase, and the window and weight in its grid.
  int subsample_ = 1;
  SamplePhase phase_{};
  int offset_ = 0;
  SpatialWeight weight_{};
  std::vector<int32_t> tileSeeds_;      // global indices of the seeds reaching the tile
  std::vector<int64_t> tileX_, tileY_;  // their positions in the pass's grid, 1/64 units
  std::vector<int32_t> cellSeeds_;      // global indices of the seeds reaching the cell
  std::vector<float> x_, y_, l_, a_, b_;
  // A subsampled pass's cell: its samples' planes, labels and mask.
  Buffer<float> sampleL_, sampleA_, sampleB_;
  Buffer<int16_t> sampleL16_, sampleA16_, sampleB16_;
  Buffer<int32_t> sampleLabels_;
  Buffer<uint8_t> sampleMask_;
  std::vector<int16_t> bounds_;
  Buffer<uint16_t> dist_;
  Buffer<uint64_t> wideKeys_;
  std::vector<int32_t> slot_;        // per cell seed: its index in the current block, or -1
  std::vector<int32_t> blockSeeds_;  // per block seed: its index among the cell's seeds
  std::vector<StatRecord> stat_;
  std::span<const float> colourRange_;  // per seed, during run(); empty: not SLIC-zero
  std::vector<float> blockRange_;       // per block seed
};

// SLIC-zero's distances are 64 * kZeroScale * (colour / range + spatial / step), rounded
// down and held below the 16-bit limit: 1/1024 of a seed's range or step per unit.
inline constexpr double kZeroScale = 16.0;

// Accumulates block partials into new seeds. A block's colour sums are taken as integers in
// units of 2^-20 (rounded to nearest, from the block's own float sums), and counts and
// coordinate sums are integers already, so every seed's totals are exact integer sums: the
// same in whatever order blocks arrive, on however many threads or processes they were
// reduced. Reused from iteration to iteration.
class SeedReduce {
 public:
  // Zeroes the totals of the layout's seeds.
  void begin(const ImageLayout &layout);
  // Adds a tile's partials; several threads may add at once unless `concurrent` is false.
  // Throws std::invalid_argument for partials that do not fit the layout (nothing of them is
  // added then).
  void add(const BlockPartials &partials, bool concurrent = true);
  // Moves every seed that had pixels to the centre of its pixels, the position rounded down
  // to 1/64 pixel, the colour the mean in single precision. Seeds without pixels stay.
  // Returns the mean move of the seeds that had pixels (the larger of the two axes), in
  // pixels.
  double finish(Seeds &seeds) const;
  // The same for seeds [first, last) only, whose totals are then zeroed for the next
  // iteration (begin() for them), so that disjoint ranges can be finished at once on several
  // threads; their moves are added to `moves`. Every move is a multiple of 1/64 pixel and
  // their sum stays far below 2^47 pixels, so sums of ranges are exact: added up in any
  // order they give the mean finish() returns.
  struct Moves {
    double sum = 0;  // pixels
    std::size_t counted = 0;
  };
  void finishRange(Seeds &seeds, std::size_t first, std::size_t last, Moves &moves);

  // begin, add for every part, finish; also throws std::invalid_argument when a block is
  // given twice.
  void moveSeeds(const ImageLayout &layout, std::span<const BlockPartials *const> parts,
                 Seeds &seeds);

 private:
  void check(const BlockPartials &p) const;
  void checkSeeds(const Seeds &seeds) const;
  void move(Seeds &seeds, std::size_t first, std::size_t last, Moves &moves) const;

  ImageLayout layout_;
  std::vector<int64_t> blocks_;
  // Per seed: count, sum of columns, of rows, of L, a, b (the last three in 2^-20 units).
  std::vector<int64_t> totals_;
};

// The same as a one-off call.
void moveSeeds(const ImageLayout &layout, std::span<const BlockPartials *const> parts,
               Seeds &seeds);

}  // namespace vuro::superpixels
