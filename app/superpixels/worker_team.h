// A fixed team of threads for the data-parallel steps of the segmentation (conversion, the
// tiles of each iteration, connectivity). The calling thread works as a member, so a team of
// one runs everything inline.
//
// The threads live as long as the team and wait for work on an atomic generation counter:
// they poll it for a few microseconds (less than the gap between two runs of one image),
// then sleep in the kernel (futex), so that on a busy machine idle members give their cores
// away. run() hands out task indices from a shared counter and returns as soon as every task
// is done: members that wake late find nothing left, so the caller never waits for a member
// that the system has not scheduled, only for tasks already started. Callers make each
// task's output depend on its index only, so results do not depend on which thread ran what.
//
// On a machine whose processors are all taken (other programs' threads ready to run beside
// the team's), a member woken for a run may wait for the thread on its processor to use up
// its time slice, some milliseconds, far longer than a run of a small image; and a run lasts
// until its slowest member is done. So the members, and the caller while a ShortSlices lives,
// ask the system for short time slices (Linux 6.12 and later; elsewhere the request does
// nothing): a thread that asks for a shorter slice than the one running takes the processor
// at once when it wakes. Their share of the processors stays what it was; only the waits
// get shorter.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace vuro::superpixels {

// A spinning thread's hint to the processor (elsewhere: a yield).
inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

// Waits until `reached` holds for the value of `a`, and returns that value: polls it for
// about `spin` (calling poll() every 64 reads), then sleeps until it changes, as often as
// needed. Waits of the team and of tasks that wait for other tasks inside a run.
template <class T, class Reached, class Poll>
T awaitValue(const std::atomic<T> &a, Reached &&reached, std::chrono::nanoseconds spin,
             Poll &&poll) {
  const auto until = std::chrono::steady_clock::now() + spin;
  for (int i = 0;; ++i) {
    const T v = a.load(std::memory_order_acquire);
    if (reached(v)) return v;
    if ((i & 63) == 63) {
      poll();
      if (std::chrono::steady_clock::now() >= until) break;
    }
    relax();
  }
  for (;;) {
    const T v = a.load(std::memory_order_acquire);
    if (reached(v)) return v;
    a.wait(v, std::memory_order_acquire);
  }
}

// The largest team; the tool and the Python module refuse larger worker counts.
inline constexpr int kMaxWorkers = 256;

// While it lives, the thread that made it asks for the short time slices of the team's
// members; what it asked for before comes back after. Only a thread under the normal policy
// changes (not a real-time one).
class ShortSlices {
 public:
  ShortSlices();
  ~ShortSlices();
  ShortSlices(const ShortSlices &) = delete;
  ShortSlices &operator=(const ShortSlices &) = delete;

 private:
  bool set_ = false;
  uint64_t before_ = 0;  // the slice asked for before, in nanoseconds (0: the system's)
};

class WorkerTeam {
 public:
  // 0 threads means one per hardware thread; more than kMaxWorkers are taken as kMaxWorkers.
  // Fewer threads than asked where the system cannot start more: size() tells.
  explicit WorkerTeam(int threads);
  ~WorkerTeam();
  WorkerTeam(const WorkerTeam &) = delete;
  WorkerTeam &operator=(const WorkerTeam &) = delete;

  int size() const { return static_cast<int>(threads_.size()) + 1; }

  // Calls task(i) once for every i in [0, tasks) and returns when all are done; a task that
  // takes two arguments also gets the member running it, 0 .. size()-1 (the caller is 0), for
  // scratch memory of its own. The first exception thrown by a task is rethrown here after
  // the others have finished.
  template <class F>
  void run(int tasks, F &&task) {
    using Fn = std::remove_reference_t<F>;
    dispatch(tasks, &task, [](void *f, int i, int member) {
      if constexpr (std::is_invocable_v<Fn &, int, int>) {
        (*static_cast<Fn *>(f))(i, member);
      } else {
        (*static_cast<Fn *>(f))(i);
      }
    });
  }

 private:
  using Call = void (*)(void *, int, int);
  void dispatch(int tasks, void *fn, Call call);
  // Runs tasks of generation `g` until none is left or the generation has moved on.
  void drain(uint32_t g, int member);
  void loop(int member);

  std::vector<std::thread> threads_;
  std::atomic<uint32_t> generation_{0};  // bumped to wake the members
  // The next task index in the low 32 bits, the generation it belongs to in the high 32: a
  // member that wakes late for a finished run finds another generation and takes nothing.
  std::atomic<uint64_t> work_{0};
  std::atomic<int> done_{0};  // tasks finished in this run
  std::atomic<bool> stop_{false};
  std::atomic<int> tasks_{0};  // read by late members while the next run is set up
  void *fn_ = nullptr;
  Call call_ = nullptr;
  std::mutex errorMutex_;
  std::exception_ptr error_;
};

}  // namespace vuro::superpixels
