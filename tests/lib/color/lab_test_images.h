// Source images for the colour tests: every 24-bit colour once, and seeded random images, with
// byte 3 of each pixel random so that any use of it shows.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace vuro::test {

inline constexpr uint32_t kAllColoursSide = 4096;  // 4096 * 4096 = 2^24 pixels

// Pixel i holds blue = bits 0..7 of i, green = bits 8..15, red = bits 16..23.
inline std::vector<uint8_t> allColoursImage() {
  std::vector<uint8_t> img(4 * std::size_t{kAllColoursSide} * kAllColoursSide);
  std::mt19937 rng(20240611);
  for (uint32_t i = 0; i < kAllColoursSide * kAllColoursSide; ++i) {
    uint8_t *p = &img[4 * std::size_t{i}];
    p[0] = static_cast<uint8_t>(i);
    p[1] = static_cast<uint8_t>(i >> 8);
    p[2] = static_cast<uint8_t>(i >> 16);
    p[3] = static_cast<uint8_t>(rng());
  }
  return img;
}

inline std::vector<uint8_t> randomImage(std::mt19937 &rng, std::size_t pixels) {
  std::vector<uint8_t> img(4 * pixels);
  for (uint8_t &v : img) v = static_cast<uint8_t>(rng());
  return img;
}

}  // namespace vuro::test
