// Breadth-first pieces of the oversized regions, then one renumbering pass; see
// split_large.h.
#include "superpixels/split_large.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace vuro::superpixels {

int splitLarge(std::span<int32_t> labels, int width, int height, int count, int64_t maxSize,
               bool keepZero) {
  std::vector<int64_t> area(static_cast<std::size_t>(count), 0);
  for (const int32_t v : labels) ++area[static_cast<std::size_t>(v)];
  if (keepZero) area[0] = 0;  // never oversized
  if (std::none_of(area.begin(), area.end(), [&](int64_t a) { return a > maxSize; })) {
    return keepZero ? count - 1 : count;
  }
  const std::size_t w = static_cast<std::size_t>(width);
  std::vector<char> taken(labels.size(), 0);
  std::vector<std::size_t> queue;
  int32_t next = count;
  for (std::size_t start = 0; start < labels.size(); ++start) {
    const int32_t v = labels[start];
    if (taken[start] || area[static_cast<std::size_t>(v)] <= maxSize) continue;
    // One piece: the first maxSize pixels of v that a fill from `start` reaches.
    const int32_t piece = next++;
    queue.assign(1, start);
    taken[start] = 1;
    int64_t size = 0;
    for (std::size_t head = 0; head < queue.size() && size < maxSize; ++head, ++size) {
      const std::size_t p = queue[head];
      labels[p] = piece;
      const std::size_t x = p % w, y = p / w;
      const std::size_t around[4] = {p - w, p - 1, p + 1, p + w};
      const bool inside[4] = {y > 0, x > 0, x + 1 < w, y + 1 < static_cast<std::size_t>(height)};
      for (int k = 0; k < 4; ++k) {
        const std::size_t q = around[k];
        if (inside[k] && !taken[q] && labels[q] == v) {
          taken[q] = 1;
          queue.push_back(q);
        }
      }
    }
    // Pixels queued beyond the piece's size go back to the pool of v.
    for (std::size_t i = static_cast<std::size_t>(size); i < queue.size(); ++i) taken[queue[i]] = 0;
  }
  // Raster order of first pixels.
  std::vector<int32_t> renamed(static_cast<std::size_t>(next), -1);
  int32_t n = 0;
  if (keepZero) renamed[0] = n++;
  for (int32_t &v : labels) {
    int32_t &r = renamed[static_cast<std::size_t>(v)];
    if (r < 0) r = n++;
    v = r;
  }
  return keepZero ? n - 1 : n;
}

int64_t largestSize(int64_t pixels, int superpixels, double factor) {
  const double perSuperpixel = static_cast<double>(pixels) / superpixels;
  return std::max<int64_t>(1, std::llround(factor * perSuperpixel));
}

void splitLarge(Result &result, double factor) {
  const auto pixels = static_cast<int64_t>(
      result.labels.size() -
      (result.masked ? std::count(result.labels.begin(), result.labels.end(), 0) : 0));
  const int64_t most = largestSize(pixels, result.requested, factor);
  const int count = result.superpixels + (result.masked ? 1 : 0);
  result.superpixels =
      splitLarge(result.labels, result.width, result.height, count, most, result.masked);
}

}  // namespace vuro::superpixels
