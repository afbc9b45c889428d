// Per-seed set-up of the distance kernel: the search window clipped to the image, the seed
// colour in the centred 16-bit form of the Lab planes, and the seed position with 6 fraction
// bits. The kernel and the entry's size checks share these rules, so the checks accept
// exactly what the kernel can address.
//
// T(v) truncates a float toward zero to int32. All float arithmetic is single precision.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "vuro/slic.h"

namespace vuro::slic {

// Centre and scale of the 16-bit Lab planes (vuro/slic.h): value = (Lab - centre) * 128.
inline constexpr float kCentreL = VURO_PLANE_CENTRE_L;
inline constexpr float kCentreA = VURO_PLANE_CENTRE_A;
inline constexpr float kCentreB = VURO_PLANE_CENTRE_B;
inline constexpr float kColourScale = VURO_PLANE_SCALE;
inline constexpr float kPositionScale = 64.0f;

// True when T(v) is defined: v is finite and its truncation lies in the int32 range.
inline bool truncates(float v) {
  return v > -2147483904.0f && v < 2147483648.0f;
}

inline int32_t trunc32(float v) {
  return static_cast<int32_t>(v);
}

struct Window {
  int32_t x0, y0, x1, y1;  // columns x0..x1-1, rows y0..y1-1
  bool empty() const { return x1 <= x0 || y1 <= y0; }
};

inline Window seedWindow(float kx, float ky, float off, int32_t width, int32_t height) {
  return {std::max(trunc32(kx - off), 0), std::max(trunc32(ky - off), 0),
          std::min(trunc32(kx + off), width), std::min(trunc32(ky + off), height)};
}

struct SeedColour {
  int32_t l, a, b;
};

inline SeedColour seedColour(float l, float a, float b) {
  return {trunc32((l - kCentreL) * kColourScale), trunc32((a - kCentreA) * kColourScale),
          trunc32((b - kCentreB) * kColourScale)};
}

// 64*T(k) + T((k - T(k))*64): the position in 1/64 pixel. Computed in 64 bits; the checks
// make sure that it and every pixel difference fit 32 bits before the kernel runs.
inline int64_t seedPosition(float k) {
  const int32_t whole = trunc32(k);
  return 64 * static_cast<int64_t>(whole) +
         trunc32((k - static_cast<float>(whole)) * kPositionScale);
}

}  // namespace vuro::slic
