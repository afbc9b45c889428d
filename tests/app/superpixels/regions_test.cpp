// Region tables and borders on a small map worked out by hand, and on random maps against a
// per-pixel count (this suite also runs under the sanitizers, which the Python model tests
// do not).
#include "superpixels/regions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

namespace vuro::superpixels {
namespace {

// 0 0 1
// 0 2 1     label 3 unused, 4 one pixel
// 4 2 2
TEST(Regions, ASmallMapByHand) {
  const std::vector<int32_t> labels = {0, 0, 1, 0, 2, 1, 4, 2, 2};
  std::vector<uint8_t> rgb(27);
  // Only red is set. The pixel index is added so that pixels of one label differ and the deviation
  // is not zero.
  for (std::size_t p = 0; p < 9; ++p) rgb[3 * p] = static_cast<uint8_t>(10 * labels[p] + p);
  const RgbView view{rgb.data(), 3, 3, 9};
  const Regions r = regionsOf(labels, 3, 3, &view);
  ASSERT_EQ(r.count, 5);
  // The count is the largest label plus one, so unused label 3 keeps a row with area 0.
  EXPECT_EQ(r.area, (std::vector<int64_t>{3, 2, 3, 0, 1}));
  EXPECT_DOUBLE_EQ(r.centroidRow[0], 1.0 / 3);
  EXPECT_DOUBLE_EQ(r.centroidColumn[0], 1.0 / 3);
  EXPECT_DOUBLE_EQ(r.centroidColumn[2], 4.0 / 3);
  EXPECT_TRUE(std::isnan(r.centroidRow[3]));
  // Four numbers per label: the two starts, then the two ends, which are exclusive. Label 2 covers
  // rows and columns 1 to 2, hence 1, 1, 3, 3.
  EXPECT_EQ(std::vector<int32_t>(r.box.begin() + 8, r.box.begin() + 12),
            (std::vector<int32_t>{1, 1, 3, 3}));
  EXPECT_EQ(std::vector<int32_t>(r.box.begin() + 12, r.box.begin() + 16),
            (std::vector<int32_t>{-1, -1, -1, -1}));
  // Edges on the picture's border count too: label 0 has three pixels with 12 sides, less 2 for
  // each of its two inner joins, which leaves 8.
  EXPECT_EQ(r.perimeter, (std::vector<int64_t>{8, 6, 8, 0, 4}));
  // Red of label 0: pixels 0, 1, 3 carry 0, 1, 3.
  EXPECT_DOUBLE_EQ(r.meanRgb[0], 4.0 / 3);
  // Deviations from 4/3 are -4/3, -1/3 and 5/3. The sum of squares, 42/9, is divided by all 3
  // pixels, not by 2.
  EXPECT_NEAR(r.stdRgb[0], std::sqrt((16.0 + 1.0 + 25.0) / 27), 1e-12);
  EXPECT_TRUE(r.meanLab.empty());
  // Each entry is the lower label, the higher label and their shared pixel edges, sorted by the
  // pair. Labels 0 and 2 meet below pixel 1 and to the right of pixel 3, so they share 2.
  EXPECT_EQ(bordersOf(labels, 3, 3),
            (std::vector<Border>{{0, 1, 1}, {0, 2, 2}, {0, 4, 1}, {1, 2, 2}, {2, 4, 1}}));
}

TEST(Regions, RandomMapsAgreeWithAPixelByPixelCount) {
  std::mt19937 rng(5);
  for (const auto &[w, h, labelsUsed, run] :
       {std::tuple{37, 23, 9, 1}, {64, 40, 30, 6}, {1, 50, 4, 3}, {50, 1, 4, 3}}) {
    std::vector<int32_t> labels(static_cast<std::size_t>(w) * h);
    for (std::size_t p = 0; p < labels.size(); ++p) {
      // Pixel 0 always draws a label, since 0 % run is 0, so labels[p - 1] is never read before
      // the start.
      labels[p] = p % run == 0 ? static_cast<int32_t>(rng() % labelsUsed) : labels[p - 1];
    }
    std::map<std::pair<int, int>, int64_t> pairs;
    std::vector<int64_t> perimeter(static_cast<std::size_t>(labelsUsed), 0);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const int32_t v = labels[static_cast<std::size_t>(y) * w + x];
        const int dx[4] = {1, -1, 0, 0}, dy[4] = {0, 0, 1, -1};
        for (int k = 0; k < 4; ++k) {
          const int nx = x + dx[k], ny = y + dy[k];
          const bool outside = nx < 0 || ny < 0 || nx >= w || ny >= h;
          // No label is -1, so sides on the picture's border always count towards the perimeter.
          const int32_t u = outside ? -1 : labels[static_cast<std::size_t>(ny) * w + nx];
          if (u == v) continue;
          ++perimeter[static_cast<std::size_t>(v)];
          // Even k looks right and down only, so each shared edge enters the pair count once,
          // while the perimeter counts it for both labels.
          if (!outside && k % 2 == 0) ++pairs[{std::min(u, v), std::max(u, v)}];
        }
      }
    }
    const Regions r = regionsOf(labels, w, h);
    // The highest labels may never have been drawn; the table ends at the largest one present.
    perimeter.resize(static_cast<std::size_t>(r.count));
    EXPECT_EQ(r.perimeter, perimeter) << w << "x" << h;
    std::vector<Border> expected;
    for (const auto &[key, n] : pairs) expected.push_back({key.first, key.second, n});
    EXPECT_EQ(bordersOf(labels, w, h), expected) << w << "x" << h;
  }
}

TEST(Regions, BadMapsAreRefused) {
  EXPECT_THROW(regionsOf(std::vector<int32_t>{0, -2}, 2, 1), std::invalid_argument);
  // With rows up to the largest label, this two-pixel map would need over a billion of them.
  EXPECT_THROW(regionsOf(std::vector<int32_t>{0, 1 << 30}, 2, 1), std::invalid_argument);
  EXPECT_THROW(regionsOf(std::vector<int32_t>{0, 1, 2}, 2, 1), std::invalid_argument);
  EXPECT_THROW(bordersOf(std::vector<int32_t>{0, -1}, 2, 1), std::invalid_argument);
}

}  // namespace
}  // namespace vuro::superpixels
