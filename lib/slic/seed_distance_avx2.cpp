// The vector block routines of the seed-distance kernel: the scalar routine's arithmetic on 16
// pixels at a time (AVX2) or 32 (AVX-512), with the same results bit for bit. The file is
// built twice: as it is for AVX2, and as the AVX-512 variant (VURO_ISA_VARIANT), which adds the
// 512-bit lanes.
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
// A row of the window is covered by whole wide chunks (16 lanes; 32 in the AVX-512 build for
// windows of 32 columns or more); the remainder is covered by one more chunk, of the wide
// width or half of it, that ends at the last column and overlaps the previous one (it stores
// the same values again). Windows narrower than 8 columns go to the scalar routine. No load or
// store leaves the window's columns.
//
// The file uses no inline function or template shared with other files, so no code built for
// the wider sets can be linked into a caller on a processor without them; its own helpers have
// internal linkage.
#include <immintrin.h>

#include <cstdint>

#include "slic/seed_distance.h"

namespace vuro::slic {
namespace {

constexpr int32_t kSpatialLimit = 32767;
constexpr int32_t kStep = 64;
constexpr int32_t kMinVectorCols = 8;    // narrower windows go to the scalar routine
constexpr int32_t kMinWideCols = 32;     // the AVX-512 build's 32-lane chunks from here
constexpr int32_t kStripColumns = 1024;  // ex table of one strip: 2 KB on the stack
constexpr uint32_t kNoTerm = 16;         // a 16-bit lane shifted this far is 0

uint16_t spatialComponent(int32_t d) {
  if (d < -kSpatialLimit || d > kSpatialLimit) return kSpatialLimit;
  return static_cast<uint16_t>(d < 0 ? -d : d);
}

// The lane operations at each width. The 512-bit ones exist only in the AVX-512 build.
inline __m128i splat(__m128i, uint16_t v) {
  return _mm_set1_epi16(static_cast<int16_t>(v));
}
inline __m128i load(__m128i, const void *p) {
  return _mm_loadu_si128(static_cast<const __m128i *>(p));
}
inline void store(void *p, __m128i v) {
  _mm_storeu_si128(static_cast<__m128i *>(p), v);
}
inline __m128i add16(__m128i a, __m128i b) {
  return _mm_add_epi16(a, b);
}
inline __m128i sub16(__m128i a, __m128i b) {
  return _mm_sub_epi16(a, b);
}
inline __m128i abs16(__m128i a) {
  return _mm_abs_epi16(a);
}
inline __m128i half16(__m128i a) {
  return _mm_srli_epi16(a, 1);
}
inline __m128i mulhi16(__m128i a, __m128i b) {
  return _mm_mulhi_epu16(a, b);
}
inline __m128i shift16(__m128i a, __m128i count) {
  return _mm_srl_epi16(a, count);
}

inline __m256i splat(__m256i, uint16_t v) {
  return _mm256_set1_epi16(static_cast<int16_t>(v));
}
inline __m256i load(__m256i, const void *p) {
  return _mm256_loadu_si256(static_cast<const __m256i *>(p));
}
inline void store(void *p, __m256i v) {
  _mm256_storeu_si256(static_cast<__m256i *>(p), v);
}
inline __m256i add16(__m256i a, __m256i b) {
  return _mm256_add_epi16(a, b);
}
inline __m256i sub16(__m256i a, __m256i b) {
  return _mm256_sub_epi16(a, b);
}
inline __m256i abs16(__m256i a) {
  return _mm256_abs_epi16(a);
}
inline __m256i half16(__m256i a) {
  return _mm256_srli_epi16(a, 1);
}
inline __m256i mulhi16(__m256i a, __m256i b) {
  return _mm256_mulhi_epu16(a, b);
}
inline __m256i shift16(__m256i a, __m128i count) {
  return _mm256_srl_epi16(a, count);
}

#ifdef VURO_ISA_VARIANT
inline __m512i splat(__m512i, uint16_t v) {
  return _mm512_set1_epi16(static_cast<int16_t>(v));
}
inline __m512i load(__m512i, const void *p) {
  return _mm512_loadu_si512(p);
}
inline void store(void *p, __m512i v) {
  _mm512_storeu_si512(p, v);
}
inline __m512i add16(__m512i a, __m512i b) {
  return _mm512_add_epi16(a, b);
}
inline __m512i sub16(__m512i a, __m512i b) {
  return _mm512_sub_epi16(a, b);
}
inline __m512i abs16(__m512i a) {
  return _mm512_abs_epi16(a);
}
inline __m512i half16(__m512i a) {
  return _mm512_srli_epi16(a, 1);
}
inline __m512i mulhi16(__m512i a, __m512i b) {
  return _mm512_mulhi_epu16(a, b);
}
inline __m512i shift16(__m512i a, __m128i count) {
  return _mm512_srl_epi16(a, count);
}
#endif

// The seed's constants in every lane of a T.
template <class T>
struct Constants {
  T seedL, seedA, seedB, invwt;
  __m128i count;
  explicit Constants(const DistanceBlock &blk)
      : seedL(splat(T{}, blk.seedL)),
        seedA(splat(T{}, blk.seedA)),
        seedB(splat(T{}, blk.seedB)),
        invwt(splat(T{}, blk.invwt)),
        count(_mm_cvtsi32_si128(static_cast<int>(blk.shift < kNoTerm ? blk.shift : kNoTerm))) {}
};

template <bool kShiftColour, class T>
void chunk(const Constants<T> &k, const uint16_t *ex, T ey, const int16_t *l, const int16_t *a,
           const int16_t *b, uint16_t *out) {
  const T spatial = add16(load(T{}, ex), ey);
  const T sw = half16(mulhi16(spatial, k.invwt));
  const T dl = abs16(sub16(load(T{}, l), k.seedL));
  const T da = abs16(sub16(load(T{}, a), k.seedA));
  const T db = abs16(sub16(load(T{}, b), k.seedB));
  const T colour = half16(add16(add16(dl, da), db));
  store(out,
        kShiftColour ? add16(sw, shift16(colour, k.count)) : add16(colour, shift16(sw, k.count)));
}

// How a row's columns past the whole wide chunks are covered.
enum class Tail { none, wide, narrow, twoNarrow };

// Columns [c0, c0 + cols) of every row in chunks of Wide, the rest by one more chunk of Wide
// or Narrow (half as many lanes) that ends at the last column; cols >= the lanes of Narrow,
// ex holds the strip's components. The block is taken by value so that no store to the output
// can be assumed to change it.
template <bool kShiftColour, class Wide, class Narrow>
void strip(const DistanceBlock blk, int32_t c0, int32_t cols, const uint16_t *ex) {
  constexpr auto kWide = static_cast<int32_t>(sizeof(Wide) / sizeof(uint16_t));
  constexpr auto kNarrow = static_cast<int32_t>(sizeof(Narrow) / sizeof(uint16_t));
  const Constants<Wide> wide(blk);
  const Constants<Narrow> narrow(blk);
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
    const uint16_t e = spatialComponent(dy);
    const Wide ey = splat(Wide{}, e);
    const Narrow eyNarrow = splat(Narrow{}, e);
    for (int32_t c = 0; c < whole; c += kWide) {
      chunk<kShiftColour>(wide, ex + c, ey, l + c, a + c, b + c, out + c);
    }
    switch (tail) {
      case Tail::none:
        break;
      case Tail::wide:
        chunk<kShiftColour>(wide, ex + wideAt, ey, l + wideAt, a + wideAt, b + wideAt,
                            out + wideAt);
        break;
      case Tail::twoNarrow:
        chunk<kShiftColour>(narrow, ex, eyNarrow, l, a, b, out);
        [[fallthrough]];
      case Tail::narrow:
        chunk<kShiftColour>(narrow, ex + narrowAt, eyNarrow, l + narrowAt, a + narrowAt,
                            b + narrowAt, out + narrowAt);
        break;
    }
    l += blk.planeStride;
    a += blk.planeStride;
    b += blk.planeStride;
    out += blk.outStride;
  }
}

// Strips of equal width, each at least 512 columns when there is more than one, so that the
// overlapping last chunk of a strip stays inside it.
template <class Wide, class Narrow>
void strips(const DistanceBlock &blk) {
  const int32_t count = (blk.cols + kStripColumns - 1) / kStripColumns;
  const int32_t width = (blk.cols + count - 1) / count;
  alignas(64) uint16_t ex[kStripColumns];
  for (int32_t c0 = 0; c0 < blk.cols; c0 += width) {
    const int32_t cols = blk.cols - c0 < width ? blk.cols - c0 : width;
    int32_t dx = blk.dx0 - kStep * c0;
    for (int32_t c = 0; c < cols; ++c, dx -= kStep) ex[c] = spatialComponent(dx);
    if (blk.shiftColour) {
      strip<true, Wide, Narrow>(blk, c0, cols, ex);
    } else {
      strip<false, Wide, Narrow>(blk, c0, cols, ex);
    }
  }
}

}  // namespace

#ifdef VURO_ISA_VARIANT
void distanceBlockAvx512(const DistanceBlock &blk) {
  if (blk.cols >= kMinWideCols) {
    strips<__m512i, __m256i>(blk);
  } else if (blk.cols >= kMinVectorCols) {
    strips<__m256i, __m128i>(blk);
  } else {
    distanceBlockScalar(blk);
  }
}
#else
void distanceBlockAvx2(const DistanceBlock &blk) {
  if (blk.cols < kMinVectorCols) {
    distanceBlockScalar(blk);
    return;
  }
  strips<__m256i, __m128i>(blk);
}
#endif

}  // namespace vuro::slic
