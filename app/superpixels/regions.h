// Per-superpixel data from a label map: sizes, positions, colours and perimeters of the
// regions, and which regions touch and along how many pixel edges, so that a region
// adjacency graph needs no second pass over the image.
//
// Both take the labels row-major, width x height, values 0 or more. Tables are indexed by
// label, 0 .. the largest label: a label that no pixel carries has area 0, NaN for its
// centroid and colours, and -1 for its bounding box. Work is one pass over the labels (and
// the image for colours), in rows handled run by run, so that a run of equal labels costs
// one update of the positions rather than one per pixel.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "superpixels/lab_image.h"
#include "superpixels/rgb_view.h"

namespace vuro::superpixels {

struct Regions {
  int count = 0;  // the largest label + 1
  std::vector<int64_t> area;
  std::vector<double> centroidRow, centroidColumn;
  // Per label: first row, first column, last row + 1, last column + 1.
  std::vector<int32_t> box;
  // Pixel edges of the region that border another label or the image's edge.
  std::vector<int64_t> perimeter;
  // Three per label, only when the image (and, for Lab, its planes) were given: the mean of
  // red, green, blue; the population standard deviation of each; the mean of L, a, b.
  std::vector<double> meanRgb, stdRgb, meanLab;
};

// Two regions that touch: labels first < second, and the number of 4-neighbour pixel
// pairs with one pixel in each.
struct Border {
  int32_t first = 0, second = 0;
  int64_t length = 0;
  bool operator==(const Border &) const = default;
};

// The largest label accepted: index = label, so larger labels would make tables far
// larger than the image. Maps with sparse labels are renumbered by the caller first.
int64_t maxRegionLabel(int64_t pixels);

// The table size a label map needs, the largest label + 1 (0 for no pixels); throws
// std::invalid_argument for a negative label or one above maxRegionLabel.
int regionsCount(std::span<const int32_t> labels);

// Throws std::invalid_argument for a negative label, one above maxRegionLabel, or a
// size that does not match. `image` and `lab`, when given, have the labels' size.
Regions regionsOf(std::span<const int32_t> labels, int width, int height,
                  const RgbView *image = nullptr, const LabImage *lab = nullptr);

// Every touching pair once, sorted by (first, second).
std::vector<Border> bordersOf(std::span<const int32_t> labels, int width, int height);

}  // namespace vuro::superpixels
