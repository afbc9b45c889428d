// Moves each seed to the centre of its pixels, from the per-seed counts and sums that the
// statistics method returns (24-byte records: count, sumL, sumA, sumB, sumX, sumY). A seed
// that received no pixel stays where it was.
//
// The integer sums wrap at 32 bits in the library. Every pixel of seed n lies inside n's
// search window, so its true column sum lies in [count * x0, count * (x1 - 1)]; when that
// interval is shorter than 2^32 (guaranteed for windows of up to 1625 pixels a side, see
// kMaxWindowSide) the wrapped sum determines the true one, and is unwrapped so.
#pragma once

#include <cstdint>
#include <span>

#include "superpixels/seeds.h"

namespace vuro::superpixels {

inline constexpr int kStatRecordBytes = 24;
// count * (side - 1) < 2^32 for count <= side^2: side^3 < 2^32.
inline constexpr int kMaxWindowSide = 1625;

// The true value of a sum known modulo 2^32 to lie in [low, low + 2^32).
inline int64_t unwrapSum(int32_t wrapped, int64_t low) {
  return low + static_cast<uint32_t>(static_cast<uint32_t>(wrapped) - static_cast<uint32_t>(low));
}

void updateSeeds(std::span<const uint8_t> statInfo, std::span<const int16_t> bounds, Seeds &seeds);

}  // namespace vuro::superpixels
