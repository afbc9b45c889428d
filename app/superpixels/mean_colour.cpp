// Each superpixel filled with the mean of its pixels, rounded to nearest; see pictures.h.
#include <cstddef>

#include "superpixels/pictures.h"

namespace vuro::superpixels {

std::vector<uint8_t> meanColourFill(const RgbView &image, std::span<const int32_t> labels,
                                    int superpixels) {
  const int w = image.width, h = image.height;
  // 64-bit sums: a superpixel may hold every pixel of the largest image.
  std::vector<uint64_t> sums(4 * static_cast<std::size_t>(superpixels), 0);
  for (int y = 0; y < h; ++y) {
    const uint8_t *src = image.pixel(0, y);
    for (int x = 0; x < w; ++x) {
      uint64_t *s =
          &sums[4 * static_cast<std::size_t>(labels[static_cast<std::size_t>(y) * w + x])];
      s[0] += src[3 * x];
      s[1] += src[3 * x + 1];
      s[2] += src[3 * x + 2];
      s[3] += 1;
    }
  }
  std::vector<Colour> mean(static_cast<std::size_t>(superpixels));
  for (std::size_t k = 0; k < mean.size(); ++k) {
    const uint64_t n = sums[4 * k + 3];
    for (int c = 0; c < 3 && n > 0; ++c) {
      mean[k][c] = static_cast<uint8_t>((sums[4 * k + c] + n / 2) / n);
    }
  }
  std::vector<uint8_t> out(3 * static_cast<std::size_t>(w) * h);
  for (std::size_t p = 0; p < out.size() / 3; ++p) {
    const Colour &c = mean[static_cast<std::size_t>(labels[p])];
    out[3 * p] = c[0];
    out[3 * p + 1] = c[1];
    out[3 * p + 2] = c[2];
  }
  return out;
}

}  // namespace vuro::superpixels
