// The host platform: a worker pool whose threads live for the process, tokens that block,
// the scripted compute recommendation, the vector-unit lock, the heap with injected failures,
// and the leveled log and worker count taken from the environment.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "lumo/lumo_host.h"
#include "lumo/lumo_skel.h"
#include "lumo/lumo_test.h"
#include "zep/zep.h"
#include "zep/zep_test.h"

namespace {

static_assert(sizeof(lumo_synctoken) == 24 && alignof(lumo_synctoken) == 8);

int32_t query() {
  lumo_attribute a{0, 0};
  lumo_concurrency_query(&a, 1);
  return a.value;
}

struct Rendezvous {
  lumo_synctoken *token;
  unsigned expected;
  std::mutex m;
  std::condition_variable cv;
  unsigned arrived = 0;
  std::set<std::thread::id> threads;
};

// Each job waits until all jobs of the batch run at once, so the batch proves concurrency.
void rendezvousJob(void *arg) {
  auto *r = static_cast<Rendezvous *>(arg);
  {
    std::unique_lock lock(r->m);
    ++r->arrived;
    r->threads.insert(std::this_thread::get_id());
    r->cv.notify_all();
    r->cv.wait(lock, [r] { return r->arrived == r->expected; });
  }
  lumo_worker_pool_synctoken_jobdone(r->token);
}

// Submits four rendezvous jobs and waits for them; the threads they ran on.
std::set<std::thread::id> rendezvousOfFour() {
  lumo_synctoken token;
  Rendezvous r;
  r.token = &token;
  r.expected = 4;
  lumo_worker_pool_synctoken_init(&token, 4);
  for (int i = 0; i < 4; ++i) lumo_worker_pool_submit(rendezvousJob, &r);
  lumo_worker_pool_synctoken_wait(&token);
  return r.threads;
}

TEST(WorkerPool, JobsRunConcurrentlyOnThreadsThatLive) {
  const unsigned pool = lumo_test_pool_threads();
  ASSERT_GE(pool, 4u);
  std::set<std::thread::id> seen;
  for (int round = 0; round < 3; ++round) {
    const std::set<std::thread::id> threads = rendezvousOfFour();
    EXPECT_EQ(threads.size(), 4u);
    seen.insert(threads.begin(), threads.end());
  }
  EXPECT_LE(seen.size(), pool);
  EXPECT_EQ(lumo_test_pool_threads(), pool);
}

TEST(WorkerPool, TokenWaitsForEveryCompletionWithoutSpinning) {
  lumo_synctoken empty;
  lumo_worker_pool_synctoken_init(&empty, 0);
  lumo_worker_pool_synctoken_wait(&empty);  // nothing expected: returns at once

  struct Slow {
    lumo_synctoken token;
    std::atomic<int> done{0};
  } slow;
  lumo_worker_pool_synctoken_init(&slow.token, 2);
  auto job = [](void *arg) {
    auto *s = static_cast<Slow *>(arg);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    s->done.fetch_add(1);
    lumo_worker_pool_synctoken_jobdone(&s->token);
  };
  lumo_worker_pool_submit(job, &slow);
  lumo_worker_pool_submit(job, &slow);
  timespec before, after;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
  lumo_worker_pool_synctoken_wait(&slow.token);
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
  EXPECT_EQ(slow.done.load(), 2);
  const double cpuMs =
      (after.tv_sec - before.tv_sec) * 1e3 + (after.tv_nsec - before.tv_nsec) / 1e6;
  EXPECT_LT(cpuMs, 30.0) << "the waiting thread burnt its time instead of sleeping";
}

// Where each job ran, and whether it had run by the time its submit returned.
struct Placed {
  lumo_synctoken token;
  std::mutex m;
  std::vector<std::thread::id> threads;
};

void placedJob(void *arg) {
  auto *p = static_cast<Placed *>(arg);
  {
    std::lock_guard lock(p->m);
    p->threads.push_back(std::this_thread::get_id());
  }
  lumo_worker_pool_synctoken_jobdone(&p->token);
}

// Submits n jobs; true when each had run on this thread before its submit returned.
bool ranHereAtOnce(int n) {
  Placed p;
  lumo_worker_pool_synctoken_init(&p.token, static_cast<unsigned>(n));
  bool here = true;
  for (int i = 0; i < n; ++i) {
    lumo_worker_pool_submit(placedJob, &p);
    std::lock_guard lock(p.m);
    here = here && p.threads.size() == static_cast<std::size_t>(i + 1) &&
           p.threads.back() == std::this_thread::get_id();
  }
  lumo_worker_pool_synctoken_wait(&p.token);
  return here;
}

TEST(WorkerPool, AThreadRunsItsOwnJobsWhileItAsksAndOthersStillUseThePool) {
  ASSERT_GE(lumo_test_pool_threads(), 4u);
  lumo_host_run_own_jobs(1);
  EXPECT_TRUE(ranHereAtOnce(3));
  // The switch is the calling thread's: another thread's jobs still go to the pool, and run
  // concurrently (the rendezvous needs all four at once).
  std::thread([] {
    const std::set<std::thread::id> threads = rendezvousOfFour();
    EXPECT_EQ(threads.size(), 4u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
  }).join();
  lumo_host_run_own_jobs(0);
  Placed p;
  lumo_worker_pool_synctoken_init(&p.token, 1);
  lumo_worker_pool_submit(placedJob, &p);
  lumo_worker_pool_synctoken_wait(&p.token);
  ASSERT_EQ(p.threads.size(), 1u);
  EXPECT_NE(p.threads[0], std::this_thread::get_id()) << "back on the pool's threads";
}

TEST(ComputeRecommendation, ScriptedAnswersAndCounts) {
  lumo_test_reset();
  EXPECT_EQ(query(), 0);
  lumo_test_refuse_at(2, 1);
  EXPECT_EQ(query(), 0);
  EXPECT_EQ(query(), 1);
  EXPECT_EQ(query(), 0);
  EXPECT_EQ(lumo_test_query_count(), 4u);
  lumo_test_set_recommendation(1);
  EXPECT_EQ(query(), 1);
  lumo_test_set_query_hook([](void *, uint64_t n) { return static_cast<int32_t>(n % 3); }, nullptr);
  EXPECT_EQ(query(), 6 % 3);
  EXPECT_EQ(query(), 7 % 3);
  lumo_test_reset();
  EXPECT_EQ(query(), 0);
  EXPECT_EQ(lumo_test_query_count(), 1u);
}

// Queries from many threads at once, unscripted and then with one refusal due: every query
// is counted, and exactly one answers the refusal.
TEST(ComputeRecommendation, ConcurrentQueriesAreAllCountedAndOneIsRefused) {
  lumo_test_reset();
  constexpr int kThreads = 80, kEach = 2000;  // more threads than the counter has slots
  std::atomic<int> refused{0};
  const auto burst = [&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < kEach; ++i) refused.fetch_add(query());
      });
    }
    for (std::thread &t : threads) t.join();
  };
  burst();
  EXPECT_EQ(lumo_test_query_count(), uint64_t{kThreads} * kEach);
  EXPECT_EQ(refused.load(), 0);
  lumo_test_refuse_at(12345, 1);
  burst();
  EXPECT_EQ(lumo_test_query_count(), uint64_t{2} * kThreads * kEach);
  EXPECT_EQ(refused.load(), 1);
  lumo_test_reset();
  EXPECT_EQ(lumo_test_query_count(), 0u);
}

TEST(VectorUnit, LockAnswersAsScriptedAndPairsWithUnlock) {
  lumo_test_reset();
  EXPECT_EQ(lumo_ruk_num_reserved(), 0);
  lumo_test_set_num_reserved(2);
  EXPECT_EQ(lumo_ruk_num_reserved(), 2);
  EXPECT_GT(lumo_ruk_lock(2, 0), 0);
  lumo_ruk_unlock();
  lumo_test_set_ruk_lock_result(-1);
  EXPECT_LT(lumo_ruk_lock(2, 0), 0);
  lumo_ruk_unlock();  // not held: not counted
  EXPECT_EQ(lumo_test_ruk_lock_count(), 1u);
  EXPECT_EQ(lumo_test_ruk_unlock_count(), 1u);
  lumo_test_reset();
}

TEST(Heap, InjectedFailuresAndCounters) {
  zep_test_reset();
  void *a = __wrap_malloc(16);
  zep_test_fail_allocation(2);
  void *b = __wrap_calloc(4, 4);
  void *c = __wrap_malloc(8);
  void *d = __wrap_malloc(8);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(c, nullptr);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(std::memcmp(b, "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16), 0);
  zep_test_fail_all_allocations(1);
  EXPECT_EQ(__wrap_calloc(1, 1), nullptr);
  zep_test_fail_all_allocations(0);
  for (void *p : {a, b, d}) __wrap_free(p);
  __wrap_free(nullptr);
  EXPECT_EQ(zep_test_allocation_count(), 3u);
  EXPECT_EQ(zep_test_release_count(), 3u);
  zep_test_reset();
}

TEST(Diagnostics, LogGoesToStderrOnlyWhenTheLevelLetsItThrough) {
  zep_test_reset();
  const char *level = std::getenv("ZEP_LOG_LEVEL");
  const bool shown = level && std::atoi(level) >= 2;
  testing::internal::CaptureStderr();
  ZEP_debug("plain text", 2, "unitA", 12);
  if (&ZEP_debug_v2 != nullptr) {
    ZEP_debug_v2(2, "unitB", 34, "value %d", 5);
  } else {
    ZEP_debug("value 5", 2, "unitB", 34);
  }
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, shown ? "unitA:12: plain text\nunitB:34: value 5\n" : "");
}

TEST(Diagnostics, ClocksAdvanceAndChipFamilyIsAHostValue) {
  zep_test_reset();
  const uint64_t t0 = ZEP_perf_get_time_us(), c0 = ZEP_perf_get_pcycles();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GE(ZEP_perf_get_time_us() - t0, 5000u);
  EXPECT_GT(ZEP_perf_get_pcycles(), c0);
  if (&ZEP_get_chip_family_id != nullptr) {
    EXPECT_NE(ZEP_get_chip_family_id(), 50u);
    zep_test_set_chip_family(50);
    EXPECT_EQ(ZEP_get_chip_family_id(), 50u);
    zep_test_reset();
  }
}

// A count above 256 is taken as 256, whatever the environment asks for.
TEST(ComputeServices, WorkerCountFromTheEnvironment) {
  if (&lumo_num_workers == nullptr) GTEST_SKIP() << "this platform has no advised count";
  const char *env = std::getenv("LUMO_NUM_WORKERS");
  const long asked = env ? std::atol(env) : static_cast<long>(std::thread::hardware_concurrency());
  EXPECT_EQ(lumo_num_workers, std::min(asked, 256L));
  EXPECT_LE(lumo_test_pool_threads(), 256u);
}

// Runs `submit` jobs in a fresh process as the unprivileged user "nobody" limited to `tasks`
// tasks (threads count), so that the pool starts only tasks - 1 threads or none. Every job
// must still run once, and the submitter's wait return. Exits 0 when all is well.
[[noreturn]] void runUnderTaskLimit(rlim_t tasks, unsigned submit, unsigned maxThreads) {
  const passwd *nobody = getpwnam("nobody");
  const rlimit limit{tasks, tasks};
  if (!nobody || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0 ||
      setrlimit(RLIMIT_NPROC, &limit) != 0) {
    std::_Exit(3);
  }
  struct Jobs {
    lumo_synctoken token;
    std::atomic<unsigned> ran{0};
  } jobs;
  lumo_worker_pool_synctoken_init(&jobs.token, submit);
  for (unsigned i = 0; i < submit; ++i) {
    lumo_worker_pool_submit(
        [](void *arg) {
          auto *j = static_cast<Jobs *>(arg);
          j->ran.fetch_add(1);
          lumo_worker_pool_synctoken_jobdone(&j->token);
        },
        &jobs);
  }
  lumo_worker_pool_synctoken_wait(&jobs.token);
  std::_Exit(jobs.ran.load() == submit && lumo_test_pool_threads() <= maxThreads ? 0 : 1);
}

TEST(WorkerPoolDeathTest, JobsRunWhereTheSystemRefusesThreads) {
  if (geteuid() != 0 || getpwnam("nobody") == nullptr) {
    GTEST_SKIP() << "needs root and the user 'nobody': a process limit binds only an "
                    "unprivileged user, whose other processes this test cannot know";
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, without a pool yet
  EXPECT_EXIT(runUnderTaskLimit(1, 8, 0), ::testing::ExitedWithCode(0), "") << "no thread at all";
  EXPECT_EXIT(runUnderTaskLimit(3, 40, 2), ::testing::ExitedWithCode(0), "") << "two threads";
}

}  // namespace
