// Initial seeds: a regular grid of step S = sqrt(pixels / K), each seed then moved to the
// pixel of lowest colour gradient in its 3x3 neighbourhood, so that no seed starts on an
// edge or a noisy pixel.
//
// The grid has nx = round(width / S) columns and ny = round(height / S) rows (at least one
// each, at most one per pixel; with a single row or column, the other side gets K); seed (i, j)
// sits at the pixel floor((i + 1/2) * width / nx), floor((j + 1/2) * height / ny). So about K seeds
// are placed, evenly spread over the image. Seed n = j * nx + i.
//
// The gradient at a pixel reads its four neighbours, so placing a seed reads the Lab values
// within kSeedReach = 2 pixels of its grid point (clamped at the image border), nothing else.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "superpixels/seeds.h"

namespace vuro::superpixels {

inline constexpr int kSeedReach = 2;

struct Grid {
  int columns = 0, rows = 0;
  double stepX = 0, stepY = 0;  // pixels between seed centres

  int seeds() const { return columns * rows; }
  // The grid point of column i, row j, before it moves.
  int64_t pointX(int i, int64_t width) const {
    return std::min(static_cast<int64_t>((i + 0.5) * stepX), width - 1);
  }
  int64_t pointY(int j, int64_t height) const {
    return std::min(static_cast<int64_t>((j + 0.5) * stepY), height - 1);
  }
};

Grid seedGrid(int64_t width, int64_t height, int superpixels);

using LabValue = std::array<float, 3>;

// The gradient at (x, y): squared Lab differences of the horizontal and of the vertical
// neighbours, clamped at the image border. `lab(x, y)` gives the Lab value of a pixel.
template <class Lab>
float labGradient(const Lab &lab, int64_t width, int64_t height, int64_t x, int64_t y) {
  const LabValue left = lab(std::max<int64_t>(x - 1, 0), y);
  const LabValue right = lab(std::min(x + 1, width - 1), y);
  const LabValue up = lab(x, std::max<int64_t>(y - 1, 0));
  const LabValue down = lab(x, std::min(y + 1, height - 1));
  float g = 0;
  for (int c = 0; c < 3; ++c) {
    const float dx = right[c] - left[c];
    const float dy = down[c] - up[c];
    g += dx * dx + dy * dy;
  }
  return g;
}

// Places seed n at the lowest-gradient pixel among (cx, cy) and those of its 3x3 neighbours
// that `allowed(x, y)` accepts (the centre on ties, then the first in raster order), with that
// pixel's colour.
template <class Lab, class Allowed>
void placeSeedNear(int64_t cx, int64_t cy, std::size_t n, int64_t width, int64_t height,
                   const Lab &lab, const Allowed &allowed, Seeds &seeds) {
  int64_t bx = cx, by = cy;
  float best = labGradient(lab, width, height, cx, cy);
  for (int64_t y = std::max<int64_t>(cy - 1, 0); y <= std::min(cy + 1, height - 1); ++y) {
    for (int64_t x = std::max<int64_t>(cx - 1, 0); x <= std::min(cx + 1, width - 1); ++x) {
      if (!allowed(x, y)) continue;
      const float g = labGradient(lab, width, height, x, y);
      if (g < best) {
        best = g;
        bx = x;
        by = y;
      }
    }
  }
  const LabValue v = lab(bx, by);
  seeds.x[n] = static_cast<double>(bx);
  seeds.y[n] = static_cast<double>(by);
  seeds.l[n] = v[0];
  seeds.a[n] = v[1];
  seeds.b[n] = v[2];
}

// Places seed (i, j) of the grid at its lowest-gradient neighbour, as seed j * columns + i.
template <class Lab>
void placeSeed(const Grid &grid, int64_t width, int64_t height, int i, int j, const Lab &lab,
               Seeds &seeds) {
  placeSeedNear(
      grid.pointX(i, width), grid.pointY(j, height), static_cast<std::size_t>(j) * grid.columns + i,
      width, height, lab, [](int64_t, int64_t) { return true; }, seeds);
}

// Places all the grid's seeds from whole-image planes (width x height, row-major).
void placeSeeds(const Grid &grid, std::span<const float> l, std::span<const float> a,
                std::span<const float> b, int64_t width, int64_t height, Seeds &seeds);

}  // namespace vuro::superpixels
