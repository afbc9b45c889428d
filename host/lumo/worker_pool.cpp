// Worker pool and synchronisation tokens of the host compute services.
//
// The pool starts its threads once, on the first submit that it runs, and keeps them for the
// life of the process (the pool object is never destroyed, so no thread is joined during static
// destruction). Jobs go to one FIFO queue; they never wait on each other, so any number of
// callers may submit at once without a deadlock.
//
// Where the system refuses threads (a process or container limit), the pool keeps those it
// could start; with none at all, each job runs on the submitting thread before submit returns.
// Since no job waits on another, that gives the same results, only without parallelism. A
// thread that spreads its work over threads of its own asks for the same for the jobs it
// submits (lumo_host_run_own_jobs): a call of one job then runs at once, with its data in that
// thread's cache, instead of handing over to a pool thread and back; such jobs never start
// the pool, so a process whose threads all run their own jobs has no pool threads.
//
// A token is a 32-bit counter of outstanding completions inside the caller's 24-byte area.
// Waiting blocks in the kernel (futex) until the counter reaches zero: no spinning.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "host_state.h"
#include "lumo/lumo_host.h"
#include "lumo/lumo_skel.h"

namespace lumo {
namespace {

struct Job {
  void (*fn)(void *);
  void *arg;
};

// Set while the thread runs the jobs it submits itself (lumo_host_run_own_jobs).
thread_local bool tOwnJobs = false;

void finish(Job job) {
  job.fn(job.arg);
  state().jobsRunning.fetch_sub(1, std::memory_order_relaxed);
}

class Pool {
 public:
  explicit Pool(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) {
      try {
        std::thread([this] { run(); }).detach();
      } catch (const std::exception &) {  // std::system_error: no more threads for now
        break;
      }
      ++threadCount_;
    }
  }

  void submit(Job job) {
    if (threadCount_ == 0) {
      finish(job);
      return;
    }
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(job);
    }
    ready_.notify_one();
  }

  unsigned threads() const { return threadCount_; }

 private:
  void run() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !queue_.empty(); });
        job = queue_.front();
        queue_.pop_front();
      }
      finish(job);
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Job> queue_;
  unsigned threadCount_ = 0;
};

unsigned poolSize() {
  unsigned hw = std::thread::hardware_concurrency();
  if (hw == 0) hw = 4;
  // Enough threads that the largest worker count a caller may ask for still runs in parallel.
  unsigned advised = 0;
#ifndef LUMO_WITHOUT_OPTIONAL
  if (lumo_num_workers > 0) advised = static_cast<unsigned>(lumo_num_workers);
#endif
  return std::min(std::max({hw, advised, 4u}), kMaxWorkers);
}

Pool &pool() {
  static Pool *instance = new Pool(poolSize());
  return *instance;
}

std::atomic<uint32_t> &counter(lumo_synctoken *token) {
  static_assert(sizeof(std::atomic<uint32_t>) == 4);
  return *reinterpret_cast<std::atomic<uint32_t> *>(token->opaque);
}

long futex(std::atomic<uint32_t> &word, int op, uint32_t value) {
  return syscall(SYS_futex, reinterpret_cast<uint32_t *>(&word), op | FUTEX_PRIVATE_FLAG, value,
                 nullptr, nullptr, 0);
}

}  // namespace
}  // namespace lumo

extern "C" {

int lumo_worker_pool_submit(void (*job)(void *), void *arg) {
  auto &s = lumo::state();
  s.submits.fetch_add(1, std::memory_order_relaxed);
  s.jobsRunning.fetch_add(1, std::memory_order_relaxed);
  if (lumo::tOwnJobs) {
    lumo::finish({job, arg});
  } else {
    lumo::pool().submit({job, arg});
  }
  return 0;
}

void lumo_worker_pool_synctoken_init(lumo_synctoken *token, unsigned int count) {
  new (token->opaque) std::atomic<uint32_t>(count);
}

void lumo_worker_pool_synctoken_jobdone(lumo_synctoken *token) {
  auto &c = lumo::counter(token);
  if (c.fetch_sub(1, std::memory_order_acq_rel) == 1) lumo::futex(c, FUTEX_WAKE, INT32_MAX);
}

void lumo_worker_pool_synctoken_wait(lumo_synctoken *token) {
  auto &c = lumo::counter(token);
  for (uint32_t left = c.load(std::memory_order_acquire); left != 0;
       left = c.load(std::memory_order_acquire)) {
    lumo::futex(c, FUTEX_WAIT, left);
  }
}

void lumo_host_run_own_jobs(int on) {
  lumo::tOwnJobs = on != 0;
}

unsigned lumo_test_pool_threads(void) {
  return lumo::pool().threads();
}

}  // extern "C"
