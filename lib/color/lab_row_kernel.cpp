// The two-lane row kernel RGB2LAB_rowQ and its block wrapper.
//
// The kernel converts a row two pixels per step, lane 0 being the even pixel and lane 1 the odd
// one, with every constant stored twice so that one paired load serves both lanes. The
// products are multiply-highs, (w * h) >> 16 on the 48-bit product, with each matrix
// coefficient pre-multiplied by the power of two that makes the remaining shift small:
// mulhi(c * 2^k, h) >> m is (c * h) >> (16 - k + m) exactly, so each lane follows the
// per-pixel rules bit for bit. The linear segments of the sRGB curve and of f are
// multiply-highs by 40739 * 16 and 63792 * 8.
//
// The kernel uses the tables and constant blocks it is given. Every step hints the source
// 32 bytes beyond the next pair and the L plane 32 bytes beyond the current output. Handed the
// library's own tables and constants, as the conversion job always does, it passes the row's
// pairs to the run converter instead, which gives the same floats and may be tuned for the
// processor.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

#include "color/lab_fixed_point.h"
#include "color/lab_run.h"
#include "color/lab_status.h"
#include "platform/prefetch.h"
#include "vuro/color.h"

extern "C" {

constexpr uint32_t rgb2labCoeffQ[22] = {
    651824, 651824,  // 40739 * 16: straight segment of the sRGB curve
    49766,  49766,   // X, blue
    49311,  49311,   // X, green
    56880,  56880,   // X, red
    37840,  37840,   // Y, blue
    46868,  46868,   // Y, green
    55751,  55751,   // Y, red
    57201,  57201,   // Z, blue
    57397,  57397,   // Z, green
    37241,  37241,   // Z, red
    510336, 510336,  // 63792 * 8: straight segment of f
};

constexpr float rgb2labScaleQ[4] = {116.0f / 32768.0f, 500.0f / 32768.0f, 200.0f / 32768.0f, 16.0f};

}  // extern "C"

// The constant blocks that the callers of the row kernel build in memory of their own before
// the first row of a block, and hand to every RGB2LAB_rowQ call of that block.
namespace vuro::lab {

inline constexpr std::size_t kCoefficientWords = 22;  // eleven constants, one copy per lane
inline constexpr std::size_t kScaleWords = 4;

struct RowConstants {
  std::array<uint32_t, kCoefficientWords> coeff;
  std::array<float, kScaleWords> scale;
};

inline RowConstants rowConstants() {
  RowConstants c;
  std::copy_n(rgb2labCoeffQ, kCoefficientWords, c.coeff.begin());
  std::copy_n(rgb2labScaleQ, kScaleWords, c.scale.begin());
  return c;
}

}  // namespace vuro::lab

namespace {

using namespace vuro::lab;
using vuro::kKernelDone;
using vuro::kKernelRefused;

enum Pair : std::size_t {
  kSrgbSegment,
  kXBluePair,
  kXGreenPair,
  kXRedPair,
  kYBluePair,
  kYGreenPair,
  kYRedPair,
  kZBluePair,
  kZGreenPair,
  kZRedPair,
  kResponseSegment,
};

enum Scale : std::size_t { kL, kA, kB, kLOffset };

constexpr int kLanes = 2;
constexpr std::size_t kPixelBytes = 4;
constexpr std::size_t kHintBytes = 32;

struct RowKernel {
  const uint16_t *linear;
  const uint16_t *cubeRoot;
  const uint32_t *coeff;
  const float *scale;

  uint32_t c(Pair p, int lane) const { return coeff[2 * p + lane]; }

  uint32_t linearise(uint8_t v, int lane) const {
    return v > kSrgbSegmentEnd ? linear[v] : mulhi(c(kSrgbSegment, lane), v);
  }

  uint32_t respond(uint32_t t, int lane) const {
    return t >= kResponseThreshold ? responseInterpolated(t, cubeRoot)
                                   : kResponseOffset + mulhi(c(kResponseSegment, lane), t);
  }

  void pixel(const uint8_t *p, int lane, float *l, float *a, float *b) const {
    const uint32_t blue = linearise(p[0], lane);
    const uint32_t green = linearise(p[1], lane);
    const uint32_t red = linearise(p[2], lane);
    const uint32_t x = (mulhi(c(kXBluePair, lane), blue) >> 2) +
                       (mulhi(c(kXGreenPair, lane), green) >> 1) +
                       (mulhi(c(kXRedPair, lane), red) >> 1);
    const uint32_t y = mulhi(c(kYGreenPair, lane), green) +
                       (mulhi(c(kYBluePair, lane), blue) >> 3) +
                       (mulhi(c(kYRedPair, lane), red) >> 2);
    const uint32_t z = mulhi(c(kZBluePair, lane), blue) +
                       (mulhi(c(kZGreenPair, lane), green) >> 3) +
                       (mulhi(c(kZRedPair, lane), red) >> 5);
    const uint32_t fx = respond(x, lane);
    const uint32_t fy = respond(y, lane);
    const uint32_t fz = respond(z, lane);
    *l = static_cast<float>(fy) * scale[kL] - scale[kLOffset];
    *a = static_cast<float>(static_cast<int32_t>(fx - fy)) * scale[kA];
    *b = static_cast<float>(static_cast<int32_t>(fy - fz)) * scale[kB];
  }
};

// The row kernel's own tables and constants: then the run converter, which may be tuned for the
// processor, gives the same floats; any other tables get the lanes above.
bool standardInputs(const uint16_t *linear, const uint16_t *cubeRoot, const uint32_t *coeff,
                    const float *scale) {
  return linear == srgbLinearLUT && cubeRoot == cubeRootLUT &&
         std::memcmp(coeff, rgb2labCoeffQ, sizeof rgb2labCoeffQ) == 0 &&
         std::memcmp(scale, rgb2labScaleQ, sizeof rgb2labScaleQ) == 0;
}

}  // namespace

extern "C" {

void RGB2LAB_rowQ(const uint8_t *src, int32_t width, float *dstL, float *dstA, float *dstB,
                  const uint16_t *srgbLinearLUT, const uint16_t *cubeRootLUT, const uint32_t *coeff,
                  const float *scale) {
  const int32_t pairs = width / kLanes;
  if (pairs <= 0) return;
  if (standardInputs(srgbLinearLUT, cubeRootLUT, coeff, scale)) {
    convertRun(src, static_cast<std::size_t>(pairs) * kLanes, dstL, dstA, dstB);
    return;
  }
  const RowKernel kernel{srgbLinearLUT, cubeRootLUT, coeff, scale};
  for (int32_t k = 0; k < pairs; ++k) {
    const std::size_t first = static_cast<std::size_t>(k) * kLanes;
    const uint8_t *pair = src + first * kPixelBytes;
    vuro::touchLine(pair + kLanes * kPixelBytes + kHintBytes);
    vuro::touchLine(reinterpret_cast<const char *>(dstL + first) + kHintBytes);
    for (int lane = 0; lane < kLanes; ++lane) {
      kernel.pixel(pair + lane * kPixelBytes, lane, dstL + first + lane, dstA + first + lane,
                   dstB + first + lane);
    }
  }
}

int32_t vuroRGB2LABu8f32Q_fixed_block(const uint8_t *src, uint32_t width, uint32_t height,
                                      uint32_t /*stride*/, float *dstL, float *dstA, float *dstB) {
  if (blockRefused()) return kKernelRefused;
  const RowConstants constants = rowConstants();
  for (uint32_t r = 0; r < height; ++r) {
    const std::size_t off = static_cast<std::size_t>(width) * r;
    RGB2LAB_rowQ(src + kPixelBytes * off, static_cast<int32_t>(width), dstL + off, dstA + off,
                 dstB + off, srgbLinearLUT, cubeRootLUT, constants.coeff.data(),
                 constants.scale.data());
  }
  return kKernelDone;
}

}  // extern "C"
