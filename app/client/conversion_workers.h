// The number of jobs the library's colour conversion runs, chosen per call.
//
// The library takes that number from the compute services' worker count, one process-wide
// variable it reads at the start of every conversion. A call that wants N jobs sets the
// variable to N and holds it there until its conversion has returned; calls that want the
// same N share the setting and run at once, a call that wants another N waits until they
// are done (and calls arriving after it wait behind it, so it is not starved). Without the
// variable (a platform that does not define it) the library uses its own fixed count and
// nothing is set.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vuro::client {

class ConversionWorkers {
 public:
  // The one gate of the platform's worker-count variable `word`; null when `word` is null
  // (the platform has none).
  static ConversionWorkers *forWord(int32_t *word);
  ConversionWorkers(const ConversionWorkers &) = delete;
  ConversionWorkers &operator=(const ConversionWorkers &) = delete;

  // Holds the worker count at `workers` (>= 1) for the life of the lease.
  class Lease {
   public:
    Lease(ConversionWorkers &owner, int32_t workers);
    ~Lease();
    Lease(const Lease &) = delete;
    Lease &operator=(const Lease &) = delete;

   private:
    ConversionWorkers &owner_;
  };

 private:
  explicit ConversionWorkers(int32_t *word) : word_(word) {}

  int32_t *word_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int32_t current_ = 0;
  int holders_ = 0;
  int waitingForOther_ = 0;  // callers waiting to set another count
};

}  // namespace vuro::client
