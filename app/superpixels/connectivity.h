// Makes every superpixel one 4-connected region and numbers them 0 .. count-1.
//
// The assignment can leave a seed's pixels in several pieces, and can leave pixels that no
// window covered (label -1). The label map is cut into 4-connected components of equal
// label: each row into runs of equal label, each run joined (union-find) with the runs of the
// row above that overlap it and carry the same label, in one pass over the pixels. Work is
// linear in the pixels for finding the runs and near-linear in the runs for the rest, so the
// cost follows the number of label changes rather than the image area.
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
//
// On a team, the rows are cut into bands: each band finds its runs and components and their
// sizes on its own (one run of the team), the components that meet across the borders
// between bands are joined and all merging is decided on the caller, from the bands'
// components only, and a second run of the team writes the new labels.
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
  // Below this many pixels enforce runs on the calling thread even with a team: waking the
  // members and waiting for the last of them costs about as much as the work they would
  // share.
  static constexpr int64_t kTeamPixels = 100'000;

  // Relabels `labels` (width x height, row-major) in place and returns the number of
  // superpixels. Fills `centres` with each superpixel's mean position and size. Scratch
  // memory is kept from call to call. With a team, and an image large enough for the team to
  // pay, the passes over the pixels run on it (the result is the same).
  // With `masked`, kOutside marks the pixels outside a mask (see above): they become 0, the
  // superpixels 1 .. count (centres[0] is the outside's).
  int enforce(std::span<int32_t> labels, int width, int height, int minSize,
              std::vector<Centre> &centres, WorkerTeam *team = nullptr, bool masked = false);

  // The first half of enforce, on the calling thread: the runs and the 4-connected
  // components of equal label, numbered in raster order of their first pixels, nothing merged
  // yet. Returns their number; the accessors below then describe them until the next call of
  // either (after enforce on a team the runs' accessors hold its first band only). A map of
  // width 0 has no runs and no rows: forEachVerticalPair is for maps of width 1 and more.
  int components(std::span<const int32_t> labels, int width, int height);

  // Runs in raster order: each row's from rowStarts()[y] to rowStarts()[y + 1], the end (one
  // past the last column) and the component of each; a run starts where the one before it in
  // its row ends (runStart).
  std::span<const int32_t> rowStarts() const { return bands_[0].rowStart; }  // and the end
  std::span<const int32_t> runEnds() const { return {bands_[0].end.data(), bands_[0].runs}; }
  std::span<const int32_t> runComponents() const { return {bands_[0].comp.data(), bands_[0].runs}; }
  int32_t runStart(int y, int r) const {
    return r == bands_[0].rowStart[y] ? 0 : bands_[0].end[r - 1];
  }
  // Per component: its label, its pixels, and the component of the pixel left of its first
  // pixel (above it at the left edge; -1 for the first component).
  std::span<const int32_t> componentLabels() const { return label_; }
  std::span<const int32_t> componentSizes() const { return size_; }
  std::span<const int32_t> earlierComponents() const { return earlier_; }

  // Calls f(y, a, b) for every run a of row y - 1 and run b of row y whose columns overlap,
  // rows from the top, pairs from the left.
  template <class F>
  void forEachVerticalPair(int height, F &&f) const {
    const Band &band = bands_[0];
    for (int y = 1; y < height; ++y) {
      const int32_t *rows = band.rowStart.data() + y - 1;
      forEachOverlap(band.end.data(), rows[0], rows[1], band.end.data(), rows[1], rows[2],
                     [&](int a, int b) { f(y, a, b); });
    }
  }

 private:
  // One band of rows [y0, y1), its runs numbered from 0 and its components (those of the
  // band alone) numbered from 0 in raster order of their first runs. Aligned so that bands
  // worked on by different members share no cache line.
  struct alignas(64) Band {
    int y0 = 0, y1 = 0;
    std::size_t runs = 0;  // the first `runs` entries of end, value and comp
    // Per run (grown as needed, never shrunk between calls): its end, its label, its
    // component.
    std::vector<int32_t> end, value, comp;
    std::vector<int32_t> rowStart;  // per row of the band, and the end
    // Per component of the band (label, size and earlier move to the image's arrays when the
    // band is the whole image).
    std::vector<int32_t> label, size, earlier;
    // Per component, side by side (the numbering adds to both at once): the sum of its
    // pixels' x, then of their y.
    std::vector<int64_t> sums;
  };
  // The band's earlier component of its first run when that pixel lies in the band above
  // (a value of `earlier`, unrelated to the label kOutside, which it happens to equal).
  static constexpr int32_t kAbove = -2;

  // f(a, b) for the overlapping pairs of runs a in [a0, a1) of one row and b in [b0, b1) of
  // the row below, from the left, given the runs' ends.
  template <class F>
  static void forEachOverlap(const int32_t *upperEnds, int a0, int a1, const int32_t *lowerEnds,
                             int b0, int b1, F &&f) {
    while (a0 < a1 && b0 < b1) {
      f(a0, b0);  // runs of both rows are sorted: the pair overlaps here
      const int32_t ax = upperEnds[a0], bx = lowerEnds[b0];
      if (ax <= bx) ++a0;
      if (bx <= ax) ++b0;
    }
  }

  // Runs, union-find and numbered components of one band.
  static void scanBand(Band &band, const int32_t *labels, int width);
  // Joins the runs [lower, last) of a row with those from `upper` of the row above; returns
  // the number of unions of two sets.
  static int joinRow(Band &band, int upper, int lower, int last);
  // The components of the image from those of its bands (in bands_[0, count)).
  int joinBands(int count);
  // The root of r's set, halving the path on the way.
  static int find(int32_t *parent, int r) {
    while (parent[r] != r) {
      parent[r] = parent[parent[r]];
      r = parent[r];
    }
    return r;
  }
  int findComponents(std::span<const int32_t> labels, int width, int height, WorkerTeam *team);
  // The image's component of run r of band b.
  int32_t componentOf(int b, std::size_t r) const {
    return bandCount_ == 1 ? bands_[0].comp[r] : id_[base_[b] + bands_[b].comp[r]];
  }
  // f(ca, cb) for the components of every pair of runs side by side in a row (raster order),
  // then for every pair one above the other (rows from the top, pairs from the left).
  template <class F>
  void forEachContact(F &&f) const;
  int touchingComponent() const;
  // For each component c with wanted[c], a touching component inside the mask, or -1.
  void insideNeighbours(const std::vector<char> &wanted, std::vector<int32_t> &found) const;

  std::vector<Band> bands_ = std::vector<Band>(1);
  int bandCount_ = 1;
  // With several bands, per band the number of components in the bands before it, and per
  // component of a band, over all bands in order (a "piece"), the image's component it
  // belongs to, later its final label.
  std::vector<int32_t> base_, id_;
  // per component of the image
  std::vector<int32_t> label_, size_, earlier_, merged_, final_;
  std::vector<int64_t> totals_;  // per superpixel: sum of x, sum of y
};

}  // namespace vuro::superpixels
