// SLIC superpixels on top of the library's three methods.
//
// The library computes; this loop decides. Per image:
//   1. convert: the picture into the 4-byte form, to float Lab with RGB2LABQ, then into the
//      centred 16-bit planes; seeds placed on the grid (grid_seeds.h);
//   2. each iteration:
//      distance  the distance blocks of all seeds with SLICDistQ, the seed range split into
//                sub-ranges that run as concurrent calls (the method runs on the calling
//                thread) filling one pair of output arrays;
//      assign    every pixel labelled with its nearest seed (assign_labels.h), in row bands;
//      stats     the per-seed sums with computeStatQ, in strips of rows summed by
//                concurrent calls, the seeds moved to their centres;
//   3. connectivity: every superpixel made one 4-connected region, small fragments merged,
//      labels renumbered from 0 (connectivity.h).
// The search window of a seed reaches one grid step S to each side, so the windows of the
// initial grid cover every pixel.
//
// All buffers belong to the Segmenter and are reused: after the first image of a size, an
// image of the same size allocates nothing. The labels are the same for any number of
// workers and any split of the seed range.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "client/client.h"
#include "superpixels/buffer.h"
#include "superpixels/connectivity.h"
#include "superpixels/rgb_view.h"
#include "superpixels/seeds.h"
#include "superpixels/spatial_weight.h"
#include "superpixels/worker_team.h"

namespace vuro::superpixels {

struct Params {
  int superpixels = 400;  // K, the number asked for
  // m: the colour difference (L1, Lab units) that weighs as much as one grid step of
  // distance; see spatial_weight.h.
  double compactness = 10.0;
  int iterations = 10;
  // Fragments smaller than this fraction of pixels / K are merged into a neighbour.
  double minSizeFraction = 0.2;
  int workers = 0;        // threads of the loop, caller included; 0: one per hardware thread
  int distanceCalls = 0;  // SLICDistQ calls per iteration; 0: one per worker
  // Called after each iteration with (iterations done, iterations in all).
  std::function<void(int, int)> progress{};
};

// Throws std::invalid_argument naming the parameter when a value makes no sense.
void validate(const Params &params);

// Milliseconds spent in each stage; total is the whole segmentation.
struct StageTimes {
  double convert = 0, distance = 0, assign = 0, stats = 0, connectivity = 0, total = 0;
};

struct Result {
  int width = 0, height = 0;
  int requested = 0;    // K
  int seeds = 0;        // seeds placed on the grid
  int superpixels = 0;  // regions after connectivity: labels 0 .. superpixels-1
  std::vector<int32_t> labels;
  std::vector<Centre> centres;  // per superpixel
  Seeds finalSeeds;             // the seeds after the last iteration
  StageTimes ms;
};

class Segmenter {
 public:
  Segmenter(const client::Client &client, const Params &params);

  // Throws std::invalid_argument for an image this configuration cannot segment, and
  // client::CallError when a method fails.
  void segment(const RgbView &image, Result &result);
  Result segment(const RgbView &image) {
    Result r;
    segment(image, r);
    return r;
  }

  int workers() const { return team_.size(); }
  // Search window and weights used for the last image.
  int offset() const { return offset_; }
  SpatialWeight weight() const { return weight_; }

 private:
  void prepare(const RgbView &image);
  void convert(const RgbView &image);
  void distances();
  void assign(std::span<int32_t> labels);
  void statistics(std::span<const int32_t> labels);

  const client::Client &client_;
  Params params_;
  WorkerTeam team_;

  int width_ = 0, height_ = 0;
  int offset_ = 0, blockWidth_ = 0, blockSize_ = 0;
  SpatialWeight weight_;
  Buffer<uint8_t> bgrx_;
  Buffer<float> l_, a_, b_;
  Buffer<int16_t> l16_, a16_, b16_;
  Seeds seeds_;
  std::vector<int16_t> bounds_;
  Buffer<uint16_t> dist_;  // only the windows' parts are ever written and read
  // Assignment keys per pixel once the seed indices need more than 16 bits; narrower keys
  // are kept in the labels.
  Buffer<uint64_t> wideKeys_;
  std::vector<uint8_t> stat_;
  Connectivity connectivity_;
};

}  // namespace vuro::superpixels
