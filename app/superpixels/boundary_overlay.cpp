// The image with the superpixel boundaries drawn over it; see pictures.h.
#include <cstddef>
#include <cstring>

#include "superpixels/pictures.h"

namespace vuro::superpixels {

// Copies the image into a tightly packed three-byte-per-pixel buffer, then paints `line` over each
// pixel whose label differs from its right or lower neighbour's.
std::vector<uint8_t> boundaryOverlay(const RgbView &image, std::span<const int32_t> labels,
                                     Colour line) {
  const int w = image.width, h = image.height;
  std::vector<uint8_t> out(3 * static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    std::memcpy(out.data() + 3 * static_cast<std::size_t>(y) * w, image.pixel(0, y),
                3 * static_cast<std::size_t>(w));
  }
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const std::size_t p = static_cast<std::size_t>(y) * w + x;
      // Only the left or upper pixel of a differing pair is painted: labels 5 5 7 in a one-row
      // image mark just the middle one. The bounds tests keep the last column from comparing with
      // the next row.
      const bool edge =
          (x + 1 < w && labels[p + 1] != labels[p]) || (y + 1 < h && labels[p + w] != labels[p]);
      if (edge) std::memcpy(out.data() + 3 * p, line.data(), 3);
    }
  }
  return out;
}

}  // namespace vuro::superpixels
