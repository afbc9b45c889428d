// An independent model of the fixed-point conversion for the tests, written from the rules
// with plain arithmetic: the tables recomputed in double precision, one pixel at a time.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vuro::test {

struct LabModel {
  std::array<uint16_t, 256> linear{};
  std::array<uint16_t, 1026> cubeRoot{};

  LabModel() {
    for (int c = 0; c < 256; ++c) {
      if (c <= 10) {
        linear[c] = static_cast<uint16_t>((c * 40739) >> 12);
      } else {
        const double v = std::pow((c / 255.0 + 0.055) / 1.055, 2.4);
        linear[c] = static_cast<uint16_t>(std::lround(32768.0 * v));
      }
    }
    for (int i = 0; i <= 1024; ++i) {
      cubeRoot[i] = static_cast<uint16_t>(std::lround(32768.0 * std::cbrt(i / 1024.0)));
    }
    cubeRoot[1025] = 32768;
  }

  uint32_t f(uint32_t t) const {
    if (t <= 290) return 4520 + ((t * 63792) >> 13);
    const uint32_t i = t >> 5, r = t & 31;
    return (cubeRoot[i + 1] * r + cubeRoot[i] * (32 - r)) >> 5;
  }

  struct Pixel {
    uint32_t x, y, z;
    float l, a, b;
  };

  Pixel pixel(uint8_t blue, uint8_t green, uint8_t red) const {
    const uint32_t b = linear[blue], g = linear[green], r = linear[red];
    Pixel p{};
    p.x = ((g * 49311) >> 17) + ((r * 56880) >> 17) + ((b * 49766) >> 18);
    p.y = ((g * 46868) >> 16) + ((r * 55751) >> 18) + ((b * 37840) >> 19);
    p.z = ((g * 57397) >> 19) + ((r * 37241) >> 21) + ((b * 57201) >> 16);
    const auto fx = static_cast<int32_t>(f(p.x));
    const auto fy = static_cast<int32_t>(f(p.y));
    const auto fz = static_cast<int32_t>(f(p.z));
    p.l = static_cast<float>(fy) * 0.0035400390625f - 16.0f;
    p.a = static_cast<float>(fx - fy) * 0.0152587890625f;
    p.b = static_cast<float>(fy - fz) * 0.006103515625f;
    return p;
  }
};

inline const LabModel &labModel() {
  static const LabModel model;
  return model;
}

inline uint32_t bitsOf(float v) {
  uint32_t u;
  std::memcpy(&u, &v, sizeof u);
  return u;
}

// Three planes of one image, and the first element at which two sets differ bit for bit.
struct Planes {
  std::vector<float> l, a, b;

  explicit Planes(std::size_t n = 0, float fill = 0.0f) : l(n, fill), a(n, fill), b(n, fill) {}
};

// Index of the first element where the bit patterns differ, or -1.
inline int64_t firstDifference(const std::vector<float> &x, const std::vector<float> &y) {
  if (x.size() != y.size()) return 0;
  if (x.empty()) return -1;
  if (std::memcmp(x.data(), y.data(), x.size() * sizeof(float)) == 0) return -1;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (bitsOf(x[i]) != bitsOf(y[i])) return static_cast<int64_t>(i);
  }
  return -1;
}

}  // namespace vuro::test
