// The wide-vector kernel with its result, for the conversion job that must know whether a
// block was refused.
#pragma once

#include <cstdint>

namespace vuro::lab {

// Beside kBlockDone and kBlockRefused: no memory for the scratch buffer, nothing written.
inline constexpr int32_t kWideNoMemory = 1;

int32_t convertWide(const uint8_t *src, uint32_t width, uint32_t height, float *dstL, float *dstA,
                    float *dstB);

}  // namespace vuro::lab
