// An 8-bit RGB picture seen from outside: 3 bytes per pixel, rows `stride` bytes apart.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vuro::superpixels {

struct RgbView {
  const uint8_t *rgb = nullptr;
  int width = 0;
  int height = 0;
  std::size_t stride = 0;  // bytes from one row to the next

  const uint8_t *pixel(int x, int y) const { return rgb + stride * y + 3 * std::size_t(x); }
};

}  // namespace vuro::superpixels
