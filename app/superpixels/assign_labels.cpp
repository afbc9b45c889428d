// The per-window minimum over packed keys; see assign_labels.h. The inner loop is one
// unsigned minimum per pixel of a window row, written so that it vectorises.
#include "superpixels/assign_labels.h"

#include <algorithm>
#include <cstddef>
#include <limits>

#include "isa/assign_labels_avx2.h"

#ifdef VURO_ISA_VARIANT
#include <immintrin.h>
#endif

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

namespace {
// Eight keys lowered to those of the distances `d` and the seed in `indices`.
[[gnu::always_inline]] inline __m256i lowered(const uint16_t *d, const uint32_t *k,
                                              __m256i indices) {
  const __m256i dist = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(d)));
  const __m256i key = _mm256_or_si256(_mm256_slli_epi32(dist, 16), indices);
  return _mm256_min_epu32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(k)), key);
}
}  // namespace

// Narrow keys eight pixels at a time. A window row of at least eight pixels ends with a vector
// that overlaps the one before it, so the row needs no scalar tail: that last vector is read
// before the row's other stores (a read that straddles a store still in flight would stall
// on it) and written after them, and in the columns both vectors cover it holds the same
// minimum of the same keys. Narrower rows take the plain loop.
void assignRowsAvx2(const DistanceBlocks &blocks, int y0, int y1, std::span<uint32_t> keys,
                    std::size_t keyStride, std::span<int32_t> labels, std::size_t labelStride) {
  constexpr uint32_t kUncovered = std::numeric_limits<uint32_t>::max();
  const auto w = static_cast<std::size_t>(blocks.width);
  // (No std::min, std::max or std::fill_n here: they take their arguments by reference, and
  // the sanitizers' builds then keep those on an instrumented stack with unwinding code.)
  for (int y = y0; y < y1; ++y) {
    uint32_t *row = keys.data() + keyStride * y;
    for (std::size_t i = 0; i < w; ++i) row[i] = kUncovered;
  }
  for (int n = 0; n < blocks.seeds; ++n) {
    const int16_t *b = &blocks.bounds[4 * static_cast<std::size_t>(n)];
    const int wx0 = b[0], wy0 = b[1], wx1 = b[2], wy1 = b[3];
    const int top = wy0 > y0 ? wy0 : y0, bottom = wy1 < y1 ? wy1 : y1;
    if (wx1 <= wx0 || bottom <= top) continue;
    const int cols = wx1 - wx0;
    const auto index = static_cast<uint32_t>(n);
    const __m256i indices = _mm256_set1_epi32(static_cast<int>(index));
    const uint16_t *block = blocks.dist.data() + static_cast<std::size_t>(n) * blocks.blockSize;
    for (int y = top; y < bottom; ++y) {
      const uint16_t *d = block + static_cast<std::size_t>(y - wy0) * blocks.blockWidth;
      uint32_t *k = keys.data() + keyStride * y + wx0;
      if (cols < 8) {
        for (int i = 0; i < cols; ++i) {
          const uint32_t key = (uint32_t{d[i]} << 16) | index;
          k[i] = key < k[i] ? key : k[i];
        }
        continue;
      }
      const int last = cols - 8;
      const __m256i tail = lowered(d + last, k + last, indices);
      for (int i = 0; i < last; i += 8) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(k + i), lowered(d + i, k + i, indices));
      }
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(k + last), tail);
    }
  }
  for (int y = y0; y < y1; ++y) {
    int32_t *out = labels.data() + labelStride * y;
    const uint32_t *k = keys.data() + keyStride * y;
    for (std::size_t i = 0; i < w; ++i) {
      out[i] = k[i] == kUncovered ? kNoLabel : static_cast<int32_t>(k[i] & 0xffffu);
    }
  }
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
