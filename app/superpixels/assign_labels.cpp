// The per-window minimum over packed keys; see assign_labels.h. The inner loop is one
// unsigned minimum per pixel of a window row, written so that it vectorises.
#include "superpixels/assign_labels.h"

#include <algorithm>
#include <cstddef>
#include <limits>

#include "isa/assign_labels_avx2.h"

namespace vuro::superpixels {
namespace {

template <class Key>
[[gnu::always_inline]] inline void assign(const DistanceBlocks &blocks, int y0, int y1,
                                          std::span<Key> keys, std::size_t ks,
                                          std::span<int32_t> labels, std::size_t ls) {
  constexpr int kIndexBits = sizeof(Key) == 4 ? 16 : 32;
  constexpr Key kUncovered = std::numeric_limits<Key>::max();
  const std::size_t w = static_cast<std::size_t>(blocks.width);
  for (int y = y0; y < y1; ++y) std::fill_n(keys.data() + ks * y, w, kUncovered);
  for (int n = 0; n < blocks.seeds; ++n) {
    const int16_t *b = &blocks.bounds[4 * static_cast<std::size_t>(n)];
    const int wx0 = b[0], wy0 = b[1], wx1 = b[2], wy1 = b[3];
    const int top = std::max(wy0, y0), bottom = std::min(wy1, y1);
    if (wx1 <= wx0 || bottom <= top) continue;
    const int cols = wx1 - wx0;
    const Key index = static_cast<Key>(n);
    const uint16_t *block = blocks.dist.data() + static_cast<std::size_t>(n) * blocks.blockSize;
    for (int y = top; y < bottom; ++y) {
      const uint16_t *__restrict d = block + static_cast<std::size_t>(y - wy0) * blocks.blockWidth;
      Key *__restrict k = keys.data() + ks * y + wx0;
      for (int i = 0; i < cols; ++i) {
        k[i] = std::min(k[i], static_cast<Key>((static_cast<Key>(d[i]) << kIndexBits) | index));
      }
    }
  }
  constexpr Key kIndexMask = (Key{1} << kIndexBits) - 1;
  // The keys may be the labels' own storage (narrow keys): each label is written over its
  // own key only, so the pass runs in place.
  for (int y = y0; y < y1; ++y) {
    int32_t *out = labels.data() + ls * y;
    const Key *k = keys.data() + ks * y;
    for (std::size_t i = 0; i < w; ++i) {
      out[i] = k[i] == kUncovered ? kNoLabel : static_cast<int32_t>(k[i] & kIndexMask);
    }
  }
}

}  // namespace

// This file is built twice (see CMakeLists.txt): as it is, with the baseline loop and the
// choice between the two builds, and for AVX2 (VURO_ISA_VARIANT), which holds only the AVX2
// loop. The baseline has no unsigned 32-bit vector minimum, AVX2 does one per 8 pixels. (A
// plain check rather than an ifunc, which runs before sanitizer run-times are ready.)
void assignRowsAvx2(const DistanceBlocks &blocks, int y0, int y1, std::span<uint32_t> keys,
                    std::size_t keyStride, std::span<int32_t> labels, std::size_t labelStride);
void assignRowsAvx2(const DistanceBlocks &blocks, int y0, int y1, std::span<uint64_t> keys,
                    std::size_t keyStride, std::span<int32_t> labels, std::size_t labelStride);

#ifdef VURO_ISA_VARIANT

void assignRowsAvx2(const DistanceBlocks &blocks, int y0, int y1, std::span<uint32_t> keys,
                    std::size_t keyStride, std::span<int32_t> labels, std::size_t labelStride) {
  assign(blocks, y0, y1, keys, keyStride, labels, labelStride);
}

void assignRowsAvx2(const DistanceBlocks &blocks, int y0, int y1, std::span<uint64_t> keys,
                    std::size_t keyStride, std::span<int32_t> labels, std::size_t labelStride) {
  assign(blocks, y0, y1, keys, keyStride, labels, labelStride);
}

#else

#ifdef VURO_ISA_ASSIGN_LABELS_AVX2
namespace {

bool haveAvx2() {
  static const bool avx2 = vuro_isa_assign_labels_avx2_runs();
  return avx2;
}

}  // namespace
#endif

void assignRows(const DistanceBlocks &blocks, int y0, int y1, std::span<uint32_t> keys,
                std::size_t keyStride, std::span<int32_t> labels, std::size_t labelStride) {
#ifdef VURO_ISA_ASSIGN_LABELS_AVX2
  if (haveAvx2()) return assignRowsAvx2(blocks, y0, y1, keys, keyStride, labels, labelStride);
#endif
  assign(blocks, y0, y1, keys, keyStride, labels, labelStride);
}

void assignRows(const DistanceBlocks &blocks, int y0, int y1, std::span<uint64_t> keys,
                std::size_t keyStride, std::span<int32_t> labels, std::size_t labelStride) {
#ifdef VURO_ISA_ASSIGN_LABELS_AVX2
  if (haveAvx2()) return assignRowsAvx2(blocks, y0, y1, keys, keyStride, labels, labelStride);
#endif
  assign(blocks, y0, y1, keys, keyStride, labels, labelStride);
}

#endif

}  // namespace vuro::superpixels
