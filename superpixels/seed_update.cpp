/*
 * Copies each record out of the byte span, restores its wrapped coordinate sums from the window's
 * origin, and overwrites the seed with the five means.
 */
#include "superpixels/seed_update.h"

#include <cstring>

namespace vuro::superpixels {

namespace {

struct Record {
  int32_t count;
  float sumL, sumA, sumB;
  int32_t sumX, sumY;
};
static_assert(sizeof(Record) == kStatRecordBytes);

}  // namespace

void updateSeeds(std::span<const uint8_t> statInfo, std::span<const int16_t> bounds, Seeds &seeds) {
  for (std::size_t n = 0; n < seeds.size(); ++n) {
    Record r;
    std::memcpy(&r, statInfo.data() + kStatRecordBytes * n, sizeof r);
    if (r.count <= 0) continue;
    const double count = r.count;
    // One million pixels from column 4000 with a true sum of 4,500,000,000 arrive as 205,032,704;
    // the offset from the low bound 4,000,000,000 is 500,000,000, which restores it.
    const int64_t sumX = unwrapSum(r.sumX, int64_t{r.count} * bounds[4 * n + 0]);
    const int64_t sumY = unwrapSum(r.sumY, int64_t{r.count} * bounds[4 * n + 1]);
    seeds.x[n] = static_cast<float>(sumX / count);
    seeds.y[n] = static_cast<float>(sumY / count);
    seeds.l[n] = static_cast<float>(r.sumL / count);
    seeds.a[n] = static_cast<float>(r.sumA / count);
    seeds.b[n] = static_cast<float>(r.sumB / count);
  }
}

}  // namespace vuro::superpixels
