// The wide-vector kernel: a block of packed pixels converted as one run, 32 lanes at a time on
// 128-byte vectors, with the table reads and the byte extraction done by scalar loops.
//
// Each chunk of 32 pixels passes through six 128-byte slices of a scratch buffer, one 32-bit
// word per lane: S0..S2 hold the linear B, G, R values, then X, Y, Z, then fx, fy, fz; S3..S5
// hold the straight-segment value of f for X, Y and Z, computed for every lane and picked
// where t is below the threshold. The slices start on a 128-byte boundary so that whole-vector
// loads and stores to them are aligned; the image and the planes are touched by scalar accesses
// only and need no alignment. The lane steps are the multiply-highs of the row kernel, so the
// chunks are bit-identical to the per-pixel rules; the pixels after the last full chunk go
// through vuroRGB2LABu8f32C_fixed_block as one row.
//
// The scratch buffer is the only memory the conversion takes: 128 + 6 * 128 bytes from the
// platform heap per call, released before the call returns.
#include "color/lab_wide_vector.h"

#include <cstddef>
#include <cstring>

#include "color/lab_fixed_point.h"
#include "color/lab_status.h"
#include "platform/heap.h"
#include "platform/log.h"
#include "vuro/color.h"

namespace {

using namespace vuro::lab;
using vuro::kKernelDone;
using vuro::kKernelNoMemory;
using vuro::kKernelRefused;

constexpr std::size_t kVectorBytes = 128;
constexpr std::size_t kLanes = kVectorBytes / sizeof(uint32_t);
constexpr std::size_t kSlices = 6;
constexpr std::size_t kScratchBytes = kVectorBytes + kSlices * kVectorBytes;
constexpr std::size_t kPixelBytes = 4;
constexpr int kScratchFailedLine = 91;

using Lanes = uint32_t __attribute__((vector_size(kVectorBytes)));

// The two forms of the lane multiply-high: lane words times a 16-bit coefficient (the matrix
// products), and a constant word times the low 16 bits of each lane (the straight segment of
// f). Every lane value is at most 32768, so no product comes near saturation.
Lanes lanesTimesCoefficient(Lanes words, uint32_t coefficient) {
  Lanes out;
  for (std::size_t i = 0; i < kLanes; ++i) out[i] = mulhi(words[i], coefficient);
  return out;
}

Lanes constantTimesLanes(uint32_t word, Lanes halves) {
  Lanes out;
  for (std::size_t i = 0; i < kLanes; ++i) out[i] = mulhi(word, halves[i]);
  return out;
}

void convertChunk(const uint8_t *src, Lanes *s, float *dstL, float *dstA, float *dstB) {
  for (std::size_t p = 0; p < kLanes; ++p) {
    const uint8_t *px = src + kPixelBytes * p;
    s[0][p] = srgbLinearLUT[px[0]];
    s[1][p] = srgbLinearLUT[px[1]];
    s[2][p] = srgbLinearLUT[px[2]];
  }

  const Lanes blue = s[0], green = s[1], red = s[2];
  const auto product = lanesTimesCoefficient;
  s[0] = (product(blue, kXBlue.coefficient) >> 2) + (product(green, kXGreen.coefficient) >> 1) +
         (product(red, kXRed.coefficient) >> 1);
  s[1] = product(green, kYGreen.coefficient) + (product(blue, kYBlue.coefficient) >> 3) +
         (product(red, kYRed.coefficient) >> 2);
  s[2] = product(blue, kZBlue.coefficient) + (product(green, kZGreen.coefficient) >> 3) +
         (product(red, kZRed.coefficient) >> 5);

  constexpr uint32_t kSegmentSlope = kResponseSlope * 8;
  for (std::size_t c = 0; c < 3; ++c) {
    s[3 + c] = kResponseOffset + constantTimesLanes(kSegmentSlope, s[c]);
  }

  for (std::size_t c = 0; c < 3; ++c) {
    for (std::size_t p = 0; p < kLanes; ++p) {
      const uint32_t t = s[c][p];
      s[c][p] = t >= kResponseThreshold ? responseInterpolated(t, cubeRootLUT) : s[3 + c][p];
    }
  }

  for (std::size_t p = 0; p < kLanes; ++p) {
    const LabPixel v = scaleToLab(s[0][p] & 0xffffu, s[1][p] & 0xffffu, s[2][p] & 0xffffu);
    dstL[p] = v.l;
    dstA[p] = v.a;
    dstB[p] = v.b;
  }
}

}  // namespace

namespace vuro::lab {

int32_t convertWideVector(const uint8_t *src, uint64_t pixels, float *dstL, float *dstA,
                          float *dstB) {
  if (blockRefused()) return kKernelRefused;

  void *scratch = heapAlloc(kScratchBytes);
  if (scratch == nullptr) {
    logLine(kColorSource, kScratchFailedLine, "MEMALLOC SCRATCH FAILED");
    return kKernelNoMemory;
  }
  const auto start = (reinterpret_cast<uintptr_t>(scratch) + kVectorBytes - 1) &
                     ~static_cast<uintptr_t>(kVectorBytes - 1);
  auto *slices = reinterpret_cast<Lanes *>(start);

  const uint64_t chunks = pixels / kLanes;
  for (uint64_t k = 0; k < chunks; ++k) {
    convertChunk(src, slices, dstL, dstA, dstB);
    src += kVectorBytes;
    dstL += kLanes;
    dstA += kLanes;
    dstB += kLanes;
  }

  const auto rest = static_cast<uint32_t>(pixels - chunks * kLanes);
  int32_t result = kKernelDone;
  if (rest != 0 && vuroRGB2LABu8f32C_fixed_block(src, rest, 1, kPixelBytes * rest, dstL, dstA,
                                                 dstB) != kKernelDone) {
    result = kKernelRefused;
  }
  heapFree(scratch);
  return result;
}

}  // namespace vuro::lab

extern "C" {

// vlen is the vector length in bytes; the kernel exists for 128 only, the length of its lanes.
void vuroRGB2LABu8f32_fixed_RUK(const uint8_t *src, uint32_t width, uint32_t height,
                                uint32_t /*stride*/, float *dstL, float *dstA, float *dstB,
                                uint32_t /*vlen*/) {
  vuro::lab::convertWideVector(src, static_cast<uint64_t>(width) * height, dstL, dstA, dstB);
}

}  // extern "C"
