// The remote entry: the order of its checks and their statuses, the byte-wise record, the
// buffer assignment, and that a rejected call has no effect at all.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "tests/lib/remote/hand_call.h"
#include "tests/support/platform_fixture.h"
#include "vuro/vuro.h"

namespace vuro::test {
namespace {

// Drives the remote entry with hand-built calls and judges it by the status, the output buffers,
// and the fixture's log and query counter. A typical case builds a valid call, bends its record or
// one argument, and invokes the entry. For rejections, expectRejected asks an untouched predicate
// whether the outputs still hold the filler their constructor gave them. Accepted calls are often
// compared with the same kernel run directly on fresh buffers. Vectors must be resized before
// args() is taken, since the array holds raw pointers and lengths.
class EntryTest : public PlatformTest {
 protected:
  // Expects status 14 and no effect at all: no front-end ran (no query, no log line).
  template <class Call>
  void expectRejected(Call &call, std::vector<RemoteArg> args, uint32_t scalars,
                      const std::function<bool(const Call &)> &untouched) {
    EXPECT_EQ(vuroObjectSegmentation_skel_invoke(scalars, args.data()), VURO_STATUS_BAD_CALL);
    EXPECT_TRUE(untouched(call));
    EXPECT_EQ(lumo_test_query_count(), 0u);
    EXPECT_TRUE(log.lines().empty());
  }
};

// The buffer starts as zeros. Labels in a StatCall are 0 by default, so a kernel that ran would
// leave a nonzero pixel count in the first record and be noticed.
bool statUntouched(const StatCall &c) {
  for (uint8_t v : c.stat) {
    if (v != 0) return false;
  }
  return true;
}

// The filler is stored and never computed, so an exact float comparison is enough.
bool rgbUntouched(const RgbCall &c) {
  for (const auto *plane : {&c.l, &c.a, &c.b}) {
    for (float v : *plane) {
      if (v != -1.0f) return false;
    }
  }
  return true;
}

// 0x5555 is positive as int16_t and 0xAAAA is held in uint16_t, so both fillers keep their value
// when promoted to int and compare equal to the literals.
bool distUntouched(const DistCall &c) {
  for (int16_t v : c.bounds) {
    if (v != 0x5555) return false;
  }
  for (uint16_t v : c.dist) {
    if (v != 0xAAAA) return false;
  }
  return true;
}

TEST_F(EntryTest, MethodIndexOutsideTheInterfaceIs20WithoutReadingArgs) {
  // The index sits in bits 24..28, so 3..31 covers the values past the three methods. The null
  // array would be dereferenced if the entry looked at a buffer before rejecting the index.
  for (uint32_t index = 3; index < 32; ++index) {
    EXPECT_EQ(vuroObjectSegmentation_skel_invoke((index << 24) | 0x00050100u, nullptr),
              VURO_STATUS_BAD_METHOD)
        << index;
  }
  // Bits 29..31 are not part of the index.
  StatCall call(4, 2, 4, 1);
  auto args = call.args();
  // 0xE0 sets the top three bits and leaves index 0, so this runs as computeStatQ with five inputs
  // and one output.
  EXPECT_EQ(vuroObjectSegmentation_skel_invoke(0xE0050100u, args.data()), VURO_STATUS_OK);
}

// For computeStatQ the input count must be exactly 5, while a surplus output is tolerated: 5+2
// passes, 5+0 and 6+1 fail. 4+2 and 6+0 add up to the usual six and still fail, so a matching
// total is not enough.
TEST_F(EntryTest, BufferCountsMustMatchTheMethod) {
  struct Case {
    uint32_t nIn, nOut;
    int32_t status;
  };
  // The array holds exactly nIn + nOut entries, as the framework sends it.
  for (const Case &c : {Case{5, 1, 0}, Case{5, 2, 0}, Case{5, 0, 14}, Case{4, 2, 14},
                        Case{6, 0, 14}, Case{6, 1, 14}, Case{0, 6, 14}, Case{1, 5, 14}}) {
    StatCall call(4, 2, 4, 1);
    std::vector<uint8_t> spare(24, 0);
    std::vector<RemoteArg> args = call.args();
    // A seventh entry is appended so that 5+2 and 6+1 have a real buffer behind their last
    // argument.
    args.push_back(argOf(spare));
    // Entries after the inputs are the outputs, found from entry nIn on.
    if (c.nIn == 5) args[5] = argOf(call.stat);
    args.resize(c.nIn + c.nOut);
    const uint32_t scalars = (c.nIn << 16) | (c.nOut << 8);
    EXPECT_EQ(vuroObjectSegmentation_skel_invoke(scalars, args.data()), c.status)
        << c.nIn << "+" << c.nOut;
    if (c.status == 0) {
      // The first int32 of a seed record is its pixel count, and all 4 * 2 pixels carry label 0.
      EXPECT_EQ(reinterpret_cast<int32_t *>(call.stat.data())[0], 8);
    }
  }
}

TEST_F(EntryTest, ShortRecordIsRejectedLongerIsAccepted) {
  for (uint32_t len : {0u, 35u, 36u, 37u}) {
    StatCall call(4, 2, 4, 1);
    // The vector gets a real 37th byte, so the longest length tried stays inside the storage; the
    // first 36 bytes remain the valid record.
    call.record.resize(37, 0xEE);
    auto args = call.args();
    args[0].len = len;
    EXPECT_EQ(vuroObjectSegmentation_skel_invoke(StatCall::kScalars, args.data()),
              len >= 36 ? VURO_STATUS_OK : VURO_STATUS_BAD_CALL)
        << len;
  }
}

TEST_F(EntryTest, RecordIsReadFromAnUnalignedBuffer) {
  StatCall call(4, 2, 4, 2);
  // The pitch of 4 is even, so odd columns get label 1. Seed 1 then owns columns 1 and 3 in both
  // rows, which gives 8 for sumX and 2 for sumY.
  for (std::size_t i = 0; i < call.labels.size(); ++i) call.labels[i] = static_cast<int32_t>(i % 2);
  // The record starts 3 bytes past the aligned start of the allocation, so none of its 32-bit
  // fields lies on a 4-byte boundary and an aligned load would not be valid.
  std::vector<uint8_t> shifted(call.record.size() + 3);
  std::memcpy(shifted.data() + 3, call.record.data(), call.record.size());
  auto args = call.args();
  args[0] = {shifted.data() + 3, static_cast<uint32_t>(call.record.size())};
  ASSERT_EQ(vuroObjectSegmentation_skel_invoke(StatCall::kScalars, args.data()), VURO_STATUS_OK);
  const auto *stat = reinterpret_cast<const seed_stat_t *>(call.stat.data());
  EXPECT_EQ(stat[0].count, 4);
  EXPECT_EQ(stat[1].count, 4);
  EXPECT_EQ(stat[1].sumX, 1 + 3 + 1 + 3);
  EXPECT_EQ(stat[1].sumY, 0 + 0 + 1 + 1);
}

TEST_F(EntryTest, CountsAreComparedWithTheBufferCapacity) {
  // 400 bytes hold 100 int32 labels; 403 bytes still 100 (a partial element is ignored).
  struct Case {
    uint32_t bytes, count;
    int32_t status;
  };
  for (const Case &c :
       {Case{400, 100, 0}, Case{400, 101, 14}, Case{403, 100, 0}, Case{403, 101, 14}}) {
    StatCall call(100, 1, 100, 1);
    // 101 real labels back even the 403-byte case, so the capacity under test is the length in
    // args[1], not the size of the vector. The image needs 100 labels, so a count of 101 is turned
    // down by capacity alone: 403 / 4 = 100.
    call.labels.resize(101, 0);
    put32(call.record, stat_at::kKlabels, c.count);
    auto args = call.args();
    args[1].len = c.bytes;
    EXPECT_EQ(vuroObjectSegmentation_skel_invoke(StatCall::kScalars, args.data()), c.status)
        << c.bytes << " " << c.count;
  }
  // Byte sequences: a count equal to the buffer's length passes, one more fails.
  for (uint32_t extra : {0u, 1u}) {
    RgbCall call(6, 3, 6);
    // 6x3 pixels without padding take 4 * 18 = 72 bytes, so a claim of 73 fails. The three seed
    // records below also come to 24 * 3 = 72.
    put32(call.record, rgb_at::kImg, static_cast<uint32_t>(call.img.size()) + extra);
    auto args = call.args();
    EXPECT_EQ(vuroObjectSegmentation_skel_invoke(RgbCall::kScalars, args.data()),
              extra ? VURO_STATUS_BAD_CALL : VURO_STATUS_OK);
    StatCall stat(4, 2, 4, 3);
    put32(stat.record, stat_at::kStatInfo, static_cast<uint32_t>(stat.stat.size()) + extra);
    auto statArgs = stat.args();
    EXPECT_EQ(vuroObjectSegmentation_skel_invoke(StatCall::kScalars, statArgs.data()),
              extra ? VURO_STATUS_BAD_CALL : VURO_STATUS_OK);
  }
}

TEST_F(EntryTest, NegativeCountPassesTheCapacityCheck) {
  // The unused input planes of RGB2LABQ: a count with the top bit set is negative in the
  // signed comparison, and nothing else looks at it.
  RgbCall call(6, 3, 6);
  // The plane behind this count is empty. As int32_t, 0x80000000 is -2147483648 and 0xFFFFFFFF is
  // -1, and neither exceeds a capacity of 0.
  put32(call.record, rgb_at::kLvecIn, 0x80000000u);
  put32(call.record, rgb_at::kBvecIn, 0xFFFFFFFFu);
  auto args = call.args();
  EXPECT_EQ(vuroObjectSegmentation_skel_invoke(RgbCall::kScalars, args.data()), VURO_STATUS_OK);
  EXPECT_FALSE(rgbUntouched(call));
}

TEST_F(EntryTest, AcceptedCallsReachTheKernelsWithTheirArgumentsInOrder) {
  // Each method through the entry equals its kernel called directly.
  RgbCall rgb(7, 5, 9);
  auto rgbArgs = rgb.args();
  ASSERT_EQ(vuroObjectSegmentation_skel_invoke(RgbCall::kScalars, rgbArgs.data()), 0);
  std::vector<float> l(rgb.l.size(), -1.0f), a(l), b(l);
  ASSERT_EQ(vuroRGB2LABu8f32C_fixed(rgb.img.data(), 7, 5, 9, l.data(), a.data(), b.data()), 0);
  EXPECT_EQ(l, rgb.l);
  EXPECT_EQ(a, rgb.a);
  EXPECT_EQ(b, rgb.b);

  StatCall stat(5, 4, 6, 3);
  for (std::size_t i = 0; i < stat.labels.size(); ++i) {
    // Labels cycle through the three seeds and l varies by element, while a and b hold different
    // constants, so exchanged planes would change the sums.
    stat.labels[i] = static_cast<int32_t>(i % 3);
    stat.l[i] = static_cast<float>(i) * 0.5f;
  }
  auto statArgs = stat.args();
  ASSERT_EQ(vuroObjectSegmentation_skel_invoke(StatCall::kScalars, statArgs.data()), 0);
  std::vector<uint8_t> direct(stat.stat.size(), 0);
  ASSERT_EQ(computeStatisticsQ(stat.labels.data(), stat.l.data(), stat.a.data(), stat.b.data(), 5,
                               4, 6, direct.data(), 3),
            0);
  EXPECT_EQ(direct, stat.stat);

  DistCall dist(20, 12, 3, 6);
  // The range leaves out seeds 0 and 5. Both runs start from the same filler, so elements the
  // kernel does not write must agree as well.
  dist.fillRecord(1, 5, -2, 3000);
  auto distArgs = dist.args();
  ASSERT_EQ(vuroObjectSegmentation_skel_invoke(DistCall::kScalars, distArgs.data()), 0);
  std::vector<int16_t> bounds(dist.bounds.size(), 0x5555);
  std::vector<uint16_t> dv(dist.dist.size(), 0xAAAA);
  ASSERT_EQ(vuroSLICdistC(1, 5, -2, 3, 20, 12, dist.blockWidth, dist.blockSize, 3000, dist.x.data(),
                          dist.y.data(), dist.l.data(), dist.a.data(), dist.b.data(),
                          dist.lp.data(), dist.ap.data(), dist.bp.data(), bounds.data(), dv.data()),
            0);
  EXPECT_EQ(bounds, dist.bounds);
  EXPECT_EQ(dv, dist.dist);
}

TEST_F(EntryTest, SixteenBitFieldsAreSignAndZeroExtendedAndPaddingIsNotRead) {
  DistCall byBytes(16, 10, 2, 4);
  byBytes.record[8] = byBytes.record[9] = 0xFF;    // shiftFactor -1
  byBytes.record[32] = byBytes.record[33] = 0xFF;  // invwt_u16 65535
  // Two padding bytes follow each 16-bit field. Read as 32 bits, shiftFactor would come out as
  // 0xC3C3FFFF instead of -1.
  for (std::size_t pad : {10u, 11u, 34u, 35u}) byBytes.record[pad] = 0xC3;
  auto args = byBytes.args();
  ASSERT_EQ(vuroObjectSegmentation_skel_invoke(DistCall::kScalars, args.data()), 0);

  // The reference call passes the widened values straight to the front-end, with a count after
  // each pointer: 4 seeds, 16 * 10 = 160 plane elements, 4 * 4 = 16 bounds.
  DistCall direct(16, 10, 2, 4);
  ASSERT_EQ(
      vuroObjectSegmentation_SLICDistQ(
          0, 4, -1, 2, 16, 10, direct.blockWidth, direct.blockSize, 65535, direct.x.data(), 4,
          direct.y.data(), 4, direct.l.data(), 4, direct.a.data(), 4, direct.b.data(), 4,
          direct.lp.data(), 160, direct.ap.data(), 160, direct.bp.data(), 160, direct.bounds.data(),
          16, direct.dist.data(), static_cast<int32_t>(direct.dist.size())),
      0);
  EXPECT_EQ(byBytes.bounds, direct.bounds);
  EXPECT_EQ(byBytes.dist, direct.dist);
}

// Calls that fit their buffers but not the dimensions the kernels address.
TEST_F(EntryTest, ConversionSizesAreCheckedBeforeAnyWork) {
  // The 6x4 call with stride 8 holds 3 * 8 + 6 = 30 pixels, or 120 bytes. The wrap case needs 4 *
  // (3 * 0x40000001 + 6) bytes, which is 36 modulo 2^32 and would seem to fit, so the size must
  // not be computed in 32 bits.
  const std::vector<std::pair<const char *, std::function<void(RgbCall &)>>> cases = {
      {"stride below width", [](RgbCall &c) { put32(c.record, rgb_at::kSrcStride, c.width - 1); }},
      {"image one pixel short",
       [](RgbCall &c) { put32(c.record, rgb_at::kImg, static_cast<uint32_t>(c.img.size()) - 1); }},
      {"L plane short",
       [](RgbCall &c) { put32(c.record, rgb_at::kLvec, static_cast<uint32_t>(c.l.size()) - 1); }},
      {"b plane short",
       [](RgbCall &c) { put32(c.record, rgb_at::kBvec, static_cast<uint32_t>(c.l.size()) - 1); }},
      {"height beyond the buffers",
       [](RgbCall &c) { put32(c.record, rgb_at::kSrcHeight, c.height + 1); }},
      {"huge stride wraps in 32 bits",
       [](RgbCall &c) { put32(c.record, rgb_at::kSrcStride, 0x40000001u); }},
  };
  for (const auto &[name, mutate] : cases) {
    SCOPED_TRACE(name);
    RgbCall call(6, 4, 8);
    // The change goes into a fresh call, so cases do not add up, and the buffers keep their true
    // lengths while the record claims something else.
    mutate(call);
    // Call is spelled out because it cannot be deduced through the std::function parameter from a
    // plain function name.
    expectRejected<RgbCall>(call, call.args(), RgbCall::kScalars, rgbUntouched);
  }
  // One row needs no stride at all.
  RgbCall single(6, 1, 2);
  // Stride 2 is below the width of 6, but with one row it is multiplied by 0 and there is no
  // second row to overlap.
  auto args = single.args();
  EXPECT_EQ(vuroObjectSegmentation_skel_invoke(RgbCall::kScalars, args.data()), VURO_STATUS_OK);
}

TEST_F(EntryTest, StatisticsSizesAreCheckedBeforeAnyWork) {
  // The 5x3 call with stride 7 has 2 * 7 + 5 = 19 labels and 48 bytes of records, so a third seed,
  // at 72 bytes, does not fit. 24 * 0x0AAAAAAB is 2^32 + 8, which 32 bits would show as 8 and let
  // pass.
  const std::vector<std::pair<const char *, std::function<void(StatCall &)>>> cases = {
      {"labels short",
       [](StatCall &c) {
         put32(c.record, stat_at::kKlabels, static_cast<uint32_t>(c.labels.size()) - 1);
       }},
      {"a plane short",
       [](StatCall &c) {
         put32(c.record, stat_at::kAvec, static_cast<uint32_t>(c.labels.size()) - 1);
       }},
      {"records short", [](StatCall &c) { put32(c.record, stat_at::kNumSeeds, c.seeds + 1); }},
      {"stride beyond the buffers",
       [](StatCall &c) { put32(c.record, stat_at::kSrcStride, c.stride + 1); }},
      {"rows sharing elements",
       [](StatCall &c) { put32(c.record, stat_at::kSrcStride, c.width - 1); }},
      {"stride 0 with billions of rows",
       [](StatCall &c) {
         // With stride 0 the buffers need just 5 elements whatever the height, so a size check
         // alone would admit 4294967295 rows.
         put32(c.record, stat_at::kSrcStride, 0);
         put32(c.record, stat_at::kSrcHeight, 0xFFFFFFFFu);
       }},
      {"seed count wraps 24*n in 32 bits",
       [](StatCall &c) { put32(c.record, stat_at::kNumSeeds, 0x0AAAAAABu); }},
  };
  for (const auto &[name, mutate] : cases) {
    SCOPED_TRACE(name);
    StatCall call(5, 3, 7, 2);
    mutate(call);
    expectRejected<StatCall>(call, call.args(), StatCall::kScalars, statUntouched);
  }
  // One row needs no stride.
  StatCall single(5, 1, 1, 2);
  auto args = single.args();
  EXPECT_EQ(vuroObjectSegmentation_skel_invoke(StatCall::kScalars, args.data()), VURO_STATUS_OK);
}

TEST_F(EntryTest, DistanceSizesAndSeedValuesAreCheckedBeforeAnyWork) {
  // Ordered comparisons with NaN are false, so a range test that looks for values too low or too
  // high would not catch it.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The 24x16 call has offset 3, so a window is 7 wide and takes 49 elements; a block width of 5
  // or a block size of 40 cannot hold it.
  const std::vector<std::pair<const char *, std::function<void(DistCall &)>>> cases = {
      {"negative seedStart",
       [](DistCall &c) { put32(c.record, dist_at::kSeedStart, static_cast<uint32_t>(-1)); }},
      {"seedStop past kseedsb",
       [](DistCall &c) { put32(c.record, dist_at::kSeedsB, static_cast<uint32_t>(c.seeds - 1)); }},
      {"blockBounds short",
       [](DistCall &c) {
         put32(c.record, dist_at::kBounds, static_cast<uint32_t>(c.bounds.size() - 1));
       }},
      {"distvec short",
       [](DistCall &c) {
         put32(c.record, dist_at::kDist, static_cast<uint32_t>(c.dist.size() - 1));
       }},
      {"plane short",
       [](DistCall &c) {
         put32(c.record, dist_at::kAPlane, static_cast<uint32_t>(c.lp.size() - 1));
       }},
      {"width above 32767",
       [](DistCall &c) {
         // Height 0 brings the plane need down to zero elements, so the plane sizes cannot be what
         // rejects this call.
         put32(c.record, dist_at::kWidth, 32768);
         put32(c.record, dist_at::kHeight, 0);
       }},
      {"negative height",
       [](DistCall &c) { put32(c.record, dist_at::kHeight, static_cast<uint32_t>(-1)); }},
      {"block row too narrow",
       [](DistCall &c) {
         put32(c.record, dist_at::kBlockWidth, static_cast<uint32_t>(c.blockWidth - 2));
       }},
      {"block too small", [](DistCall &c) { put32(c.record, dist_at::kBlockSize, 40); }},
      {"NaN column", [nan](DistCall &c) { c.x[2] = nan; }},
      {"infinite L", [inf](DistCall &c) { c.l[1] = inf; }},
      {"row beyond int32", [](DistCall &c) { c.y[0] = 3e9f; }},
      {"colour beyond int32", [](DistCall &c) { c.a[3] = 2e7f; }},
      {"bound beyond int16", [](DistCall &c) { c.x[1] = 40000.0f; }},
      {"offset beyond int32",
       [](DistCall &c) {
         // 2 * 0x7FFFFFFF + 1 is -1 in 32 bits, so a block width of 7 could pass as wide enough.
         // The column plus this offset is 3147483647, also past int32.
         put32(c.record, dist_at::kOffset, 0x7FFFFFFF);
         c.x[0] = 1e9f;
       }},
  };
  for (const auto &[name, mutate] : cases) {
    SCOPED_TRACE(name);
    DistCall call(24, 16, 3, 5);
    mutate(call);
    expectRejected<DistCall>(call, call.args(), DistCall::kScalars, distUntouched);
  }
  // A seed outside the image with an empty window is fine: it only gets its bounds.
  DistCall outside(24, 16, 3, 5);
  outside.x[4] = -100.0f;
  auto args = outside.args();
  EXPECT_EQ(vuroObjectSegmentation_skel_invoke(DistCall::kScalars, args.data()), VURO_STATUS_OK);
  // Seed 4 has its four bounds at 16..19. The low column bound is raised to 0 while the high one
  // stays at -100 + 3 = -97, which leaves the window empty.
  EXPECT_EQ(outside.bounds[16], 0);
  EXPECT_EQ(outside.bounds[18], -97);
}

}  // namespace
}  // namespace vuro::test
