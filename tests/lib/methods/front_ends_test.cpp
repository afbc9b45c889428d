// The method front-ends: the compute recommendation before any work, the worker count rules,
// the log lines as whole strings with source and line, the timing figures and the status
// mapping. Runs against the full host platform and against one without the optional symbols.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "lumo/lumo_skel.h"
#include "platform/kernel_result.h"
#include "tests/support/platform_fixture.h"
#include "vuro/vuro.h"

namespace vuro::test {
namespace {

// Second field of the expected lines that impLine builds; log lines are compared as whole records,
// so a different name here fails those tests.
constexpr const char *kImp = "vuroObjectSegmentation_imp";

// Counters that answer from a script, one value per read.
struct ScriptedCounter {
  // Consumed from the front and never refilled by next. Calling front() on an empty deque is
  // undefined, so a script needs at least as many values as the code under test reads.
  std::deque<uint64_t> values;
  static uint64_t next(void *ctx) {
    auto *self = static_cast<ScriptedCounter *>(ctx);
    const uint64_t v = self->values.front();
    self->values.pop_front();
    return v;
  }
};

// Holds small valid buffers for the three entry points, so that rgb, stat and dist each make a
// complete call and a test varies just the platform state: recommendation, chip family, clocks or
// allocation. Each helper returns the status, and the tests then inspect the buffers, the log and
// local_num_workers.
class FrontEndTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    // No test expects -5 as a computed count, so finding it after a call proves that the call did
    // not set the count.
    local_num_workers = -5;
  }

  // Gives each clock a start and an end reading, enough for one timed call. Script again before
  // the next timed call, because the first one uses both values up.
  void scriptClocks(uint64_t t0, uint64_t t1, uint64_t c0, uint64_t c1) {
    time_.values = {t0, t1};
    cycles_.values = {c0, c1};
    zep_test_set_time_source(&ScriptedCounter::next, &time_);
    zep_test_set_cycle_source(&ScriptedCounter::next, &cycles_);
  }

  // The image is 4 by 6 pixels at 4 bytes each, hence 96 bytes, and each output plane has 4 * 6 =
  // 24 floats.
  int32_t rgb() {
    return vuroObjectSegmentation_RGB2LABQ(img_.data(), 96, 4, 6, 4, nullptr, 0, nullptr, 0,
                                           nullptr, 0, l_.data(), 24, a_.data(), 24, b_.data(), 24);
  }
  // Rebuilds the inputs for the requested height, so 130 rows get 520 elements. One buffer stands
  // in for all three planes, while stat_ keeps its content between calls.
  int32_t stat(uint32_t height = 6) {
    labels_.assign(4 * height, 0);
    planes_.assign(4 * height, 1.0f);
    return vuroObjectSegmentation_computeStatQ(
        labels_.data(), 4 * height, planes_.data(), 4 * height, planes_.data(), 4 * height,
        planes_.data(), 4 * height, 4, height, 4, stat_.data(), 24, 1);
  }
  int32_t dist() {
    return vuroObjectSegmentation_SLICDistQ(0, 1, 0, 1, 4, 6, 3, 9, 100, &seed_, 1, &seed_, 1,
                                            &seed_, 1, &seed_, 1, &seed_, 1, plane_.data(), 24,
                                            plane_.data(), 24, plane_.data(), 24, bounds_.data(), 4,
                                            dist_.data(), 9);
  }

  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const LogLine &l : log.lines()) out.push_back(l.text);
    return out;
  }

  // The last field follows hasDebugV2(), which lets the same expectations hold on both platforms
  // the tests run against.
  LogLine impLine(int line, const std::string &text) const {
    return {2, kImp, line, text, hasDebugV2()};
  }

  ScriptedCounter time_, cycles_;
  std::vector<uint8_t> img_ = std::vector<uint8_t>(96, 200);
  // The -1 fill shows whether a refused call wrote anything. a_ and b_ copy l_, so l_ must stay
  // declared before them.
  std::vector<float> l_ = std::vector<float>(24, -1.0f), a_ = l_, b_ = l_;
  std::vector<int32_t> labels_;
  std::vector<float> planes_;
  std::vector<uint8_t> stat_ = std::vector<uint8_t>(24, 0);
  float seed_ = 1.0f;
  std::vector<int16_t> plane_ = std::vector<int16_t>(24, 0), bounds_ = std::vector<int16_t>(4);
  std::vector<uint16_t> dist_ = std::vector<uint16_t>(9);
};

TEST_F(FrontEndTest, RefusalBeforeWorkDoesNothing) {
  lumo_test_set_recommendation(1);
  EXPECT_EQ(rgb(), VURO_STATUS_REFUSED);
  EXPECT_EQ(stat(), VURO_STATUS_REFUSED);
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(local_num_workers, -5);
  EXPECT_EQ(l_, std::vector<float>(24, -1.0f));
  EXPECT_EQ(stat_, std::vector<uint8_t>(24, 0));
  // One query for each of the two calls: neither asked again after being refused.
  EXPECT_EQ(lumo_test_query_count(), 2u);

  // SLICDistQ asks after its enter line and logs no time line.
  EXPECT_EQ(dist(), VURO_STATUS_REFUSED);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0], impLine(187, "Enter SLICDistQ function: srcWidth:4, srcHeight:6"));
  EXPECT_EQ(bounds_, std::vector<int16_t>(4, 0));
}

TEST_F(FrontEndTest, AnyOtherRecommendationLetsTheCallGoOn) {
  for (int32_t value : {0, 2, -1, 7}) {
    lumo_test_set_recommendation(value);
    EXPECT_EQ(rgb(), VURO_STATUS_OK) << value;
    EXPECT_EQ(stat(), VURO_STATUS_OK) << value;
    EXPECT_EQ(dist(), VURO_STATUS_OK) << value;
  }
}

TEST_F(FrontEndTest, WorkerCountFollowsThePlatform) {
  // Without the worker symbol the expected count is 3, as no chip family has been set in this test
  // yet.
  const int32_t expectedDefault = hasNumWorkers() ? lumo_num_workers : 3;
  EXPECT_EQ(rgb(), 0);
  EXPECT_EQ(local_num_workers, expectedDefault);
  if (hasNumWorkers()) {
    const int32_t saved = lumo_num_workers;
    // 7 is neither of the counts expected from the chip family (3 or 4), so seeing it shows that
    // the platform's own number wins even with family 50 set.
    lumo_num_workers = 7;
    zep_test_set_chip_family(50);
    EXPECT_EQ(stat(), 0);
    EXPECT_EQ(local_num_workers, 7);
    // The variable is global and would leak into later tests. The check above is an EXPECT, which
    // carries on after a failure, so this line is still reached.
    lumo_num_workers = saved;
  } else {
    zep_test_set_chip_family(50);
    EXPECT_EQ(stat(), 0);
    EXPECT_EQ(local_num_workers, hasChipFamily() ? 4 : 3);
    // 49 and 50 sit on either side of the boundary: where the family can be read, 50 gives 4
    // workers and 49 gives 3.
    zep_test_set_chip_family(49);
    EXPECT_EQ(rgb(), 0);
    EXPECT_EQ(local_num_workers, 3);
  }
  // SLICDistQ leaves the count alone.
  local_num_workers = 11;
  EXPECT_EQ(dist(), 0);
  EXPECT_EQ(local_num_workers, 11);
}

TEST_F(FrontEndTest, LogLinesAreExactWholeStrings) {
  // The differences are 1100 - 1000 = 100 us and 65000 - 5000 = 60000 cycles, so the clock figure
  // is 60000 / 100 = 600.
  scriptClocks(1000, 1100, 5000, 65000);
  ASSERT_EQ(rgb(), 0);
  const std::vector<LogLine> lines = log.lines();
  // Stops the test before front() and back() could touch an empty vector; at least an enter line
  // and a time line are required.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.front(),
            impLine(166, "Enter RGB2LABQ function: srcWidth:4, srcHeight:6, srcStride:4"));
  EXPECT_EQ(lines.back(), impLine(173,
                                  "vuroObjectSegmentation_RGB2LABQ- Time: 100 us, Cycles: "
                                  "60000,  apparent DSP clock, 600 MHz"));

  log.clear();
  // 6009 / 10 is 600.9, and the expected 600 shows that the quotient is truncated, not rounded.
  scriptClocks(10, 20, 0, 6009);  // one cycle short of 601 per microsecond
  ASSERT_EQ(stat(), 0);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0], impLine(117,
                                    "vuroObjectSegmentation_computeStatQ- Time: 10 us, Cycles: "
                                    "6009,  apparent DSP clock, 600 MHz"));

  log.clear();
  // With zero elapsed time there is no quotient to take; the line must still appear, with the 300
  // cycles and a clock of 0.
  scriptClocks(7, 7, 100, 400);  // the clock did not advance
  ASSERT_EQ(dist(), 0);
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_EQ(log.lines()[0], impLine(187, "Enter SLICDistQ function: srcWidth:4, srcHeight:6"));
  EXPECT_EQ(log.lines()[1], impLine(209,
                                    "vuroObjectSegmentation_SLICDistQ- Time: 0 us, Cycles: 300,  "
                                    "apparent DSP clock, 0 MHz"));
}

TEST_F(FrontEndTest, TimeLineShowsTheLow32BitsOfEachFigure) {
  const uint64_t two32 = 1ull << 32;
  // The elapsed time 2^32 + 5 shows as 5 and the cycles 2 * 2^32 + 7 show as 7. Twice the time is
  // 2 * 2^32 + 10, just above the cycles, so the full quotient truncates to 1.
  scriptClocks(0, two32 + 5, 0, 2 * two32 + 7);
  ASSERT_EQ(stat(), 0);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].text,
            "vuroObjectSegmentation_computeStatQ- Time: 5 us, Cycles: 7,  apparent DSP clock, 1 "
            "MHz");
  log.clear();
  // A quotient of 2^32 + 3 shows as 3.
  scriptClocks(0, 1, 0, two32 + 3);
  ASSERT_EQ(stat(), 0);
  EXPECT_EQ(log.lines()[0].text,
            "vuroObjectSegmentation_computeStatQ- Time: 1 us, Cycles: 3,  apparent DSP clock, 3 "
            "MHz");
}

TEST_F(FrontEndTest, KernelRefusalBecomes13AndTheTimeIsStillLogged) {
  // The front-end's own query is the first; the kernel's first block asks the second.
  lumo_test_refuse_at(2, 1);
  EXPECT_EQ(rgb(), VURO_STATUS_REFUSED);
  // 173 is the source line of the time message, as in the exact-string test, so the last thing
  // logged is the timing even though the kernel refused.
  EXPECT_EQ(log.lines().back().line, 173);
  log.clear();
  lumo_test_refuse_at(2, 1);
  EXPECT_EQ(dist(), VURO_STATUS_REFUSED);
  EXPECT_EQ(log.lines().back().line, 209);
  EXPECT_EQ(bounds_, std::vector<int16_t>(4, 0));
  log.clear();
  // The statistics ask once, after submitting their bands (more than 120 rows).
  lumo_test_refuse_at(2, 1);
  EXPECT_EQ(stat(130), VURO_STATUS_REFUSED);
  EXPECT_EQ(log.lines().back().line, 117);
}

TEST_F(FrontEndTest, StatisticsWithoutMemoryReportNoMemory) {
  zep_test_fail_allocation(1);
  EXPECT_EQ(stat(130), VURO_STATUS_NO_MEMORY);
  EXPECT_EQ(stat_, std::vector<uint8_t>(24, 0));
  // Equal counts mean that the failing path gave back whatever it had obtained.
  EXPECT_EQ(zep_test_allocation_count(), zep_test_release_count());
}

// Every kernel's result maps to one status; a value no kernel returns is a fault of the
// library and stops the process instead of passing for success.
TEST(MethodStatus, KnownResultsMapAndUnknownOnesAreFaults) {
  EXPECT_EQ(methodStatus(kKernelDone), VURO_STATUS_OK);
  EXPECT_EQ(methodStatus(kKernelNoMemory), VURO_STATUS_NO_MEMORY);
  EXPECT_EQ(methodStatus(kKernelRefused), VURO_STATUS_REFUSED);
  // EXPECT_DEATH runs the call in a child process, so the loop survives each abort and goes on to
  // the next value. The empty pattern accepts any message.
  for (int32_t unknown : {-1, 3, 13, 14, INT32_MIN}) {
    EXPECT_DEATH(methodStatus(unknown), "") << unknown;
  }
}

}  // namespace
}  // namespace vuro::test
