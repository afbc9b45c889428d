// Fields of the primary record, assembled from single bytes, least significant first, so
// nothing is assumed about the buffer's alignment.
#pragma once

#include <cstdint>

namespace vuro::remote {

inline uint32_t readField(const uint8_t *record, uint32_t offset, uint32_t width) {
  uint32_t value = 0;
  for (uint32_t i = 0; i < width; ++i)
    value |= static_cast<uint32_t>(record[offset + i]) << (8 * i);
  return value;
}

}  // namespace vuro::remote
