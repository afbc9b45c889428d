// The run converter with AVX2, bit-identical to the portable loop.
//
// The work is split in two passes over batches of 64 pixels, because the table reads are
// cheapest as plain loads and the float scaling as vector operations:
// 1. Per pixel, three loads from a table of the matrix terms of each channel value give X, Y
//    and Z at once as 16-bit fields of one sum (the terms are the same floored products that
//    the portable routine adds), and three loads from a table of f over every t = 0..32768
//    give fx, fy and fz, which is exactly what the interpolation or the straight segment gives.
//    Six loads replace three table reads, nine multiplications and the interpolations.
// 2. Eight pixels at a time, the integers become the exact float products of the portable
//    routine.
// Ordinary stores, not streaming ones: on the processors measured, streaming stores to three
// planes at once made whole-image conversions two to three times slower.
//
// Only the constants of lab_fixed_point.h are used here, none of its inline routines and no
// standard-library templates: a copy of them built for AVX2 could otherwise be the one the
// linker keeps for every caller.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "color/lab_direct_tables.h"
#include "color/lab_fixed_point.h"
#include "color/lab_run.h"

namespace vuro::lab {
namespace {

constexpr std::size_t kStep = 8;
constexpr std::size_t kBatch = 64;
constexpr uint64_t kField = 0xffff;

struct Responses {
  alignas(32) uint32_t x[kBatch];
  alignas(32) uint32_t y[kBatch];
  alignas(32) uint32_t z[kBatch];
};

void lookUp(const uint8_t *src, std::size_t n, const uint64_t *terms, const uint16_t *f,
            Responses &out) {
  const uint64_t *blue = terms;
  const uint64_t *green = terms + kChannelValues;
  const uint64_t *red = terms + 2 * kChannelValues;
  for (std::size_t i = 0; i < n; ++i) {
    uint32_t px;
    std::memcpy(&px, src + 4 * i, sizeof px);
    const uint64_t xyz = blue[px & 0xff] + green[(px >> 8) & 0xff] + red[(px >> 16) & 0xff];
    out.x[i] = f[xyz & kField];
    out.y[i] = f[(xyz >> 16) & kField];
    out.z[i] = f[xyz >> 32];
  }
}

void scale(const Responses &in, std::size_t n, float *dstL, float *dstA, float *dstB) {
  const __m256 scaleL = _mm256_set1_ps(kScaleL), scaleA = _mm256_set1_ps(kScaleA),
               scaleB = _mm256_set1_ps(kScaleB), offsetL = _mm256_set1_ps(kOffsetL);
  for (std::size_t i = 0; i < n; i += kStep) {
    const __m256i fx = _mm256_load_si256(reinterpret_cast<const __m256i *>(in.x + i));
    const __m256i fy = _mm256_load_si256(reinterpret_cast<const __m256i *>(in.y + i));
    const __m256i fz = _mm256_load_si256(reinterpret_cast<const __m256i *>(in.z + i));
    _mm256_storeu_ps(dstL + i,
                     _mm256_sub_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(fy), scaleL), offsetL));
    _mm256_storeu_ps(dstA + i, _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(fx, fy)), scaleA));
    _mm256_storeu_ps(dstB + i, _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(fy, fz)), scaleB));
  }
}

}  // namespace

void convertRunAvx2(const uint8_t *src, std::size_t pixels, float *dstL, float *dstA, float *dstB) {
  const uint64_t *terms = tristimulusTerms();
  const uint16_t *f = responseTable();
  Responses batch;
  std::size_t done = 0;
  while (pixels - done >= kStep) {
    const std::size_t whole = (pixels - done) / kStep * kStep;
    const std::size_t n = whole < kBatch ? whole : kBatch;
    lookUp(src + 4 * done, n, terms, f, batch);
    scale(batch, n, dstL + done, dstA + done, dstB + done);
    done += n;
  }
  convertRunScalar(src + 4 * done, pixels - done, dstL + done, dstA + done, dstB + done);
}

}  // namespace vuro::lab
