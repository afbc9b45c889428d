// Grid points inside the mask, and a seed for each part without one; see mask_seeds.h.
#include "superpixels/mask_seeds.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace vuro::superpixels {

// Picks the starting points of a segmentation held to a mask. gridSuperpixels turns the wanted
// count and the mask's area into a count for a grid over the whole image. maskSeeds keeps the
// points of a grid that lie inside the mask, then flood-fills the mask part by part and adds one
// point to each 4-connected part that has none.
int64_t maskArea(std::span<const uint8_t> mask) {
  return static_cast<int64_t>(mask.size()) - std::count(mask.begin(), mask.end(), uint8_t{0});
}

int gridSuperpixels(int64_t width, int64_t height, int64_t area, int superpixels) {
  // Tested first, because the division by area below needs a non-zero value.
  if (area == 0) throw std::invalid_argument("the mask is empty: it selects no pixel to segment");
  if (superpixels > area) {
    throw std::invalid_argument("more superpixels (" + std::to_string(superpixels) +
                                ") than pixels inside the mask (" + std::to_string(area) + ")");
  }
  // A 100 x 100 image with 2500 mask pixels and 50 superpixels gives k = 50 * 10000 / 2500 = 200,
  // and sqrt(10000 / 200) = sqrt(2500 / 50), the same step.
  const double k = static_cast<double>(superpixels) * static_cast<double>(width * height) /
                   static_cast<double>(area);
  // Limited while still a double, since casting a value beyond int's range is undefined.
  return static_cast<int>(std::min<double>(
      {std::round(k), static_cast<double>(width * height), std::numeric_limits<int>::max()}));
}

std::vector<MaskSeed> maskSeeds(const Grid &grid, std::span<const uint8_t> mask, int64_t width,
                                int64_t height) {
  const auto at = [width](int64_t x, int64_t y) { return static_cast<std::size_t>(y * width + x); };
  std::vector<MaskSeed> points;
  for (int j = 0; j < grid.rows; ++j) {
    const int64_t y = grid.pointY(j, height);
    for (int i = 0; i < grid.columns; ++i) {
      const int64_t x = grid.pointX(i, width);
      if (mask[at(x, y)]) points.push_back({x, y, true});
    }
  }
  // The mask's parts, by a fill from each part's first pixel: those without a point get one.
  std::vector<int32_t> part(mask.size(), -1);
  for (const MaskSeed &p : points) part[at(p.x, p.y)] = -2;  // a point, found by the fill
  std::vector<std::size_t> queue;
  for (std::size_t start = 0; start < mask.size(); ++start) {
    if (!mask[start] || part[start] >= 0) continue;
    bool seeded = part[start] == -2;
    // Pixels are marked when queued, not when taken out, so none enters the queue twice and the
    // sums count each once.
    part[start] = 0;
    queue.assign(1, start);
    double sumX = 0, sumY = 0;
    for (std::size_t head = 0; head < queue.size(); ++head) {
      const std::size_t p = queue[head];
      const int64_t x = static_cast<int64_t>(p) % width, y = static_cast<int64_t>(p) / width;
      sumX += static_cast<double>(x);
      sumY += static_cast<double>(y);
      const bool inside[4] = {x > 0, x + 1 < width, y > 0, y + 1 < height};
      const std::size_t next[4] = {p - 1, p + 1, p - static_cast<std::size_t>(width),
                                   p + static_cast<std::size_t>(width)};
      for (int k = 0; k < 4; ++k) {
        if (!inside[k] || !mask[next[k]] || part[next[k]] >= 0) continue;
        // The -2 must be read before the next line overwrites it.
        seeded = seeded || part[next[k]] == -2;
        part[next[k]] = 0;
        queue.push_back(next[k]);
      }
    }
    if (seeded) continue;
    const double cx = sumX / static_cast<double>(queue.size());
    const double cy = sumY / static_cast<double>(queue.size());
    std::size_t best = queue.front();
    double bestDistance = std::numeric_limits<double>::max();
    // The queue now lists the whole part. Its centroid may fall outside it, as in a ring, so the
    // nearest member is searched for; on a tie the first in fill order stays.
    for (const std::size_t p : queue) {
      const double dx = static_cast<double>(static_cast<int64_t>(p) % width) - cx;
      const double dy = static_cast<double>(static_cast<int64_t>(p) / width) - cy;
      if (dx * dx + dy * dy < bestDistance) {
        bestDistance = dx * dx + dy * dy;
        best = p;
      }
    }
    points.push_back(
        {static_cast<int64_t>(best) % width, static_cast<int64_t>(best) / width, false});
  }
  return points;
}

}  // namespace vuro::superpixels
