// SLIC superpixels on top of the library's three methods.
//
// The library computes; this loop decides. Per image:
//   1. convert: the picture into the 4-byte form, to float Lab with RGB2LABQ (pieces of
//      rows on the team, each piece packed, converted and stored by one member), kept tile
//      by tile as the exact 16-bit codes of those floats, in images of up to 2^20 pixels
//      with their centred planes beside them
//      (lab_planes.h; an image of one tile keeps its float and centred planes instead);
//      seeds placed on the grid (grid_seeds.h), in the same team run once the pieces are in;
//   2. each iteration, the map and reduce of tile_step.h: the image cut into tiles of
//      Params::tileSide, every tile decoded into the planes its pass reads (a subsampled
//      pass decodes only its samples, straight from the codes) and stepped on the worker
//      team (distances, assignment, block statistics), then the seeds moved from all
//      blocks' partials; without an early stop (Params::settled), in images of up to 2^22
//      pixels, all passes and the moves between them are one team run, each stage waiting
//      for the one before;
//   3. connectivity: every superpixel made one 4-connected region, small fragments merged,
//      labels renumbered from 0 (connectivity.h).
//
// All buffers belong to the Segmenter and are reused: after the first image of a size, an
// image of the same size allocates nothing. The labels are the same for any number of
// workers and any tile side, and the same as those of a tile loop driven by hand.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "client/client.h"
#include "superpixels/buffer.h"
#include "superpixels/connectivity.h"
#include "superpixels/lab_image.h"
#include "superpixels/mask_seeds.h"
#include "superpixels/rgb_view.h"
#include "superpixels/seeds.h"
#include "superpixels/tile_step.h"
#include "superpixels/worker_team.h"

namespace vuro::superpixels {

struct Params {
  int superpixels = 400;  // K, the number asked for
  // m: the colour difference (L1, Lab units) that weighs as much as one grid step of
  // distance; see spatial_weight.h.
  double compactness = 10.0;
  int iterations = 10;
  // Subsampled iterations: every iteration but the last looks only at every subsample-th
  // pixel along each axis (a lattice whose phase moves from iteration to iteration, see
  // tile_step.h), about 1/subsample^2 of the work; the last one labels every pixel. 1: every
  // iteration looks at every pixel. 1, 2, 4 or 8. The default, 2, segments the 25 BSDS
  // training images at K 200-800 with boundary recall and undersegmentation error within
  // 0.001 of 1's (recall +0.004 at K 200), at about half the time; 4 costs 0.006 of recall.
  int subsample = 2;
  // Early stop: once the seeds' mean move in an iteration (the larger of the two axes, over
  // the seeds that had pixels) falls below this many pixels, one more iteration labels the
  // pixels and the loop ends. 0 (the default): all iterations run. On the 25 BSDS training
  // images at K 200-800, 0.7 saves about two of ten iterations and costs up to 0.0023 of
  // boundary recall, 1.0 saves four and costs up to 0.004: more than the quality the default
  // keeps, hence off.
  double settled = 0;
  // Fragments smaller than this fraction of pixels / K are merged into a neighbour.
  double minSizeFraction = 0.2;
  int workers = 0;  // threads of the loop, caller included; 0: one per hardware thread
  // Side of the tiles, a multiple of 64; 0: kCellSide, or on one worker the whole image when
  // it has at most 1024 pixels a side. No effect on labels.
  int tileSide = 0;
  // The most working memory one image may take, in bytes (see workingBytes); 0: the
  // machine's physical memory.
  std::size_t memoryLimit = 0;
  // SLIC-zero (SLICO): each seed's colour term divided by the largest colour distance of its
  // pixels in the previous iteration (the compactness in the first), so that compactness
  // adapts to each region's texture; see TileStep::run.
  bool slicZero = false;
  // false: the assignment's labels as they are (raw_labels.h), no merging of fragments.
  bool enforceConnectivity = true;
  // Called after each iteration with (iterations done, iterations in all). It may throw to
  // cancel the segmentation: the exception reaches the caller of segment().
  std::function<void(int, int)> progress{};
};

// Throws std::invalid_argument naming the parameter when a value makes no sense.
void validate(const Params &params);

// Whether two configurations segment alike: every field but progress.
bool sameSettings(const Params &a, const Params &b);

// Working memory. Whatever the picture, segmenting a width x height image with K superpixels
// on W threads, in tiles of side S, takes at most about
//   kWorkingBytesPerPixel * pixels + kWorkingBytesPerSeed * K
//   + 18 * max(W * (a tile's pixels; none for one tile), min(pixels, 2^18))
//   + W * (a tile's labels and scratch: 4 * S^2 and the distance blocks, a few megabytes)
// bytes beyond the caller's picture (and mask). Per pixel: the planes, which for an RGB
// picture of several tiles are its 16-bit codes (6; up to 2^20 pixels also their centred
// planes, 6) and otherwise (one tile, or Lab planes
// given by the caller) the float planes (12) and the centred 16-bit planes (6); the labels
// (4), a mask's copy (1) and the
// connectivity's worst case (88, when every pixel is a run and a region of its own; a
// photograph needs a few). kWorkingBytesPerPixel counts the larger planes: an RGB picture of
// several tiles takes 6 or 12 bytes per pixel less. Per seed its state (28) and the reduce's totals
// (48). The 18 bytes per pixel of the third line are each member's tile decoded (float and 16-bit
// planes), which the conversion before uses for its pieces of rows. Since K <= pixels, that is
// at most 187 bytes per pixel, for any K.
inline constexpr std::size_t kWorkingBytesPerPixel = 23 + 88;
inline constexpr std::size_t kWorkingBytesPerSeed = 28 + 48;
// The bound above for an image; throws std::invalid_argument as validate() and layoutFor() do.
std::size_t workingBytes(int64_t width, int64_t height, const Params &params);

// Milliseconds spent in each stage; total is the whole segmentation. `tiles` is the map of
// all iterations (distances, assignment and block statistics, fused per tile), `reduce` the
// seed moves made between the passes' runs (0 when all passes are one run: their moves are
// then part of `tiles`).
struct StageTimes {
  double convert = 0, tiles = 0, reduce = 0, connectivity = 0, total = 0;
};

struct Result {
  int width = 0, height = 0;
  int requested = 0;  // K
  int seeds = 0;      // seeds placed on the grid
  // Regions after connectivity: labels 0 .. superpixels-1; with a mask 1 .. superpixels,
  // and 0 outside it.
  int superpixels = 0;
  bool masked = false;
  // Pixels of each label (index = label, the outside's at 0 with a mask) when connectivity
  // made them; empty without it.
  std::vector<int64_t> areas;
  int iterations = 0;  // iterations run (fewer than asked when the seeds settled)
  // Not zero-filled when it grows: the segmentation writes every label, its first touch of
  // new pages on the worker team.
  UninitialisedVector<int32_t> labels;
  StageTimes ms;
};

class Segmenter {
 public:
  Segmenter(const client::Client &client, const Params &params);

  // Throws std::invalid_argument for an image this configuration cannot segment, and
  // client::CallError when a method fails. `mask` (optional, one byte per pixel, row-major,
  // non-zero = inside) restricts the segmentation: seeds only inside (mask_seeds.h), pixels
  // outside labelled 0, superpixels from 1, none crossing the mask's border; an empty mask
  // (no pixel inside) is refused.
  void segment(const RgbView &image, Result &result, std::span<const uint8_t> mask = {});
  // The same from Lab planes given by the caller instead of the library's conversion of a
  // picture (for images already in a perceptual space): the values are taken as L, a, b in
  // Lab units, each within the 16-bit planes' range (lab_planes.h: 256 either side of the
  // channel's centre), which bounds what the distances can tell apart.
  void segment(const LabImage &lab, Result &result, std::span<const uint8_t> mask = {});
  Result segment(const RgbView &image) {
    Result r;
    segment(image, r);
    return r;
  }

  int workers() const { return team_.size(); }

 private:
  void prepare(const RgbView &image, std::span<const uint8_t> mask);
  void run(const RgbView &image, const LabImage *lab, Result &result,
           std::span<const uint8_t> mask);
  void convert(const RgbView &image);
  bool convertBands(const RgbView &image);  // false: a value off the codes' lattice
  void takeLab(const LabImage &lab);
  // After the planes are in place: the tasks that centre them where needed and place the
  // grid's seeds, then (with a mask) the mask's seeds.
  int planeTasks() const;
  void planeTask(int task);
  void placeMaskSeeds();
  LabValue labAt(int64_t x, int64_t y) const;  // from the tiles' codes or float planes
  void iterate(std::span<int32_t> labels, const Pass &pass);
  // All params_.iterations passes (subsampled as given, the last one full) in one run.
  void iterateAll(std::span<int32_t> labels, int subsample);
  void tileTask(std::span<int32_t> labels, const Pass &pass, int tile, int member);
  void startRanges();                                     // SLIC-zero: the members' ranges zeroed
  void mergeRanges(std::size_t first, std::size_t last);  // into colourRange_, zeroed
  // Tile t's planes for `pass`; with codes, decoded into the member's scratch first, unless
  // the pass is subsampled (the step then decodes its samples from the codes).
  TileView tileView(std::size_t t, int member, const Pass &pass);
  std::size_t tileOf(int64_t x, int64_t y) const;  // the tile holding pixel (x, y)
  template <class F>
  void placeRuns(int64_t x0, int64_t y0, int cols, int r0, int r1, F &&f) const;
  void placeFloats(int64_t x0, int64_t y0, int cols, int r0, int r1, const float *l, const float *a,
                   const float *b);
  void scatter(int64_t x0, int64_t y0, int cols, int rows, const float *l, const float *a,
               const float *b);

  const client::Client &client_;
  Params params_;
  WorkerTeam team_;

  ImageLayout layout_;
  int side_ = kCellSide;  // the tiles' side for this image
  int64_t area_ = 0;      // the pixels segmented: the image's, or the mask's inside
  std::vector<TileRect> tiles_;
  std::vector<std::size_t> tileStart_;  // each tile's first value in the 16-bit planes
  // Tile after tile. With codes (coded_: an RGB picture of several tiles), each tile's codes
  // row-major at its width in l16_, a16_, b16_, and no float planes. Otherwise (one tile, Lab
  // planes from the caller)
  // each tile's float planes row-major at its width (so that a strip of blocks is one stretch
  // of memory for the statistics), and its centred 16-bit planes in cell order.
  // With codes whose tiles are one cell each and whose pieces were whole rows, each tile's
  // centred 16-bit planes too, made with the conversion in centredL_.. (laid out as the
  // codes): a pass that reads no float planes then decodes nothing.
  bool coded_ = false;
  bool centred_ = false;  // the centred planes made with the conversion (one tile, or codes)
  Buffer<float> l_, a_, b_;
  Buffer<int16_t> l16_, a16_, b16_;
  Buffer<int16_t> centredL_, centredA_, centredB_;
  Buffer<uint8_t> tileMask_;  // with a mask: the mask, laid out as the planes
  // Three planes of room_ pixels each, pitch_ apart: member m's decoded tile for a pass over
  // every pixel at m * tileArea in each (floats row-major, 16-bit planes in cell order); while
  // converting, a band of rows (floats from the library, the 4-byte form of the picture in
  // scratch16_'s bytes).
  std::size_t room_ = 0, pitch_ = 0;
  Buffer<float> scratch_;
  Buffer<int16_t> scratch16_;
  std::vector<Buffer<int32_t>> tileLabels_;       // per member: a tile's labels
  std::vector<std::unique_ptr<TileStep>> steps_;  // per member
  std::vector<BlockPartials> partials_;           // per member
  SeedReduce reduce_;
  Seeds seeds_;
  std::vector<Centre> centres_;
  Connectivity connectivity_;
  std::span<const uint8_t> mask_;             // of the image being segmented; empty: none
  std::vector<MaskSeed> maskSeeds_;           // the seeds' points with a mask
  std::vector<float> colourRange_;            // SLIC-zero: per seed
  std::vector<std::vector<float>> newRange_;  // SLIC-zero: per member, per seed
  // iterateAll's stages: the first task of each (and the end), and the tasks done in each.
  std::vector<int> stageStart_;
  std::vector<std::atomic<int>> stagesDone_;
};

}  // namespace vuro::superpixels
