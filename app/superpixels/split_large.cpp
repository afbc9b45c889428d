// Breadth-first pieces of the oversized regions, found and numbered in one pass; see
// split_large.h.
#include "superpixels/split_large.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vuro::superpixels {
namespace {

// One past the run of equal labels that starts at `first`.
std::size_t runEnd(std::span<const int32_t> labels, std::size_t first) {
  std::size_t end = first + 1;
  while (end < labels.size() && labels[end] == labels[first]) ++end;
  return end;
}

}  // namespace

int splitLarge(std::span<int32_t> labels, int width, int height, int count, int64_t maxSize,
               bool keepZero, std::span<const int64_t> areas) {
  // Label 0 with keepZero is never oversized.
  const auto within = [&](std::span<const int64_t> a) {
    return std::all_of(a.begin() + (keepZero ? 1 : 0), a.end(),
                       [&](int64_t v) { return v <= maxSize; });
  };
  const bool given = areas.size() == static_cast<std::size_t>(count);
  if (given && within(areas)) return keepZero ? count - 1 : count;
  std::vector<int64_t> area(areas.begin(), areas.end());
  if (!given) {
    // Counted a run of equal labels at a time: an addition per pixel to one counter would
    // wait on the one before it all along a run.
    area.assign(static_cast<std::size_t>(count), 0);
    for (std::size_t first = 0, end = 0; first < labels.size(); first = end) {
      end = runEnd(labels, first);
      area[static_cast<std::size_t>(labels[first])] += static_cast<int64_t>(end - first);
    }
    if (within(area)) return keepZero ? count - 1 : count;
  }
  if (keepZero) area[0] = 0;
  // One pass in raster order. At an oversized region's first pixel not yet in a piece, a
  // breadth-first fill takes its pieces: such a pixel is the region's first left, so the fill
  // only reaches pixels after it, and every pixel the pass comes to already has its last
  // label; it is numbered there, by first appearance (so the fill must not look before its
  // start, where pixels hold numbers already, not labels). A pixel is in a piece once it is
  // queued (it then holds the piece's label, at least `count`, which no region has); pixels
  // queued beyond the piece's size get their region's label back.
  const std::size_t w = static_cast<std::size_t>(width);
  const auto h = static_cast<std::size_t>(height);
  // The fill's pixels with their column and row, so that it needs no division.
  struct Pixel {
    std::size_t at;
    uint32_t x, y;
  };
  std::vector<Pixel> queue;
  std::vector<int32_t> renamed(static_cast<std::size_t>(count), -1);
  int32_t next = count, n = 0;
  if (keepZero) renamed[0] = n++;
  for (std::size_t start = 0; start < labels.size();) {
    const int32_t v = labels[start];
    if (v < count && area[static_cast<std::size_t>(v)] > maxSize) {
      const int32_t piece = next++;
      renamed.push_back(-1);
      queue.assign(1, {start, static_cast<uint32_t>(start % w), static_cast<uint32_t>(start / w)});
      labels[start] = piece;
      int64_t size = 0;
      for (std::size_t head = 0; head < queue.size() && size < maxSize; ++head, ++size) {
        const Pixel p = queue[head];
        const auto visit = [&](bool inside, std::size_t q, uint32_t x, uint32_t y) {
          if (inside && q > start && labels[q] == v) {
            labels[q] = piece;
            queue.push_back({q, x, y});
          }
        };
        visit(p.y > 0, p.at - w, p.x, p.y - 1);
        visit(p.x > 0, p.at - 1, p.x - 1, p.y);
        visit(p.x + 1 < w, p.at + 1, p.x + 1, p.y);
        visit(p.y + 1 < h, p.at + w, p.x, p.y + 1);
      }
      for (std::size_t i = static_cast<std::size_t>(size); i < queue.size(); ++i) {
        labels[queue[i].at] = v;
      }
    }
    // The run of the label start has now, numbered at once.
    const int32_t u = labels[start];
    int32_t &r = renamed[static_cast<std::size_t>(u)];
    if (r < 0) r = n++;
    const std::size_t end = runEnd(labels, start);
    if (r != u)
      std::fill(labels.begin() + static_cast<std::ptrdiff_t>(start),
                labels.begin() + static_cast<std::ptrdiff_t>(end), r);
    start = end;
  }
  return keepZero ? n - 1 : n;
}

int64_t largestSize(int64_t pixels, int superpixels, double factor) {
  const double perSuperpixel = static_cast<double>(pixels) / superpixels;
  return std::max<int64_t>(1, std::llround(factor * perSuperpixel));
}

void splitLarge(Result &result, double factor) {
  const int count = result.superpixels + (result.masked ? 1 : 0);
  // The pixels inside the mask, with one; the outside's area, where it is known, spares a
  // pass over the labels.
  int64_t pixels = static_cast<int64_t>(result.labels.size());
  if (result.masked) {
    pixels -= result.areas.size() == static_cast<std::size_t>(count)
                  ? result.areas[0]
                  : std::count(result.labels.begin(), result.labels.end(), 0);
  }
  const int64_t most = largestSize(pixels, result.requested, factor);
  result.superpixels = splitLarge(result.labels, result.width, result.height, count, most,
                                  result.masked, result.areas);
  result.areas.clear();  // they were the areas before the split
}

}  // namespace vuro::superpixels
