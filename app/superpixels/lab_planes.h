// The image in the forms the library's methods take.
//
// The colour conversion reads four bytes per pixel: blue, green, red and one unused byte.
// The distance method reads each Lab channel as a signed 16-bit plane centred near the
// middle of the channel's range and scaled by 128 (7 fraction bits):
//   L: (L - 50) * 128,  a: (a - 6.0277443) * 128,  b: (b + 6.6944847) * 128,
// truncated toward zero, the same rounding the method applies to a seed's colour, so a pixel
// of exactly a seed's colour is at colour distance 0 from it.
#pragma once

#include <cstdint>
#include <span>

#include "superpixels/rgb_view.h"
#include "vuro/slic.h"

namespace vuro::superpixels {

inline constexpr float kCentreL = VURO_PLANE_CENTRE_L;
inline constexpr float kCentreA = VURO_PLANE_CENTRE_A;
inline constexpr float kCentreB = VURO_PLANE_CENTRE_B;
inline constexpr float kPlaneScale = VURO_PLANE_SCALE;

// Rows [y0, y1) of the picture into the packed 4-byte form.
void packBgrx(const RgbView &image, int y0, int y1, std::span<uint8_t> bgrx);

// n values of a float plane into the centred 16-bit form, saturating.
void centreRow(const float *in, float centre, std::size_t n, int16_t *out);

}  // namespace vuro::superpixels
