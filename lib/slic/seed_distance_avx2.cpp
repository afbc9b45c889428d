// The AVX2 block routine of the seed-distance kernel: the scalar routine's arithmetic on 16
// pixels at a time, with the same results bit for bit.
//
// Why each step is exact in 16-bit lanes:
// - ex depends only on the column and ey only on the row, so ex is computed once per seed and
//   column (in 32 bits, saturated to 32767, into a small table) and ey once per row; their sum
//   is at most 65534 and fits an unsigned lane.
// - (spatial * invwt) >> 17 is the high half of the unsigned 16x16 product (mulhi_epu16 gives
//   floor(p / 2^16)) shifted right by one more bit: floor(floor(p / 2^16) / 2) = floor(p / 2^17).
// - The colour differences wrap in 16 bits exactly as sub_epi16 does; abs_epi16 of -32768 is
//   0x8000, which read as unsigned is the magnitude 32768; add_epi16 sums modulo 65536, and the
//   halving is a logical shift.
// - srl_epi16 gives 0 for counts above 15, as the scalar rule gives for every count from 15 up.
//
// A row of the window is covered by whole 16-lane chunks; the remainder is covered by one more
// chunk, of 8 or 16 lanes, that ends at the last column and overlaps the previous one (it
// stores the same values again). Windows narrower than 8 columns go to the scalar routine. No
// load or store leaves the window's columns.
//
// This file is compiled with AVX2 enabled; it uses no inline function or template shared with
// other files, so no AVX2 code can be linked into a caller on a processor without it.
#include <immintrin.h>

#include <cstdint>

#include "slic/seed_distance.h"

namespace vuro::slic {
namespace {

constexpr int32_t kSpatialLimit = 32767;
constexpr int32_t kStep = 64;
constexpr int32_t kWide = 16;
constexpr int32_t kNarrow = 8;
constexpr int32_t kStripColumns = 1024;  // ex table of one strip: 2 KB on the stack
constexpr uint32_t kNoTerm = 16;         // a 16-bit lane shifted this far is 0

uint16_t spatialComponent(int32_t d) {
  if (d < -kSpatialLimit || d > kSpatialLimit) return kSpatialLimit;
  return static_cast<uint16_t>(d < 0 ? -d : d);
}

struct Constants {
  __m256i seedL, seedA, seedB, invwt;
  __m128i count;
};

template <bool kShiftColour>
__m256i distances(const Constants &k, __m256i spatial, __m256i l, __m256i a, __m256i b) {
  const __m256i sw = _mm256_srli_epi16(_mm256_mulhi_epu16(spatial, k.invwt), 1);
  const __m256i dl = _mm256_abs_epi16(_mm256_sub_epi16(l, k.seedL));
  const __m256i da = _mm256_abs_epi16(_mm256_sub_epi16(a, k.seedA));
  const __m256i db = _mm256_abs_epi16(_mm256_sub_epi16(b, k.seedB));
  const __m256i colour = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(dl, da), db), 1);
  return kShiftColour ? _mm256_add_epi16(sw, _mm256_srl_epi16(colour, k.count))
                      : _mm256_add_epi16(colour, _mm256_srl_epi16(sw, k.count));
}

template <bool kShiftColour>
__m128i distances(const Constants &k, __m128i spatial, __m128i l, __m128i a, __m128i b) {
  const __m128i sw = _mm_srli_epi16(_mm_mulhi_epu16(spatial, _mm256_castsi256_si128(k.invwt)), 1);
  const __m128i dl = _mm_abs_epi16(_mm_sub_epi16(l, _mm256_castsi256_si128(k.seedL)));
  const __m128i da = _mm_abs_epi16(_mm_sub_epi16(a, _mm256_castsi256_si128(k.seedA)));
  const __m128i db = _mm_abs_epi16(_mm_sub_epi16(b, _mm256_castsi256_si128(k.seedB)));
  const __m128i colour = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(dl, da), db), 1);
  return kShiftColour ? _mm_add_epi16(sw, _mm_srl_epi16(colour, k.count))
                      : _mm_add_epi16(colour, _mm_srl_epi16(sw, k.count));
}

template <class T>
T load(const void *p) {
  if constexpr (sizeof(T) == 32) {
    return _mm256_loadu_si256(static_cast<const __m256i *>(p));
  } else {
    return _mm_loadu_si128(static_cast<const __m128i *>(p));
  }
}

template <bool kShiftColour, class T>
void chunk(const Constants &k, const uint16_t *ex, T ey, const int16_t *l, const int16_t *a,
           const int16_t *b, uint16_t *out) {
  T spatial, d;
  if constexpr (sizeof(T) == 32) {
    spatial = _mm256_add_epi16(load<T>(ex), ey);
    d = distances<kShiftColour>(k, spatial, load<T>(l), load<T>(a), load<T>(b));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), d);
  } else {
    spatial = _mm_add_epi16(load<T>(ex), ey);
    d = distances<kShiftColour>(k, spatial, load<T>(l), load<T>(a), load<T>(b));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), d);
  }
}

// How a row's columns past the whole 16-lane chunks are covered.
enum class Tail { none, wide, narrow, twoNarrow };

// Columns [c0, c0 + cols) of every row; cols >= 8, ex holds the strip's components. The block
// is taken by value so that no store to the output can be assumed to change it.
template <bool kShiftColour>
void strip(const DistanceBlock blk, const Constants &k, int32_t c0, int32_t cols,
           const uint16_t *ex) {
  const int32_t whole = cols / kWide * kWide;
  const int32_t rest = cols - whole;
  const Tail tail = rest == 0        ? Tail::none
                    : cols < kWide   ? Tail::twoNarrow
                    : rest > kNarrow ? Tail::wide
                                     : Tail::narrow;
  const int32_t wideAt = cols - kWide, narrowAt = cols - kNarrow;
  const int16_t *l = blk.l + c0;
  const int16_t *a = blk.a + c0;
  const int16_t *b = blk.b + c0;
  uint16_t *out = blk.out + c0;
  int32_t dy = blk.dy0;
  for (int32_t r = 0; r < blk.rows; ++r, dy -= kStep) {
    const __m256i ey = _mm256_set1_epi16(static_cast<int16_t>(spatialComponent(dy)));
    const __m128i ey8 = _mm256_castsi256_si128(ey);
    for (int32_t c = 0; c < whole; c += kWide) {
      chunk<kShiftColour>(k, ex + c, ey, l + c, a + c, b + c, out + c);
    }
    switch (tail) {
      case Tail::none:
        break;
      case Tail::wide:
        chunk<kShiftColour>(k, ex + wideAt, ey, l + wideAt, a + wideAt, b + wideAt, out + wideAt);
        break;
      case Tail::twoNarrow:
        chunk<kShiftColour>(k, ex, ey8, l, a, b, out);
        [[fallthrough]];
      case Tail::narrow:
        chunk<kShiftColour>(k, ex + narrowAt, ey8, l + narrowAt, a + narrowAt, b + narrowAt,
                            out + narrowAt);
        break;
    }
    l += blk.planeStride;
    a += blk.planeStride;
    b += blk.planeStride;
    out += blk.outStride;
  }
}

}  // namespace

void distanceBlockAvx2(const DistanceBlock &blk) {
  if (blk.cols < kNarrow) {
    distanceBlockScalar(blk);
    return;
  }
  const Constants k{
      .seedL = _mm256_set1_epi16(static_cast<int16_t>(blk.seedL)),
      .seedA = _mm256_set1_epi16(static_cast<int16_t>(blk.seedA)),
      .seedB = _mm256_set1_epi16(static_cast<int16_t>(blk.seedB)),
      .invwt = _mm256_set1_epi16(static_cast<int16_t>(blk.invwt)),
      .count = _mm_cvtsi32_si128(static_cast<int>(blk.shift < kNoTerm ? blk.shift : kNoTerm)),
  };
  // Strips of equal width, each at least 512 columns when there is more than one, so that the
  // overlapping last chunk of a strip stays inside it.
  const int32_t strips = (blk.cols + kStripColumns - 1) / kStripColumns;
  const int32_t width = (blk.cols + strips - 1) / strips;
  alignas(32) uint16_t ex[kStripColumns];
  for (int32_t c0 = 0; c0 < blk.cols; c0 += width) {
    const int32_t cols = blk.cols - c0 < width ? blk.cols - c0 : width;
    int32_t dx = blk.dx0 - kStep * c0;
    for (int32_t c = 0; c < cols; ++c, dx -= kStep) ex[c] = spatialComponent(dx);
    if (blk.shiftColour) {
      strip<true>(blk, k, c0, cols, ex);
    } else {
      strip<false>(blk, k, c0, cols, ex);
    }
  }
}

}  // namespace vuro::slic
