// Grid placement and the 3x3 gradient search; see grid_seeds.h.
#include "superpixels/grid_seeds.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace vuro::superpixels {

Grid seedGrid(int width, int height, int superpixels) {
  const double step = std::sqrt(static_cast<double>(width) * height / superpixels);
  const auto along = [](double extent, double cells, int most) {
    return std::clamp(static_cast<int>(std::lround(extent / cells)), 1, most);
  };
  Grid g;
  g.columns = along(width, step, width);
  g.rows = along(height, step, height);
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

float labGradient(std::span<const float> l, std::span<const float> a, std::span<const float> b,
                  int width, int height, int x, int y) {
  const auto at = [width](int px, int py) { return static_cast<std::size_t>(py) * width + px; };
  const std::size_t left = at(std::max(x - 1, 0), y), right = at(std::min(x + 1, width - 1), y);
  const std::size_t up = at(x, std::max(y - 1, 0)), down = at(x, std::min(y + 1, height - 1));
  float g = 0;
  for (auto plane : {l, a, b}) {
    const float dx = plane[right] - plane[left];
    const float dy = plane[down] - plane[up];
    g += dx * dx + dy * dy;
  }
  return g;
}

void placeSeeds(const Grid &grid, std::span<const float> l, std::span<const float> a,
                std::span<const float> b, int width, int height, Seeds &seeds) {
  seeds.resize(static_cast<std::size_t>(grid.seeds()));
  std::size_t n = 0;
  for (int j = 0; j < grid.rows; ++j) {
    const int cy = std::min(static_cast<int>((j + 0.5) * grid.stepY), height - 1);
    for (int i = 0; i < grid.columns; ++i, ++n) {
      const int cx = std::min(static_cast<int>((i + 0.5) * grid.stepX), width - 1);
      int bx = cx, by = cy;
      float best = labGradient(l, a, b, width, height, cx, cy);
      for (int y = std::max(cy - 1, 0); y <= std::min(cy + 1, height - 1); ++y) {
        for (int x = std::max(cx - 1, 0); x <= std::min(cx + 1, width - 1); ++x) {
          const float g = labGradient(l, a, b, width, height, x, y);
          if (g < best) {
            best = g;
            bx = x;
            by = y;
          }
        }
      }
      const std::size_t p = static_cast<std::size_t>(by) * width + bx;
      seeds.x[n] = static_cast<float>(bx);
      seeds.y[n] = static_cast<float>(by);
      seeds.l[n] = l[p];
      seeds.a[n] = a[p];
      seeds.b[n] = b[p];
    }
  }
}

}  // namespace vuro::superpixels
