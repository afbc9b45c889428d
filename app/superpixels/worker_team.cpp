// The team's hand-over: a generation counter that wakes the members, a task counter they
// draw from, and a count of members still busy that the caller waits on.
#include "superpixels/worker_team.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <system_error>

namespace vuro::superpixels {

namespace {
// How long a waiting thread polls before it sleeps.
constexpr auto kSpin = std::chrono::microseconds(20);

// The time slice the team's threads ask for: the shortest the system grants.
constexpr uint64_t kSliceNs = 100'000;

// The kernel's struct sched_attr (the C library has no wrapper for sched_getattr and
// sched_setattr).
struct SchedAttr {
  uint32_t size;
  uint32_t policy;
  uint64_t flags;
  int32_t nice;
  uint32_t priority;
  uint64_t runtime;  // under the normal policy: the time slice asked for, 0 for the default
  uint64_t deadline, period;
  uint32_t utilMin, utilMax;
};
constexpr uint32_t kNormalPolicy = 0;  // SCHED_OTHER

// The calling thread's scheduling attributes; false when they cannot be read.
bool ownAttributes(SchedAttr &a) {
  a = {};
  return syscall(SYS_sched_getattr, 0, &a, sizeof a, 0) == 0;
}

// Asks for `slice` nanoseconds of time slice for the calling thread, keeping its policy and
// nice value; false when the system refuses.
bool askSlice(SchedAttr a, uint64_t slice) {
  a.size = sizeof a;
  a.flags = 0;
  a.runtime = slice;
  return syscall(SYS_sched_setattr, 0, &a, 0) == 0;
}

// Polls `a` for about kSpin, then sleeps until it differs from `old`; returns its new value.
template <class T>
T awaitChange(const std::atomic<T> &a, T old) {
  return awaitValue(
      a, [old](T v) { return v != old; }, kSpin, [] {});
}
}  // namespace

ShortSlices::ShortSlices() {
  SchedAttr a;
  if (!ownAttributes(a) || a.policy != kNormalPolicy) return;
  before_ = a.runtime;
  set_ = a.runtime != kSliceNs && askSlice(a, kSliceNs);
}

ShortSlices::~ShortSlices() {
  SchedAttr a;
  if (set_ && ownAttributes(a)) askSlice(a, before_);
}

// Where the system refuses threads (a process or container limit), the team is as large as
// the threads it could start, at least the caller alone.
WorkerTeam::WorkerTeam(int threads) {
  if (threads <= 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  threads = std::min(threads, kMaxWorkers);
  threads_.reserve(static_cast<std::size_t>(threads - 1));
  for (int i = 1; i < threads; ++i) {
    try {
      threads_.emplace_back([this, i] { loop(i); });
    } catch (const std::system_error &) {
      break;
    }
  }
}

WorkerTeam::~WorkerTeam() {
  stop_.store(true, std::memory_order_relaxed);
  generation_.fetch_add(1, std::memory_order_release);
  generation_.notify_all();
  for (std::thread &t : threads_) t.join();
}

void WorkerTeam::drain(uint32_t g, int member) {
  uint64_t w = work_.load(std::memory_order_acquire);
  for (;;) {
    if (static_cast<uint32_t>(w >> 32) != g) return;
    const auto i = static_cast<uint32_t>(w);
    const int tasks = tasks_.load(std::memory_order_acquire);
    if (i >= static_cast<uint32_t>(tasks)) return;
    // Claiming a task of generation g keeps that run open (its caller waits for the task),
    // so the run's fields stay valid while the task runs.
    if (!work_.compare_exchange_weak(w, w + 1, std::memory_order_acq_rel,
                                     std::memory_order_acquire)) {
      continue;
    }
    try {
      call_(fn_, static_cast<int>(i), member);
    } catch (...) {
      std::lock_guard lock(errorMutex_);
      if (!error_) error_ = std::current_exception();
    }
    if (done_.fetch_add(1, std::memory_order_acq_rel) + 1 == tasks) done_.notify_one();
    w = work_.load(std::memory_order_acquire);
  }
}

void WorkerTeam::loop(int member) {
  const ShortSlices slices;
  uint32_t seen = 0;
  for (;;) {
    seen = awaitChange(generation_, seen);
    if (stop_.load(std::memory_order_relaxed)) return;
    drain(seen, member);
  }
}

void WorkerTeam::dispatch(int tasks, void *fn, Call call) {
  if (tasks <= 0) return;
  if (threads_.empty() || tasks == 1) {
    for (int i = 0; i < tasks; ++i) call(fn, i, 0);
    return;
  }
  const uint32_t g = generation_.load(std::memory_order_relaxed) + 1;
  // The last run's counter is closed first: a member still looking at it (its last task done,
  // about to look for another) then fails to claim anything, whatever it reads of the fields
  // below while they change. tasks_ is stored with release and loaded with acquire, so a
  // member that sees the new count also sees the counter closed.
  work_.store((uint64_t{g} << 32) | 0xffffffffu, std::memory_order_seq_cst);
  tasks_.store(tasks, std::memory_order_release);
  fn_ = fn;
  call_ = call;
  error_ = nullptr;
  done_.store(0, std::memory_order_relaxed);
  work_.store(uint64_t{g} << 32, std::memory_order_release);
  generation_.store(g, std::memory_order_release);
  generation_.notify_all();
  drain(g, 0);
  for (int d = done_.load(std::memory_order_acquire); d != tasks; d = awaitChange(done_, d)) {
  }
  if (error_) std::rethrow_exception(error_);
}

}  // namespace vuro::superpixels
