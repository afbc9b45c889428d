// Plans for images in flight, and the lanes that run them.
#include "superpixels/in_flight.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <mutex>
#include <numeric>
#include <set>
#include <stdexcept>
#include <thread>

namespace vuro::superpixels {
namespace {

TEST(InFlightTest, LanesAreBoundByThreadsImagesAndMemory) {
  struct Case {
    int workers;
    std::size_t images;
    int64_t pixels;
    int lanes;
    int used;  // workers of all lanes: no more than the lanes' images keep busy
  };
  const int64_t fourK = int64_t{3840} * 2160;
  for (const Case c :
       {Case{15, 200, 481 * 321, 15, 15}, Case{15, 3, 481 * 321, 3, 12},
        Case{4, 200, 640 * 480, 4, 4},
        Case{15, 200, fourK, static_cast<int>(kInFlightBytes / (fourK * kBytesPerPixel)), 15},
        Case{15, 200, int64_t{30000} * 30000, 1, 15}, Case{1, 200, 100, 1, 1},
        Case{15, 0, 100, 1, 1}, Case{15, 1, 640 * 480, 1, 8}, Case{15, 1, 1920 * 1080, 1, 15}}) {
    const InFlightPlan plan = planInFlight(c.workers, c.images, c.pixels);
    EXPECT_EQ(plan.lanes, c.lanes)
        << c.workers << " workers, " << c.images << " images of " << c.pixels << " pixels";
    EXPECT_LE(int64_t{plan.lanes} * c.pixels * kBytesPerPixel,
              std::max(kInFlightBytes, c.pixels * kBytesPerPixel));
    int sum = 0;
    for (int lane = 0; lane < plan.lanes; ++lane) {
      EXPECT_GE(plan.laneWorkers(lane), plan.workers / plan.lanes);
      EXPECT_LE(plan.laneWorkers(lane), plan.workers / plan.lanes + 1);
      sum += plan.laneWorkers(lane);
    }
    EXPECT_EQ(sum, c.used);
    EXPECT_GE(plan.conversionWorkers(), 1);
    EXPECT_LE(plan.conversionWorkers() * plan.lanes, c.used);
  }
}

// A count of pixels no image has (a header's claim, before the image is read) plans one lane,
// without the bytes it would take overflowing.
TEST(InFlightTest, AHugePixelCountPlansOneLane) {
  for (const int64_t pixels : {int64_t{1} << 60, std::numeric_limits<int64_t>::max()}) {
    const InFlightPlan plan = planInFlight(4, 2, pixels);
    EXPECT_EQ(plan.lanes, 1) << pixels;
    EXPECT_EQ(plan.workers, 4) << pixels;
  }
}

TEST(InFlightTest, FewerLanesThanPlannedTakeOnlyTheWorkersTheirImagesKeepBusy) {
  EXPECT_EQ(usefulWorkers(15, 640 * 480), 8);
  EXPECT_EQ(usefulWorkers(15, 100), 1);
  EXPECT_EQ(usefulWorkers(15, int64_t{3840} * 2160), 15);
  EXPECT_EQ(usefulWorkers(0, 640 * 480), 1);
  // 15 lanes of one worker for 200 images of 481x321; two lanes keep four workers each busy.
  InFlightPlan plan = planInFlight(15, 200, 481 * 321);
  ASSERT_EQ(plan.workers, 15);
  plan.lanes = 2;
  plan.fitWorkers(481 * 321);
  EXPECT_EQ(plan.workers, 8);
  EXPECT_EQ(plan.laneWorkers(0) + plan.laneWorkers(1), 8);
}

TEST(InFlightTest, EveryLaneRunsOnceAtTheSameTimeAndTheFirstErrorComesBack) {
  InFlightPlan plan;
  plan.lanes = 5;
  plan.workers = 5;
  std::mutex mutex;
  std::set<int> ran;
  std::set<std::thread::id> threads;
  std::atomic<int> arrived{0};
  runLanes(plan, [&](int lane) {
    ++arrived;
    while (arrived < plan.lanes) std::this_thread::yield();  // all lanes at once
    std::lock_guard lock(mutex);
    ran.insert(lane);
    threads.insert(std::this_thread::get_id());
  });
  EXPECT_EQ(ran, (std::set<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(threads.size(), 5u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 1u);  // lane 0 is the caller

  std::atomic<int> finished{0};
  EXPECT_THROW(runLanes(plan,
                        [&](int lane) {
                          if (lane == 2) throw std::runtime_error("lane 2");
                          ++finished;
                        }),
               std::runtime_error);
  EXPECT_EQ(finished, 4);  // the others ran to their end before the error came back
}

}  // namespace
}  // namespace vuro::superpixels
