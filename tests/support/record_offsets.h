// Field offsets of the three primary records as the tests write calls by hand: taken from the
// interface's record tables, independently of the method table the library and the client
// read, so that a fault there cannot hide itself in the tests.
#pragma once

#include <cstddef>

namespace vuro::test {

// Field offsets of the three primary records, written out from the interface's record tables
// independently of the library's method table.
// computeStatQ: nine 32-bit fields.
namespace stat_at {
inline constexpr std::size_t kKlabels = 0, kLvec = 4, kAvec = 8, kBvec = 12, kSrcWidth = 16,
                             kSrcHeight = 20, kSrcStride = 24, kStatInfo = 28, kNumSeeds = 32;
}  // namespace stat_at
// RGB2LABQ: ten 32-bit fields.
namespace rgb_at {
inline constexpr std::size_t kImg = 0, kSrcWidth = 4, kSrcHeight = 8, kSrcStride = 12, kLvecIn = 16,
                             kAvecIn = 20, kBvecIn = 24, kLvec = 28, kAvec = 32, kBvec = 36;
}  // namespace rgb_at
// SLICDistQ: shiftFactor and invwt_u16 are 16-bit, each followed by two bytes of padding.
namespace dist_at {
inline constexpr std::size_t kSeedStart = 0, kSeedStop = 4, kShiftFactor = 8, kOffset = 12,
                             kWidth = 16, kHeight = 20, kBlockWidth = 24, kBlockSize = 28,
                             kInvwt = 32, kSeedsX = 36, kSeedsY = 40, kSeedsL = 44, kSeedsA = 48,
                             kSeedsB = 52, kLPlane = 56, kAPlane = 60, kBPlane = 64, kBounds = 68,
                             kDist = 72;
}  // namespace dist_at

}  // namespace vuro::test
