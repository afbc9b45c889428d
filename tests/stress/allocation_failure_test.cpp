// Allocation failures injected at every allocation point of the library. Only two places take
// memory: the statistics driver (two partial arrays, for images of more than 120 rows) and
// the wide-vector conversion kernel (one scratch buffer). Each failing point must give its
// documented status, leave the outputs as documented, log its line and release whatever the
// call had already taken; paths that take no memory must not notice an exhausted heap.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "tests/lib/remote/hand_call.h"
#include "tests/support/platform_fixture.h"
#include "vuro/vuro.h"

namespace vuro::test {
namespace {

class AllocationFailure : public PlatformTest {
 protected:
  static int32_t invoke(StatCall &c) {
    std::vector<RemoteArg> args = c.args();
    return vuroObjectSegmentation_skel_invoke(StatCall::kScalars, args.data());
  }
  static int32_t invoke(RgbCall &c) {
    std::vector<RemoteArg> args = c.args();
    return vuroObjectSegmentation_skel_invoke(RgbCall::kScalars, args.data());
  }
  void expectHeapBalanced() { EXPECT_EQ(zep_test_allocation_count(), zep_test_release_count()); }
};

StatCall tallStatCall(uint32_t seeds) {
  StatCall c(11, 130, 12, seeds);
  std::mt19937 rng(seeds);
  for (auto &label : c.labels) label = static_cast<int32_t>(rng() % seeds);
  return c;
}

// Failing the n-th allocation of a banded statistics call, n = 1, 2, ..., until the call no
// longer reaches the n-th: the first array (line 217), the second (225), then none.
TEST_F(AllocationFailure, StatisticsFailAtEachPartialArray) {
  for (uint32_t seeds : {7u, 300u}) {
    zep_test_reset();
    log.attach();
    StatCall reference = tallStatCall(seeds);
    ASSERT_EQ(invoke(reference), VURO_STATUS_OK);
    const uint64_t perCall = zep_test_allocation_count();
    ASSERT_EQ(perCall, 2u) << "a banded call takes its two partial arrays";

    struct Case {
      int32_t status;
      int line;  // the "no memory" line, or 0 when none is logged
    };
    const Case cases[] = {
        {VURO_STATUS_NO_MEMORY, 217}, {VURO_STATUS_NO_MEMORY, 225}, {VURO_STATUS_OK, 0}};
    for (uint64_t n = 1; n <= 3; ++n) {
      SCOPED_TRACE(testing::Message() << seeds << " seeds, allocation " << n << " fails");
      zep_test_reset();
      log.attach();
      log.clear();
      StatCall c = tallStatCall(seeds);
      zep_test_fail_allocation(n);
      EXPECT_EQ(invoke(c), cases[n - 1].status);
      const auto lines = log.withText("stat_info1 malloc failed");
      if (cases[n - 1].line == 0) {
        EXPECT_TRUE(lines.empty());
        EXPECT_EQ(c.stat, reference.stat);
      } else {
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].line, cases[n - 1].line);
        EXPECT_EQ(lines[0].source, "vuroObjectSegmentationQ");
        EXPECT_TRUE(std::all_of(c.stat.begin(), c.stat.end(), [](uint8_t b) { return b == 0; }))
            << "stat_info written although nothing was accumulated";
      }
      expectHeapBalanced();
    }
  }
}

// Paths that take no memory run as usual on a heap that refuses everything.
TEST_F(AllocationFailure, PathsWithoutAllocationIgnoreAnExhaustedHeap) {
  StatCall smallRef(9, 120, 9, 5), small(9, 120, 9, 5);
  RgbCall rgbRef(14, 200, 15), rgb(14, 200, 15);
  RgbCall oddRef(7, 90, 7), odd(7, 90, 7);
  ASSERT_EQ(invoke(smallRef), VURO_STATUS_OK);
  ASSERT_EQ(invoke(rgbRef), VURO_STATUS_OK);
  ASSERT_EQ(invoke(oddRef), VURO_STATUS_OK);

  zep_test_fail_all_allocations(1);
  EXPECT_EQ(invoke(small), VURO_STATUS_OK);
  EXPECT_EQ(small.stat, smallRef.stat);
  EXPECT_EQ(invoke(rgb), VURO_STATUS_OK);
  EXPECT_EQ(rgb.l, rgbRef.l);
  EXPECT_EQ(rgb.b, rgbRef.b);
  EXPECT_EQ(invoke(odd), VURO_STATUS_OK);
  EXPECT_EQ(odd.a, oddRef.a);
  EXPECT_EQ(zep_test_allocation_count(), 0u);
}

// The wide-vector kernel without its scratch buffer: one line, nothing written, retVal kept.
TEST_F(AllocationFailure, WideVectorKernelWithoutScratchWritesNothing) {
  constexpr uint32_t kWidth = 45, kHeight = 3;  // a tail after the full 32-pixel chunks
  std::vector<uint8_t> img(4 * kWidth * kHeight);
  std::mt19937 rng(7);
  for (auto &b : img) b = static_cast<uint8_t>(rng());
  const std::size_t pixels = kWidth * kHeight;

  std::vector<float> l(pixels, -1.0f), a(pixels, -1.0f), b(pixels, -1.0f);
  std::atomic_ref<int32_t>(retVal).store(5);
  zep_test_fail_allocation(1);
  vuroRGB2LABu8f32_fixed_RUK(img.data(), kWidth, kHeight, kWidth, l.data(), a.data(), b.data(),
                             128);
  for (const auto *plane : {&l, &a, &b}) {
    EXPECT_TRUE(std::all_of(plane->begin(), plane->end(), [](float v) { return v == -1.0f; }));
  }
  const auto lines = log.withText("MEMALLOC SCRATCH FAILED");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].line, 91);
  EXPECT_EQ(lines[0].source, "vuroColorConversionQ");
  EXPECT_EQ(std::atomic_ref<int32_t>(retVal).load(), 5);
  expectHeapBalanced();

  // With memory it converts every pixel, as the scalar block function does, and gives the
  // scratch buffer back.
  std::vector<float> wl(pixels), wa(pixels), wb(pixels), sl(pixels), sa(pixels), sb(pixels);
  vuroRGB2LABu8f32_fixed_RUK(img.data(), kWidth, kHeight, kWidth, wl.data(), wa.data(), wb.data(),
                             128);
  ASSERT_EQ(vuroRGB2LABu8f32C_fixed_opt(img.data(), kWidth, kHeight, kWidth, sl.data(), sa.data(),
                                        sb.data()),
            0);
  EXPECT_EQ(wl, sl);
  EXPECT_EQ(wa, sa);
  EXPECT_EQ(wb, sb);
  EXPECT_EQ(zep_test_allocation_count(), 1u);
  expectHeapBalanced();
}

// Failures landing at random allocations while several threads make banded calls: every call
// either ran in full or reported no memory with stat_info untouched, and nothing leaked.
TEST_F(AllocationFailure, ConcurrentCallsUnderRandomFailuresKeepTheirOwnResults) {
  StatCall reference = tallStatCall(40);
  ASSERT_EQ(invoke(reference), VURO_STATUS_OK);
  zep_test_reset();

  std::atomic<int> noMemory{0}, wrong{0};
  const auto caller = [&](unsigned seed) {
    std::mt19937 rng(seed);
    for (int i = 0; i < 150; ++i) {
      StatCall c = tallStatCall(40);
      if (rng() % 3 == 0) zep_test_fail_allocation(1 + rng() % 4);
      const int32_t status = invoke(c);
      if (status == VURO_STATUS_NO_MEMORY) {
        noMemory.fetch_add(1);
        if (!std::all_of(c.stat.begin(), c.stat.end(), [](uint8_t b) { return b == 0; })) {
          wrong.fetch_add(1);
        }
      } else if (status != VURO_STATUS_OK || c.stat != reference.stat) {
        wrong.fetch_add(1);
      }
    }
  };
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < 6; ++t) threads.emplace_back(caller, 77 + t);
  for (auto &t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(noMemory.load(), 0);
  expectHeapBalanced();
}

}  // namespace
}  // namespace vuro::test
