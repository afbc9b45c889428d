// Moves each seed to the centre of its pixels, from the per-seed counts and sums that the
// statistics method returns (24-byte records: count, sumL, sumA, sumB, sumX, sumY). A seed
// that received no pixel stays where it was.
//
// The image is summed in strips of rows, one call per strip (see segmenter.cpp): strip s
// covers rows [s * stripRows, (s + 1) * stripRows), its records follow those of strip s - 1,
// and its row indices count from the strip's first row. The strips are added here, in strip
// order and in double precision, so the seeds do not depend on which thread summed what.
//
// The integer sums wrap at 32 bits in the library. Every pixel of seed n lies inside n's
// search window, so within a strip its true column sum lies in [count * x0, count * (x1 - 1)],
// and likewise for rows; when that interval is shorter than 2^32 (guaranteed for windows of
// up to 1625 pixels a side, see kMaxWindowSide) the wrapped sum determines the true one, and
// is unwrapped so.
#pragma once

#include <cstdint>
#include <span>

#include "superpixels/seeds.h"
#include "vuro/slic.h"

namespace vuro::superpixels {

inline constexpr int kStatRecordBytes = sizeof(seed_stat_t);
// count * (side - 1) < 2^32 for count <= side^2: side^3 < 2^32.
inline constexpr int kMaxWindowSide = 1625;

// The true value of a sum known modulo 2^32 to lie in [low, low + 2^32).
inline int64_t unwrapSum(int32_t wrapped, int64_t low) {
  return low + static_cast<uint32_t>(static_cast<uint32_t>(wrapped) - static_cast<uint32_t>(low));
}

// `statInfo` holds `strips` arrays of seeds.size() records.
void updateSeeds(std::span<const uint8_t> statInfo, int strips, int stripRows,
                 std::span<const int16_t> bounds, Seeds &seeds);

}  // namespace vuro::superpixels
