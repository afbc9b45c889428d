// Prefetch descriptors and hints.
//
// A box prefetch asks for `height` rows of `width` bytes, `stride` bytes apart. The long form
// packs width and height into one 32-bit word (16 bits each) with the stride in a second
// word; the short form packs all three into one word (8-bit width and height, 16-bit stride).
// On this host the hint is a run of cache-line prefetches over the box; no hint changes a
// result.
#pragma once

#include <algorithm>
#include <cstdint>

namespace vuro {

struct LongBoxDescriptor {
  uint32_t shape;  // width in bits 16..31, height in bits 0..15
  uint32_t stride;
};

constexpr LongBoxDescriptor longBox(uint32_t width, uint32_t height, uint32_t stride) {
  return {((width & 0xffffu) << 16) | (height & 0xffffu), stride};
}

constexpr uint32_t shortBox(uint32_t width, uint32_t height, uint32_t stride) {
  return ((stride & 0xffffu) << 16) | ((width & 0xffu) << 8) | (height & 0xffu);
}

// A linear fetch covers the whole 256-byte units of the length plus one more, capped at the
// 255 rows the short form can hold; of each unit the first 255 bytes are asked for.
inline constexpr uint32_t kLinearUnit = 256;
inline constexpr uint32_t kLinearWidth = 255;
inline constexpr uint32_t kMaxShortRows = 255;

constexpr uint32_t linearFetchRows(int32_t length) {
  int32_t units = length >> 8;
  return 1u + static_cast<uint32_t>(std::clamp<int32_t>(units, 0, kMaxShortRows - 1));
}

constexpr uint32_t linearFetchDescriptor(int32_t length) {
  return shortBox(kLinearWidth, linearFetchRows(length), kLinearUnit);
}

inline constexpr uint32_t kCacheLine = 64;

// Issues the hint of a box on this host: one prefetch per cache line of every row.
inline void prefetchBox(const void *addr, uint32_t width, uint32_t height, uint32_t stride) {
  const auto *base = static_cast<const char *>(addr);
  for (uint32_t r = 0; r < height; ++r) {
    const char *row = base + static_cast<uintptr_t>(r) * stride;
    for (uint32_t x = 0; x < width; x += kCacheLine) __builtin_prefetch(row + x);
  }
}

// A data-cache touch of one line.
inline void touchLine(const void *addr) {
  __builtin_prefetch(addr);
}

}  // namespace vuro
