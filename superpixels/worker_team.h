// A fixed team of threads for the data-parallel steps of the segmentation (distance calls,
// label assignment, plane conversion). The calling thread works as a member, so a team of
// one runs everything inline.
//
// The threads live as long as the team and wait for work on an atomic generation counter,
// spinning briefly before they block: an iteration has several short parallel steps, and
// waking a blocked thread costs more than one step at VGA size. run() hands out task
// indices from a shared ticket; callers make each task's output depend on its index only,
// so results do not depend on which thread ran what.
//
// run() returns as soon as every task is done, not when every member has looked in: on a
// busy machine a blocked member can take far longer to be scheduled than the whole step, and
// the members that are awake simply take its share. The ticket carries the generation next
// to the task index, so a member that wakes late for a step that is over claims nothing from
// the next one by mistake.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace vuro::superpixels {

class WorkerTeam {
 public:
  // 0 threads means one per hardware thread.
  explicit WorkerTeam(int threads);
  ~WorkerTeam();
  WorkerTeam(const WorkerTeam &) = delete;
  WorkerTeam &operator=(const WorkerTeam &) = delete;

  int size() const { return static_cast<int>(threads_.size()) + 1; }

  // How many of the threads (caller included, 1 .. size()) take part in runs from now on;
  // the others block until the number grows again. Small images keep fewer threads busy,
  // so that threads with nothing to gain do not take cores from those doing the work.
  void limit(int threads);
  int active() const { return active_.load(std::memory_order_relaxed); }

  // Calls task(i) once for every i in [0, tasks) and returns when all are done. The first
  // exception thrown by a task is rethrown here after the others have finished.
  template <class F>
  void run(int tasks, F &&task) {
    using Fn = std::remove_reference_t<F>;
    dispatch(tasks, &task, [](void *f, int i) { (*static_cast<Fn *>(f))(i); });
  }

  // Lets blocked members start waking now, ahead of the next run(), so that the wake-up
  // overlaps serial work of the caller. Changes no result.
  void wake();

 private:
  using Call = void (*)(void *, int);
  void dispatch(int tasks, void *fn, Call call);
  void drain(uint32_t generation);
  void loop(int member);
  void signal();

  std::vector<std::thread> threads_;
  // Bumped for every step and for wake(); members watch it.
  std::atomic<uint32_t> generation_{0};
  // Generation of the current step (high half) and next task index (low half).
  std::atomic<uint64_t> ticket_{0};
  std::atomic<int> done_{0};
  std::atomic<int> sleepers_{0};
  std::atomic<bool> stop_{false};
  std::atomic<int> active_{1};
  // What a step runs, in the slot of its generation's parity: the caller fills the other
  // slot for the next step while a member late for this one may still be reading.
  struct Step {
    std::atomic<int> tasks{0};
    std::atomic<void *> fn{nullptr};
    std::atomic<Call> call{nullptr};
  };
  Step steps_[2];
  std::mutex errorMutex_;
  std::exception_ptr error_;
};

}  // namespace vuro::superpixels
