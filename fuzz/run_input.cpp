// One fuzzed remote call and the checks on its result (see run_input.h).
//
// The host platform is put into the input's plan before the call: the worker count, the
// answers of the compute recommendation (refusals at the planned query numbers, counted from
// the start of the call) and one failing heap allocation. Every check states its rule in the
// failure text, so a report says what broke, not only that something did.
#include "fuzz/run_input.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

#include "fuzz/remote_call.h"
#include "lumo/lumo_skel.h"
#include "lumo/lumo_test.h"
#include "vuro/remote.h"
#include "zep/zep_test.h"

namespace vuro::fuzz {
namespace {

struct Hooks {
  const PlatformPlan *plan = nullptr;
  std::atomic<uint64_t> lines{0};
};

Hooks hooks;

int32_t answer(void *, uint64_t query) {
  const auto &points = hooks.plan->refusalPoints;
  return std::find(points.begin(), points.end(), query) != points.end() ? hooks.plan->refusalValue
                                                                        : 0;
}

void countLine(void *, int, const char *, int, const char *, int) {
  hooks.lines.fetch_add(1, std::memory_order_relaxed);
}

void applyPlan(const PlatformPlan &plan) {
  lumo_test_reset();
  zep_test_reset();
  hooks.plan = &plan;
  hooks.lines = 0;
  if (&lumo_num_workers != nullptr) {
    std::atomic_ref<int32_t>(lumo_num_workers).store(plan.workers, std::memory_order_relaxed);
  }
  lumo_test_set_query_hook(answer, nullptr);
  zep_test_set_log_sink(countLine, nullptr);
  if (plan.failingAllocation != 0) zep_test_fail_allocation(plan.failingAllocation);
}

class Checks {
 public:
  void expect(bool ok, const std::string &rule) {
    if (!ok && failures_++ < 8) text_ << rule << "\n";
  }
  std::string text() const { return text_.str(); }

 private:
  std::ostringstream text_;
  int failures_ = 0;
};

bool unchanged(const Sequence &s, std::size_t from, std::size_t to) {
  from = std::min(from, s.before.size());
  to = std::min(to, s.before.size());
  return from >= to || std::memcmp(s.before.data() + from, s.buffer->data() + from, to - from) == 0;
}

bool unchanged(const Sequence &s) {
  return unchanged(s, 0, s.before.size());
}

// Counts and the column and row sums of every seed, recomputed from the label map: integer
// sums with wrap-around, labels outside the seed range skipped.
void checkStatistics(const FuzzCall &call, Checks &checks) {
  const Scalars &p = call.scalars;
  const Sequence &labels = call.sequences[0];
  const Sequence &stat = call.out(0);
  struct Sums {
    uint32_t count, x, y;
  };
  const uint64_t need = uint64_t{p.srcHeight - 1} * p.srcStride + p.srcWidth;
  if (p.srcWidth == 0 || p.srcHeight == 0) return;
  if (labels.elements() < need || stat.buffer->size() < 24 * uint64_t{p.numSeeds}) {
    checks.expect(false, "computeStatQ ran on buffers shorter than its dimensions need");
    return;
  }
  std::vector<Sums> want(p.numSeeds);
  for (uint32_t s = 0; s < p.numSeeds; ++s) {
    want[s] = {stat.element<uint32_t>(6 * s), stat.element<uint32_t>(6 * s + 4),
               stat.element<uint32_t>(6 * s + 5)};
  }
  for (uint64_t y = 0; y < p.srcHeight; ++y) {
    for (uint64_t x = 0; x < p.srcWidth; ++x) {
      const auto label = labels.element<int32_t>(y * p.srcStride + x);
      if (label < 0 || static_cast<uint32_t>(label) >= p.numSeeds) continue;
      Sums &w = want[label];
      w.count += 1;
      w.x += static_cast<uint32_t>(x);
      w.y += static_cast<uint32_t>(y);
    }
  }
  for (uint32_t s = 0; s < p.numSeeds; ++s) {
    const bool same = stat.current<uint32_t>(6 * s) == want[s].count &&
                      stat.current<uint32_t>(6 * s + 4) == want[s].x &&
                      stat.current<uint32_t>(6 * s + 5) == want[s].y;
    checks.expect(same, "computeStatQ: count, sumX or sumY of seed " + std::to_string(s) +
                            " differs from the label map");
    if (!same) return;
  }
}

// Window bounds inside the image, and nothing of a seed's block written outside its window.
void checkDistances(const FuzzCall &call, Checks &checks) {
  const Scalars &p = call.scalars;
  const Sequence &bounds = call.out(0);
  const Sequence &dist = call.out(1);
  if (bounds.elements() < 4 * static_cast<uint64_t>(p.seedStop)) {
    checks.expect(false, "SLICDistQ ran with blockBounds shorter than its seed range");
    return;
  }
  for (int64_t n = p.seedStart; n < p.seedStop; ++n) {
    const int32_t x0 = bounds.current<int16_t>(4 * n), y0 = bounds.current<int16_t>(4 * n + 1);
    const int32_t x1 = bounds.current<int16_t>(4 * n + 2), y1 = bounds.current<int16_t>(4 * n + 3);
    const bool inside = x0 >= 0 && y0 >= 0 && x1 <= p.width && y1 <= p.height;
    checks.expect(inside, "SLICDistQ: bounds of seed " + std::to_string(n) + " leave the image");
    if (!inside || x1 <= x0 || y1 <= y0) continue;
    const int64_t cols = x1 - x0, rows = y1 - y0;
    const int64_t first = n * p.blockSize;
    if (first + p.blockSize > static_cast<int64_t>(dist.elements())) {
      checks.expect(false, "SLICDistQ ran with distvec shorter than its seed range");
      return;
    }
    for (int64_t i = 0; i < p.blockSize; ++i) {
      const int64_t row = i / p.blockWidth, col = i % p.blockWidth;
      const std::size_t at = static_cast<std::size_t>(first + i);
      if (row < rows && col < cols) {
        if (dist.current<uint16_t>(at) > 65533) {
          checks.expect(false, "SLICDistQ: a distance above 65533");
          return;
        }
      } else if (dist.current<uint16_t>(at) != dist.element<uint16_t>(at)) {
        checks.expect(
            false, "SLICDistQ: seed " + std::to_string(n) + " wrote its block outside its window");
        return;
      }
    }
  }
}

// What each method may write: the records of its seeds, the plane elements its rows reach,
// the slots of its seed range.
void checkOwnedRegions(const FuzzCall &call, int32_t status, Checks &checks) {
  const Scalars &p = call.scalars;
  switch (call.method) {
    case 0:
      checks.expect(unchanged(call.out(0), 24 * static_cast<std::size_t>(p.numSeeds), SIZE_MAX),
                    "computeStatQ: wrote past the records of its seeds");
      if (status == VURO_STATUS_NO_MEMORY) {
        checks.expect(unchanged(call.out(0)), "computeStatQ: no memory, yet stat_info changed");
      }
      if (status == VURO_STATUS_OK) checkStatistics(call, checks);
      break;
    case 1: {
      const uint64_t need = p.srcWidth == 0 || p.srcHeight == 0
                                ? 0
                                : uint64_t{p.srcHeight - 1} * p.srcStride + p.srcWidth;
      for (std::size_t k = 0; k < 3; ++k) {
        checks.expect(unchanged(call.out(k), 4 * need, SIZE_MAX),
                      "RGB2LABQ: wrote past the last row of a plane");
      }
      break;
    }
    default: {
      if (p.seedStart >= p.seedStop || p.seedStart < 0) {
        checks.expect(unchanged(call.out(0)) && unchanged(call.out(1)),
                      "SLICDistQ: an empty seed range wrote its outputs");
        break;
      }
      checks.expect(unchanged(call.out(0), 0, 8 * std::size_t(p.seedStart)) &&
                        unchanged(call.out(0), 8 * std::size_t(p.seedStop), SIZE_MAX),
                    "SLICDistQ: wrote bounds of seeds outside the range");
      const auto block = static_cast<std::size_t>(std::max(p.blockSize, 0)) * 2;
      checks.expect(unchanged(call.out(1), 0, block * p.seedStart) &&
                        unchanged(call.out(1), block * p.seedStop, SIZE_MAX),
                    "SLICDistQ: wrote blocks of seeds outside the range");
      if (status == VURO_STATUS_OK) checkDistances(call, checks);
      break;
    }
  }
}

bool jobsDrain() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (lumo_test_jobs_running() != 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace

RunResult runInput(std::span<const uint8_t> data) {
  const FuzzCall call = buildCall(data);
  applyPlan(call.plan);
  const int32_t status = vuroObjectSegmentation_skel_invoke(call.scalarsWord, call.args());
  Checks checks;

  const uint32_t index = (call.scalarsWord >> 24) & 0x1Fu;
  const bool rejected = status == VURO_STATUS_BAD_CALL || status == VURO_STATUS_BAD_METHOD;
  if (index > 2) {
    checks.expect(status == VURO_STATUS_BAD_METHOD, "a method index above 2 must give 20");
  } else if (!call.declaredWord || !call.recordWhole || !call.countsFit) {
    checks.expect(status == VURO_STATUS_BAD_CALL,
                  "a wrong scalars word, a short record or a count past its buffer must give 14");
  } else {
    const bool known = status == VURO_STATUS_OK || status == VURO_STATUS_REFUSED ||
                       status == VURO_STATUS_BAD_CALL ||
                       (call.method == 0 && status == VURO_STATUS_NO_MEMORY);
    checks.expect(known, "status " + std::to_string(status) + " is not one the method gives");
  }
  if (call.valid) {
    checks.expect(status != VURO_STATUS_BAD_CALL, "a call within every rule was rejected");
    const bool refusals = call.plan.refusalValue == 1 && !call.plan.refusalPoints.empty();
    checks.expect(refusals || status != VURO_STATUS_REFUSED,
                  "refused although the recommendation never refused");
    checks.expect(call.plan.failingAllocation != 0 || status != VURO_STATUS_NO_MEMORY,
                  "no memory although every allocation succeeded");
  }

  checks.expect(
      std::memcmp(call.recordBefore.data(), call.record->data(), call.recordBefore.size()) == 0,
      "the primary record was written");
  for (const Sequence &s : call.sequences) {
    if (!s.output) checks.expect(unchanged(s), "an input sequence was written");
    if (s.output && rejected) checks.expect(unchanged(s), "a rejected call wrote an output");
  }
  for (const auto &extra : call.extras) {
    checks.expect(std::all_of(extra->data(), extra->data() + extra->size(),
                              [](uint8_t b) { return b == kExtraFill; }),
                  "an entry past the method's layout was written");
  }
  if (rejected) {
    checks.expect(hooks.lines.load() == 0, "a rejected call logged a line");
    checks.expect(lumo_test_query_count() == 0, "a rejected call asked the recommendation");
    checks.expect(zep_test_allocation_count() == 0, "a rejected call took memory");
  } else {
    checkOwnedRegions(call, status, checks);
  }
  checks.expect(zep_test_allocation_count() == zep_test_release_count(),
                "the call did not release all it took from the heap");
  checks.expect(jobsDrain(), "a job was still running 2 s after its call returned");

  lumo_test_set_query_hook(nullptr, nullptr);
  zep_test_set_log_sink(nullptr, nullptr);
  return {status, call.method, call.valid, checks.text()};
}

}  // namespace vuro::fuzz
