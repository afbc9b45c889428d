// An independent model of the seed statistics for the tests: plain loops over the pixels in
// raster order, record by record, with the banded split and merge written out as the rules
// give them.
#pragma once

#include <cstdint>
#include <vector>

#include "vuro/slic.h"

namespace vuro::test {

// Sums labelled pixels into one record per seed, on top of whatever the records passed to
// modelStats already hold. Images of up to 120 rows take a single modelRows pass; taller ones take
// three, which modelMerge then joins. Rows start stride elements apart, so all four planes must
// reach index (height - 1) * stride + width - 1.
struct StatImage {
  uint32_t width = 0, height = 0, stride = 0;
  std::vector<int32_t> labels;
  std::vector<float> l, a, b;
};

// Adds modulo 2^32 through unsigned arithmetic, because signed overflow would be undefined:
// 2147483647 plus 1 gives -2147483648.
inline int32_t wrapAdd(int32_t x, int64_t y) {
  return static_cast<int32_t>(static_cast<uint32_t>(x) + static_cast<uint32_t>(y));
}

inline void modelRows(const StatImage &im, uint32_t y0, uint32_t y1, uint32_t numSeeds,
                      std::vector<seed_stat_t> &rec) {
  for (uint32_t y = y0; y < y1; ++y) {
    for (uint32_t x = 0; x < im.width; ++x) {
      const std::size_t e = std::size_t{y} * im.stride + x;
      const int32_t label = im.labels[e];
      // The sign is tested before the cast; a label outside 0 to numSeeds - 1 adds to no record.
      if (label < 0 || static_cast<uint32_t>(label) >= numSeeds) continue;
      seed_stat_t &s = rec[label];
      s.count = wrapAdd(s.count, 1);
      s.sumL = s.sumL + im.l[e];
      s.sumA = s.sumA + im.a[e];
      s.sumB = s.sumB + im.b[e];
      s.sumX = wrapAdd(s.sumX, x);
      s.sumY = wrapAdd(s.sumY, y);
    }
  }
}

// dst + (a + b) per record.
inline void modelMerge(std::vector<seed_stat_t> &dst, const std::vector<seed_stat_t> &a,
                       const std::vector<seed_stat_t> &b) {
  for (std::size_t i = 0; i < dst.size(); ++i) {
    // Widening to 64 bits keeps the inner sum from overflowing before wrapAdd reduces it.
    dst[i].count = wrapAdd(dst[i].count, int64_t{a[i].count} + b[i].count);
    // The parentheses matter: float addition rounds, so another grouping could change the last
    // bits.
    dst[i].sumL = dst[i].sumL + (a[i].sumL + b[i].sumL);
    dst[i].sumA = dst[i].sumA + (a[i].sumA + b[i].sumA);
    dst[i].sumB = dst[i].sumB + (a[i].sumB + b[i].sumB);
    dst[i].sumX = wrapAdd(dst[i].sumX, int64_t{a[i].sumX} + b[i].sumX);
    dst[i].sumY = wrapAdd(dst[i].sumY, int64_t{a[i].sumY} + b[i].sumY);
  }
}

inline std::vector<seed_stat_t> modelStats(const StatImage &im, std::vector<seed_stat_t> rec) {
  const auto numSeeds = static_cast<uint32_t>(rec.size());
  if (im.height <= 120) {
    modelRows(im, 0, im.height, numSeeds, rec);
    return rec;
  }
  const uint32_t p = im.height / 3;
  // The product is 64-bit because doubling a large height could wrap. Height 130 gives p = 43 and
  // q = 86, so bands of 43, 43 and 44 rows.
  const auto q = static_cast<uint32_t>(2 * uint64_t{im.height} / 3);
  std::vector<seed_stat_t> band2(numSeeds), band3(numSeeds);
  // Only the first band builds on the caller's values; the other two start from fresh records, so
  // nothing is counted twice.
  modelRows(im, 0, p, numSeeds, rec);
  modelRows(im, p, q, numSeeds, band2);
  modelRows(im, q, im.height, numSeeds, band3);
  modelMerge(rec, band2, band3);
  return rec;
}

}  // namespace vuro::test
