// Moving seeds from the statistics records, including sums that wrapped at 32 bits in the
// library and seeds that received no pixel.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "superpixels/seed_update.h"

namespace vuro::superpixels {
namespace {

void putRecord(std::vector<uint8_t> &stat, std::size_t n, int32_t count, float l, float a, float b,
               int64_t sumX, int64_t sumY) {
  // The library's sums wrap around at 32 bits.
  const int32_t words[6] = {count,
                            0,
                            0,
                            0,
                            static_cast<int32_t>(static_cast<uint32_t>(sumX)),
                            static_cast<int32_t>(static_cast<uint32_t>(sumY))};
  std::memcpy(stat.data() + 24 * n, words, 24);
  std::memcpy(stat.data() + 24 * n + 4, &l, 4);
  std::memcpy(stat.data() + 24 * n + 8, &a, 4);
  std::memcpy(stat.data() + 24 * n + 12, &b, 4);
}

TEST(SeedUpdateTest, SeedsMoveToTheMeanOfTheirPixels) {
  std::vector<uint8_t> stat(24 * 3);
  // Seed 0: 4 pixels; seed 1: none; seed 2: a window far right and low in a big image, with
  // 1.5 million pixels whose coordinate sums are far beyond 32 bits.
  putRecord(stat, 0, 4, 200, -40, 8, 10, 14);
  putRecord(stat, 2, 1'500'000, 75e6f, 0, 0, int64_t{1'500'000} * 31000,
            int64_t{1'500'000} * 30500);
  const std::vector<int16_t> bounds = {0, 0, 8, 8, 5, 5, 9, 9, 30200, 29700, 31801, 31301};
  Seeds seeds;
  seeds.resize(3);
  seeds.x[1] = 6.5f;
  seeds.y[1] = 7.5f;
  seeds.l[1] = 33;
  updateSeeds(stat, 1, 1 << 20, bounds, seeds);
  EXPECT_FLOAT_EQ(seeds.x[0], 2.5f);
  EXPECT_FLOAT_EQ(seeds.y[0], 3.5f);
  EXPECT_FLOAT_EQ(seeds.l[0], 50.f);
  EXPECT_FLOAT_EQ(seeds.a[0], -10.f);
  EXPECT_FLOAT_EQ(seeds.b[0], 2.f);
  EXPECT_FLOAT_EQ(seeds.x[1], 6.5f);
  EXPECT_FLOAT_EQ(seeds.y[1], 7.5f);
  EXPECT_FLOAT_EQ(seeds.l[1], 33.f);
  EXPECT_FLOAT_EQ(seeds.x[2], 31000.f);
  EXPECT_FLOAT_EQ(seeds.y[2], 30500.f);
  EXPECT_FLOAT_EQ(seeds.l[2], 50.f);
}

TEST(SeedUpdateTest, StripsAddUpWithTheirRowsCountedFromTheirFirstRow) {
  // Two strips of 10 rows, 2 seeds: the records of strip 1 follow those of strip 0.
  std::vector<uint8_t> stat(24 * 2 * 2);
  putRecord(stat, 0, 3, 30, 3, -3, 9, 6 + 7 + 8);  // seed 0, rows 6, 7, 8
  putRecord(stat, 2, 2, 20, 2, -2, 4, 2 + 3);      // seed 0, rows 12, 13
  putRecord(stat, 3, 1, 7, 0, 0, 1, 9);            // seed 1, row 19 only
  const std::vector<int16_t> bounds = {0, 5, 6, 15, 0, 10, 6, 20};
  Seeds seeds;
  seeds.resize(2);
  updateSeeds(stat, 2, 10, bounds, seeds);
  EXPECT_FLOAT_EQ(seeds.x[0], 13.f / 5);
  EXPECT_FLOAT_EQ(seeds.y[0], 46.f / 5);
  EXPECT_FLOAT_EQ(seeds.l[0], 10.f);
  EXPECT_FLOAT_EQ(seeds.a[0], 1.f);
  EXPECT_FLOAT_EQ(seeds.x[1], 1.f);
  EXPECT_FLOAT_EQ(seeds.y[1], 19.f);
  EXPECT_FLOAT_EQ(seeds.l[1], 7.f);
}

TEST(SeedUpdateTest, UnwrapRecoversAnySumWithinTheWindowRange) {
  for (int64_t low : {int64_t{0}, int64_t{-5}, int64_t{1} << 33, int64_t{123456789012}}) {
    for (int64_t offset : {int64_t{0}, int64_t{1}, int64_t{0xffffffff}, int64_t{0x80000000}}) {
      const int64_t truth = low + offset;
      const auto wrapped = static_cast<int32_t>(static_cast<uint32_t>(truth));
      EXPECT_EQ(unwrapSum(wrapped, low), truth) << low << " + " << offset;
    }
  }
}

}  // namespace
}  // namespace vuro::superpixels
