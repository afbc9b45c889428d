// The search for invwt and shiftFactor: the largest right shift of the spatial term that
// still fits invwt in 16 bits, else the smallest shift of the colour term that does; see
// spatial_weight.h for the units.
#include "superpixels/spatial_weight.h"

#include <cmath>

namespace vuro::superpixels {

namespace {
constexpr double kMaxInvwt = 65535.0;
constexpr int kMaxShift = 15;  // from 15 up a shifted term is always 0
}  // namespace

double SpatialWeight::weight() const {
  const double base = invwt / 131072.0;
  return shiftFactor > 0 ? base * std::ldexp(1.0, shiftFactor)
                         : base / std::ldexp(1.0, -shiftFactor);
}

SpatialWeight spatialWeight(double compactness, double step) {
  const double w = compactness / step;
  if (!(w > 0)) return {0, 0};
  const double unshifted = w * 131072.0;
  if (std::lround(unshifted) <= kMaxInvwt) {
    // The largest s that still fits gives invwt its most significant bits.
    int s = 0;
    while (s < kMaxShift && std::lround(std::ldexp(unshifted, s + 1)) <= kMaxInvwt) ++s;
    return {static_cast<uint16_t>(std::lround(std::ldexp(unshifted, s))), static_cast<int16_t>(-s)};
  }
  int s = 1;
  while (s < kMaxShift && std::lround(std::ldexp(unshifted, -s)) > kMaxInvwt) ++s;
  const long invwt = std::lround(std::ldexp(unshifted, -s));
  return {static_cast<uint16_t>(invwt > kMaxInvwt ? kMaxInvwt : invwt), static_cast<int16_t>(s)};
}

}  // namespace vuro::superpixels
