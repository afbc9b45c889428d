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

// The splitting as first written, a fill with a map of the pixels taken and a renumbering
// pass after it: what splitLarge must give, label for label.
int modelSplit(std::vector<int32_t> &labels, int width, int height, int count, int64_t maxSize,
               bool keepZero) {
  std::vector<int64_t> area(static_cast<std::size_t>(count), 0);
  for (const int32_t v : labels) ++area[static_cast<std::size_t>(v)];
  if (keepZero) area[0] = 0;
  const auto w = static_cast<std::size_t>(width);
  std::vector<char> taken(labels.size(), 0);
  int32_t next = count;
  for (std::size_t start = 0; start < labels.size(); ++start) {
    const int32_t v = labels[start];
    if (taken[start] || area[static_cast<std::size_t>(v)] <= maxSize) continue;
    const int32_t piece = next++;
    std::vector<std::size_t> queue{start};
    taken[start] = 1;
    int64_t size = 0;
    for (std::size_t head = 0; head < queue.size() && size < maxSize; ++head, ++size) {
      const std::size_t p = queue[head], x = p % w, y = p / w;
      labels[p] = piece;
      const auto visit = [&](bool inside, std::size_t q) {
        if (inside && !taken[q] && labels[q] == v) {
          taken[q] = 1;
          queue.push_back(q);
        }
      };
      visit(y > 0, p - w);
      visit(x > 0, p - 1);
      visit(x + 1 < w, p + 1);
      visit(y + 1 < static_cast<std::size_t>(height), p + w);
    }
    for (std::size_t i = static_cast<std::size_t>(size); i < queue.size(); ++i) taken[queue[i]] = 0;
  }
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

// Random maps of regions in raster order (blobs, stripes, checkerboards, a mask's outside at
// 0), split at limits from 1 pixel to none: the one-pass splitting gives the model's labels.
TEST(SplitLarge, GivesTheLabelsOfTheFillAndRenumberingModel) {
  std::mt19937 rng(2026);
  int compared = 0;
  for (int trial = 0; trial < 400; ++trial) {
    const int w = 1 + static_cast<int>(rng() % 40), h = 1 + static_cast<int>(rng() % 30);
    const int cells = 1 + static_cast<int>(rng() % 12);
    std::vector<int32_t> raw(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        int32_t v = 0;
        switch (trial % 4) {
          case 0:
            v = (x * cells / w) + cells * (y * cells / h);
            break;  // blocks
          case 1:
            v = ((x + y) / 3) % cells;
            break;  // diagonal stripes
          case 2:
            v = ((x / 2 + y / 2) % 2) * (1 + (x + y) % 2);
            break;  // checkerboard
          default:
            v = static_cast<int32_t>(rng() % 3 == 0 ? 0 : rng() % cells);
            break;
        }
        raw[static_cast<std::size_t>(y) * w + x] = v;
      }
    }
    // Numbered 0 .. count-1 in raster order of first pixels, as splitLarge takes them; with a
    // mask, the first value seen stands for the outside and stays 0.
    std::vector<int32_t> order(static_cast<std::size_t>(cells) * cells + 4, -1);
    int32_t count = 0;
    for (int32_t &v : raw) {
      int32_t &o = order[static_cast<std::size_t>(v)];
      if (o < 0) o = count++;
      v = o;
    }
    const bool keepZero = trial % 3 == 0;
    for (const int64_t most :
         {int64_t{1}, int64_t{2}, int64_t{7}, int64_t{w * h / 5 + 1}, int64_t{w * h}}) {
      std::vector<int32_t> want = raw;
      const int expected = modelSplit(want, w, h, count, most, keepZero);
      // Areas counted here, and given by the caller.
      std::vector<int64_t> areas(static_cast<std::size_t>(count), 0);
      for (const int32_t v : raw) ++areas[static_cast<std::size_t>(v)];
      for (const bool given : {false, true}) {
        std::vector<int32_t> got = raw;
        const int n = given ? splitLarge(got, w, h, count, most, keepZero, areas)
                            : splitLarge(got, w, h, count, most, keepZero);
        ASSERT_EQ(n, expected) << w << "x" << h << " trial " << trial << " limit " << most;
        ASSERT_EQ(got, want) << w << "x" << h << " trial " << trial << " limit " << most;
        ++compared;
      }
    }
  }
  EXPECT_EQ(compared, 4000);
}

}  // namespace
}  // namespace vuro::superpixels
