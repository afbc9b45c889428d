// The scalar block routine of the seed-distance kernel, the reference for every other one.
//
// Per pixel, in integers only:
//   ex = |dx| if |dx| <= 32767 else 32767, ey likewise (saturation just under 512 pixels);
//   sw = ((ex + ey) * invwt) >> 17, the product in 32 bits (it cannot overflow);
//   colour = ((|dL| + |dA| + |dB|) mod 65536) >> 1, each difference wrapping in 16 bits and
//            its magnitude taken as unsigned 16-bit (0..32768);
//   d = sw + (colour >> s) when the colour term is shifted, else colour + (sw >> s).
// Both terms are below 32768, so a shift of 15 or more leaves 0; counts of 32 and above, which
// a 32-bit shift does not define, give 0 as well. d is at most 65533 and never wraps.
//
// dx starts at the window's first column and falls by 64 per column, so no multiplication by
// the column is needed; dy is fixed per row.
#include <cstdint>

#include "slic/seed_distance.h"

namespace vuro::slic {
namespace {

constexpr int32_t kSpatialLimit = 32767;
constexpr int32_t kStep = 64;
constexpr uint32_t kWeightShift = 17;
constexpr uint32_t kShiftWidth = 32;

uint32_t spatialComponent(int32_t d) {
  return (d >= -kSpatialLimit && d <= kSpatialLimit) ? static_cast<uint32_t>(d < 0 ? -d : d)
                                                     : static_cast<uint32_t>(kSpatialLimit);
}

uint32_t magnitude16(int16_t plane, uint16_t seed) {
  const auto diff = static_cast<int16_t>(static_cast<uint16_t>(plane) - seed);
  return static_cast<uint16_t>(diff < 0 ? -int32_t{diff} : int32_t{diff});
}

uint32_t shifted(uint32_t v, uint32_t s) {
  return s < kShiftWidth ? v >> s : 0;
}

}  // namespace

void distanceBlockScalar(const DistanceBlock &k) {
  int32_t dy = k.dy0;
  for (int32_t r = 0; r < k.rows; ++r, dy -= kStep) {
    const uint32_t ey = spatialComponent(dy);
    const int16_t *l = k.l + r * k.planeStride;
    const int16_t *a = k.a + r * k.planeStride;
    const int16_t *b = k.b + r * k.planeStride;
    uint16_t *out = k.out + r * k.outStride;
    int32_t dx = k.dx0;
    for (int32_t c = 0; c < k.cols; ++c, dx -= kStep) {
      const uint32_t spatial = spatialComponent(dx) + ey;
      const uint32_t sw = (spatial * k.invwt) >> kWeightShift;
      const uint32_t sum =
          (magnitude16(l[c], k.seedL) + magnitude16(a[c], k.seedA) + magnitude16(b[c], k.seedB)) &
          0xffffu;
      const uint32_t colour = sum >> 1;
      const uint32_t d =
          k.shiftColour ? sw + shifted(colour, k.shift) : colour + shifted(sw, k.shift);
      out[c] = static_cast<uint16_t>(d);
    }
  }
}

}  // namespace vuro::slic
