// The client's choice of the colour conversion's jobs: each call runs as many jobs as its
// client asks for, also while other threads convert with other counts at the same time, and
// threads of the caller's own convert as one job each.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "client/client.h"
#include "lumo/lumo_skel.h"
#include "tests/support/platform_fixture.h"

namespace vuro::client {
namespace {

// Built on first use and shared by the tests of this process.
const RemoteLibrary &library() {
  static const RemoteLibrary lib;  // beside this test, in the build's bin folder
  return lib;
}

// A uniform grey-level input of 4 bytes per pixel with three output planes of one float per pixel.
// Members are initialised in declaration order, so l must stay ahead of a and b, which start as
// copies of it.
struct Picture {
  static constexpr uint32_t w = 64, h = 500;
  std::vector<uint8_t> bgrx = std::vector<uint8_t>(4 * w * h, 90);
  std::vector<float> l = std::vector<float>(w * h), a = l, b = l;
  Rgb2LabArgs args() {
    return {.image = bgrx, .width = w, .height = h, .stride = w, .l = l, .a = a, .b = b};
  }
};

class ConversionWorkersTest : public test::PlatformTest {
 protected:
  // The base set-up runs first; a skip raised here keeps the test body from running.
  void SetUp() override {
    PlatformTest::SetUp();
    if (!test::hasNumWorkers()) GTEST_SKIP() << "the platform has no worker count to set";
  }
  // The worker counts the conversions logged, one per call.
  std::vector<int> loggedCounts() const {
    std::vector<int> counts;
    const std::string tag = "vuroRGB2LABu8f32: ";
    for (const test::LogLine &line : log.lines()) {
      // Matches only at the start of a line, and the colon in the tag keeps out longer function
      // names. The number must follow directly: "vuroRGB2LABu8f32: 7" yields 7, and stoi ignores
      // text after it.
      if (line.text.rfind(tag, 0) == 0) counts.push_back(std::stoi(line.text.substr(tag.size())));
    }
    return counts;
  }
};

// Checks the job count in two independent ways, by jobs submitted to the pool and by the logged
// number. The last 1 after 7 shows that a larger count does not stick to later calls.
TEST_F(ConversionWorkersTest, EachCallRunsTheJobsItsClientAsksFor) {
  const int32_t platform = lumo_num_workers;
  Picture p;
  for (int workers : {1, 2, 7, 1}) {
    // The submit counter is cumulative, so only the difference belongs to this call.
    const uint64_t before = lumo_test_submit_count();
    Client(library(), BufferMode::ZeroCopy, workers).rgb2lab(p.args());
    EXPECT_EQ(lumo_test_submit_count() - before, static_cast<uint64_t>(workers));
  }
  EXPECT_EQ(loggedCounts(), (std::vector<int>{1, 2, 7, 1}));

  // A client that asks for nothing leaves the platform's count as it finds it.
  lumo_num_workers = 3;
  Client(library()).rgb2lab(p.args());
  EXPECT_EQ(loggedCounts().back(), 3);
  // The count is a global, so it is put back for the tests that follow.
  lumo_num_workers = platform;
}

// Two of the four threads share the count 4, so equal and different requests overlap. In total 40
// * (1 + 4 + 4 + 2) = 440 jobs are expected.
TEST_F(ConversionWorkersTest, ConcurrentCallsWithDifferentCountsEachGetTheirOwn) {
  constexpr int kCalls = 40;
  const std::vector<int> counts = {1, 4, 4, 2};
  const uint64_t before = lumo_test_submit_count();
  std::vector<std::thread> threads;
  for (int workers : counts) {
    threads.emplace_back([workers] {
      Picture p;
      const Client client(library(), BufferMode::ZeroCopy, workers);
      for (int i = 0; i < kCalls; ++i) client.rgb2lab(p.args());
    });
  }
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(lumo_test_submit_count() - before, static_cast<uint64_t>(kCalls * (1 + 4 + 4 + 2)));
  const std::vector<int> logged = loggedCounts();
  ASSERT_EQ(logged.size(), counts.size() * kCalls);
  // Log lines of different threads interleave in no fixed order, so they are tallied by value: 40
  // lines each for 1 and 2, and 80 for 4.
  for (int workers : {1, 2, 4}) {
    EXPECT_EQ(std::count(logged.begin(), logged.end(), workers),
              kCalls * std::count(counts.begin(), counts.end(), workers))
        << workers << " workers";
  }
}

TEST_F(ConversionWorkersTest, ThreadsOfTheCallersOwnConvertAsOneJobEach) {
  Picture reference;
  // The pattern repeats every 251 bytes while a row has 256, so neighbouring rows differ and a
  // misplaced row would show in the comparison.
  for (std::size_t i = 0; i < reference.bgrx.size(); ++i) reference.bgrx[i] = (i * 37) % 251;
  Client(library(), BufferMode::ZeroCopy, 7).rgb2lab(reference.args());
  const Client client(library(), BufferMode::ZeroCopy, 7);
  // Both baselines are taken after the reference conversion, which keeps its seven jobs and its
  // log line out of the totals below.
  const uint64_t before = lumo_test_submit_count();
  const std::size_t logged = loggedCounts().size();
  constexpr int kThreads = 3, kCalls = 10;
  {
    // Held until the threads are joined, so the platform count stays at 1 for all their calls.
    const auto oneJob = client.oneJobEach();
    ASSERT_TRUE(oneJob.has_value());
    EXPECT_EQ(lumo_num_workers, 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        Picture p;
        p.bgrx = reference.bgrx;
        for (int i = 0; i < kCalls; ++i) {
          client.rgb2labHere(p.args());
          // Exact equality is intended: splitting the picture into seven jobs or one must not
          // change a single value.
          EXPECT_EQ(p.l, reference.l);
          EXPECT_EQ(p.b, reference.b);
        }
      });
    }
    for (std::thread &t : threads) t.join();
  }
  // Three threads with 10 calls each submit 30 jobs, one per call, although the client was built
  // with 7.
  EXPECT_EQ(lumo_test_submit_count() - before, uint64_t{kThreads * kCalls});
  const std::vector<int> counts = loggedCounts();
  EXPECT_EQ(std::vector<int>(counts.begin() + static_cast<std::ptrdiff_t>(logged), counts.end()),
            std::vector<int>(kThreads * kCalls, 1));
}

}  // namespace
}  // namespace vuro::client
