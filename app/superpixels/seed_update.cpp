// Seed centres from the strips' records, with the wrapped integer sums restored; see
// seed_update.h.
#include "superpixels/seed_update.h"

#include <algorithm>
#include <cstring>

namespace vuro::superpixels {

// Gathers each seed's records across all strips, then overwrites its position and colour with
// their means. Of the four bounds per seed, only the first two are read, as lower limits for
// unwrapping.
void updateSeeds(std::span<const uint8_t> statInfo, int strips, int stripRows,
                 std::span<const int16_t> bounds, Seeds &seeds) {
  const std::size_t seedCount = seeds.size();
  for (std::size_t n = 0; n < seedCount; ++n) {
    int64_t count = 0, sumX = 0, sumY = 0;
    double sumL = 0, sumA = 0, sumB = 0;
    const int16_t x0 = bounds[4 * n + 0], y0 = bounds[4 * n + 1];
    for (int s = 0; s < strips; ++s) {
      seed_stat_t r;
      // Copied out because a byte span promises no alignment for the record.
      std::memcpy(&r, statInfo.data() + kStatRecordBytes * (s * seedCount + n), sizeof r);
      if (r.count <= 0) continue;
      const int64_t first = int64_t{s} * stripRows;
      count += r.count;
      // With 2000000 pixels and x0 = 3000, low is 6000000000; a wrapped 1705532704 lies 500000
      // above it modulo 2^32, giving 6000500000.
      sumX += unwrapSum(r.sumX, int64_t{r.count} * x0);
      // Rows count from the strip's start, so a window beginning above it has lower limit 0; first
      // * count restores image rows.
      sumY +=
          unwrapSum(r.sumY, int64_t{r.count} * std::max<int64_t>(y0 - first, 0)) + first * r.count;
      sumL += r.sumL;
      sumA += r.sumA;
      sumB += r.sumB;
    }
    // Avoids dividing by zero; the seed keeps its colour too.
    if (count == 0) continue;
    const auto c = static_cast<double>(count);
    seeds.x[n] = static_cast<float>(static_cast<double>(sumX) / c);
    seeds.y[n] = static_cast<float>(static_cast<double>(sumY) / c);
    seeds.l[n] = static_cast<float>(sumL / c);
    seeds.a[n] = static_cast<float>(sumA / c);
    seeds.b[n] = static_cast<float>(sumB / c);
  }
}

}  // namespace vuro::superpixels
