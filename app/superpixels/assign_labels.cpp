// The per-window minimum over packed keys; see assign_labels.h. The inner loop is one
// unsigned minimum per pixel of a window row, written so that it vectorises.
#include "superpixels/assign_labels.h"

#include <algorithm>
#include <cstddef>
#include <limits>

namespace vuro::superpixels {
namespace {

template <class Key>
[[gnu::always_inline]] inline void assign(const DistanceBlocks &blocks, int y0, int y1,
                                          std::span<Key> keys, std::span<int32_t> labels) {
  constexpr int kIndexBits = sizeof(Key) == 4 ? 16 : 32;
  constexpr Key kUncovered = std::numeric_limits<Key>::max();
  const std::size_t w = static_cast<std::size_t>(blocks.width);
  Key *const rowsBegin = keys.data() + w * y0;
  std::fill(rowsBegin, keys.data() + w * y1, kUncovered);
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
      Key *__restrict k = keys.data() + w * y + wx0;
      for (int i = 0; i < cols; ++i) {
        k[i] = std::min(k[i], static_cast<Key>((static_cast<Key>(d[i]) << kIndexBits) | index));
      }
    }
  }
  constexpr Key kIndexMask = (Key{1} << kIndexBits) - 1;
  // The keys may be the labels' own storage (narrow keys): each label is written over its
  // own key only, so the pass runs in place.
  int32_t *out = labels.data() + w * y0;
  const Key *k = rowsBegin;
  for (std::size_t i = 0, n = w * (y1 - y0); i < n; ++i) {
    out[i] = k[i] == kUncovered ? kNoLabel : static_cast<int32_t>(k[i] & kIndexMask);
  }
}

// Each width built twice, for AVX2 and for the baseline, and picked by a CPU check: the
// baseline has no unsigned 32-bit vector minimum, AVX2 does one per 8 pixels. (A plain
// check rather than an ifunc, which runs before sanitizer run-times are ready.)
template <class Key>
[[gnu::target("avx2")]] void assignAvx2(const DistanceBlocks &blocks, int y0, int y1,
                                        std::span<Key> keys, std::span<int32_t> labels) {
  assign(blocks, y0, y1, keys, labels);
}

template <class Key>
void assignBaseline(const DistanceBlocks &blocks, int y0, int y1, std::span<Key> keys,
                    std::span<int32_t> labels) {
  assign(blocks, y0, y1, keys, labels);
}

bool haveAvx2() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}

}  // namespace

void assignRows(const DistanceBlocks &blocks, int y0, int y1, std::span<uint32_t> keys,
                std::span<int32_t> labels) {
  (haveAvx2() ? assignAvx2<uint32_t> : assignBaseline<uint32_t>)(blocks, y0, y1, keys, labels);
}

void assignRows(const DistanceBlocks &blocks, int y0, int y1, std::span<uint64_t> keys,
                std::span<int32_t> labels) {
  (haveAvx2() ? assignAvx2<uint64_t> : assignBaseline<uint64_t>)(blocks, y0, y1, keys, labels);
}

}  // namespace vuro::superpixels
