// An independent model of the seed-distance kernel for the tests: the rules written out as
// plain loops over every seed and pixel, in 64-bit arithmetic, with no shortcut of the kernel
// (no running differences, no tables, no lanes).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace vuro::test {

struct DistInputs {
  int32_t offset = 0, width = 0, height = 0, blockWidth = 0, blockSize = 0;
  uint16_t invwt = 0;
  std::vector<float> x, y, l, a, b;  // one per seed
  std::vector<int16_t> lp, ap, bp;   // width * height
  int32_t seeds() const { return static_cast<int32_t>(x.size()); }
};

struct DistOutputs {
  std::vector<int16_t> bounds;
  std::vector<uint16_t> dist;
  bool operator==(const DistOutputs &) const = default;
};

inline int64_t modelTrunc(float v) {
  return static_cast<int64_t>(v);
}

inline int64_t modelPosition(float k) {
  const int64_t whole = modelTrunc(k);
  return 64 * whole + modelTrunc((k - static_cast<float>(whole)) * 64.0f);
}

inline int64_t modelComponent(int64_t d) {
  return std::llabs(d) <= 32767 ? std::llabs(d) : 32767;
}

inline int64_t modelMagnitude(int64_t plane, int64_t seed) {
  int64_t diff = (plane - seed) & 0xffff;
  if (diff >= 32768) diff -= 65536;
  return std::llabs(diff);
}

inline int64_t modelShift(int64_t v, int64_t s) {
  return s >= 32 ? 0 : v >> s;
}

// Fills the slots of seeds [start, stop) in `out`, as an uninterrupted call would.
inline void modelDistances(const DistInputs &in, int32_t start, int32_t stop, int16_t shiftFactor,
                           DistOutputs &out) {
  const float off = static_cast<float>(in.offset);
  const int64_t s = std::abs(int32_t{shiftFactor});
  for (int32_t n = start; n < stop; ++n) {
    const int64_t x0 = std::max<int64_t>(modelTrunc(in.x[n] - off), 0);
    const int64_t y0 = std::max<int64_t>(modelTrunc(in.y[n] - off), 0);
    const int64_t x1 = std::min<int64_t>(modelTrunc(in.x[n] + off), in.width);
    const int64_t y1 = std::min<int64_t>(modelTrunc(in.y[n] + off), in.height);
    out.bounds[4 * n + 0] = static_cast<int16_t>(x0);
    out.bounds[4 * n + 1] = static_cast<int16_t>(y0);
    out.bounds[4 * n + 2] = static_cast<int16_t>(x1);
    out.bounds[4 * n + 3] = static_cast<int16_t>(y1);
    const int64_t ls = modelTrunc((in.l[n] - 50.0f) * 128.0f);
    const int64_t as = modelTrunc((in.a[n] - 6.0277443f) * 128.0f);
    const int64_t bs = modelTrunc((in.b[n] + 6.6944847f) * 128.0f);
    const int64_t sx = modelPosition(in.x[n]);
    const int64_t sy = modelPosition(in.y[n]);
    for (int64_t y = y0; y < y1; ++y) {
      for (int64_t x = x0; x < x1; ++x) {
        const int64_t spatial = modelComponent(sx - 64 * x) + modelComponent(sy - 64 * y);
        const int64_t sw = (spatial * in.invwt) >> 17;
        const int64_t e = y * in.width + x;
        const int64_t colour = ((modelMagnitude(in.lp[e], ls) + modelMagnitude(in.ap[e], as) +
                                 modelMagnitude(in.bp[e], bs)) %
                                65536) /
                               2;
        const int64_t d = shiftFactor > 0 ? sw + modelShift(colour, s) : colour + modelShift(sw, s);
        out.dist[n * static_cast<int64_t>(in.blockSize) + (y - y0) * in.blockWidth + (x - x0)] =
            static_cast<uint16_t>(d);
      }
    }
  }
}

}  // namespace vuro::test
