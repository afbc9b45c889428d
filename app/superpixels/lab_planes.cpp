// Per-pixel packing into the library's input form and the centred 16-bit planes; see
// lab_planes.h for the formats.
#include "superpixels/lab_planes.h"

#include <algorithm>
#include <cstddef>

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
  for (std::size_t i = 0; i < n; ++i) {
    const float v = std::clamp((in[i] - centre) * kPlaneScale, -32768.0f, 32767.0f);
    out[i] = static_cast<int16_t>(v);
  }
}

}  // namespace vuro::superpixels
