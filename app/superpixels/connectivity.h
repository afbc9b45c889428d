// Makes every superpixel one 4-connected region and numbers them 0 .. count-1.
//
// The assignment can leave a seed's pixels in several pieces, and can leave pixels that no
// window covered (label -1). The label map is cut into 4-connected components of equal
// label: each row into runs of equal label, each run joined (union-find) with the runs of the
// row above that overlap it and carry the same label (bands of rows in parallel, then their
// borders). Work is linear in the pixels
// for finding the runs and near-linear in the runs for the rest, so the cost follows the number of
// label changes rather than the image area.
//
// A component that is smaller than the minimum size, or that carries no label, is merged
// into the component just left of (or, at the image's left edge, just above) its first
// pixel: that pixel comes earlier in raster order, so its own fate is already settled, and
// merging two touching regions keeps them connected. The first component of the image has
// no earlier neighbour and joins a component it touches instead. Surviving components get
// new labels in the raster order of their first pixels, so the result depends on the label
// map only.
//
// Pixels outside a mask carry kOutside: their components are never merged and never merged
// into, so no superpixel crosses the mask's border; a small fragment whose earlier neighbour
// is outside joins an inside component it touches instead (or stays, when it touches none).
// They end as label 0, and the superpixels are numbered from 1.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "superpixels/worker_team.h"

namespace vuro::superpixels {

inline constexpr int32_t kOutside = -2;

struct Centre {
  float x = 0, y = 0;
  int32_t pixels = 0;
};

class Connectivity {
 public:
  // Relabels `labels` (width x height, row-major) in place and returns the number of
  // superpixels. Fills `centres` with each superpixel's mean position and size. Scratch
  // memory is kept from call to call. With a team, the passes over the pixels run on it
  // (the result is the same).
  // With `masked`, kOutside marks the pixels outside a mask (see above): they become 0, the
  // superpixels 1 .. count (centres[0] is the outside's).
  int enforce(std::span<int32_t> labels, int width, int height, int minSize,
              std::vector<Centre> &centres, WorkerTeam *team = nullptr, bool masked = false);

  // The first half of enforce: the runs and the 4-connected components of equal label,
  // numbered in raster order of their first pixels, nothing merged yet. Returns their number;
  // the accessors below then describe them until the next call.
  int components(std::span<const int32_t> labels, int width, int height,
                 WorkerTeam *team = nullptr);

  struct Run {
    int32_t x0, x1, y, label;
  };
  std::span<const Run> runs() const { return runs_; }
  std::span<const int32_t> rowStarts() const { return rowStart_; }  // per row, and the end
  std::span<const int32_t> runComponents() const { return component_; }
  // Per component: its label, its pixels, and the component of the pixel left of its first
  // pixel (above it at the left edge; -1 for the first component).
  std::span<const int32_t> componentLabels() const { return label_; }
  std::span<const int32_t> componentSizes() const { return size_; }
  std::span<const int32_t> earlierComponents() const { return earlier_; }

  // Calls f(a, b) for every run a of a row and run b of the next row whose columns overlap,
  // rows from the top, pairs from the left.
  template <class F>
  void forEachVerticalPair(int height, F &&f) const;

 private:
  // Pairs of overlapping runs of rows y - 1 and y, from the left.
  template <class F>
  void forEachPairOfRows(int y, F &&f) const;
  int find(int r);
  int unite(int a, int b);
  // Joins the pairs of rows y - 1 and y that carry the same label; lost(r) for each run r
  // that stops being a root.
  template <class F>
  void uniteRows(int y, F &&lost);
  int touchingComponent(int height) const;
  // For each component c with wanted[c], a touching component inside the mask, or -1.
  void insideNeighbours(int height, const std::vector<char> &wanted, std::vector<int32_t> &found);

  std::vector<Run> runs_;
  std::vector<int32_t> rowStart_;   // first run of each row, and the end
  std::vector<int32_t> parent_;     // per run; the root is the component's first run
  std::vector<int32_t> root_;       // per run: its component's first run
  std::vector<int32_t> component_;  // per run
  std::vector<int32_t> bandRoots_;  // per band of rows: the components starting before it
  // per component
  std::vector<int32_t> label_, size_, earlier_, merged_, final_;
  std::vector<int64_t> sumX_, sumY_;
  std::vector<int64_t> totals_;  // per superpixel: sum of x, sum of y
};

template <class F>
void Connectivity::forEachPairOfRows(int y, F &&f) const {
  int a = rowStart_[y - 1], b = rowStart_[y];
  const int aEnd = rowStart_[y], bEnd = rowStart_[y + 1];
  while (a < aEnd && b < bEnd) {
    f(a, b);  // runs of both rows are sorted: the pair overlaps here
    const int32_t ax = runs_[a].x1, bx = runs_[b].x1;
    if (ax <= bx) ++a;
    if (bx <= ax) ++b;
  }
}

template <class F>
void Connectivity::forEachVerticalPair(int height, F &&f) const {
  for (int y = 1; y < height; ++y) forEachPairOfRows(y, f);
}

}  // namespace vuro::superpixels
