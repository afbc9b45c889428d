// The team runs every task exactly once, reuses its threads across many runs, and passes a
// task's exception back to the caller.
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>

#include "superpixels/worker_team.h"

namespace vuro::superpixels {
namespace {

TEST(WorkerTeamTest, EveryTaskRunsOnceInEveryRun) {
  for (int threads : {1, 2, 5}) {
    WorkerTeam team(threads);
    EXPECT_EQ(team.size(), threads);
    for (int tasks : {0, 1, 3, 17, 200}) {
      for (int round = 0; round < 20; ++round) {
        std::vector<std::atomic<int>> hits(static_cast<std::size_t>(tasks));
        team.run(tasks, [&](int i) { hits[static_cast<std::size_t>(i)].fetch_add(1); });
        for (int i = 0; i < tasks; ++i) ASSERT_EQ(hits[i].load(), 1) << threads << "/" << tasks;
      }
    }
  }
}

// Runs back to back whose task counts go up and down: a member that finishes the last task
// of one run while the next is being set up must take nothing of either by mistake.
TEST(WorkerTeamTest, RunsBackToBackEachRunEveryTaskOnce) {
  WorkerTeam team(8);
  std::vector<std::atomic<int>> hits(16);
  for (int round = 0; round < 20000; ++round) {
    const int tasks = 1 + (round * 7) % 13;
    for (auto &h : hits) h.store(0, std::memory_order_relaxed);
    team.run(tasks, [&](int i) { hits[static_cast<std::size_t>(i)].fetch_add(1); });
    for (int i = 0; i < 16; ++i) {
      ASSERT_EQ(hits[static_cast<std::size_t>(i)].load(), i < tasks ? 1 : 0)
          << "round " << round << ", " << tasks << " tasks, task " << i;
    }
  }
}

TEST(WorkerTeamTest, AFailingTaskIsRethrownAfterTheOthersFinish) {
  WorkerTeam team(4);
  std::atomic<int> done{0};
  EXPECT_THROW(team.run(50,
                        [&](int i) {
                          if (i == 7) throw std::runtime_error("task 7");
                          done.fetch_add(1);
                        }),
               std::runtime_error);
  EXPECT_EQ(done.load(), 49);
  team.run(3, [&](int) { done.fetch_add(1); });  // still usable
  EXPECT_EQ(done.load(), 52);
}

// The time slice the calling thread asks for (sched_getattr's runtime), 0 when unknown.
uint64_t ownSlice() {
  struct {
    uint32_t size, policy;
    uint64_t flags;
    int32_t nice;
    uint32_t priority;
    uint64_t runtime, deadline, period;
    uint32_t utilMin, utilMax;
  } a{};
  return syscall(SYS_sched_getattr, 0, &a, sizeof a, 0) == 0 ? a.runtime : 0;
}

// The members ask for short time slices, and so does the caller while a ShortSlices lives;
// afterwards the caller's request is what it was. Where the system keeps no slice per
// thread (before Linux 6.12) there is nothing to see.
TEST(WorkerTeamTest, MembersAndTheCallerAskForShortSlicesTheCallersComesBack) {
  const uint64_t before = ownSlice();
  uint64_t inside = 0;
  {
    const ShortSlices slices;
    inside = ownSlice();
  }
  if (before == 0 || inside == before) GTEST_SKIP() << "no time slice per thread here";
  EXPECT_EQ(ownSlice(), before);
  WorkerTeam team(3);
  std::vector<uint64_t> seen(3, 0);
  // Enough tasks that the members take some; each records its member's slice.
  team.run(300, [&](int, int member) {
    if (member > 0) seen[static_cast<std::size_t>(member)] = ownSlice();
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  });
  int took = 0;
  for (int m = 1; m < 3; ++m) {
    const uint64_t slice = seen[static_cast<std::size_t>(m)];
    if (slice == 0) continue;  // woke after the caller had done every task
    ++took;
    EXPECT_EQ(slice, inside) << "member " << m;
  }
  EXPECT_GE(took, 1);
  EXPECT_EQ(ownSlice(), before);
}

}  // namespace
}  // namespace vuro::superpixels
