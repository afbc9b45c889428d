// The assignment against a plain model: for every pixel, the covering windows in seed order,
// taking a strictly smaller distance. Random windows (some empty, some leaving pixels
// uncovered) and distances from a small range, so that ties are common; any split into row
// bands and both key widths must give the model's labels.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "superpixels/assign_labels.h"

namespace vuro::superpixels {
namespace {

// Window sides run from 0 to maxSide and distances from 0 to maxDistance, both ends included.
struct Case {
  int width, height, seeds, maxSide;
  uint16_t maxDistance;
};

class AssignTest : public ::testing::TestWithParam<Case> {};

TEST_P(AssignTest, MatchesThePlainModelForAnyBands) {
  const Case c = GetParam();
  // The seed comes from the case, so a failure repeats with the same windows and distances.
  std::mt19937 rng(static_cast<uint32_t>(c.width * 131 + c.seeds));
  // Each seed owns a square block of distances one wider than the largest window. With maxSide 8
  // that is 9 x 9 = 81 entries, so a window never fills its block's rows and stride errors show.
  const int blockWidth = c.maxSide + 1, blockSize = blockWidth * blockWidth;
  std::vector<int16_t> bounds(4 * c.seeds);
  std::vector<uint16_t> dist(static_cast<std::size_t>(blockSize) * c.seeds);
  for (int n = 0; n < c.seeds; ++n) {
    const int x0 = static_cast<int>(rng() % c.width), y0 = static_cast<int>(rng() % c.height);
    const int cols = static_cast<int>(rng() % (c.maxSide + 1));  // 0: an empty window
    const int rows = static_cast<int>(rng() % (c.maxSide + 1));
    bounds[4 * n] = static_cast<int16_t>(x0);
    bounds[4 * n + 1] = static_cast<int16_t>(y0);
    // The bounds are half-open and clipped to the image: at width 17, x0 = 14 with 8 columns ends
    // at 17 and keeps 3.
    bounds[4 * n + 2] = static_cast<int16_t>(std::min(x0 + cols, c.width));
    bounds[4 * n + 3] = static_cast<int16_t>(std::min(y0 + rows, c.height));
  }
  for (auto &d : dist) d = static_cast<uint16_t>(rng() % (c.maxDistance + 1));

  std::vector<int32_t> model(static_cast<std::size_t>(c.width) * c.height, kNoLabel);
  for (int y = 0; y < c.height; ++y) {
    for (int x = 0; x < c.width; ++x) {
      // Larger than any 16-bit distance, so the first window covering a pixel always takes it.
      int best = 1 << 20;
      for (int n = 0; n < c.seeds; ++n) {
        const int16_t *b = &bounds[4 * n];
        if (x < b[0] || x >= b[2] || y < b[1] || y >= b[3]) continue;
        // The distance is looked up relative to the window's corner, and the row step stays
        // blockWidth even for a clipped window.
        const int d = dist[n * blockSize + (y - b[1]) * blockWidth + (x - b[0])];
        // Strictly smaller, so a tie stays with the earlier seed: if seeds 2 and 5 both offer 1,
        // the pixel keeps 2.
        if (d < best) {
          best = d;
          model[y * c.width + x] = n;
        }
      }
    }
  }

  const DistanceBlocks blocks{c.width, c.height, c.seeds, blockWidth, blockSize, bounds, dist};
  // Seven bands over a height of 3 make some bands empty, and c.height bands give one row each.
  for (int bands : {1, 2, 3, 7, c.height}) {
    std::vector<uint32_t> narrow(model.size());
    std::vector<uint64_t> wide(model.size());
    // The labels start at 77 and the keys at 0, so assignRows has to initialise its rows itself,
    // including writing kNoLabel where no window reaches.
    std::vector<int32_t> a(model.size(), 77), b(model.size(), 77), inPlace(model.size(), 77);
    const std::size_t w = static_cast<std::size_t>(c.width);
    std::vector<uint32_t> wideRows((w + 3) * c.height);
    std::vector<int32_t> strided((w + 3) * c.height, 77);
    for (int k = 0; k < bands; ++k) {
      // Each band ends where the next begins: 11 rows in 3 bands split into 0-3, 3-7 and 7-11.
      const int y0 = c.height * k / bands, y1 = c.height * (k + 1) / bands;
      assignRows(blocks, y0, y1, std::span(narrow), w, a, w);
      assignRows(blocks, y0, y1, std::span(wide), w, b, w);
      // Keys and labels share the same memory here, so each key must be turned into its label
      // without destroying a key that is still needed.
      assignRows(blocks, y0, y1,
                 std::span(reinterpret_cast<uint32_t *>(inPlace.data()), inPlace.size()), w,
                 inPlace, w);
      // Rows further apart than the area's width: the labels of a tile inside a wider image.
      assignRows(blocks, y0, y1, std::span(wideRows), w + 3, strided, w + 3);
    }
    for (int y = 0; y < c.height; ++y) {
      // Runs through the 3 extra columns as well, which must still hold 77.
      for (int x = 0; x < c.width + 3; ++x) {
        const int32_t expected = x < c.width ? model[y * c.width + x] : 77;
        ASSERT_EQ(strided[y * (w + 3) + x], expected)
            << bands << " bands, strided, " << x << "," << y;
      }
    }
    EXPECT_EQ(a, model) << bands << " bands, 32-bit keys";
    EXPECT_EQ(b, model) << bands << " bands, 64-bit keys";
    EXPECT_EQ(inPlace, model) << bands << " bands, 32-bit keys in the labels";
  }
}

// A distance limit of 0 makes every overlap a tie, while 65533 tests keys near the top of the
// 16-bit range.
INSTANTIATE_TEST_SUITE_P(Cases, AssignTest,
                         ::testing::Values(Case{17, 11, 6, 8, 3}, Case{40, 30, 25, 12, 2},
                                           Case{64, 48, 40, 20, 65533}, Case{5, 3, 1, 4, 0},
                                           Case{33, 20, 60, 6, 10}));

// One window covers the whole 4x4 area at distance 5, so nothing but the row range keeps the outer
// rows unchanged.
TEST(AssignTest, BandsWriteOnlyTheirOwnRows) {
  const std::vector<int16_t> bounds = {0, 0, 4, 4};
  const std::vector<uint16_t> dist(16, 5);
  const DistanceBlocks blocks{4, 4, 1, 4, 16, bounds, dist};
  std::vector<uint32_t> keys(16, 123);
  std::vector<int32_t> labels(16, 9);
  assignRows(blocks, 1, 3, std::span(keys), 4, labels, 4);
  for (int p = 0; p < 16; ++p) {
    // Rows 1 and 2 are entries 4 to 11.
    const bool inside = p >= 4 && p < 12;
    EXPECT_EQ(labels[p], inside ? 0 : 9) << p;
    // Keys inside the band are working storage, so their final content isn't checked.
    if (!inside) {
      EXPECT_EQ(keys[p], 123u) << p;
    }
  }
}

}  // namespace
}  // namespace vuro::superpixels
