// Sizes the kernels rely on, checked before any kernel runs: the buffers cover every element
// the kernel's addressing reaches for the given dimensions (in 64-bit arithmetic), plus the
// limits each kernel assumes. A call that fails gets 14 with nothing written or logged. The
// checks cost O(1) or O(seeds), never a pass over the pixels.
#pragma once

#include <array>
#include <cstdint>

namespace vuro::remote {

struct StatArgs {
  int32_t klabelsLen, m_lvecLen, m_avecLen, m_bvecLen;
  uint32_t srcWidth, srcHeight, srcStride;
  int32_t stat_infoLen;
  uint32_t numSeeds;
};

struct Rgb2LabArgs {
  int32_t imgLen;
  uint32_t srcWidth, srcHeight, srcStride;
  int32_t m_lvecLen, m_avecLen, m_bvecLen;
};

struct DistArgs {
  int32_t seedStart, seedStop;
  int16_t shiftFactor;
  int32_t offset, width, height, blockWidth, blockSize;
  uint16_t invwt_u16;
  const float *kseedsx, *kseedsy, *kseedsl, *kseedsa, *kseedsb;
  std::array<int32_t, 5> seedLens;
  std::array<int32_t, 3> planeLens;
  int32_t blockBoundsLen, distvecLen;
};

bool statSizesFit(const StatArgs &a);
bool rgb2labSizesFit(const Rgb2LabArgs &a);
bool distSizesFit(const DistArgs &a);

// Elements a plane of `height` rows `stride` apart needs so that row height-1 holds `width`
// elements; 0 when nothing is addressed.
int64_t planeElements(uint32_t width, uint32_t height, uint32_t stride);

}  // namespace vuro::remote
