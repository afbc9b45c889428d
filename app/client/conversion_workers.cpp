// See conversion_workers.h.
#include "client/conversion_workers.h"

#include <atomic>
#include <map>

namespace vuro::client {

ConversionWorkers *ConversionWorkers::forWord(int32_t *word) {
  if (word == nullptr) return nullptr;
  // One per variable however many times the library is opened; never destroyed, since
  // clients may run until the very end of the process.
  static std::mutex mutex;
  static auto *gates = new std::map<int32_t *, ConversionWorkers *>;
  std::lock_guard lock(mutex);
  auto [it, added] = gates->try_emplace(word, nullptr);
  if (added) it->second = new ConversionWorkers(word);
  return it->second;
}

ConversionWorkers::Lease::Lease(ConversionWorkers &owner, int32_t workers) : owner_(owner) {
  std::unique_lock lock(owner.mutex_);
  if (owner.holders_ > 0 && owner.current_ != workers) {
    // Another count is in use: wait until its calls are done.
    ++owner.waitingForOther_;
    owner.changed_.wait(lock, [&] { return owner.holders_ == 0; });
    if (--owner.waitingForOther_ == 0) owner.changed_.notify_all();
  } else if (owner.waitingForOther_ > 0) {
    // Same count, but a caller wanting another one came first: let it go before.
    owner.changed_.wait(lock, [&] {
      return owner.waitingForOther_ == 0 && (owner.holders_ == 0 || owner.current_ == workers);
    });
  }
  if (owner.holders_ == 0) {
    owner.current_ = workers;
    // The library reads the variable with relaxed atomic loads.
    std::atomic_ref<int32_t>(*owner.word_).store(workers, std::memory_order_relaxed);
  }
  ++owner.holders_;
}

ConversionWorkers::Lease::~Lease() {
  std::lock_guard lock(owner_.mutex_);
  if (--owner_.holders_ == 0) owner_.changed_.notify_all();
}

}  // namespace vuro::client
