// See in_flight.h.
#include "superpixels/in_flight.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace vuro::superpixels {

int usefulWorkers(int workers, int64_t pixels) {
  return static_cast<int>(
      std::clamp<int64_t>(pixels / kPixelsPerWorker, 1, std::max<int64_t>(workers, 1)));
}

void InFlightPlan::fitWorkers(int64_t pixels) {
  workers =
      static_cast<int>(std::min<int64_t>(workers, int64_t{lanes} * usefulWorkers(workers, pixels)));
}

InFlightPlan planInFlight(int workers, std::size_t images, int64_t pixels) {
  InFlightPlan plan;
  plan.workers = std::max(workers, 1);
  // Divided before it is multiplied: a count of pixels that no image has still plans one lane.
  const int64_t byMemory =
      std::max<int64_t>(kInFlightBytes / kBytesPerPixel / std::max<int64_t>(pixels, 1), 1);
  const int64_t byImages = std::max<int64_t>(static_cast<int64_t>(images), 1);
  plan.lanes = static_cast<int>(std::min({int64_t{plan.workers}, byImages, byMemory}));
  plan.fitWorkers(pixels);
  return plan;
}

void runLanes(const InFlightPlan &plan, const std::function<void(int lane)> &lane) {
  std::mutex mutex;
  std::exception_ptr error;
  // The lanes begin together, once every thread is there: each one's first image maps and
  // touches megabytes of new memory, and a thread started while others do that waited for
  // their page faults (the kernel's lock of the address space) in creating its stack, so that
  // the last lanes, the caller's among them, began milliseconds after the first.
  std::atomic<bool> go{false};
  auto guarded = [&](int i) {
    go.wait(false);
    try {
      lane(i);
    } catch (...) {
      std::lock_guard lock(mutex);
      if (!error) error = std::current_exception();
    }
  };
  {
    std::vector<std::jthread> others;
    others.reserve(static_cast<std::size_t>(plan.lanes - 1));
    for (int i = 1; i < plan.lanes; ++i) {
      try {
        others.emplace_back(guarded, i);
      } catch (...) {
        // No more threads to be had (std::system_error, or std::bad_alloc for a thread's
        // state): the lanes that run take over the work. The ones started wait for `go`
        // below, so nothing may leave this block before it is set.
        break;
      }
    }
    go = true;
    go.notify_all();
    guarded(0);
  }
  if (error) std::rethrow_exception(error);
}

}  // namespace vuro::superpixels
