// Converting a run of packed pixels (four bytes each, byte 0 blue) into three planes with the
// standard tables. This is the body that the odd-width block function and the row kernel hand
// their rows to; it is the only place where the per-pixel work is tuned for the processor.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vuro::lab {

// The portable loop over the pixel routine: the reference for every tuned variant.
void convertRunScalar(const uint8_t *src, std::size_t pixels, float *dstL, float *dstA,
                      float *dstB);

}  // namespace vuro::lab
