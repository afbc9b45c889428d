// Masks, SLIC-zero and the raw assignment, end to end against the library: nothing outside a
// mask is labelled, seeds lie only inside it and every part of a split mask gets superpixels in
// proportion to its area, no superpixel crosses its border; SLIC-zero gives more compact
// superpixels than SLIC at the same count; without connectivity every pixel is still labelled.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <stdexcept>
#include <vector>

#include "superpixels/mask_seeds.h"
#include "superpixels/regions.h"
#include "superpixels/segmenter.h"
#include "tests/app/superpixels/label_checks.h"
#include "tests/app/superpixels/product.h"
#include "tests/support/platform_fixture.h"

namespace vuro::superpixels {
namespace {

// A textured picture: smooth colour ramps with a noise-like pattern and a few hard edges.
struct Picture {
  int w = 160, h = 120;
  std::vector<uint8_t> rgb;
  Picture() {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const auto noise = static_cast<uint8_t>(((x * 7919 + y * 104729) * 2654435761u) >> 27);
        const bool edge = (x / 40 + y / 30) % 2;
        rgb.insert(rgb.end(),
                   {static_cast<uint8_t>((edge ? 200 : 40) + noise),
                    static_cast<uint8_t>(x + noise), static_cast<uint8_t>(y + 2 * noise)});
      }
    }
  }
  RgbView view() const { return {rgb.data(), w, h, 3 * static_cast<std::size_t>(w)}; }
};

// Three parts: a disc of about 5000 pixels, a 60x20 bar and a 4x4 square.
std::vector<uint8_t> threeParts(int w, int h, std::vector<int> &part) {
  std::vector<uint8_t> mask(static_cast<std::size_t>(w) * h, 0);
  part.assign(mask.size(), -1);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const std::size_t p = static_cast<std::size_t>(y) * w + x;
      if ((x - 50) * (x - 50) + (y - 60) * (y - 60) < 40 * 40) part[p] = 0;
      if (x >= 95 && x < 155 && y >= 10 && y < 30) part[p] = 1;
      if (x >= 120 && x < 124 && y >= 100 && y < 104) part[p] = 2;
      mask[p] = part[p] >= 0 ? 255 : 0;
    }
  }
  return mask;
}

class MaskZeroTest : public vuro::test::PlatformTest {
 protected:
  client::Client client{library(), client::BufferMode::GuardPages};
};

TEST_F(MaskZeroTest, SeedsLieInsideAndEveryPartHasSomeInProportion) {
  std::vector<int> part;
  const int w = 160, h = 120;
  const std::vector<uint8_t> mask = threeParts(w, h, part);
  const int64_t area = maskArea(mask);
  const int k = 60;
  const Grid grid = seedGrid(w, h, gridSuperpixels(w, h, area, k));
  const std::vector<MaskSeed> seeds = maskSeeds(grid, mask, w, h);
  std::map<int, int> perPart;
  for (const MaskSeed &s : seeds) {
    ASSERT_TRUE(mask[static_cast<std::size_t>(s.y * w + s.x)]) << s.x << "," << s.y;
    ++perPart[part[static_cast<std::size_t>(s.y * w + s.x)]];
  }
  ASSERT_EQ(perPart.size(), 3u);
  EXPECT_NEAR(static_cast<double>(seeds.size()), k, 0.15 * k);
  // The disc holds about 5000 of the mask's 6200 pixels, the bar 1200.
  EXPECT_NEAR(perPart[0] / static_cast<double>(seeds.size()), 5000.0 / area, 0.08);
  EXPECT_NEAR(perPart[1] / static_cast<double>(seeds.size()), 1200.0 / area, 0.08);
  EXPECT_EQ(perPart[2], 1);  // no grid point falls in it: one at its middle

  EXPECT_THROW(gridSuperpixels(w, h, 0, k), std::invalid_argument);
  EXPECT_THROW(gridSuperpixels(w, h, 10, k), std::invalid_argument);
}

TEST_F(MaskZeroTest, NothingOutsideTheMaskAndNoSuperpixelCrossesIt) {
  const Picture pic;
  std::vector<int> part;
  const std::vector<uint8_t> mask = threeParts(pic.w, pic.h, part);
  for (const bool connected : {true, false}) {
    for (const bool zero : {false, true}) {
      Segmenter s(client, {.superpixels = 60, .slicZero = zero, .enforceConnectivity = connected});
      Result r;
      s.segment(pic.view(), r, mask);
      SCOPED_TRACE(testing::Message() << "connectivity " << connected << ", zero " << zero);
      EXPECT_TRUE(r.masked);
      std::map<int32_t, int> partOf;
      std::set<int> partsCovered;
      for (std::size_t p = 0; p < mask.size(); ++p) {
        const int32_t v = r.labels[p];
        if (!mask[p]) {
          ASSERT_EQ(v, 0) << p;
          continue;
        }
        ASSERT_GE(v, 1);
        ASSERT_LE(v, r.superpixels);
        const auto [at, fresh] = partOf.emplace(v, part[p]);
        ASSERT_EQ(at->second, part[p]) << "superpixel " << v << " in two parts";
        partsCovered.insert(part[p]);
      }
      EXPECT_EQ(partsCovered.size(), 3u);
      EXPECT_EQ(static_cast<int>(partOf.size()), r.superpixels);  // 1 .. count all used
      if (connected) {
        // Each superpixel one region: inside labels shifted to 0.., every outside pixel a
        // label of its own (one pixel is one region), so the checker sees only the inside.
        std::vector<int32_t> inside(r.labels.size());
        int32_t next = r.superpixels;
        for (std::size_t p = 0; p < inside.size(); ++p) {
          inside[p] = r.labels[p] == 0 ? next++ : r.labels[p] - 1;
        }
        EXPECT_TRUE(test::eachLabelOneRegion(inside, r.width, r.height, next));
      }
    }
  }
}

TEST_F(MaskZeroTest, AFullMaskGivesTheUnmaskedLabelsPlusOne) {
  const Picture pic;
  const std::vector<uint8_t> all(static_cast<std::size_t>(pic.w) * pic.h, 1);
  Segmenter s(client, {.superpixels = 50});
  const Result plain = s.segment(pic.view());
  Result masked;
  s.segment(pic.view(), masked, all);
  ASSERT_EQ(masked.superpixels, plain.superpixels);
  for (std::size_t p = 0; p < all.size(); ++p) ASSERT_EQ(masked.labels[p], plain.labels[p] + 1);

  const std::vector<uint8_t> none(all.size(), 0);
  try {
    s.segment(pic.view(), masked, none);
    FAIL() << "an empty mask was segmented";
  } catch (const std::invalid_argument &e) {
    EXPECT_NE(std::string(e.what()).find("mask is empty"), std::string::npos) << e.what();
  }
  EXPECT_THROW(s.segment(pic.view(), masked, std::span(all).first(10)), std::invalid_argument);
}

// Area-weighted isoperimetric quotient 4 pi A / P^2, perimeter in pixel edges.
double compactness(const Result &r) {
  const Regions regions = regionsOf(r.labels, r.width, r.height);
  double sum = 0, area = 0;
  for (int v = 0; v < regions.count; ++v) {
    const auto a = static_cast<double>(regions.area[v]);
    if (a == 0) continue;
    const auto p = static_cast<double>(regions.perimeter[v]);
    sum += a * 4 * M_PI * a / (p * p);
    area += a;
  }
  return sum / area;
}

TEST_F(MaskZeroTest, SlicZeroIsMoreCompactThanSlicAtTheSameCount) {
  const Picture pic;
  for (const int k : {40, 120}) {
    Segmenter slic(client, {.superpixels = k});
    Segmenter zero(client, {.superpixels = k, .slicZero = true});
    const Result a = slic.segment(pic.view()), b = zero.segment(pic.view());
    EXPECT_TRUE(test::eachLabelOneRegion(b.labels, b.width, b.height, b.superpixels));
    EXPECT_NEAR(b.superpixels, a.superpixels, 0.3 * a.superpixels) << k;
    EXPECT_GT(compactness(b), compactness(a) + 0.02) << k;
  }
}

TEST_F(MaskZeroTest, WithoutConnectivityEveryPixelKeepsItsSeedsLabel) {
  const Picture pic;
  Segmenter raw(client, {.superpixels = 60, .minSizeFraction = 0, .enforceConnectivity = false});
  const Result r = raw.segment(pic.view());
  std::set<int32_t> used(r.labels.begin(), r.labels.end());
  ASSERT_EQ(static_cast<int>(used.size()), r.superpixels);
  EXPECT_EQ(*used.begin(), 0);
  EXPECT_EQ(*used.rbegin(), r.superpixels - 1);
  EXPECT_LE(r.superpixels, r.seeds);
  // Labels in raster order of their first pixels.
  int32_t seen = -1;
  for (const int32_t v : r.labels) {
    ASSERT_LE(v, seen + 1);
    seen = std::max(seen, v);
  }
}

}  // namespace
}  // namespace vuro::superpixels
