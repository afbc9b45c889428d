// The compactness mapping through a model of how the distance kernel combines its two terms
// (written from the kernel's rules): the distance of a pure spatial offset against that of a
// pure colour difference must have the ratio m / S that SLIC asks for.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "superpixels/spatial_weight.h"

namespace vuro::superpixels {
namespace {

// The kernel's combination of colour (1/64 units) and spatial (1/64 pixel) terms.
uint32_t kernelDistance(uint32_t colour, uint32_t spatial, SpatialWeight w) {
  const uint32_t sw = (spatial * w.invwt) >> 17;
  const uint32_t s = static_cast<uint32_t>(std::abs(w.shiftFactor));
  return w.shiftFactor > 0 ? sw + (colour >> s) : colour + (sw >> s);
}

TEST(SpatialWeightTest, TheKernelWeighsSpaceAgainstColourAsMOverS) {
  for (double m : {0.5, 1.0, 5.0, 10.0, 20.0, 40.0, 100.0, 1000.0}) {
    for (double step : {3.0, 10.0, 27.71, 100.0, 800.0}) {
      const SpatialWeight w = spatialWeight(m, step);
      const double expected = m / step;
      // A colour difference of 400 Lab units, and a spatial offset that should cost as much.
      const uint32_t colour = 64 * 400;
      const double pixels = 400 / expected;
      if (pixels * 64 > 65534) continue;  // beyond the kernel's spatial saturation
      const auto spatial = static_cast<uint32_t>(std::lround(pixels * 64));
      const double ratio = static_cast<double>(kernelDistance(0, spatial, w)) /
                           static_cast<double>(kernelDistance(colour, 0, w));
      EXPECT_NEAR(ratio, 1.0, 0.02)
          << "m " << m << ", S " << step << ": invwt " << w.invwt << ", shift " << w.shiftFactor;
      EXPECT_NEAR(w.weight() / expected, 1.0, 1e-3) << "m " << m << ", S " << step;
    }
  }
}

TEST(SpatialWeightTest, SmallWeightsUseTheFullPrecisionOfInvwt) {
  for (double m : {0.01, 0.1, 1.0, 3.0}) {
    const SpatialWeight w = spatialWeight(m, 50.0);
    EXPECT_LE(w.shiftFactor, 0);
    EXPECT_GE(w.invwt, 32768u) << "m " << m;
  }
}

TEST(SpatialWeightTest, NoCompactnessMeansColourOnly) {
  const SpatialWeight w = spatialWeight(0.0, 20.0);
  EXPECT_EQ(kernelDistance(0, 60000, w), 0u);
  EXPECT_EQ(kernelDistance(640, 0, w), 640u);
}

}  // namespace
}  // namespace vuro::superpixels
