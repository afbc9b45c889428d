// Checks on label maps shared by the tests: labels 0..count-1 all used, each label one
// 4-connected region. Written with a plain flood fill, independent of the code under test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

namespace vuro::superpixels::test {

// Walks the pixels in raster order and flood-fills from each one not yet seen, so a second fill
// starting with the same label means that label is split. Labels outside 0..count-1 fail as the
// walk meets them, and labels without a region fail at the end. The map must hold w * h labels,
// row by row.
inline ::testing::AssertionResult eachLabelOneRegion(std::span<const int32_t> labels, int w, int h,
                                                     int count) {
  std::vector<int> regions(static_cast<std::size_t>(count), 0);
  std::vector<char> seen(labels.size(), 0);
  for (std::size_t start = 0; start < labels.size(); ++start) {
    const int32_t v = labels[start];
    if (v < 0 || v >= count) {
      return ::testing::AssertionFailure() << "label " << v << " at pixel " << start;
    }
    if (seen[start]) continue;
    if (++regions[static_cast<std::size_t>(v)] > 1) {
      return ::testing::AssertionFailure()
             << "label " << v << " has a second region at pixel " << start;
    }
    std::vector<std::size_t> todo{start};
    // Marked when pushed, not when popped, so no pixel enters the list twice.
    seen[start] = 1;
    while (!todo.empty()) {
      const std::size_t p = todo.back();
      todo.pop_back();
      const int x = static_cast<int>(p % w), y = static_cast<int>(p / w);
      // At the left and top edges these unsigned indices wrap around, so ok[k] must be tested
      // before next[k] is used.
      const std::size_t next[4] = {p - 1, p + 1, p - w, p + w};
      const bool ok[4] = {x > 0, x + 1 < w, y > 0, y + 1 < h};
      for (int k = 0; k < 4; ++k) {
        if (ok[k] && !seen[next[k]] && labels[next[k]] == v) {
          seen[next[k]] = 1;
          todo.push_back(next[k]);
        }
      }
    }
  }
  for (int k = 0; k < count; ++k) {
    if (regions[static_cast<std::size_t>(k)] == 0) {
      return ::testing::AssertionFailure() << "label " << k << " is not used";
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace vuro::superpixels::test
