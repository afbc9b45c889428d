// The single-precision reference conversion vuroRGB2LABu8f32C, three bytes per pixel (blue,
// green, red), with the textbook formulas: sRGB decoding with the exponent 2.4, the
// sRGB-to-XYZ matrix for the D65 white and the L*a*b* response with its cube root and linear
// segment. It exists to compare the fixed-point planes against; it is not bit-compatible with
// them and differs most in the darkest colours.
//
// Every step stays in float: the divisions are single-precision divisions and the powers are
// powf. Each tristimulus value accumulates green, then red, then blue, every addition a fused
// multiply-add, and 16 + 903.3 t and 116 fy - 16 are fused too, so the results depend only on
// the math library's powf.
#include <cmath>
#include <cstddef>

#include "vuro/color.h"

namespace {

constexpr float kMax = 255.0f;
constexpr float kSegmentEnd = 0.04045f;
constexpr float kSegmentSlope = 12.92f;
constexpr float kOffset = 0.055f;
constexpr float kScale = 1.055f;
constexpr float kGamma = 2.4f;

constexpr float kXg = 0.3575761f, kXr = 0.4124564f, kXb = 0.1804375f;
constexpr float kYg = 0.7151522f, kYr = 0.2126729f, kYb = 0.0721750f;
constexpr float kZg = 0.1191920f, kZr = 0.0193339f, kZb = 0.9503041f;
constexpr float kWhiteX = 0.950456f;
constexpr float kWhiteZ = 1.088754f;

constexpr float kEpsilon = 0.008856f;
constexpr float kKappa = 903.3f;
constexpr float kThird = 1.0f / 3.0f;
constexpr float kL = 116.0f;
constexpr float kLOffset = 16.0f;
constexpr float kA = 500.0f;
constexpr float kB = 200.0f;

float linearise(uint8_t c) {
  const float v = static_cast<float>(c) / kMax;
  return v <= kSegmentEnd ? v / kSegmentSlope : std::pow((v + kOffset) / kScale, kGamma);
}

float response(float t) {
  return t > kEpsilon ? std::pow(t, kThird) : std::fma(kKappa, t, kLOffset) / kL;
}

}  // namespace

extern "C" {

void vuroRGB2LABu8f32C(const uint8_t *src, uint32_t width, uint32_t height, uint32_t stride,
                       float *dstL, float *dstA, float *dstB) {
  for (uint32_t y = 0; y < height; ++y) {
    const std::size_t row = static_cast<std::size_t>(y) * stride;
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t *p = src + 3 * (row + x);
      const float b = linearise(p[0]);
      const float g = linearise(p[1]);
      const float r = linearise(p[2]);
      const float cx = std::fma(b, kXb, std::fma(r, kXr, g * kXg));
      const float cy = std::fma(b, kYb, std::fma(r, kYr, g * kYg));
      const float cz = std::fma(b, kZb, std::fma(r, kZr, g * kZg));
      const float fx = response(cx / kWhiteX);
      const float fy = response(cy);
      const float fz = response(cz / kWhiteZ);
      dstL[row + x] = std::fma(kL, fy, -kLOffset);
      dstA[row + x] = (fx - fy) * kA;
      dstB[row + x] = (fy - fz) * kB;
    }
  }
}

}  // extern "C"
