// Seeds for a segmentation restricted to a mask (non-zero = inside): the grid's step is set by
// the mask's area, S = sqrt(area / K), the grid laid over the whole image, and only its points
// inside the mask kept, so every part of the mask gets seeds in proportion to its area. A
// 4-connected part that no grid point falls in still gets one seed, at its pixel nearest its
// centroid, so that no part is left without a superpixel.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "superpixels/grid_seeds.h"
#include "superpixels/seeds.h"

namespace vuro::superpixels {

struct MaskSeed {
  int64_t x = 0, y = 0;
  bool onGrid = false;  // a grid point, which may move to a lower gradient inside the mask
};

// The superpixels to ask of a whole-image grid so that its step over the mask is that of K
// superpixels over the mask's `area` pixels (at most one per pixel). Throws
// std::invalid_argument for an empty mask or more superpixels than mask pixels.
int gridSuperpixels(int64_t width, int64_t height, int64_t area, int superpixels);

// The mask's pixels, counted; the mask holds width * height values.
int64_t maskArea(std::span<const uint8_t> mask);

// The seed points of `grid` inside the mask, in raster order, then one per part without one.
std::vector<MaskSeed> maskSeeds(const Grid &grid, std::span<const uint8_t> mask, int64_t width,
                                int64_t height);

// Seed n at point n of `points` with its pixel's colour; a grid point moves to the pixel of
// lowest gradient among its 3x3 neighbours inside the mask, as on the whole image.
template <class Lab>
void placeMaskSeeds(std::span<const MaskSeed> points, std::span<const uint8_t> mask, int64_t width,
                    int64_t height, const Lab &lab, Seeds &seeds) {
  const auto inside = [&](int64_t x, int64_t y) {
    return mask[static_cast<std::size_t>(y * width + x)] != 0;
  };
  const auto only = [](int64_t, int64_t) { return false; };  // the point itself
  for (std::size_t n = 0; n < points.size(); ++n) {
    const MaskSeed &p = points[n];
    if (p.onGrid) {
      placeSeedNear(p.x, p.y, n, width, height, lab, inside, seeds);
    } else {
      placeSeedNear(p.x, p.y, n, width, height, lab, only, seeds);
    }
  }
}

}  // namespace vuro::superpixels
