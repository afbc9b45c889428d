// Compute recommendation, wide-vector unit lock and the advised worker count of the host
// compute services, with the test controls that steer them.
//
// The host has no concurrency governor: the recommendation answers 0 (work now) unless a test
// scripts another answer. The host has no wide-vector unit to share either; the lock only
// records who holds it so that tests can check the pairing of lock and unlock.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "host_state.h"
#include "lumo/lumo_skel.h"

namespace lumo {

State &state() {
  static State *s = new State;
  return *s;
}

namespace {

#ifndef LUMO_WITHOUT_OPTIONAL
int32_t advisedWorkers() {
  if (const char *env = std::getenv("LUMO_NUM_WORKERS")) {
    char *end = nullptr;
    long v = std::strtol(env, &end, 10);
    if (end != env && *end == '\0' && v >= -2147483647L && v <= 2147483647L) {
      return static_cast<int32_t>(std::min<long>(v, kMaxWorkers));
    }
  }
  unsigned hw = std::thread::hardware_concurrency();
  return hw == 0 ? 1 : static_cast<int32_t>(std::min(hw, kMaxWorkers));
}
#endif

thread_local bool holdsRuk = false;

std::atomic<unsigned> nextSlot{0};
thread_local QuerySlot *ownSlot = nullptr;

// Where a refusal or a hook may decide the answer.
void updateScripted(State &s) {
  s.scripted.store(s.refuseAt.load() != 0 || s.hook != nullptr);
}

uint64_t slotCount(const State &s) {
  uint64_t n = 0;
  for (const QuerySlot &slot : s.slots) n += slot.count.load(std::memory_order_relaxed);
  return n;
}

}  // namespace

uint64_t queryCount() {
  const State &s = state();
  return s.queries.load() + slotCount(s);
}
}  // namespace lumo

extern "C" {

#ifndef LUMO_WITHOUT_OPTIONAL
int32_t lumo_num_workers = lumo::advisedWorkers();
#endif

int lumo_concurrency_query(lumo_attribute *attrs, int count) {
  auto &s = lumo::state();
  int32_t value = s.answer.load(std::memory_order_relaxed);
  if (!s.scripted.load(std::memory_order_acquire)) {
    if (!lumo::ownSlot) {
      lumo::ownSlot =
          &s.slots[lumo::nextSlot.fetch_add(1, std::memory_order_relaxed) % lumo::kQuerySlots];
    }
    lumo::ownSlot->count.fetch_add(1, std::memory_order_relaxed);
  } else {
    // Scripts are set while no call runs, and scripted queries leave the slots alone: each
    // query's number is its own.
    const uint64_t n = s.queries.fetch_add(1, std::memory_order_relaxed) + 1 + lumo::slotCount(s);
    if (n == s.refuseAt.load(std::memory_order_relaxed)) {
      value = s.refuseValue.load(std::memory_order_relaxed);
    }
    std::lock_guard lock(s.hookMutex);
    if (s.hook) value = s.hook(s.hookContext, n);
  }
  for (int i = 0; i < count; ++i) attrs[i].value = value;
  return 0;
}

int lumo_ruk_lock(int /*mode*/, int /*wait*/) {
  auto &s = lumo::state();
  int result = s.lockResult.load(std::memory_order_relaxed);
  if (result > 0) {
    s.locks.fetch_add(1, std::memory_order_relaxed);
    lumo::holdsRuk = true;
  }
  return result;
}

void lumo_ruk_unlock(void) {
  if (lumo::holdsRuk) {
    lumo::holdsRuk = false;
    lumo::state().unlocks.fetch_add(1, std::memory_order_relaxed);
  }
}

int lumo_ruk_num_reserved(void) {
  return lumo::state().reserved.load(std::memory_order_relaxed);
}

void lumo_test_reset(void) {
  auto &s = lumo::state();
  s.queries = 0;
  for (lumo::QuerySlot &slot : s.slots) slot.count = 0;
  s.submits = 0;
  s.refuseAt = 0;
  s.refuseValue = 0;
  s.answer = 0;
  s.reserved = 0;
  s.lockResult = 1;
  s.locks = 0;
  s.unlocks = 0;
  std::lock_guard lock(s.hookMutex);
  s.hook = nullptr;
  s.hookContext = nullptr;
  lumo::updateScripted(s);
}

void lumo_test_refuse_at(uint64_t k, int32_t value) {
  auto &s = lumo::state();
  s.refuseValue = value;
  s.refuseAt = k == 0 ? 0 : lumo::queryCount() + k;
  std::lock_guard lock(s.hookMutex);
  lumo::updateScripted(s);
}

void lumo_test_set_recommendation(int32_t value) {
  lumo::state().answer = value;
}

void lumo_test_set_query_hook(lumo_test_query_hook hook, void *ctx) {
  auto &s = lumo::state();
  std::lock_guard lock(s.hookMutex);
  s.hook = hook;
  s.hookContext = ctx;
  lumo::updateScripted(s);
}

uint64_t lumo_test_query_count(void) {
  return lumo::queryCount();
}
uint64_t lumo_test_submit_count(void) {
  return lumo::state().submits.load();
}
uint64_t lumo_test_jobs_running(void) {
  return lumo::state().jobsRunning.load();
}
void lumo_test_set_num_reserved(int reserved) {
  lumo::state().reserved = reserved;
}
void lumo_test_set_ruk_lock_result(int result) {
  lumo::state().lockResult = result;
}
uint64_t lumo_test_ruk_lock_count(void) {
  return lumo::state().locks.load();
}
uint64_t lumo_test_ruk_unlock_count(void) {
  return lumo::state().unlocks.load();
}

}  // extern "C"
