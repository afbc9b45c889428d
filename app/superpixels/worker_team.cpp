// The team's hand-over: a generation counter that wakes the members, a task counter they
// draw from, and a count of members still busy that the caller waits on.
#include "superpixels/worker_team.h"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace vuro::superpixels {

namespace {
// How long an idle thread polls before it blocks: longer than the gap between the steps of
// one iteration, far shorter than the gap between images.
constexpr auto kSpin = std::chrono::microseconds(200);
}  // namespace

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

void WorkerTeam::drain(int member) {
  for (;;) {
    const int i = next_.fetch_add(1, std::memory_order_relaxed);
    if (i >= tasks_) return;
    try {
      call_(fn_, i, member);
    } catch (...) {
      std::lock_guard lock(errorMutex_);
      if (!error_) error_ = std::current_exception();
    }
  }
}

void WorkerTeam::work(int member) {
  drain(member);
  if (busy_.fetch_sub(1, std::memory_order_acq_rel) == 1) busy_.notify_all();
}

void WorkerTeam::loop(int member) {
  uint32_t seen = 0;
  for (;;) {
    uint32_t g = generation_.load(std::memory_order_acquire);
    const auto until = std::chrono::steady_clock::now() + kSpin;
    while (g == seen && std::chrono::steady_clock::now() < until) {
      std::this_thread::yield();
      g = generation_.load(std::memory_order_acquire);
    }
    if (g == seen) {
      generation_.wait(seen, std::memory_order_acquire);
      continue;
    }
    seen = g;
    if (stop_.load(std::memory_order_relaxed)) return;
    work(member);
  }
}

void WorkerTeam::dispatch(int tasks, void *fn, Call call) {
  if (tasks <= 0) return;
  if (threads_.empty() || tasks == 1) {
    for (int i = 0; i < tasks; ++i) call(fn, i, 0);
    return;
  }
  tasks_ = tasks;
  fn_ = fn;
  call_ = call;
  error_ = nullptr;
  next_.store(0, std::memory_order_relaxed);
  busy_.store(size(), std::memory_order_relaxed);
  generation_.fetch_add(1, std::memory_order_release);
  generation_.notify_all();
  work(0);
  for (int b = busy_.load(std::memory_order_acquire); b != 0;
       b = busy_.load(std::memory_order_acquire)) {
    busy_.wait(b, std::memory_order_acquire);
  }
  if (error_) std::rethrow_exception(error_);
}

}  // namespace vuro::superpixels
