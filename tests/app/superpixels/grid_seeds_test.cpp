// Seed placement: about K seeds spread evenly over the image, each moved off an edge.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "superpixels/grid_seeds.h"

namespace vuro::superpixels {
namespace {

TEST(GridSeedsTest, AboutKSeedsCoverTheImageEvenly) {
  struct Case {
    int w, h, k;
  };
  for (const Case c : {Case{640, 480, 400}, Case{512, 512, 400}, Case{481, 321, 1000},
                       Case{100, 3, 10}, Case{7, 7, 49}, Case{1, 1, 1}, Case{1000, 10, 5}}) {
    const Grid g = seedGrid(c.w, c.h, c.k);
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " K " << c.k);
    EXPECT_GE(g.columns, 1);
    EXPECT_LE(g.columns, c.w);
    EXPECT_GE(g.rows, 1);
    EXPECT_LE(g.rows, c.h);
    EXPECT_NEAR(g.stepX * g.columns, c.w, 1e-9);
    EXPECT_NEAR(g.stepY * g.rows, c.h, 1e-9);
    // Grid cells are near-square where the image allows, so the count is near K.
    EXPECT_NEAR(g.seeds(), c.k, 0.1 * c.k + 1);
  }
}

TEST(GridSeedsTest, SeedsMoveOffAnEdgeAndTakeTheColourThere) {
  // Two flat halves meeting at column 10: the grid seed of a 20x20 image with K 1 sits at
  // (10, 10), on the edge, and moves one column into a flat half.
  const int w = 20, h = 20;
  std::vector<float> l(w * h), a(w * h, 0), b(w * h, 0);
  for (int p = 0; p < w * h; ++p) l[p] = (p % w) < 10 ? 20.f : 80.f;
  Seeds seeds;
  placeSeeds(seedGrid(w, h, 1), l, a, b, w, h, seeds);
  ASSERT_EQ(seeds.size(), 1u);
  EXPECT_EQ(seeds.y[0], 9.f);  // first of the equally flat candidates in raster order
  EXPECT_EQ(seeds.x[0], 11.f);
  EXPECT_EQ(seeds.l[0], 80.f);
  const auto lab = [&](int64_t x, int64_t y) {
    const auto p = static_cast<std::size_t>(y * w + x);
    return LabValue{l[p], a[p], b[p]};
  };
  EXPECT_EQ(labGradient(lab, w, h, 11, 9), 0.f);
  EXPECT_GT(labGradient(lab, w, h, 10, 10), 0.f);
}

TEST(GridSeedsTest, OnFlatColourTheGridPositionStays) {
  const int w = 30, h = 20;
  std::vector<float> flat(w * h, 42.f);
  Seeds seeds;
  const Grid g = seedGrid(w, h, 6);
  placeSeeds(g, flat, flat, flat, w, h, seeds);
  ASSERT_EQ(static_cast<int>(seeds.size()), g.seeds());
  for (std::size_t n = 0; n < seeds.size(); ++n) {
    const int i = static_cast<int>(n) % g.columns, j = static_cast<int>(n) / g.columns;
    EXPECT_EQ(seeds.x[n], std::floor((i + 0.5) * g.stepX));
    EXPECT_EQ(seeds.y[n], std::floor((j + 0.5) * g.stepY));
  }
}

}  // namespace
}  // namespace vuro::superpixels
