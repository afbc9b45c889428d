// Calls of all three methods through the remote entry from many threads at once, for a
// bounded time, with the compute recommendation refusing at random queries, each call checked
// against a single-threaded run of the same call made beforehand.
//
// What a call must show, whatever runs beside it:
//   - status 0: exactly the reference outputs (a refused block of another call, or of this
//     one, must never leave rows unconverted behind a success);
//   - status 13 only when a refusal happened: for computeStatQ and SLICDistQ, whose queries
//     all run on the calling thread, a refusal of one of this call's own queries; for RGB2LABQ,
//     whose blocks ask from pool threads, some refusal during the call;
//   - a refusal of one of its own calling-thread queries always gives 13.
// Afterwards no job is left running, the heap is balanced, and one more call of each kind
// still gives its reference: the pool and the tokens survived.
//
// VURO_STRESS_SECONDS sets the duration (default 3), VURO_STRESS_THREADS the caller threads
// (default 8). The figure printed is calls per second over all threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lumo/lumo_skel.h"
#include "tests/lib/remote/hand_call.h"
#include "tests/support/platform_fixture.h"
#include "vuro/vuro.h"

namespace vuro::test {
namespace {

double envNumber(const char *name, double fallback) {
  const char *v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::atof(v) : fallback;
}

// One call as the framework would bring it: every buffer owned by this object.
struct Call {
  uint32_t method = 0;
  uint32_t scalars = 0;
  std::vector<std::vector<uint8_t>> buffers;  // entry order: record, inputs, outputs
  std::size_t firstOutput = 0;

  std::vector<RemoteArg> args() {
    std::vector<RemoteArg> a;
    for (auto &b : buffers) a.push_back({b.data(), static_cast<uint32_t>(b.size())});
    return a;
  }
};

template <class T>
std::vector<uint8_t> bytesOf(const std::vector<T> &v) {
  std::vector<uint8_t> out(v.size() * sizeof(T));
  if (!out.empty()) std::memcpy(out.data(), v.data(), out.size());
  return out;
}

Call fromStat(StatCall &c, std::mt19937 &rng) {
  for (auto &label : c.labels) label = static_cast<int32_t>(rng() % (c.seeds + 1)) - 1;
  std::uniform_real_distribution<float> value(-50.0f, 100.0f);
  for (auto *plane : {&c.l, &c.a, &c.b}) {
    for (float &v : *plane) v = value(rng);
  }
  return {0,
          StatCall::kScalars,
          {c.record, bytesOf(c.labels), bytesOf(c.l), bytesOf(c.a), bytesOf(c.b), c.stat},
          5};
}

Call fromRgb(RgbCall &c, std::mt19937 &rng) {
  for (auto &b : c.img) b = static_cast<uint8_t>(rng());
  return {1,
          RgbCall::kScalars,
          {c.record, c.img, bytesOf(c.lin), bytesOf(c.ain), bytesOf(c.bin), bytesOf(c.l),
           bytesOf(c.a), bytesOf(c.b)},
          5};
}

Call fromDist(DistCall &c, std::mt19937 &rng) {
  for (auto *plane : {&c.lp, &c.ap, &c.bp}) {
    for (auto &v : *plane) v = static_cast<int16_t>(rng());
  }
  return {2,
          DistCall::kScalars,
          {c.record, bytesOf(c.x), bytesOf(c.y), bytesOf(c.l), bytesOf(c.a), bytesOf(c.b),
           bytesOf(c.lp), bytesOf(c.ap), bytesOf(c.bp), bytesOf(c.bounds), bytesOf(c.dist)},
          9};
}

// Calls that reach every path: the statistics on the calling thread and in bands (with and
// without merge jobs, odd and even widths, a row pitch wider than the image), the conversion
// with one and many blocks per worker and odd and even widths, and distance blocks. The
// conversion's images are packed: with a row pitch beyond the width, where each row lands
// depends on how the rows are split into blocks, that is on the worker count, which the
// callers here change while others run.
std::vector<Call> callTemplates() {
  std::mt19937 rng(20261223);
  std::vector<Call> calls;
  for (auto [w, h, s, n] : {std::array<uint32_t, 4>{9, 40, 9, 7},
                            {16, 150, 18, 320},
                            {13, 131, 13, 25},
                            {4, 400, 5, 12}}) {
    StatCall c(w, h, s, n);
    calls.push_back(fromStat(c, rng));
  }
  for (auto [w, h, s] :
       {std::array<uint32_t, 3>{32, 170, 32}, {33, 100, 33}, {10, 2, 10}, {6, 500, 6}}) {
    RgbCall c(w, h, s);
    calls.push_back(fromRgb(c, rng));
  }
  for (auto [w, h, off, n] : {std::array<int32_t, 4>{48, 40, 6, 40}, {20, 20, 3, 9}}) {
    DistCall c(w, h, off, n);
    calls.push_back(fromDist(c, rng));
  }
  return calls;
}

// The recommendation's answer for every query: a refusal for about one query in `period`,
// chosen from the query number, so that it falls on any thread and any call.
struct Refusals {
  std::atomic<uint32_t> period{0};  // 0: never refuse
  std::atomic<uint64_t> total{0};
  static thread_local uint64_t ownRefusals;  // refusals of queries made on this thread
};
thread_local uint64_t Refusals::ownRefusals = 0;

Refusals refusals;

int32_t answer(void *, uint64_t query) {
  const uint32_t period = refusals.period.load(std::memory_order_relaxed);
  const uint64_t mixed = (query * 0x9E3779B97F4A7C15ULL) >> 32;
  if (period == 0 || mixed % period != 0) return 0;
  refusals.total.fetch_add(1, std::memory_order_relaxed);
  ++Refusals::ownRefusals;
  return 1;
}

class ConcurrentCalls : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    // Log lines are formatted but not kept: millions of them would only cost memory.
    zep_test_set_log_sink([](void *, int, const char *, int, const char *, int) {}, nullptr);
    templates_ = callTemplates();
    for (Call &c : templates_) {
      Call run = c;
      std::vector<RemoteArg> args = run.args();
      ASSERT_EQ(vuroObjectSegmentation_skel_invoke(run.scalars, args.data()), VURO_STATUS_OK);
      references_.push_back(run);
    }
    lumo_test_set_query_hook(answer, nullptr);
  }

  // The outputs of `run` against its reference; empty when equal.
  std::string compare(const Call &run, std::size_t which) const {
    const Call &ref = references_[which];
    for (std::size_t k = ref.firstOutput; k < ref.buffers.size(); ++k) {
      if (run.buffers[k] != ref.buffers[k]) {
        return "call " + std::to_string(which) + " (method " + std::to_string(run.method) +
               ") output " + std::to_string(k - ref.firstOutput) + " differs";
      }
    }
    return {};
  }

  std::vector<Call> templates_;
  std::vector<Call> references_;
};

TEST_F(ConcurrentCalls, EveryCallGetsItsOwnStatusAndOutputs) {
  const double seconds = envNumber("VURO_STRESS_SECONDS", 3.0);
  const int threads = static_cast<int>(envNumber("VURO_STRESS_THREADS", 8.0));
  refusals.period = 40;
  const uint64_t allocationsBefore = zep_test_allocation_count();

  std::atomic<bool> stop{false};
  std::atomic<uint64_t> calls{0}, refused{0};
  std::mutex failureMutex;
  std::vector<std::string> failures;
  const auto fail = [&](std::string what) {
    std::lock_guard lock(failureMutex);
    if (failures.size() < 10) failures.push_back(std::move(what));
  };

  const auto caller = [&](unsigned seed) {
    std::mt19937 rng(seed);
    while (!stop.load(std::memory_order_relaxed)) {
      const std::size_t which = rng() % templates_.size();
      Call run = templates_[which];
      std::vector<RemoteArg> args = run.args();
      // The worker count may change between calls; the conversion must not depend on it.
      if (which == 0 && &lumo_num_workers != nullptr) {
        std::atomic_ref<int32_t>(lumo_num_workers)
            .store(static_cast<int32_t>(1 + rng() % 6), std::memory_order_relaxed);
      }
      const uint64_t ownBefore = Refusals::ownRefusals;
      const uint64_t totalBefore = refusals.total.load();
      const int32_t status = vuroObjectSegmentation_skel_invoke(run.scalars, args.data());
      const bool ownRefused = Refusals::ownRefusals != ownBefore;
      const bool anyRefused = refusals.total.load() != totalBefore;
      calls.fetch_add(1, std::memory_order_relaxed);
      if (status == VURO_STATUS_OK) {
        if (ownRefused) fail("a call refused on its own thread returned 0");
        if (std::string d = compare(run, which); !d.empty()) fail("status 0 but " + d);
      } else if (status == VURO_STATUS_REFUSED) {
        refused.fetch_add(1, std::memory_order_relaxed);
        const bool explained = run.method == 1 ? (ownRefused || anyRefused) : ownRefused;
        if (!explained) {
          fail("call " + std::to_string(which) + " returned 13 without a refusal of its own");
        }
      } else {
        fail("call " + std::to_string(which) + " returned " + std::to_string(status));
      }
    }
  };

  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) pool.emplace_back(caller, 1000u + t);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto &t : pool) t.join();
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::printf("%d threads, %.1f s: %llu calls, %.0f calls/s, %llu refused\n", threads, elapsed,
              static_cast<unsigned long long>(calls.load()), calls.load() / elapsed,
              static_cast<unsigned long long>(refused.load()));
  for (const std::string &f : failures) ADD_FAILURE() << f;
  EXPECT_GT(refused.load(), 0u) << "no call was refused: the refusals did not reach the calls";
  EXPECT_GT(calls.load() - refused.load(), 0u);

  // Jobs signal their token before they return from their job function; give the last ones
  // a moment to leave.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (lumo_test_jobs_running() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(lumo_test_jobs_running(), 0u) << "a job outlived its call";
  EXPECT_EQ(zep_test_allocation_count(), zep_test_release_count()) << "heap not balanced";
  EXPECT_GT(zep_test_allocation_count(), allocationsBefore) << "the banded path never ran";

  refusals.period = 0;
  for (std::size_t which = 0; which < templates_.size(); ++which) {
    Call run = templates_[which];
    std::vector<RemoteArg> args = run.args();
    EXPECT_EQ(vuroObjectSegmentation_skel_invoke(run.scalars, args.data()), VURO_STATUS_OK);
    EXPECT_EQ(compare(run, which), "");
  }
}

}  // namespace
}  // namespace vuro::test
