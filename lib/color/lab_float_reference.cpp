// The floating-point reference of the conversion: the textbook sRGB to CIE L*a*b* (D65)
// formulas in single precision, for comparison with the fixed-point planes. It reads three
// bytes per pixel (blue, green, red), and the image and the planes share one row pitch.
//
// The order of operations is fixed so that the results are reproducible up to the last bit of
// the math library's powf: each tristimulus value is accumulated green, red, blue with fused
// multiply-adds, the linear segment of f is one fused multiply-add before the division by 116,
// and L is one fused multiply-add. It asks no compute recommendation and touches no shared
// word, so it may run on several threads over disjoint planes.
#include <cmath>
#include <cstddef>

#include "vuro/color.h"

namespace {

constexpr float kByteMax = 255.0f;
constexpr float kSegmentEnd = 0.04045f;
constexpr float kSegmentSlope = 12.92f;
constexpr float kGammaOffset = 0.055f;
constexpr float kGammaScale = 1.055f;
constexpr float kGamma = 2.4f;

constexpr float kWhiteX = 0.950456f;
constexpr float kWhiteZ = 1.088754f;

constexpr float kResponseEnd = 0.008856f;
constexpr float kResponseSlope = 903.3f;
constexpr float kThird = 0.33333334f;

float linearLight(uint8_t c) {
  const float v = static_cast<float>(c) / kByteMax;
  return v <= kSegmentEnd ? v / kSegmentSlope : powf((v + kGammaOffset) / kGammaScale, kGamma);
}

float response(float t) {
  return t > kResponseEnd ? powf(t, kThird) : std::fma(kResponseSlope, t, 16.0f) / 116.0f;
}

// green first, then red, then blue, each added by a fused multiply-add
float tristimulus(float g, float r, float b, float cg, float cr, float cb) {
  return std::fma(b, cb, std::fma(r, cr, g * cg));
}

}  // namespace

extern "C" {

void vuroRGB2LABu8f32C(const uint8_t *src, uint32_t width, uint32_t height, uint32_t stride,
                       float *dstL, float *dstA, float *dstB) {
  for (uint32_t y = 0; y < height; ++y) {
    const std::size_t row = static_cast<std::size_t>(y) * stride;
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t *p = src + 3 * (row + x);
      const float b = linearLight(p[0]);
      const float g = linearLight(p[1]);
      const float r = linearLight(p[2]);

      const float cx = tristimulus(g, r, b, 0.3575761f, 0.4124564f, 0.1804375f);
      const float cy = tristimulus(g, r, b, 0.7151522f, 0.2126729f, 0.0721750f);
      const float cz = tristimulus(g, r, b, 0.1191920f, 0.0193339f, 0.9503041f);

      const float fx = response(cx / kWhiteX);
      const float fy = response(cy);
      const float fz = response(cz / kWhiteZ);

      dstL[row + x] = std::fma(116.0f, fy, -16.0f);
      dstA[row + x] = (fx - fy) * 500.0f;
      dstB[row + x] = (fy - fz) * 200.0f;
    }
  }
}

}  // extern "C"
