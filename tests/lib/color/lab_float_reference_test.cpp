// The single-precision reference conversion: the listed colours, the channel bytes, row
// placement, and its distance from the fixed-point planes over all 2^24 colours.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/lib/color/lab_model.h"
#include "tests/lib/color/lab_test_images.h"
#include "tests/support/platform_fixture.h"
#include "vuro/color.h"

namespace vuro::test {
namespace {

struct Lab {
  float l, a, b;
};

Lab convertOne(uint8_t blue, uint8_t green, uint8_t red) {
  const uint8_t px[3] = {blue, green, red};
  Lab out{};
  vuroRGB2LABu8f32C(px, 1, 1, 1, &out.l, &out.a, &out.b);
  return out;
}

TEST(LabFloatReference, ListedColours) {
  struct Case {
    uint8_t b, g, r;
    float l, a, bb;
  };
  const Case cases[] = {
      {0, 0, 0, 0.0f, 0.0f, 0.0f},           {255, 255, 255, 100.0f, 0.0f, 0.0f},
      {0, 0, 255, 53.24f, 80.09f, 67.20f},   {0, 255, 0, 87.73f, -86.18f, 83.18f},
      {255, 0, 0, 32.30f, 79.19f, -107.86f}, {10, 10, 10, 2.74f, 0.0f, 0.0f},
  };
  for (const Case &c : cases) {
    const Lab got = convertOne(c.b, c.g, c.r);
    EXPECT_NEAR(got.l, c.l, 0.01) << +c.b << "," << +c.g << "," << +c.r;
    EXPECT_NEAR(got.a, c.a, 0.01) << +c.b << "," << +c.g << "," << +c.r;
    EXPECT_NEAR(got.b, c.bb, 0.01) << +c.b << "," << +c.g << "," << +c.r;
  }
  const Lab black = convertOne(0, 0, 0);
  EXPECT_NEAR(black.l, 0.0f, 1e-6);
  EXPECT_NEAR(black.a, 0.0f, 1e-6);
  EXPECT_NEAR(black.b, 0.0f, 1e-6);
  const Lab white = convertOne(255, 255, 255);
  EXPECT_NEAR(white.a, 0.0024f, 0.0005);
  EXPECT_NEAR(white.b, -0.0046f, 0.0005);
}

// Pure channels: byte 0 is blue, byte 1 green, byte 2 red, as the listed primaries show; and
// changing one byte changes nothing but that channel's contribution.
TEST(LabFloatReference, EachChannelFromItsOwnByte) {
  const Lab red = convertOne(0, 0, 255), green = convertOne(0, 255, 0),
            blue = convertOne(255, 0, 0);
  EXPECT_NEAR(red.b, 67.20f, 0.01);
  EXPECT_NEAR(green.a, -86.18f, 0.01);
  EXPECT_NEAR(blue.b, -107.86f, 0.01);
  const Lab base = convertOne(40, 90, 160), moreRed = convertOne(40, 90, 200);
  EXPECT_GT(moreRed.a, base.a);  // red pushes a up
  EXPECT_GT(moreRed.l, base.l);
}

// Rows are 3 * stride bytes apart in the image and stride elements apart in the planes; the
// elements past the width of each row are not written.
TEST(LabFloatReference, RowPlacement) {
  std::mt19937 rng(61);
  const uint32_t width = 5, height = 4, stride = 7;
  const std::size_t n = std::size_t{height - 1} * stride + width;
  std::vector<uint8_t> img(3 * n);
  for (uint8_t &v : img) v = static_cast<uint8_t>(rng());
  std::vector<float> l(n, -1.0f), a(n, -1.0f), b(n, -1.0f);
  vuroRGB2LABu8f32C(img.data(), width, height, stride, l.data(), a.data(), b.data());
  for (std::size_t e = 0; e < n; ++e) {
    if (e % stride >= width) {
      EXPECT_EQ(l[e], -1.0f) << e;
      continue;
    }
    const Lab one = convertOne(img[3 * e], img[3 * e + 1], img[3 * e + 2]);
    EXPECT_EQ(l[e], one.l) << e;
    EXPECT_EQ(a[e], one.a) << e;
    EXPECT_EQ(b[e], one.b) << e;
  }
  vuroRGB2LABu8f32C(nullptr, 0, 3, 0, nullptr, nullptr, nullptr);
  vuroRGB2LABu8f32C(nullptr, 3, 0, 3, nullptr, nullptr, nullptr);
}

// The fixed-point planes approximate the float ones: about 0.01 apart on average, and at most
// about 0.10 in L, 0.34 in a and 0.17 in b, the worst on the darkest colours.
TEST(LabFloatReference, CloseToTheFixedPointPlanesOverAllColours) {
  const LabModel &m = labModel();
  constexpr uint32_t kSide = kAllColoursSide;
  std::vector<uint8_t> img(3 * std::size_t{kSide} * kSide);
  for (uint32_t i = 0; i < kSide * kSide; ++i) {
    img[3 * std::size_t{i}] = static_cast<uint8_t>(i);
    img[3 * std::size_t{i} + 1] = static_cast<uint8_t>(i >> 8);
    img[3 * std::size_t{i} + 2] = static_cast<uint8_t>(i >> 16);
  }
  Planes ref(std::size_t{kSide} * kSide);
  vuroRGB2LABu8f32C(img.data(), kSide, kSide, kSide, ref.l.data(), ref.a.data(), ref.b.data());

  double maxL = 0, maxA = 0, maxB = 0, sum = 0;
  uint32_t worstA = 0;
  for (uint32_t i = 0; i < kSide * kSide; ++i) {
    const auto p = m.pixel(static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8),
                           static_cast<uint8_t>(i >> 16));
    const double dl = std::fabs(p.l - ref.l[i]), da = std::fabs(p.a - ref.a[i]),
                 db = std::fabs(p.b - ref.b[i]);
    maxL = std::max(maxL, dl);
    if (da > maxA) {
      maxA = da;
      worstA = i;
    }
    maxB = std::max(maxB, db);
    sum += dl + da + db;
  }
  const double mean = sum / (3.0 * kSide * kSide);
  RecordProperty("max_dL", std::to_string(maxL));
  RecordProperty("max_da", std::to_string(maxA));
  RecordProperty("max_db", std::to_string(maxB));
  RecordProperty("mean", std::to_string(mean));
  EXPECT_LT(maxL, 0.11);
  EXPECT_LT(maxA, 0.36);
  EXPECT_LT(maxB, 0.19);
  EXPECT_LT(mean, 0.02);
  EXPECT_GT(mean, 0.002);  // the two are different conversions, not one computed twice
  // The worst a lies among the darkest colours.
  EXPECT_LT(m.pixel(static_cast<uint8_t>(worstA), static_cast<uint8_t>(worstA >> 8),
                    static_cast<uint8_t>(worstA >> 16))
                .l,
            10.0f);
}

}  // namespace
}  // namespace vuro::test
