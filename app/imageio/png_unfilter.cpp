// The rows of the fast PNG path unfiltered in place (unfilterRows, png_fast.h).
//
// This file is built twice (see CMakeLists.txt): as it is, with the plain loops, the SSE2
// loops for 3-byte output pixels and the choice between the two builds, and for AVX2
// (VURO_ISA_VARIANT), which holds only the loops for 3-byte output pixels: the same code,
// whose choices between two values each take one blend there, and whose Paeth plan takes 16
// lanes a step instead of 8. Nothing here has external
// linkage but the entry points, so that the AVX2 build offers the baseline's callers nothing.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imageio/png_fast.h"
#include "isa/png_unfilter_avx2.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__AVX2__)
#include <immintrin.h>
#endif

namespace vuro::imageio::png {
namespace {

inline uint8_t paeth(int a, int b, int c) {
  const int pa = abs(b - c), pb = abs(a - c), pc = abs(a + b - 2 * c);
  return uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// One row: src holds `width` pixels of In bytes after its filter byte; dst receives the first
// Out bytes of each; up is the previous row as unfiltered (Out bytes a pixel). dst may lie
// before src in the same buffer: every byte of src is read before the byte of dst that
// overlaps it is written.
template <int In, int Out>
bool unfilterRow(const uint8_t *src, uint8_t *dst, const uint8_t *up, std::size_t width) {
  const uint8_t filter = src[-1];
  switch (filter) {
    case 0:
      if constexpr (In == Out) {
        std::memmove(dst, src, width * Out);
      } else {
        for (std::size_t x = 0; x < width; ++x) {
          for (int c = 0; c < Out; ++c) dst[x * Out + c] = src[x * In + c];
        }
      }
      return true;
    case 1: {
      uint8_t left[Out] = {};
      for (std::size_t x = 0; x < width; ++x) {
        for (int c = 0; c < Out; ++c) {
          left[c] = uint8_t(src[x * In + c] + left[c]);
          dst[x * Out + c] = left[c];
        }
      }
      return true;
    }
    case 2:
      for (std::size_t x = 0; x < width; ++x) {
        for (int c = 0; c < Out; ++c) dst[x * Out + c] = uint8_t(src[x * In + c] + up[x * Out + c]);
      }
      return true;
    case 3: {
      uint8_t left[Out] = {};
      for (std::size_t x = 0; x < width; ++x) {
        for (int c = 0; c < Out; ++c) {
          left[c] = uint8_t(src[x * In + c] + ((left[c] + up[x * Out + c]) >> 1));
          dst[x * Out + c] = left[c];
        }
      }
      return true;
    }
    case 4: {
      uint8_t left[Out] = {}, upLeft[Out] = {};
      for (std::size_t x = 0; x < width; ++x) {
        for (int c = 0; c < Out; ++c) {
          const uint8_t above = up[x * Out + c];
          left[c] = uint8_t(src[x * In + c] + paeth(left[c], above, upLeft[c]));
          upLeft[c] = above;
          dst[x * Out + c] = left[c];
        }
      }
      return true;
    }
    default:
      return false;
  }
}

#if defined(__SSE2__)
// Rows of 3-byte output pixels (RGB, or RGBA without its alpha) one pixel at a time in
// registers: the filters chain every pixel to its left neighbour, so the three channels are
// what runs side by side, and the work on each pixel is arranged so that little of it waits
// for the pixel before.
//
// Pixels move in 4 bytes (one move each way): the byte after a source pixel is the next
// pixel's or its alpha, the one after an output pixel is the next output pixel's first,
// written again with it, and after an above pixel the next above pixel's. Only the last pixel
// of a row, whose fourth byte may lie past the buffer or past the row's output, takes exactly
// 3 bytes. In place the fourth byte written lies before the next source pixel, already read.
// (The 3-byte moves assemble the pixel in a general register: a 3-byte memcpy through the
// stack stalls the load that follows it.)
inline __m128i load4(const uint8_t *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(static_cast<int>(v));
}

inline void store4(uint8_t *p, __m128i v) {
  const auto x = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
  std::memcpy(p, &x, 4);
}

inline __m128i load3(const uint8_t *p) {
  const uint32_t v = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
  return _mm_cvtsi32_si128(static_cast<int>(v));
}

inline void store3(uint8_t *p, __m128i v) {
  const auto x = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
  p[0] = uint8_t(x);
  p[1] = uint8_t(x >> 8);
  p[2] = uint8_t(x >> 16);
}

// mask ? yes : no, lane by lane (the mask's lanes all ones or all zeros)
inline __m128i select(__m128i mask, __m128i yes, __m128i no) {
#if defined(__SSE4_1__)
  return _mm_blendv_epi8(no, yes, mask);
#else
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
#endif
}

// Every pixel of the row through `pixel` (source and above pixel in, output pixel out, in the
// low 3 bytes; the fourth byte of each is arbitrary and its result unused).
template <int In, class Pixel>
[[gnu::always_inline]] inline void eachPixel3(const uint8_t *src, uint8_t *dst, const uint8_t *up,
                                              std::size_t width, Pixel pixel) {
  const std::size_t last = width - 1;
  for (std::size_t x = 0; x < last; ++x) {
    store4(dst + 3 * x, pixel(load4(src + x * In), load4(up + 3 * x)));
  }
  store3(dst + 3 * last, pixel(load3(src + last * In), load3(up + 3 * last)));
}

// Paeth on 3-byte pixels. With e = b - c, the predictor as a function of a: a when a >= b or
// a <= 3c - 2b (e >= 0), when a <= b or a >= 3c - 2b (e < 0), that is unless a lies strictly
// between b and 3c - 2b; there b or c by 2a against 3c - b: b when 2a >= 3c - b (e >= 0),
// when 2a <= 3c - b (e < 0), else c. All but the comparisons with a depends on the row above
// only, and is worked out ahead of the pixels, for pieces of the row, in 16-bit lanes of
// whole registers (PaethPlan::make); the pixels then read it with their channels in lanes
// 3x to 3x + 2, and the chain from one pixel to the next is the comparisons and the choice.
constexpr std::size_t kPaethPiece = 128;  // pixels

struct PaethPlan {
  // The lanes of the row above worked on at a time: 16 in the AVX2 build, else 8.
#if defined(__AVX2__)
  static constexpr std::size_t kStep = 16;
  typedef int16_t Lanes __attribute__((vector_size(32)));
#else
  static constexpr std::size_t kStep = 8;
  typedef int16_t Lanes __attribute__((vector_size(16)));
#endif

  // In lane i of each, for channel i of the piece:
  // min(b, 3c - 2b) + 1, the sign bit flipped;
  alignas(16) int16_t low[3 * kPaethPiece + 16];
  // the count of values strictly between b and 3c - 2b, the sign bit flipped: a less `low`
  // below it (signed) is a strictly between;
  alignas(16) int16_t count[3 * kPaethPiece + 16];
  // a above it takes b when e >= 0, c when e < 0 (ceil((3c - b) / 2) - 1 or
  // floor((3c - b) / 2));
  alignas(16) int16_t middle[3 * kPaethPiece + 16];
  // the one of b and c taken when a is above `middle`, and the other.
  alignas(16) int16_t above[3 * kPaethPiece + 16];
  alignas(16) int16_t below[3 * kPaethPiece + 16];

  // The plan from lane `made` (a multiple of kStep) up to lane `to`, on to the next multiple
  // of kStep and cut at n, for the n bytes of the row above at `up` (n at most
  // 3 * kPaethPiece); first: they start the row, c is 0 for the first pixel. Reads only
  // those n bytes, and the 3 before them when not first. Gives the lanes made.
  std::size_t make(std::size_t made, std::size_t to, const uint8_t *up, std::size_t n, bool first) {
    for (; made < to && made < n; made += kStep) {
      const std::size_t i = made;
      const bool lead = i > 0 || !first;
      if (i + kStep <= n && lead) {
        lanes(i, widened(up + i), widened(up + i - 3));
      } else {
        alignas(16) uint8_t near[kStep + 3] = {};
        if (lead) std::memcpy(near, up + i - 3, 3);
        std::memcpy(near + 3, up + i, n - i < kStep ? n - i : kStep);
        lanes(i, widened(near + 3), widened(near));
      }
    }
    return made;
  }

  // The plan for kStep lanes from b and c (GCC's vector arithmetic: a comparison gives all
  // ones or zeros in each lane).
  void lanes(std::size_t i, Lanes b, Lanes c) {
    const Lanes zero = {}, one = zero + 1, sign = zero + INT16_MIN;
    const Lanes e = b - c, negative = e < zero;
    const Lanes far = c - e - e;
    const Lanes lo = b < far ? b : far, hi = b < far ? far : b;
    const Lanes between = hi - lo - one, bc = b ^ c, other = negative & bc;
    store(low, i, (lo + one) ^ sign);
    store(count, i, (between < zero ? zero : between) ^ sign);
    store(middle, i, (b + far - negative - one) >> 1);
    store(above, i, b ^ other);
    store(below, i, c ^ other);
  }

  // kStep bytes widened to 16-bit lanes
  static Lanes widened(const uint8_t *p) {
#if defined(__AVX2__)
    return Lanes(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))));
#else
    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
    return Lanes(_mm_unpacklo_epi8(b, _mm_setzero_si128()));
#endif
  }
  static void store(int16_t *to, std::size_t i, Lanes v) {
    std::memcpy(to + i, &v, sizeof v);
  }
  static __m128i at(const int16_t *from, std::size_t i) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(from + i));
  }
};

// The plan is made kAhead pixels ahead of the pixels that read it, a step of its lanes
// between pixels: its work runs beside the chain, and its stores are out of the way when read
// (a read that spans two stores still waiting waits for both).
template <int In>
void paethRow3(const uint8_t *src, uint8_t *dst, const uint8_t *up, std::size_t width,
               PaethPlan &plan) {
  constexpr std::size_t kAhead = 32;
  const __m128i zero = _mm_setzero_si128();
  __m128i a = zero;
  // The pixel x of the piece from its source pixel, in the low 3 bytes of each.
  auto pixel = [&](__m128i raw8, std::size_t x) {
    const std::size_t i = 3 * x;
    // The source byte added to each candidate off the chain (bytewise: the high byte of
    // every lane stays 0).
    const __m128i raw = _mm_unpacklo_epi8(raw8, zero);
    const __m128i aboveOut = _mm_add_epi8(PaethPlan::at(plan.above, i), raw);
    const __m128i belowOut = _mm_add_epi8(PaethPlan::at(plan.below, i), raw);
    const __m128i inside =
        _mm_cmpgt_epi16(PaethPlan::at(plan.count, i), _mm_sub_epi16(a, PaethPlan::at(plan.low, i)));
    const __m128i upper = _mm_cmpgt_epi16(a, PaethPlan::at(plan.middle, i));
    a = select(inside, select(upper, aboveOut, belowOut), _mm_add_epi8(a, raw));
    return _mm_packus_epi16(a, a);
  };
  for (std::size_t x0 = 0; x0 < width; x0 += kPaethPiece) {
    const std::size_t n = width - x0 < kPaethPiece ? width - x0 : kPaethPiece;
    const bool first = x0 == 0, last = x0 + n == width;
    const uint8_t *above = up + 3 * x0, *from = src + In * x0;
    uint8_t *to = dst + 3 * x0;
    std::size_t made = plan.make(0, 3 * kAhead, above, 3 * n, first);
    // all pixels but the row's last in 4 bytes (eachPixel3)
    const std::size_t wide = last ? n - 1 : n;
    for (std::size_t x = 0; x < wide; ++x) {
      made = plan.make(made, 3 * (x + kAhead), above, 3 * n, first);
      store4(to + 3 * x, pixel(load4(from + In * x), x));
    }
    plan.make(made, 3 * n, above, 3 * n, first);
    if (last) store3(to + 3 * wide, pixel(load3(from + In * wide), wide));
  }
}

template <int In>
bool unfilterRow3(const uint8_t *src, uint8_t *dst, const uint8_t *up, std::size_t width,
                  PaethPlan &plan) {
  const uint8_t filter = src[-1];
  if (filter == 0 || filter > 4) return unfilterRow<In, 3>(src, dst, up, width);
  if (filter == 1) {
    __m128i a = _mm_setzero_si128();
    eachPixel3<In>(src, dst, up, width, [&](__m128i raw, __m128i) {
      a = _mm_add_epi8(a, raw);
      return a;
    });
  } else if (filter == 2) {
    eachPixel3<In>(src, dst, up, width,
                   [](__m128i raw, __m128i b) { return _mm_add_epi8(raw, b); });
  } else if (filter == 3) {
    // On the complements: floor((a + b) / 2) = ~avg(~a, ~b) with avg rounding up as pavgb
    // does, so ~(raw + floor((a + b) / 2)) = avg(~a, ~b) - raw, two operations a pixel.
    const __m128i ones = _mm_set1_epi8(-1);
    __m128i notA = ones;
    eachPixel3<In>(src, dst, up, width, [&](__m128i raw, __m128i b) {
      notA = _mm_sub_epi8(_mm_avg_epu8(notA, _mm_xor_si128(b, ones)), raw);
      return _mm_xor_si128(notA, ones);
    });
  } else {
    paethRow3<In>(src, dst, up, width, plan);
  }
  return true;
}

// Every row of 3-byte output pixels; zero: a row of 3 * width zero bytes.
template <int In>
bool unfilterRgb(uint8_t *data, std::size_t width, std::size_t height, const uint8_t *zero) {
  const std::size_t inRow = width * In + 1, outRow = width * 3;
  PaethPlan plan{};
  for (std::size_t y = 0; y < height; ++y) {
    const uint8_t *up = y == 0 ? zero : data + (y - 1) * outRow;
    if (!unfilterRow3<In>(data + y * inRow + 1, data + y * outRow, up, width, plan)) return false;
  }
  return true;
}
#endif

}  // namespace

bool unfilterRgbAvx2(uint8_t *data, std::size_t width, std::size_t height, int in,
                     const uint8_t *zero);

#ifdef VURO_ISA_VARIANT

bool unfilterRgbAvx2(uint8_t *data, std::size_t width, std::size_t height, int in,
                     const uint8_t *zero) {
  return in == 3 ? unfilterRgb<3>(data, width, height, zero)
                 : unfilterRgb<4>(data, width, height, zero);
}

#else

namespace {

template <int In, int Out>
bool unfilterAll(uint8_t *data, std::size_t width, std::size_t height, bool wide) {
  const std::size_t inRow = width * In + 1, outRow = width * Out;
  const std::vector<uint8_t> zero(outRow, 0);
  if constexpr (Out == 3) {
#ifdef VURO_ISA_PNG_UNFILTER_AVX2
    static const bool avx2 = vuro_isa_png_unfilter_avx2_runs();
    if (wide && avx2) return unfilterRgbAvx2(data, width, height, In, zero.data());
#endif
#if defined(__SSE2__)
    return unfilterRgb<In>(data, width, height, zero.data());
#endif
  }
  for (std::size_t y = 0; y < height; ++y) {
    const uint8_t *up = y == 0 ? zero.data() : data + (y - 1) * outRow;
    if (!unfilterRow<In, Out>(data + y * inRow + 1, data + y * outRow, up, width)) return false;
  }
  return true;
}

bool unfilterWith(uint8_t *data, std::size_t width, std::size_t height, int in, int out,
                  bool wide) {
  struct Layout {
    int in, out;
    bool (*run)(uint8_t *, std::size_t, std::size_t, bool);
  };
  static constexpr Layout kLayouts[] = {{1, 1, unfilterAll<1, 1>},
                                        {2, 1, unfilterAll<2, 1>},
                                        {3, 3, unfilterAll<3, 3>},
                                        {4, 3, unfilterAll<4, 3>}};
  for (const Layout &l : kLayouts) {
    if (l.in == in && l.out == out) return l.run(data, width, height, wide);
  }
  std::abort();
}

}  // namespace

bool unfilterRows(uint8_t *data, std::size_t width, std::size_t height, int in, int out) {
  return unfilterWith(data, width, height, in, out, true);
}

bool unfilterRowsBaseline(uint8_t *data, std::size_t width, std::size_t height, int in, int out) {
  return unfilterWith(data, width, height, in, out, false);
}

#endif

}  // namespace vuro::imageio::png
