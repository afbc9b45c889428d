// The assignment step of SLIC: every pixel takes the seed of the smallest distance among
// the windows that cover it, read from the distance blocks the library computed.
//
// Each pixel keeps one key, distance * 2^b + seed index (b = 16 bits when the seed indices
// fit, else 32), and every covering window lowers it to its own key where that is smaller.
// The minimum key is the smallest distance, and among equal distances the lowest seed
// index, whatever the order of the windows and however the rows are split between threads;
// and a min over unsigned words is one vector instruction. A pixel that no window covers
// keeps the key kUncovered (the library's distances never exceed 65533) and gets label -1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vuro::superpixels {

inline constexpr int32_t kNoLabel = -1;
// Seeds up to this count use 32-bit keys; more use 64-bit keys.
inline constexpr int kNarrowKeySeeds = 1 << 16;

struct DistanceBlocks {
  int width = 0, height = 0;
  int seeds = 0;
  int blockWidth = 0, blockSize = 0;
  std::span<const int16_t> bounds;  // x0, y0, x1, y1 per seed
  std::span<const uint16_t> dist;   // one block of blockSize per seed
};

// Labels rows [y0, y1) of the area; writes only those rows of `keys` and `labels`, whose rows
// lie `keyStride` and `labelStride` elements apart. Keys are uint32_t while blocks.seeds <=
// kNarrowKeySeeds, uint64_t beyond. Narrow keys may be the storage of `labels` itself (same
// stride).
void assignRows(const DistanceBlocks &blocks, int y0, int y1, std::span<uint32_t> keys,
                std::size_t keyStride, std::span<int32_t> labels, std::size_t labelStride);
void assignRows(const DistanceBlocks &blocks, int y0, int y1, std::span<uint64_t> keys,
                std::size_t keyStride, std::span<int32_t> labels, std::size_t labelStride);

}  // namespace vuro::superpixels
