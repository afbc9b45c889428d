// Per-pixel packing into the library's input form, the centred 16-bit planes and the codes;
// see lab_planes.h for the formats.
#include "superpixels/lab_planes.h"

#include <bit>
#include <cstddef>
#include <type_traits>

#include "isa/lab_planes_avx2.h"

#ifdef VURO_ISA_VARIANT
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vuro::superpixels {

namespace {

// The kernels below are built twice (see the end of the file), so they use nothing with
// external linkage that the AVX2 build could emit for the baseline's callers.
[[gnu::always_inline]] inline int16_t centred(float v, float centre) {
  const float x = (v - centre) * kPlaneScale;
  const float low = x < -32768.0f ? -32768.0f : x;
  return static_cast<int16_t>(low > 32767.0f ? 32767.0f : low);
}

// The nearest integer to (v - origin) * inverse, saturated to 16 bits (NaN too); the caller
// compares its value with v bit for bit, so any rounding here only decides which code is
// tried.
[[gnu::always_inline]] inline int16_t nearestCode(float v, float origin, float inverse) {
  const float d = (v - origin) * inverse;
  const float q = d >= -32768.0f ? (d < 32767.0f ? d : 32767.0f) : -32768.0f;
  return static_cast<int16_t>(q + (q < 0 ? -0.5f : 0.5f));
}

[[gnu::always_inline]] inline bool encode(const float *__restrict l, const float *__restrict a,
                                          const float *__restrict b, std::size_t n,
                                          int16_t *__restrict cl, int16_t *__restrict ca,
                                          int16_t *__restrict cb) {
  for (std::size_t i = 0; i < n; ++i) {
    cl[i] = nearestCode(l[i], kCodeOriginL, 1.0f / kCodeStepL);
    ca[i] = nearestCode(a[i], 0.0f, 1.0f / kCodeStepA);
    cb[i] = nearestCode(b[i], 0.0f, 1.0f / kCodeStepB);
  }
  uint32_t differ = 0;  // bits of decoded values that differ from the floats
  for (std::size_t i = 0; i < n; ++i) {
    const float vl = static_cast<float>(cl[i]) * kCodeStepL + kCodeOriginL;
    const float va = static_cast<float>(ca[i]) * kCodeStepA;
    const float vb = static_cast<float>(cb[i]) * kCodeStepB;
    differ |= (std::bit_cast<uint32_t>(vl) ^ std::bit_cast<uint32_t>(l[i])) |
              (std::bit_cast<uint32_t>(va) ^ std::bit_cast<uint32_t>(a[i])) |
              (std::bit_cast<uint32_t>(vb) ^ std::bit_cast<uint32_t>(b[i]));
  }
  return differ == 0;
}

// The centred values only, of every N-th code.
template <int N>
[[gnu::always_inline]] inline void centre(const int16_t *__restrict cl,
                                          const int16_t *__restrict ca,
                                          const int16_t *__restrict cb, std::size_t n,
                                          int16_t *__restrict l16, int16_t *__restrict a16,
                                          int16_t *__restrict b16) {
  for (std::size_t i = 0; i < n; ++i) {
    l16[i] = centred(static_cast<float>(cl[i * N]) * kCodeStepL + kCodeOriginL, kCentreL);
    a16[i] = centred(static_cast<float>(ca[i * N]) * kCodeStepA, kCentreA);
    b16[i] = centred(static_cast<float>(cb[i * N]) * kCodeStepB, kCentreB);
  }
}

// f(std::integral_constant<int, N>()) for a step N of 1, 2, 4 or 8.
template <class F>
[[gnu::always_inline]] inline void withStep(int step, F &&f) {
  switch (step) {
    case 1:
      return f(std::integral_constant<int, 1>());
    case 2:
      return f(std::integral_constant<int, 2>());
    case 4:
      return f(std::integral_constant<int, 4>());
    default:
      return f(std::integral_constant<int, 8>());
  }
}

[[gnu::always_inline]] inline void decode(const int16_t *__restrict cl,
                                          const int16_t *__restrict ca,
                                          const int16_t *__restrict cb, std::size_t n,
                                          float *__restrict l, float *__restrict a,
                                          float *__restrict b, int16_t *__restrict l16,
                                          int16_t *__restrict a16, int16_t *__restrict b16) {
  for (std::size_t i = 0; i < n; ++i) {
    const float vl = static_cast<float>(cl[i]) * kCodeStepL + kCodeOriginL;
    const float va = static_cast<float>(ca[i]) * kCodeStepA;
    const float vb = static_cast<float>(cb[i]) * kCodeStepB;
    l[i] = vl;
    a[i] = va;
    b[i] = vb;
    l16[i] = centred(vl, kCentreL);
    a16[i] = centred(va, kCentreA);
    b16[i] = centred(vb, kCentreB);
  }
}

}  // namespace

// This file is built twice (see CMakeLists.txt): as it is, with the baseline loops and the
// choice between the two builds, and for AVX2 with FMA (VURO_ISA_VARIANT), which holds only
// the vector loops of the codes: decoding runs once per pixel (or sample) and iteration.
bool encodeRowAvx2(const float *l, const float *a, const float *b, std::size_t n, int16_t *cl,
                   int16_t *ca, int16_t *cb);
void decodeRowAvx2(const int16_t *cl, const int16_t *ca, const int16_t *cb, std::size_t n, float *l,
                   float *a, float *b, int16_t *l16, int16_t *a16, int16_t *b16);
void centreCodesAvx2(const int16_t *cl, const int16_t *ca, const int16_t *cb, std::size_t n,
                     int16_t *l16, int16_t *a16, int16_t *b16, int step);

#ifdef VURO_ISA_VARIANT

namespace {

// Eight 32-bit lanes, twice, as sixteen 16-bit values in order, saturated.
__m256i narrow(__m256i low, __m256i high) {
  return _mm256_permute4x64_epi64(_mm256_packs_epi32(low, high), 0xd8);
}

// The even 16-bit lanes of v (its values 0, 2, .., 14), sign-extended to 32 bits.
__m256i evens(__m256i v) {
  return _mm256_srai_epi32(_mm256_slli_epi32(v, 16), 16);
}

// The sixteen codes p[0], p[N], .., p[15 N] as 16-bit lanes in order; reads p[0 .. 16 N - 1].
template <int N>
__m256i every(const int16_t *p) {
  if constexpr (N == 1) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
  } else {
    return narrow(evens(every<N / 2>(p)), evens(every<N / 2>(p + 8 * N)));
  }
}

// The eight codes p[0], p[N], .., p[7 N] as floats; reads p[0 .. 8 N - 1].
template <int N>
__m256 widen(const int16_t *p) {
  if constexpr (N == 1) {
    return _mm256_cvtepi32_ps(
        _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))));
  } else {
    return _mm256_cvtepi32_ps(evens(every<N / 2>(p)));
  }
}

// One plane of 16 pixels, the codes code[0], code[N], .., code[15 N], with the values decode()
// gives lane by lane: the value v is code * step + origin, exact, so one fused multiply-add
// gives it; the centred value (v - centre) * 128 is the one rounding of code * (128 step) +
// 128 (origin - centre), whose terms are exact too (powers-of-two scales, origin - centre
// 0 - centre or 42 - 50), so a second one gives it. It lies within 2^17, so truncating to 32
// bits and then saturating to 16 (the pack) gives what clamping first and then truncating
// does. Without `out`, the centred values only.
template <int N>
void decode16(const int16_t *code, float step, float origin, float centre, float *out,
              int16_t *centredOut) {
  const __m256 s = _mm256_set1_ps(step), o = _mm256_set1_ps(origin);
  const __m256 s128 = _mm256_set1_ps(step * kPlaneScale);
  const __m256 o128 = _mm256_set1_ps((origin - centre) * kPlaneScale);
  __m256i t[2];
  for (int h = 0; h < 2; ++h) {
    const __m256 q = widen<N>(code + 8 * N * h);
    if (out) _mm256_storeu_ps(out + 8 * h, _mm256_fmadd_ps(q, s, o));
    t[h] = _mm256_cvttps_epi32(_mm256_fmadd_ps(q, s128, o128));
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(centredOut), narrow(t[0], t[1]));
}

// One plane of 16 pixels into codes; returns the bits in which the decoded values differ.
__m256i encode16(const float *in, float origin, float step, int16_t *code) {
  const __m256 o = _mm256_set1_ps(origin), s = _mm256_set1_ps(step);
  const __m256 inverse = _mm256_set1_ps(1.0f / step);
  const __m256 low = _mm256_set1_ps(-32768.0f), high = _mm256_set1_ps(32767.0f);
  __m256i t[2], differ = _mm256_setzero_si256();
  for (int h = 0; h < 2; ++h) {
    const __m256 v = _mm256_loadu_ps(in + 8 * h);
    const __m256 d = _mm256_mul_ps(_mm256_sub_ps(v, o), inverse);
    t[h] = _mm256_cvtps_epi32(_mm256_min_ps(_mm256_max_ps(d, low), high));  // nearest
    const __m256 back = _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(t[h]), s), o);
    differ = _mm256_or_si256(differ,
                             _mm256_xor_si256(_mm256_castps_si256(back), _mm256_castps_si256(v)));
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(code), narrow(t[0], t[1]));
  return differ;
}

}  // namespace

bool encodeRowAvx2(const float *l, const float *a, const float *b, std::size_t n, int16_t *cl,
                   int16_t *ca, int16_t *cb) {
  std::size_t i = 0;
  __m256i differ = _mm256_setzero_si256();
  for (; i + 16 <= n; i += 16) {
    differ = _mm256_or_si256(differ, encode16(l + i, kCodeOriginL, kCodeStepL, cl + i));
    differ = _mm256_or_si256(differ, encode16(a + i, 0.0f, kCodeStepA, ca + i));
    differ = _mm256_or_si256(differ, encode16(b + i, 0.0f, kCodeStepB, cb + i));
  }
  return _mm256_testz_si256(differ, differ) &&
         encode(l + i, a + i, b + i, n - i, cl + i, ca + i, cb + i);
}

void decodeRowAvx2(const int16_t *cl, const int16_t *ca, const int16_t *cb, std::size_t n, float *l,
                   float *a, float *b, int16_t *l16, int16_t *a16, int16_t *b16) {
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    decode16<1>(cl + i, kCodeStepL, kCodeOriginL, kCentreL, l + i, l16 + i);
    decode16<1>(ca + i, kCodeStepA, 0.0f, kCentreA, a + i, a16 + i);
    decode16<1>(cb + i, kCodeStepB, 0.0f, kCentreB, b + i, b16 + i);
  }
  decode(cl + i, ca + i, cb + i, n - i, l + i, a + i, b + i, l16 + i, a16 + i, b16 + i);
}

void centreCodesAvx2(const int16_t *cl, const int16_t *ca, const int16_t *cb, std::size_t n,
                     int16_t *l16, int16_t *a16, int16_t *b16, int step) {
  withStep(step, [&](auto stepType) {
    constexpr int N = decltype(stepType)::value;
    const auto block = [&](std::size_t i) {
      decode16<N>(cl + i * N, kCodeStepL, kCodeOriginL, kCentreL, nullptr, l16 + i);
      decode16<N>(ca + i * N, kCodeStepA, 0.0f, kCentreA, nullptr, a16 + i);
      decode16<N>(cb + i * N, kCodeStepB, 0.0f, kCentreB, nullptr, b16 + i);
    };
    // A block of 16 values reads the codes from its first value's to N - 1 past its last
    // one's: those of the n values while `after` more values follow it.
    constexpr std::size_t after = N > 1 ? 1 : 0;
    std::size_t i = 0;
    for (; i + 16 + after <= n; i += 16) block(i);
    // The rest in one more block, overlapping the one before, where the values allow it.
    if (i + after < n && n >= 16 + after) {
      i = n - 16 - after;
      block(i);
      i += 16;
    }
    centre<N>(cl + i * N, ca + i * N, cb + i * N, n - i, l16 + i, a16 + i, b16 + i);
  });
}

#else

void packBgrx(const RgbView &image, int y0, int y1, std::span<uint8_t> bgrx) {
  for (int y = y0; y < y1; ++y) {
    const uint8_t *src = image.pixel(0, y);
    uint8_t *dst = bgrx.data() + 4 * static_cast<std::size_t>(y) * image.width;
    for (int x = 0; x < image.width; ++x) {
      dst[4 * x + 0] = src[3 * x + 2];
      dst[4 * x + 1] = src[3 * x + 1];
      dst[4 * x + 2] = src[3 * x + 0];
      dst[4 * x + 3] = 0;
    }
  }
}

void centreRow(const float *in, float centre, std::size_t n, int16_t *out) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // Eight values a step: the same clamp and truncation, the pack never saturating.
  const __m128 c = _mm_set1_ps(centre), scale = _mm_set1_ps(kPlaneScale);
  const __m128 lo = _mm_set1_ps(-32768.0f), hi = _mm_set1_ps(32767.0f);
  const auto four = [&](std::size_t at) {
    const __m128 v = _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(in + at), c), scale);
    return _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(v, lo), hi));
  };
  for (; i + 8 <= n; i += 8) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_packs_epi32(four(i), four(i + 4)));
  }
#endif
  for (; i < n; ++i) {
    out[i] = centred(in[i], centre);
  }
}

#ifdef VURO_ISA_LAB_PLANES_AVX2
namespace {

bool haveAvx2() {
  static const bool avx2 = vuro_isa_lab_planes_avx2_runs();
  return avx2;
}

}  // namespace
#endif

bool encodeRow(const float *l, const float *a, const float *b, std::size_t n, int16_t *cl,
               int16_t *ca, int16_t *cb) {
#ifdef VURO_ISA_LAB_PLANES_AVX2
  if (haveAvx2()) return encodeRowAvx2(l, a, b, n, cl, ca, cb);
#endif
  return encode(l, a, b, n, cl, ca, cb);
}

void decodeRow(const int16_t *cl, const int16_t *ca, const int16_t *cb, std::size_t n, float *l,
               float *a, float *b, int16_t *l16, int16_t *a16, int16_t *b16) {
#ifdef VURO_ISA_LAB_PLANES_AVX2
  if (haveAvx2()) return decodeRowAvx2(cl, ca, cb, n, l, a, b, l16, a16, b16);
#endif
  decode(cl, ca, cb, n, l, a, b, l16, a16, b16);
}

void centreCodes(const int16_t *cl, const int16_t *ca, const int16_t *cb, std::size_t n,
                 int16_t *l16, int16_t *a16, int16_t *b16, int step) {
#ifdef VURO_ISA_LAB_PLANES_AVX2
  if (haveAvx2()) return centreCodesAvx2(cl, ca, cb, n, l16, a16, b16, step);
#endif
  withStep(step,
           [&](auto stepType) { centre<decltype(stepType)::value>(cl, ca, cb, n, l16, a16, b16); });
}

#endif

}  // namespace vuro::superpixels
