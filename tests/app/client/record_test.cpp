// The calls the client API builds, byte for byte against records written by hand from the
// interface's record tables (field offsets and widths, tests/support/record_offsets.h), for chosen
// and for random values.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "client/client.h"
#include "tests/support/record_offsets.h"

namespace vuro::client {
namespace {

// Stores v low byte first: 0x01020304 at offset 0 becomes 04 03 02 01. The shifts fix the byte
// order whatever the host's is. Signed arguments and buffer lengths convert to uint32_t modulo
// 2^32, so -1 is written as four 0xff bytes. Nothing checks the index, so the vector must already
// hold at + 4 bytes.
void put32(std::vector<uint8_t> &r, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) r[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// Writes two bytes only. When the 16-bit field sits in a four-byte slot, the other two bytes keep
// the zero the vector was created with, and that zero is part of the expected record.
void put16(std::vector<uint8_t> &r, std::size_t at, uint16_t v) {
  r[at] = static_cast<uint8_t>(v);
  r[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Copies just the first recordBytes bytes of the request's record storage. Comparing the result
// with a hand-written vector therefore checks the record's length as well as its contents.
std::vector<uint8_t> recordOf(const Request &r) {
  return {r.record.begin(), r.record.begin() + r.recordBytes};
}

// Compares addresses, not contents: the request has to point at the caller's own memory. The
// length here is in bytes while the record holds element counts, so 10 floats are 10 in the record
// and 40 in the sequence. A failed ASSERT_LT leaves this helper only, which is why the tests check
// sequenceCount themselves before calling it.
template <class T>
void expectBuffer(const Request &r, uint32_t i, std::span<T> s, Direction d) {
  ASSERT_LT(i, r.sequenceCount);
  EXPECT_EQ(r.sequences[i].data, static_cast<const void *>(s.data())) << "buffer " << i;
  EXPECT_EQ(r.sequences[i].bytes, s.size_bytes()) << "buffer " << i;
  EXPECT_EQ(r.sequences[i].direction, d) << "buffer " << i;
}

struct Sizes {
  std::size_t a, b, c, d, e;
};

// The parameter seeds the random generator, so a failing case can be repeated from the test's name
// and parameter alone.
class RecordTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(RecordTest, ComputeStatMatchesTheTable) {
  std::mt19937 rng(GetParam());
  // Both bounds are inclusive, so empty buffers can occur too. Each vector draws its own length;
  // if two lengths are swapped in the record, the comparison shows it unless they happen to be
  // equal.
  auto size = [&] { return std::uniform_int_distribution<std::size_t>(0, 300)(rng); };
  auto word = [&] { return static_cast<uint32_t>(rng()); };
  std::vector<int32_t> labels(size());
  std::vector<float> l(size()), a(size()), b(size());
  std::vector<uint8_t> stat(size());
  const uint32_t w = word(), h = word(), stride = word(), seeds = word();

  // The vectors must outlive r, because the checks below compare the addresses it holds with
  // theirs.
  const Request r = encode(StatArgs{labels, l, a, b, w, h, stride, stat, seeds});
  // Nine fields of four bytes each make 36.
  std::vector<uint8_t> hand(36);
  put32(hand, test::stat_at::kKlabels, labels.size());
  put32(hand, test::stat_at::kLvec, l.size());
  put32(hand, test::stat_at::kAvec, a.size());
  put32(hand, test::stat_at::kBvec, b.size());
  put32(hand, test::stat_at::kSrcWidth, w);
  put32(hand, test::stat_at::kSrcHeight, h);
  put32(hand, test::stat_at::kSrcStride, stride);
  put32(hand, test::stat_at::kStatInfo, stat.size());
  put32(hand, test::stat_at::kNumSeeds, seeds);
  // The top byte is the method (0), the next the number of inputs and the one after it the number
  // of outputs. The record counts as an input: 1 + 4 buffers gives 05, and the single output gives
  // 01. The record is not among the sequences, hence five of them below.
  EXPECT_EQ(r.scalars, 0x00050100u);
  EXPECT_EQ(recordOf(r), hand);
  ASSERT_EQ(r.sequenceCount, 5u);
  expectBuffer(r, 0, std::span(labels), Direction::In);
  expectBuffer(r, 1, std::span(l), Direction::In);
  expectBuffer(r, 2, std::span(a), Direction::In);
  expectBuffer(r, 3, std::span(b), Direction::In);
  expectBuffer(r, 4, std::span(stat), Direction::Out);
  // The whole output comes back. The range is in bytes, which equals stat.size() because the
  // elements are bytes.
  EXPECT_EQ(r.sequences[4].returnedBegin, 0u);
  EXPECT_EQ(r.sequences[4].returnedEnd, stat.size());
}

TEST_P(RecordTest, Rgb2LabMatchesTheTable) {
  std::mt19937 rng(GetParam());
  auto size = [&] { return std::uniform_int_distribution<std::size_t>(0, 300)(rng); };
  std::vector<uint8_t> img(size());
  std::vector<float> lIn(size()), aIn(size()), bIn(size()), l(size()), a(size()), b(size());
  const uint32_t w = rng(), h = rng(), stride = rng();

  const Request r = encode(Rgb2LabArgs{img, w, h, stride, lIn, aIn, bIn, l, a, b});
  // Ten four-byte fields: the image's length, three dimensions and six plane lengths.
  std::vector<uint8_t> hand(40);
  put32(hand, test::rgb_at::kImg, img.size());
  put32(hand, test::rgb_at::kSrcWidth, w);
  put32(hand, test::rgb_at::kSrcHeight, h);
  put32(hand, test::rgb_at::kSrcStride, stride);
  put32(hand, test::rgb_at::kLvecIn, lIn.size());
  put32(hand, test::rgb_at::kAvecIn, aIn.size());
  put32(hand, test::rgb_at::kBvecIn, bIn.size());
  put32(hand, test::rgb_at::kLvec, l.size());
  put32(hand, test::rgb_at::kAvec, a.size());
  put32(hand, test::rgb_at::kBvec, b.size());
  // Method 1, with the record and four buffers as 5 inputs, and 3 outputs.
  EXPECT_EQ(r.scalars, 0x01050300u);
  EXPECT_EQ(recordOf(r), hand);
  ASSERT_EQ(r.sequenceCount, 7u);
  expectBuffer(r, 0, std::span(img), Direction::In);
  expectBuffer(r, 1, std::span(lIn), Direction::In);
  expectBuffer(r, 2, std::span(aIn), Direction::In);
  expectBuffer(r, 3, std::span(bIn), Direction::In);
  // The planes passed in and the planes written have the same element type, so only address,
  // length and direction can tell a mixed-up pair apart.
  expectBuffer(r, 4, std::span(l), Direction::Out);
  expectBuffer(r, 5, std::span(a), Direction::Out);
  expectBuffer(r, 6, std::span(b), Direction::Out);
}

TEST_P(RecordTest, SlicDistMatchesTheTable) {
  std::mt19937 rng(GetParam());
  auto size = [&] { return std::uniform_int_distribution<std::size_t>(0, 300)(rng); };
  std::vector<float> x(size()), y(size()), l(size()), a(size()), b(size());
  std::vector<int16_t> lp(size()), ap(size()), bp(size()), bounds(size());
  std::vector<uint16_t> dist(size());
  // Designated initializers are evaluated in the order written, so a given seed yields the same
  // arguments on each run. The casts keep the low bits and are required, since braces reject a
  // narrowing conversion. Seed ranges drawn this way may be negative or reversed; the returned
  // ranges that follow from them are checked with chosen values in
  // DistanceCallsReturnOnlyTheirSeedRange.
  DistArgs args{.seedStart = static_cast<int32_t>(rng()),
                .seedStop = static_cast<int32_t>(rng()),
                .shiftFactor = static_cast<int16_t>(rng()),
                .offset = static_cast<int32_t>(rng()),
                .width = static_cast<int32_t>(rng()),
                .height = static_cast<int32_t>(rng()),
                .blockWidth = static_cast<int32_t>(rng()),
                .blockSize = static_cast<int32_t>(rng()),
                .invwt = static_cast<uint16_t>(rng()),
                .x = x,
                .y = y,
                .l = l,
                .a = a,
                .b = b,
                .lPlane = lp,
                .aPlane = ap,
                .bPlane = bp,
                .bounds = bounds,
                .dist = dist};

  const Request r = encode(args);
  // Seventeen 32-bit fields take 68 bytes, and the two 16-bit ones take a four-byte slot each: 68
  // + 8 = 76.
  std::vector<uint8_t> hand(76);
  put32(hand, test::dist_at::kSeedStart, args.seedStart);
  put32(hand, test::dist_at::kSeedStop, args.seedStop);
  put16(hand, test::dist_at::kShiftFactor, args.shiftFactor);
  put32(hand, test::dist_at::kOffset, args.offset);
  put32(hand, test::dist_at::kWidth, args.width);
  put32(hand, test::dist_at::kHeight, args.height);
  put32(hand, test::dist_at::kBlockWidth, args.blockWidth);
  put32(hand, test::dist_at::kBlockSize, args.blockSize);
  put16(hand, test::dist_at::kInvwt, args.invwt);
  put32(hand, test::dist_at::kSeedsX, x.size());
  put32(hand, test::dist_at::kSeedsY, y.size());
  put32(hand, test::dist_at::kSeedsL, l.size());
  put32(hand, test::dist_at::kSeedsA, a.size());
  put32(hand, test::dist_at::kSeedsB, b.size());
  put32(hand, test::dist_at::kLPlane, lp.size());
  put32(hand, test::dist_at::kAPlane, ap.size());
  put32(hand, test::dist_at::kBPlane, bp.size());
  put32(hand, test::dist_at::kBounds, bounds.size());
  put32(hand, test::dist_at::kDist, dist.size());
  // Method 2, with the record and eight buffers as 9 inputs, and 2 outputs.
  EXPECT_EQ(r.scalars, 0x02090200u);
  EXPECT_EQ(recordOf(r), hand);
  ASSERT_EQ(r.sequenceCount, 10u);
  // Takes the first and last of the five float inputs, the first and last of the three planes,
  // then both outputs, so a shift at a change of element type shows up.
  expectBuffer(r, 0, std::span(x), Direction::In);
  expectBuffer(r, 4, std::span(b), Direction::In);
  expectBuffer(r, 5, std::span(lp), Direction::In);
  expectBuffer(r, 7, std::span(bp), Direction::In);
  expectBuffer(r, 8, std::span(bounds), Direction::Out);
  expectBuffer(r, 9, std::span(dist), Direction::Out);
}

INSTANTIATE_TEST_SUITE_P(Seeds, RecordTest, ::testing::Values(1u, 2u, 3u, 42u, 2024u));

// Uses values with all bits set, so that a 16-bit field widened with its sign would spill 0xff
// into the padding.
TEST(RecordTest, SixteenBitScalarsAndTheirPadding) {
  std::vector<float> seeds(8);
  std::vector<int16_t> plane(4), bounds(32);
  std::vector<uint16_t> dist(80);
  const Request r = encode(DistArgs{.seedStart = 0,
                                    .seedStop = 8,
                                    .shiftFactor = -1,
                                    .offset = 2,
                                    .width = 2,
                                    .height = 2,
                                    .blockWidth = 5,
                                    .blockSize = 10,
                                    .invwt = 65535,
                                    .x = seeds,
                                    .y = seeds,
                                    .l = seeds,
                                    .a = seeds,
                                    .b = seeds,
                                    .lPlane = plane,
                                    .aPlane = plane,
                                    .bPlane = plane,
                                    .bounds = bounds,
                                    .dist = dist});
  // shiftFactor follows two 32-bit fields and so starts at byte 8; -1 fills bytes 8 and 9, and the
  // padding in 10 and 11 must be zero.
  EXPECT_EQ(r.record[8], 0xff);
  EXPECT_EQ(r.record[9], 0xff);
  EXPECT_EQ(r.record[10], 0);
  EXPECT_EQ(r.record[11], 0);
  // invwt starts at byte 32: the slot at 8 ends at 12, and five 32-bit fields take 20 more.
  EXPECT_EQ(r.record[32], 0xff);
  EXPECT_EQ(r.record[33], 0xff);
  EXPECT_EQ(r.record[34], 0);
  EXPECT_EQ(r.record[35], 0);
}

// Concurrent calls for adjacent seed ranges share one pair of output arrays; each returns
// only its own slots.
TEST(RecordTest, DistanceCallsReturnOnlyTheirSeedRange) {
  // The lengths are in elements, but the expected begins and ends are in bytes.
  struct Case {
    int32_t start, stop, blockSize;
    std::size_t boundsLen, distLen;
    uint32_t bBegin, bEnd, dBegin, dEnd;
  };
  // A seed owns four int16_t bounds (8 bytes) and blockSize uint16_t distances (9 * 2 = 18 bytes).
  // Seeds 3 to 7 thus return bounds 24 to 56 and distances 54 to 126. For 8 to 12 the ends would
  // be 96 and 216, but the buffers stop at 80 and 180. A negative start is raised to 0.
  const Case cases[] = {
      {0, 10, 9, 40, 90, 0, 80, 0, 180},    {3, 7, 9, 40, 90, 24, 56, 54, 126},
      {5, 5, 9, 40, 90, 40, 40, 90, 90},     // empty range
      {7, 3, 9, 40, 90, 56, 56, 126, 126},   // stop below start: nothing returned
      {8, 12, 9, 40, 90, 64, 80, 144, 180},  // clipped to the buffers
      {-4, 2, 9, 40, 90, 0, 16, 0, 36},
  };
  std::vector<float> seeds(10);
  for (const Case &c : cases) {
    std::vector<int16_t> bounds(c.boundsLen);
    std::vector<uint16_t> dist(c.distLen);
    const Request r = encode(DistArgs{.seedStart = c.start,
                                      .seedStop = c.stop,
                                      .blockSize = c.blockSize,
                                      .x = seeds,
                                      .bounds = bounds,
                                      .dist = dist});
    // Sequences 8 and 9 are the two outputs, after the eight inputs, which keep their places even
    // when left empty as the planes are here.
    EXPECT_EQ(r.sequences[8].returnedBegin, c.bBegin) << c.start << ".." << c.stop;
    EXPECT_EQ(r.sequences[8].returnedEnd, c.bEnd) << c.start << ".." << c.stop;
    EXPECT_EQ(r.sequences[9].returnedBegin, c.dBegin) << c.start << ".." << c.stop;
    EXPECT_EQ(r.sequences[9].returnedEnd, c.dEnd) << c.start << ".." << c.stop;
  }
}

}  // namespace
}  // namespace vuro::client
