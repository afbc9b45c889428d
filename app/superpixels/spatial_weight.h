// The compactness m of SLIC as the distance kernel's two weight parameters.
//
// The kernel's distance of a pixel to a seed is, in 1/64 units,
//   colour  = 64 * (|dL| + |da| + |db|)           (L1 distance in Lab units)
//   spatial = 64 * (|dx| + |dy|)                   (L1 distance in pixels)
//   sw      = (spatial * invwt) >> 17
//   d       = colour + (sw >> s)       when shiftFactor = -s <= 0
//   d       = sw + (colour >> s)       when shiftFactor = s > 0
// SLIC wants d proportional to colour + (m / S) * spatial, S the grid step: m is the colour
// difference, in Lab units, that weighs as much as a spatial distance of one grid step.
// Large m gives compact, grid-like superpixels; small m lets them follow colour.
//
// So the weight w = m / S must equal invwt / 2^(17+s) for shiftFactor -s, or
// 2^s * invwt / 2^17 for shiftFactor s. invwt alone reaches w < 0.5 with a resolution of
// 2^-17; a negative factor gives small weights more significant bits at no cost (the two
// right shifts of sw floor the same as one), a positive one reaches weights of 0.5 and more
// by scaling the colour term down instead.
#pragma once

#include <cstdint>

namespace vuro::superpixels {

struct SpatialWeight {
  uint16_t invwt = 0;
  int16_t shiftFactor = 0;

  // The weight this pair stands for, m / S.
  double weight() const;
};

// m >= 0, step > 0.
SpatialWeight spatialWeight(double compactness, double step);

}  // namespace vuro::superpixels
