// The seed statistics against an independent model, comparing every word by bit pattern, on
// the calling-thread path and the banded one; the addition order of the banded path; the
// splits at their boundaries; labels outside the seed range; unaligned rows and records; the
// failure paths; concurrent calls.
#include <gtest/gtest.h>
#include <algorithm>

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "slic/seed_stats.h"
#include "tests/lib/slic/stat_model.h"
#include "tests/support/platform_fixture.h"
#include "vuro/slic.h"

namespace vuro::test {
namespace {

std::size_t planeSize(uint32_t width, uint32_t height, uint32_t stride) {
  if (width == 0 || height == 0) return 0;
  return std::size_t{height - 1} * stride + width;
}

// Labels in runs, as a segmentation gives them, with occasional jumps and a few labels that
// belong to no seed; values with fractions, so that the order of the float additions shows.
// `jumps`: the percentage of pixels that start a new run (and, up to 3, of those of no seed).
StatImage randomImage(std::mt19937 &rng, uint32_t width, uint32_t height, uint32_t stride,
                      uint32_t numSeeds, int jumps = 15) {
  StatImage im{width, height, stride, {}, {}, {}, {}};
  const std::size_t n = planeSize(width, height, stride);
  im.labels.resize(n);
  std::uniform_real_distribution<float> value(-100.0f, 100.0f);
  std::uniform_int_distribution<int> percent(0, 99);
  std::uniform_int_distribution<uint32_t> seed(0, numSeeds == 0 ? 0 : numSeeds - 1);
  const int32_t outside[] = {-1, static_cast<int32_t>(numSeeds), INT_MAX, INT_MIN,
                             static_cast<int32_t>(numSeeds) + 7};
  int32_t current = 0;
  for (int32_t &label : im.labels) {
    const int roll = percent(rng);
    if (roll < std::min(3, jumps) || numSeeds == 0) {
      label = outside[percent(rng) % 5];
      continue;
    }
    if (roll < std::min(3, jumps) + jumps) current = static_cast<int32_t>(seed(rng));
    label = current;
  }
  for (auto *p : {&im.l, &im.a, &im.b}) {
    p->resize(n);
    for (float &v : *p) v = value(rng);
  }
  return im;
}

std::vector<seed_stat_t> randomRecords(std::mt19937 &rng, uint32_t numSeeds) {
  std::vector<seed_stat_t> rec(numSeeds);
  std::uniform_int_distribution<int32_t> word(INT_MIN, INT_MAX);
  std::uniform_real_distribution<float> value(-1000.0f, 1000.0f);
  for (seed_stat_t &s : rec)
    s = {word(rng), value(rng), value(rng), value(rng), word(rng), word(rng)};
  return rec;
}

std::vector<uint8_t> bytesOf(const std::vector<seed_stat_t> &rec, std::size_t lead = 0) {
  std::vector<uint8_t> out(lead + rec.size() * sizeof(seed_stat_t), 0xEE);
  if (!rec.empty()) std::memcpy(out.data() + lead, rec.data(), rec.size() * sizeof(seed_stat_t));
  return out;
}

// The first record whose bits differ, or -1.
long firstDifference(const std::vector<uint8_t> &got, std::size_t lead,
                     const std::vector<seed_stat_t> &want) {
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (std::memcmp(got.data() + lead + i * sizeof(seed_stat_t), &want[i], sizeof(seed_stat_t))) {
      return static_cast<long>(i);
    }
  }
  return -1;
}

int32_t run(const StatImage &im, std::vector<uint8_t> &stat, uint32_t numSeeds,
            std::size_t lead = 0) {
  return computeStatisticsQ(im.labels.data(), im.l.data(), im.a.data(), im.b.data(), im.width,
                            im.height, im.stride, stat.data() + lead, numSeeds);
}

class StatsTest : public PlatformTest {};

struct Shape {
  uint32_t width, height, stride, numSeeds;
};

// Heights around the split (120/121/122) and its band sizes, seed counts around the merge
// split (299/300/301), odd and even widths, strides beyond the width, empty images.
constexpr Shape kShapes[] = {
    {6, 1, 6, 10},      {5, 7, 9, 13},      {64, 120, 64, 40},
    {63, 120, 64, 40},  {64, 121, 70, 40},  {33, 122, 33, 299},
    {40, 150, 41, 300}, {41, 301, 41, 301}, {16, 480, 20, 1000},
    {1, 200, 1, 3},     {2, 125, 2, 1},     {0, 200, 4, 5},
    {7, 0, 7, 5},       {9, 130, 9, 0},     {3840 / 16, 135, 3840 / 16, 4000},
};

TEST_F(StatsTest, RandomisedImagesMatchTheModelBitForBit) {
  std::mt19937 rng(20261223);
  for (const Shape &s : kShapes) {
    for (bool zeroStart : {true, false}) {
      lumo_test_reset();
      zep_test_reset();
      const StatImage im = randomImage(rng, s.width, s.height, s.stride, s.numSeeds);
      const std::vector<seed_stat_t> start =
          zeroStart ? std::vector<seed_stat_t>(s.numSeeds) : randomRecords(rng, s.numSeeds);
      std::vector<uint8_t> stat = bytesOf(start);
      ASSERT_EQ(run(im, stat, s.numSeeds), 0);
      EXPECT_EQ(firstDifference(stat, 0, modelStats(im, start)), -1)
          << s.width << "x" << s.height << " stride " << s.stride << " seeds " << s.numSeeds;
      const bool banded = s.height > 120;
      const uint64_t submits = banded ? (s.numSeeds > 299 ? 6 : 3) : 0;
      EXPECT_EQ(lumo_test_submit_count(), submits) << s.height << " " << s.numSeeds;
      EXPECT_EQ(lumo_test_query_count(), banded ? 1u : 0u);
      EXPECT_EQ(zep_test_allocation_count(), banded ? 2u : 0u);
      EXPECT_EQ(zep_test_allocation_count(), zep_test_release_count());
    }
  }
}

// One seed; L is 1 in band 1, 2^24 in band 2 and -2^24 in band 3, 0 elsewhere. Raster order
// gives (1 + 2^24) - 2^24 = 0 (1 + 2^24 rounds to 2^24); the banded order 1 + (2^24 - 2^24)
// gives 1. Seed 299 of 300 checks the same through the third merge job.
TEST_F(StatsTest, BandedSumsAreS1PlusTheSumOfS2AndS3) {
  constexpr float kBig = 16777216.0f;
  volatile float big = kBig, one = 1.0f;
  ASSERT_EQ((one + big) + -big, 0.0f);  // the orders do give different bits
  for (uint32_t height : {120u, 121u, 240u}) {
    for (uint32_t numSeeds : {1u, 300u}) {
      const int32_t seed = static_cast<int32_t>(numSeeds - 1);
      StatImage im{2,
                   height,
                   2,
                   std::vector<int32_t>(2 * height, seed),
                   std::vector<float>(2 * height, 0.0f),
                   std::vector<float>(2 * height, 0.0f),
                   std::vector<float>(2 * height, 0.0f)};
      const uint32_t p = height / 3, q = 2 * height / 3;
      im.l[0] = 1.0f;
      im.l[2 * p + 1] = kBig;
      im.l[2 * q] = -kBig;
      std::vector<uint8_t> stat = bytesOf(std::vector<seed_stat_t>(numSeeds));
      ASSERT_EQ(run(im, stat, numSeeds), 0);
      seed_stat_t s;
      std::memcpy(&s, stat.data() + sizeof(seed_stat_t) * seed, sizeof s);
      EXPECT_EQ(s.sumL, height > 120 ? 1.0f : 0.0f) << height << " " << numSeeds;
      EXPECT_EQ(s.count, static_cast<int32_t>(2 * height));
    }
  }
}

// Rows that start 4 bytes off an 8-byte boundary and records at an odd address.
TEST_F(StatsTest, UnalignedRowsAndRecordsGiveTheSameRecords) {
  std::mt19937 rng(31);
  for (const Shape &s : {Shape{8, 50, 9, 20}, Shape{10, 150, 11, 320}, Shape{7, 130, 7, 20}}) {
    const StatImage im = randomImage(rng, s.width, s.height, s.stride, s.numSeeds);
    const std::vector<seed_stat_t> start = randomRecords(rng, s.numSeeds);
    const std::size_t n = im.labels.size();
    std::vector<int32_t> labels(n + 1);
    std::vector<float> l(n + 1), a(n + 1), b(n + 1);
    std::memcpy(labels.data() + 1, im.labels.data(), n * 4);
    std::memcpy(l.data() + 1, im.l.data(), n * 4);
    std::memcpy(a.data() + 1, im.a.data(), n * 4);
    std::memcpy(b.data() + 1, im.b.data(), n * 4);
    std::vector<uint8_t> stat = bytesOf(start, 1);
    ASSERT_EQ(computeStatisticsQ(labels.data() + 1, l.data() + 1, a.data() + 1, b.data() + 1,
                                 s.width, s.height, s.stride, stat.data() + 1, s.numSeeds),
              0);
    EXPECT_EQ(firstDifference(stat, 1, modelStats(im, start)), -1) << s.height;
    EXPECT_EQ(stat[0], 0xEE);
  }
}

// The exported row and block functions take no seed count: every non-negative label is a
// record index, negative ones are skipped. For an even width both block kernels agree.
TEST_F(StatsTest, BlockAndRowKernelsMatchTheModel) {
  std::mt19937 rng(37);
  const uint32_t numSeeds = 64;
  for (uint32_t width : {0u, 2u, 5u, 16u, 31u, 64u}) {
    StatImage im = randomImage(rng, width, 12, width + 3, numSeeds);
    for (int32_t &label : im.labels) {
      if (label >= static_cast<int32_t>(numSeeds)) label = -5;
    }
    const std::vector<seed_stat_t> start = randomRecords(rng, numSeeds);
    StatImage band = im;  // the model over rows 4..11 only
    const std::vector<seed_stat_t> want = [&] {
      std::vector<seed_stat_t> r = start;
      modelRows(band, 4, 12, numSeeds, r);
      return r;
    }();
    std::vector<seed_stat_t> c = start;
    computeStatisticsC_block(im.labels.data(), im.l.data(), im.a.data(), im.b.data(), width, 8,
                             im.stride, c.data(), 4);
    EXPECT_EQ(firstDifference(bytesOf(c), 0, want), -1) << "C block, width " << width;
    if (width % 2 != 0) continue;
    std::vector<seed_stat_t> q = start;
    computeStatisticsQ_block(im.labels.data(), im.l.data(), im.a.data(), im.b.data(), width, 8,
                             im.stride, q.data(), 4);
    EXPECT_EQ(firstDifference(bytesOf(q), 0, want), -1) << "Q block, width " << width;
    std::vector<seed_stat_t> rows = start;
    for (uint32_t y = 4; y < 12; ++y) {
      const std::size_t e = std::size_t{y} * im.stride;
      statRowQ(im.labels.data() + e, im.l.data() + e, im.a.data() + e, im.b.data() + e, width, y,
               rows.data(), y % 2);
    }
    EXPECT_EQ(firstDifference(bytesOf(rows), 0, want), -1) << "rows, width " << width;
  }
}

// Every build of the row routines (the baseline's, the branch-free one and the choice per strip),
// on images with runs, labels of no seed and unaligned strides, and on records whose counts read as
// float NaNs and denormals, which must pass through untouched.
TEST_F(StatsTest, BothRowBuildsMatchTheModel) {
  using slic::RowKernel;
  std::mt19937 rng(53);
  struct Case {
    uint32_t width, height, stride, numSeeds;
    int jumps = 15;  // short runs; 1: long ones
  };
  constexpr Case kCases[] = {{2, 1, 2, 1},           {8, 9, 8, 9},        {7, 9, 10, 9},
                             {64, 32, 64, 90},       {128, 32, 131, 400}, {33, 5, 33, 3},
                             {128, 32, 131, 400, 1}, {65, 16, 65, 20, 1}};
  for (const Case &c : kCases) {
    const StatImage im = randomImage(rng, c.width, c.height, c.stride, c.numSeeds, c.jumps);
    std::vector<seed_stat_t> start = randomRecords(rng, c.numSeeds);
    start[0].count = 0x7f800001;             // a signalling NaN's bits
    if (c.numSeeds > 1) start[1].count = 3;  // a denormal's
    std::vector<seed_stat_t> want = start;
    modelRows(im, 0, c.height, c.numSeeds, want);
    for (const RowKernel kernel : {RowKernel::baseline, RowKernel::branchFree, RowKernel::best}) {
      const char *name = kernel == RowKernel::baseline     ? "baseline"
                         : kernel == RowKernel::branchFree ? "branch-free"
                                                           : "best";
      const slic::StatPlanes planes{im.labels.data(), im.l.data(), im.a.data(), im.b.data()};
      std::vector<seed_stat_t> pixels = start;
      slic::accumulatePixelRows(planes, c.width, c.height, c.stride, pixels.data(), 0, c.numSeeds,
                                kernel);
      EXPECT_EQ(firstDifference(bytesOf(pixels), 0, want), -1)
          << name << " pixel rows, " << c.width << "x" << c.height;
      if (c.width % 2 != 0) continue;
      std::vector<seed_stat_t> pairs = start;
      slic::accumulatePairRows(planes, c.width, c.height, c.stride, pairs.data(), 0, c.numSeeds,
                               kernel);
      EXPECT_EQ(firstDifference(bytesOf(pairs), 0, want), -1)
          << name << " pair rows, " << c.width << "x" << c.height;
    }
  }
}

// Label maps made to break the row routines' shortcuts, every build against the per-pixel
// model, for widths 1 to 70 and a few large ones, strides beyond the width, start rows other
// than 0 and row counts from 1: a label that comes back far to the right in the row above,
// rows of one label, runs of one pixel, alternation, labels of no seed between the runs,
// runs that continue across row ends, and segmentation-like cells. Values are mostly
// fractions with an occasional 2^24, at which any change of the order of additions shows.
enum class Pattern { farAbove, oneLabel, singles, alternating, outside, acrossRows, cells };

int32_t patternLabel(Pattern pattern, uint32_t x, uint32_t y, uint32_t width, uint32_t numSeeds,
                     std::mt19937 &rng) {
  const auto seeds = static_cast<int32_t>(numSeeds);
  const int32_t outside[] = {-1, seeds, seeds + 1, INT_MAX, INT_MIN};
  switch (pattern) {
    case Pattern::farAbove:  // label y % 3 at the right end of row y, at the left of row y + 1
      if (x + 2 >= width) return static_cast<int32_t>(y % 3);
      if (x < 3) return static_cast<int32_t>((y + 2) % 3);
      return 3 + static_cast<int32_t>((x / 5 + y) % 4);
    case Pattern::oneLabel:
      return static_cast<int32_t>(y / 2 % numSeeds);
    case Pattern::singles:
      return static_cast<int32_t>(rng() % numSeeds);
    case Pattern::alternating:
      return static_cast<int32_t>((x + y / 3) % 2);
    case Pattern::outside:
      return rng() % 3 == 0 ? outside[rng() % 5] : static_cast<int32_t>(rng() % 4);
    case Pattern::acrossRows:  // runs of 1 to 9 pixels in raster order, through row ends
      return static_cast<int32_t>((std::size_t{y} * width + x) / (1 + (y + x / 7) % 9) % 5);
    case Pattern::cells: {  // cells of about 6 x 6 pixels, with ragged edges
      const uint32_t jitter = rng() % 4 == 0 ? 1 : 0;
      const uint32_t cols = width / 6 + 1;
      return static_cast<int32_t>(((y / 6) * cols + (x + jitter) / 6) % numSeeds);
    }
  }
  return 0;
}

TEST_F(StatsTest, AdversarialLabelMapsMatchTheModelInEveryBuild) {
  using slic::RowKernel;
  struct Case {
    const char *name;
    Pattern pattern;
    uint32_t numSeeds;
  };
  constexpr Case kCases[] = {
      {"far above", Pattern::farAbove, 7}, {"one label", Pattern::oneLabel, 3},
      {"singles", Pattern::singles, 2000}, {"alternating", Pattern::alternating, 2},
      {"outside", Pattern::outside, 4},    {"across rows", Pattern::acrossRows, 5},
      {"cells", Pattern::cells, 5000},
  };
  std::vector<uint32_t> widths;
  for (uint32_t w = 1; w <= 70; ++w) widths.push_back(w);
  for (uint32_t w : {128u, 257u, 480u, 481u, 1030u}) widths.push_back(w);
  std::mt19937 rng(71);
  std::uniform_real_distribution<float> value(-100.0f, 100.0f);
  for (const Case &c : kCases) {
    for (const uint32_t width : widths) {
      const uint32_t stride = width + rng() % 3;
      const uint32_t start = rng() % 3, rows = 1 + rng() % (width > 100 ? 6 : 9);
      const uint32_t height = start + rows;
      StatImage im{width, height, stride, {}, {}, {}, {}};
      const std::size_t n = planeSize(width, height, stride);
      im.labels.assign(n, -7);  // the gaps beyond each row's end, never read
      for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
          im.labels[std::size_t{y} * stride + x] =
              patternLabel(c.pattern, x, y, width, c.numSeeds, rng);
        }
      }
      for (auto *p : {&im.l, &im.a, &im.b}) {
        p->resize(n);
        for (float &v : *p) v = rng() % 16 == 0 ? 16777216.0f : value(rng);
      }
      std::vector<seed_stat_t> start0 = randomRecords(rng, c.numSeeds);
      start0[0].count = 0x7f800001;  // a signalling NaN's bits, to pass through untouched
      std::vector<seed_stat_t> want = start0;
      modelRows(im, start, height, c.numSeeds, want);
      const slic::StatPlanes planes{im.labels.data(), im.l.data(), im.a.data(), im.b.data()};
      for (const RowKernel kernel : {RowKernel::baseline, RowKernel::branchFree, RowKernel::best}) {
        const int k = static_cast<int>(kernel);
        std::vector<seed_stat_t> pixels = start0;
        slic::accumulatePixelRows(planes, width, rows, stride, pixels.data(), start, c.numSeeds,
                                  kernel);
        EXPECT_EQ(firstDifference(bytesOf(pixels), 0, want), -1)
            << c.name << ", pixel rows, kernel " << k << ", width " << width << ", rows " << rows;
        if (width % 2 != 0) continue;
        std::vector<seed_stat_t> pairs = start0;
        slic::accumulatePairRows(planes, width, rows, stride, pairs.data(), start, c.numSeeds,
                                 kernel);
        EXPECT_EQ(firstDifference(bytesOf(pairs), 0, want), -1)
            << c.name << ", pair rows, kernel " << k << ", width " << width << ", rows " << rows;
        std::vector<seed_stat_t> single = start0;
        for (uint32_t y = start; y < height; ++y) {
          const std::size_t e = std::size_t{y} * stride;
          slic::accumulatePairRow(im.labels.data() + e, im.l.data() + e, im.a.data() + e,
                                  im.b.data() + e, width, y, single.data(), (y - start) % 2,
                                  c.numSeeds, kernel);
        }
        EXPECT_EQ(firstDifference(bytesOf(single), 0, want), -1)
            << c.name << ", pair row by row, kernel " << k << ", width " << width;
      }
    }
  }
}

// Label rows that end runs at every possible place: single pixels, alternation, a label that
// comes back after another or after pixels of no seed, runs across row ends, odd run lengths.
TEST_F(StatsTest, LabelPatternsMatchTheModel) {
  const std::vector<std::vector<int32_t>> rows = {
      {0, 0, 0, 0, 0, 0, 0, 0},   {0, 1, 0, 1, 0, 1, 0, 1},      {2, 2, 2, 3, 3, 2, 2, 2},
      {1, -1, 1, -1, 1, 1, 9, 1}, {3, 3, 3, 3, 3, 3, 3, 4},      {4, 5, 5, 5, 5, 5, 5, 5},
      {6, 6, 7, 7, 7, 6, 6, 6},   {-1, -1, -1, 8, 8, -1, -1, 0}, {7, 6, 5, 4, 3, 2, 1, 0},
  };
  std::mt19937 rng(61);
  std::uniform_real_distribution<float> value(-50.0f, 50.0f);
  for (uint32_t width : {7u, 8u}) {
    for (uint32_t height : {9u, 126u}) {
      StatImage im{width, height, width, {}, {}, {}, {}};
      for (uint32_t y = 0; y < height; ++y) {
        const std::vector<int32_t> &row = rows[y % rows.size()];
        im.labels.insert(im.labels.end(), row.begin(), row.begin() + width);
      }
      for (auto *p : {&im.l, &im.a, &im.b}) {
        p->resize(im.labels.size());
        for (float &v : *p) v = value(rng);
      }
      const std::vector<seed_stat_t> start = randomRecords(rng, 9);
      std::vector<uint8_t> stat = bytesOf(start);
      ASSERT_EQ(run(im, stat, 9), 0);
      EXPECT_EQ(firstDifference(stat, 0, modelStats(im, start)), -1) << width << "x" << height;
    }
  }
}

TEST_F(StatsTest, PairOfOneLabelBuildsOnTheFirstPixel) {
  // 1 + 2^24 rounds to 2^24 and the next 1 is lost again; the other order would keep 2.
  const int32_t labels[2] = {0, 0};
  const float l[2] = {16777216.0f, 1.0f}, zero[2] = {0.0f, 0.0f};
  seed_stat_t s{0, 1.0f, 0.0f, 0.0f, 0, 0};
  statRowQ(labels, l, zero, zero, 2, 3, &s, 0);
  EXPECT_EQ(s.count, 2);
  EXPECT_EQ(s.sumL, 16777216.0f);
  EXPECT_EQ(s.sumX, 1);
  EXPECT_EQ(s.sumY, 6);
}

TEST_F(StatsTest, StatAddAddsThePartialSumsFirstAndWraps) {
  std::mt19937 rng(41);
  const uint32_t n = 37;
  std::vector<seed_stat_t> dst = randomRecords(rng, n), a = randomRecords(rng, n),
                           b = randomRecords(rng, n);
  dst[0] = {INT_MAX, 1.0f, 1.0f, -3.0f, INT_MIN, 5};
  a[0] = {1, 16777216.0f, 0.5f, 16777216.0f, -1, INT_MAX};
  b[0] = {0, -16777216.0f, 0.25f, 16777216.0f, 0, 1};
  std::vector<seed_stat_t> want = dst;
  modelMerge(want, a, b);
  EXPECT_EQ(want[0].sumL, 1.0f);
  stat_add(reinterpret_cast<int32_t *>(dst.data()), reinterpret_cast<const int32_t *>(a.data()),
           reinterpret_cast<const int32_t *>(b.data()), n);
  EXPECT_EQ(firstDifference(bytesOf(dst), 0, want), -1);
  EXPECT_EQ(dst[0].count, INT_MIN);
}

TEST_F(StatsTest, SmallImagesTakeNoMemoryAndAskNothing) {
  std::mt19937 rng(43);
  const StatImage im = randomImage(rng, 30, 120, 30, 50);
  zep_test_fail_all_allocations(1);
  lumo_test_set_recommendation(1);
  std::vector<uint8_t> stat = bytesOf(std::vector<seed_stat_t>(50));
  EXPECT_EQ(run(im, stat, 50), 0);
  EXPECT_EQ(firstDifference(stat, 0, modelStats(im, std::vector<seed_stat_t>(50))), -1);
  EXPECT_EQ(lumo_test_query_count(), 0u);
  EXPECT_EQ(lumo_test_submit_count(), 0u);
  EXPECT_EQ(zep_test_allocation_count(), 0u);
}

TEST_F(StatsTest, AMissingPartialArrayLogsAndLeavesStatInfoUnchanged) {
  std::mt19937 rng(47);
  const StatImage im = randomImage(rng, 12, 150, 12, 30);
  const std::vector<seed_stat_t> start = randomRecords(rng, 30);
  const struct {
    uint64_t failing;
    int line;
  } cases[] = {{1, 217}, {2, 225}};
  for (const auto &c : cases) {
    zep_test_reset();
    lumo_test_reset();
    log.attach();
    log.clear();
    zep_test_fail_allocation(c.failing);
    std::vector<uint8_t> stat = bytesOf(start);
    EXPECT_EQ(run(im, stat, 30), 1);
    EXPECT_EQ(stat, bytesOf(start));
    EXPECT_EQ(log.lines(), (std::vector<LogLine>{{2, "vuroObjectSegmentationQ", c.line,
                                                  "stat_info1 malloc failed", hasDebugV2()}}));
    EXPECT_EQ(zep_test_allocation_count(), c.failing - 1);
    EXPECT_EQ(zep_test_release_count(), c.failing - 1);
    EXPECT_EQ(lumo_test_submit_count(), 0u);
    EXPECT_EQ(lumo_test_query_count(), 0u);
  }
}

TEST_F(StatsTest, ARefusalAfterSubmittingWaitsFreesAndReturns2) {
  std::mt19937 rng(53);
  for (uint32_t numSeeds : {10u, 400u}) {
    lumo_test_reset();
    zep_test_reset();
    const StatImage im = randomImage(rng, 64, 300, 64, numSeeds);
    lumo_test_refuse_at(1, 1);
    std::vector<uint8_t> stat = bytesOf(std::vector<seed_stat_t>(numSeeds));
    EXPECT_EQ(run(im, stat, numSeeds), 2);
    EXPECT_EQ(lumo_test_submit_count(), 3u);  // no merge jobs
    EXPECT_EQ(lumo_test_query_count(), 1u);
    EXPECT_EQ(zep_test_allocation_count(), 2u);
    EXPECT_EQ(zep_test_release_count(), 2u);
    // Every job signalled before the call returned; the pool counts a job as finished only
    // after its function returns, a moment later.
    for (int i = 0; i < 1000 && lumo_test_jobs_running() != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(lumo_test_jobs_running(), 0u);
  }
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(StatsTest, ConcurrentCallsMatchSequentialOnes) {
  std::mt19937 rng(59);
  const Shape shapes[] = {{40, 200, 40, 350}, {21, 90, 22, 30}, {30, 160, 30, 100}};
  std::vector<StatImage> images;
  std::vector<std::vector<seed_stat_t>> starts, wants;
  for (const Shape &s : shapes) {
    images.push_back(randomImage(rng, s.width, s.height, s.stride, s.numSeeds));
    starts.push_back(randomRecords(rng, s.numSeeds));
    wants.push_back(modelStats(images.back(), starts.back()));
  }
  constexpr int kThreads = 6, kRepeats = 4;
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRepeats; ++r) {
        const std::size_t i = (t + r) % images.size();
        std::vector<uint8_t> stat = bytesOf(starts[i]);
        const int32_t result = run(images[i], stat, shapes[i].numSeeds);
        failures[t] += result != 0 || firstDifference(stat, 0, wants[i]) != -1;
      }
    });
  }
  for (std::thread &t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
  EXPECT_EQ(zep_test_allocation_count(), zep_test_release_count());
}

}  // namespace
}  // namespace vuro::test
