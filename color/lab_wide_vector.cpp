// The wide-vector kernel vuroRGB2LABu8f32_fixed_RUK: a block converted as one run of pixels,
// 32 lanes at a time on 128-byte vectors.
//
// Table reads and byte extraction are scalar loops; the nine matrix products and the three
// straight segments of f are lane-wise operations over six 128-byte scratch slices, which
// start on 128-byte boundaries so that vector loads and stores to them are aligned:
//   S0, S1, S2: linear blue, green, red, then X, Y, Z, then fx, fy, fz;
//   S3, S4, S5: the straight-segment values of f for X, Y and Z.
// Each product is a multiply-high by the coefficient followed by the remaining shift, which
// equals the per-pixel rule exactly. The lane loops are plain loops that the compiler is free
// to vectorise. The pixels after the last full vector go to vuroRGB2LABu8f32C_fixed_block.
//
// The kernel is defined for 128-byte vectors only; it always works with 32 lanes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "color/lab_fixed_point.h"
#include "color/lab_status.h"
#include "color/lab_wide_vector.h"
#include "platform/heap.h"
#include "platform/log.h"
#include "vuro/color.h"

namespace {

using namespace vuro::lab;

constexpr std::size_t kVectorBytes = 128;
constexpr std::size_t kLanes = kVectorBytes / 4;
constexpr std::size_t kSlices = 6;
constexpr std::size_t kScratchBytes = kVectorBytes + kSlices * kVectorBytes;  // 896
constexpr int kScratchFailedLine = 91;
constexpr uint32_t kLow16 = 0xffff;
constexpr uint32_t kSegmentCoefficient = kResponseSlope * 8;  // mulhi(63792 * 8, t)

using Slice = std::span<uint32_t, kLanes>;

constexpr uint32_t mulhi(uint32_t word, uint32_t half) {
  return static_cast<uint32_t>((static_cast<uint64_t>(word) * (half & kLow16)) >> 16);
}

void convertChunk(const uint8_t *src, std::array<Slice, kSlices> s, float *dstL, float *dstA,
                  float *dstB) {
  for (std::size_t l = 0; l < kLanes; ++l) {
    const uint8_t *p = src + 4 * l;
    s[0][l] = srgbLinearLUT[p[0]];
    s[1][l] = srgbLinearLUT[p[1]];
    s[2][l] = srgbLinearLUT[p[2]];
  }
  for (std::size_t l = 0; l < kLanes; ++l) {
    const uint32_t blue = s[0][l], green = s[1][l], red = s[2][l];
    s[0][l] = (mulhi(blue, kXBlue.coefficient) >> 2) + (mulhi(green, kXGreen.coefficient) >> 1) +
              (mulhi(red, kXRed.coefficient) >> 1);
    s[1][l] = mulhi(green, kYGreen.coefficient) + (mulhi(blue, kYBlue.coefficient) >> 3) +
              (mulhi(red, kYRed.coefficient) >> 2);
    s[2][l] = mulhi(blue, kZBlue.coefficient) + (mulhi(green, kZGreen.coefficient) >> 3) +
              (mulhi(red, kZRed.coefficient) >> 5);
  }
  for (std::size_t c = 0; c < 3; ++c) {
    for (std::size_t l = 0; l < kLanes; ++l) {
      s[3 + c][l] = kResponseOffset + mulhi(kSegmentCoefficient, s[c][l]);
    }
  }
  for (std::size_t c = 0; c < 3; ++c) {
    for (std::size_t l = 0; l < kLanes; ++l) {
      const uint32_t t = s[c][l];
      s[c][l] = t >= kResponseThreshold ? responseInterpolated(t, cubeRootLUT) : s[3 + c][l];
    }
  }
  for (std::size_t l = 0; l < kLanes; ++l) {
    const LabPixel v = scaleToLab(s[0][l] & kLow16, s[1][l] & kLow16, s[2][l] & kLow16);
    dstL[l] = v.l;
    dstA[l] = v.a;
    dstB[l] = v.b;
  }
}

}  // namespace

namespace vuro::lab {

int32_t convertWide(const uint8_t *src, uint32_t width, uint32_t height, float *dstL, float *dstA,
                    float *dstB) {
  if (blockRefused()) return kBlockRefused;
  void *scratch = heapAlloc(kScratchBytes);
  if (scratch == nullptr) {
    logLine(kColorSource, kScratchFailedLine, "MEMALLOC SCRATCH FAILED");
    return kWideNoMemory;
  }
  const auto start = (reinterpret_cast<uintptr_t>(scratch) + kVectorBytes - 1) &
                     ~static_cast<uintptr_t>(kVectorBytes - 1);
  auto *words = reinterpret_cast<uint32_t *>(start);
  std::array<Slice, kSlices> slices{Slice(words, kLanes),
                                    Slice(words + kLanes, kLanes),
                                    Slice(words + 2 * kLanes, kLanes),
                                    Slice(words + 3 * kLanes, kLanes),
                                    Slice(words + 4 * kLanes, kLanes),
                                    Slice(words + 5 * kLanes, kLanes)};

  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  const std::size_t chunks = 4 * pixels / kVectorBytes;
  for (std::size_t k = 0; k < chunks; ++k) {
    const std::size_t first = k * kLanes;
    convertChunk(src + 4 * first, slices, dstL + first, dstA + first, dstB + first);
  }
  int32_t result = kBlockDone;
  const std::size_t done = chunks * kLanes;
  const auto left = static_cast<uint32_t>(pixels - done);
  if (left > 0) {
    result = vuroRGB2LABu8f32C_fixed_block(src + 4 * done, left, 1, 4 * left, dstL + done,
                                           dstA + done, dstB + done);
  }
  heapFree(scratch);
  return result;
}

}  // namespace vuro::lab

extern "C" {

void vuroRGB2LABu8f32_fixed_RUK(const uint8_t *src, uint32_t width, uint32_t height,
                                uint32_t /*stride*/, float *dstL, float *dstA, float *dstB,
                                uint32_t /*vlen*/) {
  vuro::lab::convertWide(src, width, height, dstL, dstA, dstB);
}

}  // extern "C"
