// The image in the forms the library's methods take.
//
// The colour conversion reads four bytes per pixel: blue, green, red and one unused byte.
// The distance method reads each Lab channel as a signed 16-bit plane centred near the
// middle of the channel's range and scaled by 128 (7 fraction bits):
//   L: (L - 50) * 128,  a: (a - 6.0277443) * 128,  b: (b + 6.6944847) * 128,
// truncated toward zero, the same rounding the method applies to a seed's colour, so a pixel
// of exactly a seed's colour is at colour distance 0 from it.
//
// The conversion's outputs lie on a lattice: L = n * 116/32768 - 16, a = n * 500/32768 and
// b = n * 200/32768 for integers n of at most 16 bits, every value exact in single precision.
// So a converted pixel is held exactly in three 16-bit codes, its integers (L's counted from
// L = 42, the middle of its range, so that it fits a signed 16 bits), and decoded into the very
// floats the conversion gave.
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

inline constexpr float kCodeStepL = 116.0f / 32768.0f;
inline constexpr float kCodeStepA = 500.0f / 32768.0f;
inline constexpr float kCodeStepB = 200.0f / 32768.0f;
inline constexpr float kCodeOriginL = 42.0f;

// A code's value. The product is exact, so a fused multiply-add gives the same float.
inline float decodeL(int16_t code) {
  return static_cast<float>(code) * kCodeStepL + kCodeOriginL;
}
inline float decodeA(int16_t code) {
  return static_cast<float>(code) * kCodeStepA;
}
inline float decodeB(int16_t code) {
  return static_cast<float>(code) * kCodeStepB;
}

// n pixels of float planes into codes. Returns false when a value is not on the lattice (the
// codes are then of no use).
bool encodeRow(const float *l, const float *a, const float *b, std::size_t n, int16_t *cl,
               int16_t *ca, int16_t *cb);
// n pixels of codes into float planes and the centred 16-bit planes (the values centreRow
// gives for those floats).
void decodeRow(const int16_t *cl, const int16_t *ca, const int16_t *cb, std::size_t n, float *l,
               float *a, float *b, int16_t *l16, int16_t *a16, int16_t *b16);
// The same into the centred planes only; with `step` (1, 2, 4 or 8), of every step-th code:
// the n values of cl[0], cl[step], .., cl[(n - 1) * step] (and of ca, cb), all that is read.
void centreCodes(const int16_t *cl, const int16_t *ca, const int16_t *cb, std::size_t n,
                 int16_t *l16, int16_t *a16, int16_t *b16, int step = 1);

}  // namespace vuro::superpixels
