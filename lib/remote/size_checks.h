// Sizes the kernels rely on, checked before any kernel runs: the buffers cover every element
// the kernel's addressing reaches for the given dimensions (in 64-bit arithmetic), plus the
// limits each kernel assumes. A call that fails gets 14 with nothing written or logged. The
// checks cost O(1) or O(seeds), never a pass over the pixels.
//
// Each method has one internal shape, shared with its kernel where the kernel has one:
// StatArgs and Rgb2LabArgs hold what the checks of the two conversions read, and the distance
// call is the kernel's own slic::DistanceCall.
#pragma once

#include <cstdint>

#include "slic/seed_distance.h"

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

bool statSizesFit(const StatArgs &a);
bool rgb2labSizesFit(const Rgb2LabArgs &a);
bool distSizesFit(const slic::DistanceCall &a);

// Elements a plane of `height` rows `stride` apart needs so that row height-1 holds `width`
// elements; 0 when nothing is addressed.
int64_t planeElements(uint32_t width, uint32_t height, uint32_t stride);

}  // namespace vuro::remote
