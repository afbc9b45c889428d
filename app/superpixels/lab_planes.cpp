// Per-pixel packing into the library's input form and the centred 16-bit planes; see
// lab_planes.h for the formats.
#include "superpixels/lab_planes.h"

#include <algorithm>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vuro::superpixels {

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
    const float v = std::clamp((in[i] - centre) * kPlaneScale, -32768.0f, 32767.0f);
    out[i] = static_cast<int16_t>(v);
  }
}

}  // namespace vuro::superpixels
