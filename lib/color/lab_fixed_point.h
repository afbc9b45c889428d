// The per-pixel arithmetic of the fixed-point sRGB to L*a*b* conversion (D65 white), shared by
// every integer variant of the colour conversion so that they agree bit for bit.
//
// One pixel goes through four steps, all in unsigned 32-bit Q15 (32768 stands for 1.0) up to
// the very last one:
// 1. Linear light of each of B, G, R from the 256-entry table. Values 0..10 lie on the straight
//    segment of the sRGB curve, where (c * 40739) >> 12 gives the table's entry.
// 2. X, Y, Z: the sRGB-to-XYZ matrix divided by the white point, each coefficient scaled by a
//    power of two so that it fits 16 bits, each product shifted back and the terms added. The
//    integers are fixed (Z's blue coefficient is 57201, one below rounding) because the outputs
//    must be reproducible; they keep X, Y below 32768 and Z at most 32768.
// 3. The response f(t): above 0.008856 (t >= 291) a linear interpolation with 5 fraction bits
//    between two cube-root entries, truncated; below it the straight segment 16/116 + 7.787 t.
// 4. L, a, b as exact single-precision products of the integers and powers-of-two fractions.
//
// No product overflows 32 bits: the operands are at most 32768 and 65535.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace vuro::lab {

inline constexpr uint32_t kOne = 32768;  // 1.0 in Q15

inline constexpr std::size_t kSrgbEntries = 256;
inline constexpr uint32_t kSrgbSegmentEnd = 10;  // last 8-bit value on the straight segment
inline constexpr uint32_t kSrgbSlope = 40739;    // 32768 / (255 * 12.92) in Q12
inline constexpr uint32_t kSrgbSlopeShift = 12;

inline constexpr uint32_t kCubeRootSteps = 1024;
inline constexpr std::size_t kCubeRootEntries = kCubeRootSteps + 2;
inline constexpr uint32_t kFractionBits = 5;  // t = 32 * i + r
inline constexpr uint32_t kFractionMask = (1u << kFractionBits) - 1;

inline constexpr uint32_t kResponseThreshold = 291;  // first Q15 value above 0.008856
inline constexpr uint32_t kResponseOffset = 4520;    // 16/116 in Q15
inline constexpr uint32_t kResponseSlope = 63792;    // 7.787 in Q13
inline constexpr uint32_t kResponseSlopeShift = 13;

// Matrix coefficients with the right shift that goes with each; the coefficient is the matrix
// entry times 2^shift / 2^15 relative to the white point.
struct Term {
  uint32_t coefficient;
  uint32_t shift;
};
inline constexpr Term kXBlue{49766, 18}, kXGreen{49311, 17}, kXRed{56880, 17};
inline constexpr Term kYBlue{37840, 19}, kYGreen{46868, 16}, kYRed{55751, 18};
inline constexpr Term kZBlue{57201, 16}, kZGreen{57397, 19}, kZRed{37241, 21};

// The final scales are powers-of-two fractions, so every product and the subtraction of 16
// are exact in single precision.
inline constexpr float kScaleL = 116.0f / 32768.0f;
inline constexpr float kScaleA = 500.0f / 32768.0f;
inline constexpr float kScaleB = 200.0f / 32768.0f;
inline constexpr float kOffsetL = 16.0f;

struct Tristimulus {
  uint32_t x, y, z;
};

struct LabPixel {
  float l, a, b;
};

constexpr uint32_t srgbLinearSegment(uint32_t c) {
  return (c * kSrgbSlope) >> kSrgbSlopeShift;
}

constexpr uint32_t term(Term t, uint32_t linear) {
  return (linear * t.coefficient) >> t.shift;
}

constexpr Tristimulus tristimulus(uint32_t blue, uint32_t green, uint32_t red) {
  return {term(kXGreen, green) + term(kXRed, red) + term(kXBlue, blue),
          term(kYGreen, green) + term(kYRed, red) + term(kYBlue, blue),
          term(kZGreen, green) + term(kZRed, red) + term(kZBlue, blue)};
}

constexpr uint32_t responseSegment(uint32_t t) {
  return kResponseOffset + ((t * kResponseSlope) >> kResponseSlopeShift);
}

// cubeRoot must hold kCubeRootEntries entries: t = 32768 reads entries 1024 and 1025.
constexpr uint32_t responseInterpolated(uint32_t t, const uint16_t *cubeRoot) {
  const uint32_t i = t >> kFractionBits;
  const uint32_t r = t & kFractionMask;
  return (cubeRoot[i + 1] * r + cubeRoot[i] * ((1u << kFractionBits) - r)) >> kFractionBits;
}

constexpr uint32_t response(uint32_t t, const uint16_t *cubeRoot) {
  return t >= kResponseThreshold ? responseInterpolated(t, cubeRoot) : responseSegment(t);
}

constexpr LabPixel scaleToLab(uint32_t fx, uint32_t fy, uint32_t fz) {
  const auto dxy = static_cast<int32_t>(fx - fy);
  const auto dyz = static_cast<int32_t>(fy - fz);
  return {static_cast<float>(fy) * kScaleL - kOffsetL, static_cast<float>(dxy) * kScaleA,
          static_cast<float>(dyz) * kScaleB};
}

constexpr LabPixel labFromLinear(uint32_t blue, uint32_t green, uint32_t red,
                                 const uint16_t *cubeRoot) {
  const Tristimulus t = tristimulus(blue, green, red);
  return scaleToLab(response(t.x, cubeRoot), response(t.y, cubeRoot), response(t.z, cubeRoot));
}

// The lane multiply-high of the row kernels: a 32-bit word times an unsigned 16-bit value, the
// 48-bit product shifted right by 16 and saturated to the signed 32-bit range. With the
// operands of this conversion it never saturates, and mulhi(c * 2^k, h) >> m equals
// (c * h) >> (16 - k + m).
constexpr uint32_t mulhi(uint32_t word, uint32_t half) {
  const int64_t product = static_cast<int64_t>(static_cast<int32_t>(word)) * (half & 0xffffu);
  return static_cast<uint32_t>(static_cast<int32_t>(std::clamp<int64_t>(
      product >> 16, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max())));
}

// Exact integer form of round(32768 * (i / 1024)^(1/3)): the value v satisfies
// v^3 = 2^35 * i, and n is its rounding when (2n - 1)^3 <= 2^38 * i < (2n + 1)^3.
constexpr uint16_t cubeRootEntry(uint32_t i) {
  const uint64_t target = static_cast<uint64_t>(i) << 38;
  uint64_t lo = 0, hi = kOne;  // the answer lies in 0..32768
  while (lo < hi) {
    const uint64_t mid = (lo + hi + 1) / 2;
    const uint64_t odd = 2 * mid - 1;
    if (odd * odd * odd <= target) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return static_cast<uint16_t>(lo);
}

}  // namespace vuro::lab
