// The team's hand-over: a generation counter that wakes the members, a ticket they claim
// tasks from, and a count of finished tasks that the caller waits on.
#include "superpixels/worker_team.h"

#include <algorithm>
#include <chrono>

namespace vuro::superpixels {

namespace {
// How long an idle thread polls before it blocks: longer than the gap between the steps of
// one iteration, far shorter than the gap between images.
constexpr auto kSpin = std::chrono::microseconds(200);

// A polling step that leaves the core to its sibling thread. Not a yield to the scheduler:
// on a loaded machine that hands the core to another process for a whole time slice.
inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

constexpr uint64_t ticketOf(uint32_t generation, uint32_t index) {
  return (uint64_t{generation} << 32) | index;
}
}  // namespace

WorkerTeam::WorkerTeam(int threads) {
  if (threads <= 0) threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  threads_.reserve(static_cast<std::size_t>(threads - 1));
  active_.store(threads, std::memory_order_relaxed);
  for (int i = 1; i < threads; ++i) threads_.emplace_back([this, i] { loop(i); });
}

void WorkerTeam::limit(int threads) {
  const int n = std::clamp(threads, 1, size());
  if (active_.exchange(n, std::memory_order_acq_rel) < n) active_.notify_all();
}

WorkerTeam::~WorkerTeam() {
  stop_.store(true, std::memory_order_relaxed);
  active_.store(size() + 1, std::memory_order_release);
  active_.notify_all();
  generation_.fetch_add(1, std::memory_order_release);
  generation_.notify_all();
  for (std::thread &t : threads_) t.join();
}

void WorkerTeam::signal() {
  generation_.fetch_add(1, std::memory_order_release);
  // The system call only when someone sleeps; spinning members see the counter change.
  if (sleepers_.load(std::memory_order_seq_cst) > 0) generation_.notify_all();
}

void WorkerTeam::wake() {
  if (!threads_.empty()) signal();
}

// Claims tasks of one step while the ticket still belongs to it. A claim that succeeds
// proves the step is not over, so its slot has not been refilled since it was read: the
// caller refills a slot only two steps later.
void WorkerTeam::drain(uint32_t generation) {
  uint64_t t = ticket_.load(std::memory_order_acquire);
  const Step &step = steps_[generation % 2];
  const int tasks = step.tasks.load(std::memory_order_acquire);
  void *const fn = step.fn.load(std::memory_order_relaxed);
  const Call call = step.call.load(std::memory_order_relaxed);
  for (;;) {
    if (static_cast<uint32_t>(t >> 32) != generation) return;
    const auto i = static_cast<uint32_t>(t);
    if (i >= static_cast<uint32_t>(tasks)) return;
    if (!ticket_.compare_exchange_weak(t, t + 1, std::memory_order_acq_rel,
                                       std::memory_order_acquire)) {
      continue;
    }
    try {
      call(fn, static_cast<int>(i));
    } catch (...) {
      std::lock_guard lock(errorMutex_);
      if (!error_) error_ = std::current_exception();
    }
    if (done_.fetch_add(1, std::memory_order_acq_rel) + 1 == tasks) done_.notify_all();
    t = ticket_.load(std::memory_order_acquire);
  }
}

void WorkerTeam::loop(int member) {
  uint32_t seen = 0;
  for (;;) {
    if (const int a = active_.load(std::memory_order_acquire); member >= a) {
      if (stop_.load(std::memory_order_relaxed)) return;
      active_.wait(a, std::memory_order_acquire);
      continue;
    }
    uint32_t g = generation_.load(std::memory_order_acquire);
    const auto until = std::chrono::steady_clock::now() + kSpin;
    while (g == seen && std::chrono::steady_clock::now() < until) {
      pause();
      g = generation_.load(std::memory_order_acquire);
    }
    if (g == seen) {
      sleepers_.fetch_add(1, std::memory_order_seq_cst);
      generation_.wait(seen, std::memory_order_acquire);
      sleepers_.fetch_sub(1, std::memory_order_relaxed);
      continue;
    }
    seen = g;
    if (stop_.load(std::memory_order_relaxed)) return;
    const uint64_t t = ticket_.load(std::memory_order_acquire);
    drain(static_cast<uint32_t>(t >> 32));
  }
}

void WorkerTeam::dispatch(int tasks, void *fn, Call call) {
  if (tasks <= 0) return;
  if (threads_.empty() || tasks == 1) {
    for (int i = 0; i < tasks; ++i) call(fn, i);
    return;
  }
  const uint32_t step = static_cast<uint32_t>(ticket_.load(std::memory_order_relaxed) >> 32) + 1;
  Step &slot = steps_[step % 2];
  slot.fn.store(fn, std::memory_order_relaxed);
  slot.call.store(call, std::memory_order_relaxed);
  slot.tasks.store(tasks, std::memory_order_release);
  error_ = nullptr;
  done_.store(0, std::memory_order_relaxed);
  ticket_.store(ticketOf(step, 0), std::memory_order_release);
  signal();
  drain(step);
  for (int d = done_.load(std::memory_order_acquire); d != tasks;
       d = done_.load(std::memory_order_acquire)) {
    done_.wait(d, std::memory_order_acquire);
  }
  if (error_) std::rethrow_exception(error_);
}

}  // namespace vuro::superpixels
