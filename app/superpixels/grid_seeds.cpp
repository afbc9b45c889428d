// Grid placement; see grid_seeds.h.
#include "superpixels/grid_seeds.h"

#include <cmath>

namespace vuro::superpixels {

Grid seedGrid(int64_t width, int64_t height, int superpixels) {
  const double step =
      std::sqrt(static_cast<double>(width) * static_cast<double>(height) / superpixels);
  const auto along = [](double extent, double cells, int64_t most) {
    const double n = std::min(std::round(extent / cells), static_cast<double>(most));
    return static_cast<int>(std::max(n, 1.0));
  };
  Grid g;
  g.columns = along(static_cast<double>(width), step, width);
  g.rows = along(static_cast<double>(height), step, height);
  // With a single row (or column) of seeds the cells cannot be square; the other side then
  // takes all K, so that a long thin image gets about as many seeds as asked.
  if (g.rows == 1) {
    g.columns = along(superpixels, 1, width);
  } else if (g.columns == 1) {
    g.rows = along(superpixels, 1, height);
  }
  g.stepX = static_cast<double>(width) / g.columns;
  g.stepY = static_cast<double>(height) / g.rows;
  return g;
}

void placeSeeds(const Grid &grid, std::span<const float> l, std::span<const float> a,
                std::span<const float> b, int64_t width, int64_t height, Seeds &seeds) {
  seeds.resize(static_cast<std::size_t>(grid.seeds()));
  const auto lab = [&](int64_t x, int64_t y) {
    const auto p = static_cast<std::size_t>(y * width + x);
    return LabValue{l[p], a[p], b[p]};
  };
  for (int j = 0; j < grid.rows; ++j) {
    for (int i = 0; i < grid.columns; ++i) placeSeed(grid, width, height, i, j, lab, seeds);
  }
}

}  // namespace vuro::superpixels
