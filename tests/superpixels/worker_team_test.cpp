// The team runs every task exactly once, reuses its threads across many runs, keeps to its
// limit of threads, and passes a task's exception back to the caller.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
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

// Lowering and raising the number of taking part, with wake-ups and pauses in between (so
// that members block, wake late for steps already over, or sit idle) loses or repeats no task.
TEST(WorkerTeamTest, EveryTaskRunsOnceWhateverTheLimitAndTheWakeUps) {
  WorkerTeam team(6);
  for (int limit : {6, 1, 3, 0, 9, 2, 6}) {
    team.limit(limit);
    EXPECT_EQ(team.active(), std::clamp(limit, 1, 6));
    for (int round = 0; round < 30; ++round) {
      if (round % 3 == 0) team.wake();
      if (round % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const int tasks = 1 + round * 7 % 40;
      std::vector<std::atomic<int>> hits(static_cast<std::size_t>(tasks));
      std::mutex mutex;
      std::set<std::thread::id> ran;
      team.run(tasks, [&](int i) {
        hits[static_cast<std::size_t>(i)].fetch_add(1);
        std::lock_guard lock(mutex);
        ran.insert(std::this_thread::get_id());
      });
      for (int i = 0; i < tasks; ++i) ASSERT_EQ(hits[i].load(), 1) << limit << "/" << tasks;
      ASSERT_LE(static_cast<int>(ran.size()), team.active());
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
