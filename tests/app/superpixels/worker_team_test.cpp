// The team runs every task exactly once, reuses its threads across many runs, and passes a
// task's exception back to the caller.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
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

}  // namespace
}  // namespace vuro::superpixels
