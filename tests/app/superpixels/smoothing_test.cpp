// Gaussian smoothing against a direct two-dimensional sum in double precision, mirrored
// edges included; and the splitting of oversized superpixels on maps where the pieces are
// known.
#include "superpixels/smoothing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

#include "superpixels/split_large.h"
#include "tests/app/superpixels/label_checks.h"

namespace vuro::superpixels {
namespace {

int mirrored(int i, int n) {
  while (i < 0 || i >= n) i = i < 0 ? -1 - i : 2 * n - 1 - i;
  return i;
}

TEST(Smoothing, MatchesADirectSumWithMirroredEdges) {
  std::mt19937 rng(3);
  for (const auto &[w, h, sigma] : {std::tuple{23, 17, 1.0}, {9, 31, 2.5}, {3, 2, 1.7}}) {
    std::vector<uint8_t> rgb(3 * static_cast<std::size_t>(w) * h);
    for (auto &v : rgb) v = static_cast<uint8_t>(rng());
    const std::vector<uint8_t> original = rgb;
    gaussianSmooth(rgb, w, h, sigma, 3);
    const int r = static_cast<int>(4 * sigma + 0.5);
    double norm = 0;
    for (int t = -r; t <= r; ++t) norm += std::exp(-0.5 * t * t / (sigma * sigma));
    int off = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        for (int c = 0; c < 3; ++c) {
          double sum = 0;
          for (int dy = -r; dy <= r; ++dy) {
            for (int dx = -r; dx <= r; ++dx) {
              const double weight = std::exp(-0.5 * (dx * dx + dy * dy) / (sigma * sigma));
              sum += weight * original[3 * (static_cast<std::size_t>(mirrored(y + dy, h)) * w +
                                            mirrored(x + dx, w)) +
                                       c];
            }
          }
          const double want = sum / (norm * norm);
          const int got = rgb[3 * (static_cast<std::size_t>(y) * w + x) + c];
          ASSERT_LE(std::abs(got - want), 0.5 + 1e-3) << x << "," << y << " sigma " << sigma;
          off += got != static_cast<int>(std::lround(want));
        }
      }
    }
    EXPECT_LE(off, w * h * 3 / 100 + 1);  // single precision: rare ties the other way
  }
  std::vector<uint8_t> rgb(12, 7);
  EXPECT_THROW(gaussianSmooth(rgb, 2, 2, -1), std::invalid_argument);
  gaussianSmooth(rgb, 2, 2, 0);
  EXPECT_EQ(rgb, std::vector<uint8_t>(12, 7));
}

TEST(SplitLarge, PiecesAreConnectedWithinTheLimitAndInRasterOrder) {
  // A 10x6 map in raster order: label 0 around label 2 (a 4x2 block), label 1 a column at
  // the right.
  const int w = 10, h = 6;
  std::vector<int32_t> labels(w * h, 0);
  for (int y = 0; y < h; ++y) labels[y * w + 9] = 1;
  for (int y = 2; y < 4; ++y) {
    for (int x = 3; x < 7; ++x) labels[y * w + x] = 2;
  }
  std::vector<int32_t> same = labels;
  EXPECT_EQ(splitLarge(same, w, h, 3, 1000), 3);
  EXPECT_EQ(same, labels);
  for (const int64_t most : {1, 5, 12, 46}) {
    std::vector<int32_t> split = labels;
    const int n = splitLarge(split, w, h, 3, most);
    EXPECT_TRUE(test::eachLabelOneRegion(split, w, h, n)) << most;
    std::vector<int64_t> area(static_cast<std::size_t>(n), 0);
    for (std::size_t p = 0; p < split.size(); ++p) {
      ++area[static_cast<std::size_t>(split[p])];
      // A piece lies inside one of the old superpixels.
      for (std::size_t q = 0; q < p; ++q) {
        if (split[q] == split[p]) {
          ASSERT_EQ(labels[q], labels[p]);
          break;
        }
      }
    }
    for (const int64_t a : area) EXPECT_LE(a, most);
    int32_t seen = -1;
    for (const int32_t v : split) {
      ASSERT_LE(v, seen + 1);  // raster order of first pixels
      seen = std::max(seen, v);
    }
    if (most == 1) {
      EXPECT_EQ(n, w * h);
    }
  }
}

}  // namespace
}  // namespace vuro::superpixels
