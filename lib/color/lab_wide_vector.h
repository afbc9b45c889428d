// The wide-vector kernel as the conversion job calls it: the exported function reports nothing,
// but the job needs to know whether its block was converted.
#pragma once

#include <cstdint>

namespace vuro::lab {

// Converts `pixels` packed pixels with 32 lanes per step; the contract of
// vuroRGB2LABu8f32_fixed_RUK, with the outcome reported as a kernel result: done, refused, or
// no memory for the scratch buffer (nothing converted).
int32_t convertWideVector(const uint8_t *src, uint64_t pixels, float *dstL, float *dstA,
                          float *dstB);

}  // namespace vuro::lab
