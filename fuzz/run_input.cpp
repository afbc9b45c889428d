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
#include <cmath>
#include <cstring>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "fuzz/remote_call.h"
#include "lumo/lumo_skel.h"
#include "lumo/lumo_test.h"
#include "tests/lib/slic/distance_model.h"
#include "vuro/color.h"
#include "vuro/remote.h"
#include "zep/zep_test.h"

namespace vuro::fuzz {
namespace {

// State shared between runInput and the two callbacks below. applyPlan points plan at the current
// call's plan, which answer then reads without changing it, and clears lines. The line counter is
// atomic so that log calls arriving from several threads are all counted.
struct Hooks {
  const PlatformPlan *plan = nullptr;
  std::atomic<uint64_t> lines{0};
};

Hooks hooks;

// Looks the query number up in the plan's refusal points, so the order of the points and
// duplicates among them make no difference. With points {3, 3} and refusalValue 2, query 3 is
// answered with 2 and query 4 with 0.
int32_t answer(void *, uint64_t query) {
  const auto &points = hooks.plan->refusalPoints;
  return std::find(points.begin(), points.end(), query) != points.end() ? hooks.plan->refusalValue
                                                                        : 0;
}

void countLine(void *, int, const char *, int, const char *, int) {
  hooks.lines.fetch_add(1, std::memory_order_relaxed);
}

// The resets come first so that nothing planned for an earlier input carries over into this one.
// hooks.plan must be set before the query hook is installed, because answer follows the pointer
// without a null test.
void applyPlan(const PlatformPlan &plan) {
  lumo_test_reset();
  zep_test_reset();
  hooks.plan = &plan;
  hooks.lines = 0;
  // The address can be null only if the symbol is weak and nothing linked defines it; the planned
  // worker count is then left out.
  if (&lumo_num_workers != nullptr) {
    // lumo_num_workers is a plain int32_t, so the store goes through atomic_ref to stay atomic
    // towards other threads that access it atomically. Relaxed order is enough for a lone value.
    std::atomic_ref<int32_t>(lumo_num_workers).store(plan.workers, std::memory_order_relaxed);
  }
  lumo_test_set_query_hook(answer, nullptr);
  zep_test_set_log_sink(countLine, nullptr);
  if (plan.failingAllocation != 0) zep_test_fail_allocation(plan.failingAllocation);
}

// Gathers the broken rules of one call, one line each. Only failures advance the counter, and text
// is kept for the first eight, so a badly broken call still gives a short report. An empty text
// means that every check held.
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

// Compares the byte range [from, to) with the copy taken before the call. Both ends are cut to the
// buffer's size, so SIZE_MAX means up to the end, and a range starting past the end counts as
// unchanged. For 100 bytes, from 96 to SIZE_MAX compares bytes 96 to 99.
bool unchanged(const Sequence &s, std::size_t from, std::size_t to) {
  from = std::min(from, s.before.size());
  to = std::min(to, s.before.size());
  return from >= to || std::memcmp(s.before.data() + from, s.buffer->data() + from, to - from) == 0;
}

bool unchanged(const Sequence &s) {
  return unchanged(s, 0, s.before.size());
}

// Every record recomputed from the label map and the planes: counts and the column and row
// sums with wrap-around, the float sums one single-precision addition at a time in raster
// order. Up to 120 rows that is one pass from the record's value on entry; above, the rows
// fall into three bands at h/3 and 2h/3, the first summed from the value on entry and the
// other two from +0.0, and a record ends as S1 + (S2 + S3). Labels outside the seed range
// are skipped.
void checkStatistics(const FuzzCall &call, Checks &checks) {
  const Scalars &p = call.scalars;
  const Sequence &labels = call.sequences[0];
  const Sequence &stat = call.out(0);
  // Must come before need, where srcHeight - 1 would wrap round for a height of 0.
  if (p.srcWidth == 0 || p.srcHeight == 0) return;
  // One past the last element that any row reaches, in 64 bits because the product can exceed 32.
  // Width 5, height 3 and stride 8 need 2 * 8 + 5 = 21 elements.
  const uint64_t need = uint64_t{p.srcHeight - 1} * p.srcStride + p.srcWidth;
  bool planesFit = true;
  for (int k = 0; k < 4; ++k) planesFit &= call.sequences[k].elements() >= need;
  // This runs only after the call reported success, so short buffers are a failure in themselves.
  // Returning here also keeps the loops below inside the copied bytes, and bounds numSeeds by a
  // real buffer before the bands are sized from it.
  if (!planesFit || stat.buffer->size() < 24 * uint64_t{p.numSeeds}) {
    checks.expect(false, "computeStatQ ran on buffers shorter than its dimensions need");
    return;
  }
  // One record of stat_info, held there as six 32-bit words: count in word 0, the three float sums
  // in words 1 to 3, x in word 4 and y in word 5. The unsigned fields give the wrap-around.
  struct Record {
    uint32_t count = 0, x = 0, y = 0;
    float sum[3] = {0.0f, 0.0f, 0.0f};
  };
  const bool banded = p.srcHeight > 120;
  // Division rounds down, so the last band takes the remainder: 121 rows start their bands at 0,
  // 40 and 80, giving 40, 40 and 41 rows.
  const uint64_t bandStart[3] = {0, p.srcHeight / 3, uint64_t{2} * p.srcHeight / 3};
  std::vector<Record> bands[3];
  for (int band = 0; band < (banded ? 3 : 1); ++band) {
    bands[band].resize(p.numSeeds);
    // Only the first band goes on from the caller's values. The other two keep the zeros of a
    // fresh Record; loading the entry values there as well would count them three times.
    if (band != 0) continue;
    for (uint32_t s = 0; s < p.numSeeds; ++s) {
      Record &r = bands[0][s];
      r.count = stat.element<uint32_t>(6 * s);
      for (int c = 0; c < 3; ++c) r.sum[c] = stat.element<float>(6 * s + 1 + c);
      r.x = stat.element<uint32_t>(6 * s + 4);
      r.y = stat.element<uint32_t>(6 * s + 5);
    }
  }
  for (uint64_t y = 0; y < p.srcHeight; ++y) {
    const int band = !banded ? 0 : y >= bandStart[2] ? 2 : y >= bandStart[1] ? 1 : 0;
    for (uint64_t x = 0; x < p.srcWidth; ++x) {
      const uint64_t e = y * p.srcStride + x;
      const auto label = labels.element<int32_t>(e);
      // The sign is tested before the cast, which would turn -1 into 4294967295.
      if (label < 0 || static_cast<uint32_t>(label) >= p.numSeeds) continue;
      Record &r = bands[band][label];
      r.count += 1;
      // The sums stay in float and in this order, since each addition rounds; a wider type or
      // another order would give other bits than those compared below.
      for (int c = 0; c < 3; ++c) r.sum[c] = r.sum[c] + call.sequences[1 + c].element<float>(e);
      r.x += static_cast<uint32_t>(x);
      r.y += static_cast<uint32_t>(y);
    }
  }
  // Any NaN matches any other NaN, whatever its payload. All other values must agree bit for bit,
  // so +0.0 and -0.0 count as different.
  const auto sameFloat = [](float got, float want) {
    return (std::isnan(got) && std::isnan(want)) || std::memcmp(&got, &want, sizeof got) == 0;
  };
  for (uint32_t s = 0; s < p.numSeeds; ++s) {
    Record want = bands[0][s];
    if (banded) {
      const Record &b = bands[1][s], &c = bands[2][s];
      want.count += b.count + c.count;
      want.x += b.x + c.x;
      want.y += b.y + c.y;
      // The brackets matter. With sums 1, 1 and 2^24, 1 + (1 + 2^24) rounds to 16777216, while (1
      // + 1) + 2^24 gives 16777218.
      for (int k = 0; k < 3; ++k) want.sum[k] = want.sum[k] + (b.sum[k] + c.sum[k]);
    }
    const bool integers = stat.current<uint32_t>(6 * s) == want.count &&
                          stat.current<uint32_t>(6 * s + 4) == want.x &&
                          stat.current<uint32_t>(6 * s + 5) == want.y;
    checks.expect(integers, "computeStatQ: count, sumX or sumY of seed " + std::to_string(s) +
                                " differs from the label map");
    bool floats = true;
    for (int k = 0; k < 3; ++k)
      floats &= sameFloat(stat.current<float>(6 * s + 1 + k), want.sum[k]);
    checks.expect(floats, "computeStatQ: sumL, sumA or sumB of seed " + std::to_string(s) +
                              " differs from the sums in the order of the bands");
    // One wrong seed is enough for the report; further ones would only use up the lines that
    // Checks keeps.
    if (!integers || !floats) return;
  }
}

// Every bound and every distance of the seed range, and nothing else of either output,
// against the tests' independent model of the kernel, which any accepted call satisfies.
void checkDistances(const FuzzCall &call, Checks &checks) {
  const Scalars &p = call.scalars;
  const Sequence &bounds = call.out(0);
  const Sequence &dist = call.out(1);
  // Past this point seedStop is at least 1, so the casts to unsigned below keep its value.
  if (p.seedStart < 0 || p.seedStart >= p.seedStop) return;
  const int64_t pixels = static_cast<int64_t>(p.width) * p.height;
  // Slots are addressed by absolute seed number, four bounds and blockSize distances each, so the
  // buffers must reach seedStop and not just the length of the range.
  const bool fits = bounds.elements() >= 4 * static_cast<uint64_t>(p.seedStop) &&
                    dist.elements() >= static_cast<uint64_t>(std::max(p.blockSize, 0)) * p.seedStop;
  bool seedsFit = true, planesFit = true;
  for (int k = 0; k < 5; ++k) seedsFit &= call.sequences[k].elements() >= uint64_t(p.seedStop);
  // A negative pixel count becomes a huge unsigned one here and so fails the test.
  for (int k = 5; k < 8; ++k) planesFit &= call.sequences[k].elements() >= uint64_t(pixels);
  if (!fits || !seedsFit || !planesFit) {
    checks.expect(false, "SLICDistQ ran on buffers shorter than its seed range or image");
    return;
  }
  test::DistInputs in;
  in.offset = p.offset;
  in.width = p.width;
  in.height = p.height;
  in.blockWidth = p.blockWidth;
  in.blockSize = p.blockSize;
  in.invwt = p.invwt;
  // The seed arrays are copied from seed 0, not from seedStart, so that the model can use the same
  // absolute seed numbers as the call.
  for (auto [k, v] : {std::pair{0, &in.x}, {1, &in.y}, {2, &in.l}, {3, &in.a}, {4, &in.b}}) {
    for (int32_t n = 0; n < p.seedStop; ++n) v->push_back(call.sequences[k].element<float>(n));
  }
  for (auto [k, v] : {std::pair{5, &in.lp}, {6, &in.ap}, {7, &in.bp}}) {
    for (int64_t e = 0; e < pixels; ++e) v->push_back(call.sequences[k].element<int16_t>(e));
  }
  // The expected outputs start as the buffers' contents on entry. Whatever the model leaves alone
  // must therefore still hold its old value, and comparing whole buffers also catches stray
  // writes.
  test::DistOutputs want;
  for (std::size_t e = 0; e < bounds.elements(); ++e)
    want.bounds.push_back(bounds.element<int16_t>(e));
  for (std::size_t e = 0; e < dist.elements(); ++e) want.dist.push_back(dist.element<uint16_t>(e));
  test::modelDistances(in, p.seedStart, p.seedStop, p.shiftFactor, want);
  for (std::size_t e = 0; e < want.bounds.size(); ++e) {
    if (bounds.current<int16_t>(e) != want.bounds[e]) {
      checks.expect(false, "SLICDistQ: bound " + std::to_string(e) + " differs from the model");
      return;
    }
  }
  for (std::size_t e = 0; e < want.dist.size(); ++e) {
    if (dist.current<uint16_t>(e) != want.dist[e]) {
      checks.expect(false, "SLICDistQ: distance " + std::to_string(e) + " differs from the model");
      return;
    }
  }
}

// With packed rows the parallel conversion gives what one scalar pass over the whole image
// gives, however the rows were split among the workers.
void checkConversion(const FuzzCall &call, uint64_t need, Checks &checks) {
  const Scalars &p = call.scalars;
  // A single row never uses its stride, so it is compared whatever the stride is.
  if (p.srcHeight > 1 && p.srcStride != p.srcWidth) return;
  const Sequence &img = call.sequences[0];
  if (img.elements() < 4 * need || call.out(0).elements() < need || call.out(1).elements() < need ||
      call.out(2).elements() < need) {
    checks.expect(false, "RGB2LABQ ran on buffers shorter than its image");
    return;
  }
  std::vector<float> l(need), a(need), b(need);
  // The planned refusals belong to the call being checked. The hook comes off first so that they
  // cannot reach the reference pass.
  lumo_test_set_query_hook(nullptr, nullptr);
  lumo_test_set_recommendation(0);
  // Reads the image as handed over, from before, and passes the width as the stride, which fits
  // because the rows are packed or there is only one.
  vuroRGB2LABu8f32C_fixed_opt(img.before.data(), p.srcWidth, p.srcHeight, p.srcWidth, l.data(),
                              a.data(), b.data());
  const std::vector<float> *want[] = {&l, &a, &b};
  for (std::size_t k = 0; k < 3; ++k) {
    // Compares bits, so the sign of a zero and the payload of a NaN count too. Nothing is compared
    // when need is 0, where the vectors may hold a null pointer.
    if (need != 0 && std::memcmp(call.out(k).buffer->data(), want[k]->data(), 4 * need) != 0) {
      checks.expect(false, "RGB2LABQ: plane " + std::to_string(k) +
                               " differs from one scalar pass over the image");
      return;
    }
  }
}

// What each method may write: the records of its seeds, the plane elements its rows reach,
// the slots of its seed range.
void checkOwnedRegions(const FuzzCall &call, int32_t status, Checks &checks) {
  // Runs for every call that was not rejected, refused ones included. The write limits apply
  // whatever the status, while the results are recomputed only after VURO_STATUS_OK.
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
      // For an image without pixels need is 0, and the check below then covers each whole plane.
      const uint64_t need = p.srcWidth == 0 || p.srcHeight == 0
                                ? 0
                                : uint64_t{p.srcHeight - 1} * p.srcStride + p.srcWidth;
      for (std::size_t k = 0; k < 3; ++k) {
        checks.expect(unchanged(call.out(k), 4 * need, SIZE_MAX),
                      "RGB2LABQ: wrote past the last row of a plane");
      }
      if (status == VURO_STATUS_OK) checkConversion(call, need, checks);
      break;
    }
    default: {
      if (p.seedStart >= p.seedStop || p.seedStart < 0) {
        checks.expect(unchanged(call.out(0)) && unchanged(call.out(1)),
                      "SLICDistQ: an empty seed range wrote its outputs");
        break;
      }
      // Each seed has four 16-bit bounds, 8 bytes. For seeds 2 to 4 (seedStop 5), bytes 16 to 39
      // may change and everything around them must not.
      checks.expect(unchanged(call.out(0), 0, 8 * std::size_t(p.seedStart)) &&
                        unchanged(call.out(0), 8 * std::size_t(p.seedStop), SIZE_MAX),
                    "SLICDistQ: wrote bounds of seeds outside the range");
      // blockSize counts 16-bit elements, hence the doubling. A negative size counts as 0, which
      // leaves no byte of the distances open to writing.
      const auto block = static_cast<std::size_t>(std::max(p.blockSize, 0)) * 2;
      checks.expect(unchanged(call.out(1), 0, block * p.seedStart) &&
                        unchanged(call.out(1), block * p.seedStop, SIZE_MAX),
                    "SLICDistQ: wrote blocks of seeds outside the range");
      if (status == VURO_STATUS_OK) checkDistances(call, checks);
      break;
    }
  }
}

// Polls until no job is running and returns at once when that is so. The steady clock keeps the
// two-second limit independent of changes to the system time.
bool jobsDrain() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (lumo_test_jobs_running() != 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace

// Builds the call, applies its plan, invokes the entry once and then checks the outcome. call has
// to outlive the invocation and any jobs it started, because hooks.plan points into it.
RunResult runInput(std::span<const uint8_t> data) {
  const FuzzCall call = buildCall(data);
  applyPlan(call.plan);
  const int32_t status = vuroObjectSegmentation_skel_invoke(call.scalarsWord, call.args());
  Checks checks;

  // Five bits of the top byte hold the method index; the three above it are ignored. Both
  // 0x02090200 and 0xE2090200 name method 2.
  const uint32_t index = (call.scalarsWord >> 24) & 0x1Fu;
  const bool rejected = status == VURO_STATUS_BAD_CALL || status == VURO_STATUS_BAD_METHOD;
  // A word naming another method makes the buffers that method's, in other roles: only what
  // holds for any call is checked then.
  const bool otherMethod = index <= 2 && index != call.method;
  // Tested first because such a word also clears declaredWord, and the branch further down would
  // then expect status 14 instead of 20.
  if (index > 2) {
    checks.expect(status == VURO_STATUS_BAD_METHOD, "a method index above 2 must give 20");
  } else if (otherMethod) {
    // The index in the word decides here, not call.method, since the entry goes by the word: only
    // method 0 may report a lack of memory.
    const bool known = status == VURO_STATUS_OK || status == VURO_STATUS_REFUSED ||
                       status == VURO_STATUS_BAD_CALL ||
                       (index == 0 && status == VURO_STATUS_NO_MEMORY);
    checks.expect(known, "status " + std::to_string(status) + " is not one the method gives");
  } else if (!call.declaredWord || !call.recordWhole || !call.countsFit) {
    checks.expect(status == VURO_STATUS_BAD_CALL,
                  "a wrong scalars word, a short record or a count past its buffer must give 14");
  } else {
    const bool known = status == VURO_STATUS_OK || status == VURO_STATUS_REFUSED ||
                       status == VURO_STATUS_BAD_CALL ||
                       (call.method == 0 && status == VURO_STATUS_NO_MEMORY);
    checks.expect(known, "status " + std::to_string(status) + " is not one the method gives");
  }
  // Works in one direction only. A valid call must not be rejected, but a call marked invalid may
  // still be accepted, so nothing is demanded of it here.
  if (call.valid) {
    checks.expect(status != VURO_STATUS_BAD_CALL, "a call within every rule was rejected");
    // Only an answer of 1 counts as a refusal; a planned 2 must not make the call give up. A
    // planned point permits a refusal without requiring one, since the call may never reach that
    // query.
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
    // When the word names another method, a buffer built as an input may be one of that method's
    // outputs, so it is exempt unless the call was rejected.
    if (!s.output && !otherMethod) checks.expect(unchanged(s), "an input sequence was written");
    if (rejected) checks.expect(unchanged(s), "a rejected call wrote a buffer");
  }
  for (const auto &extra : call.extras) {
    // An accepted call of another method may rightly use these entries as its own buffers.
    if (otherMethod && !rejected) break;
    checks.expect(std::all_of(extra->data(), extra->data() + extra->size(),
                              [](uint8_t b) { return b == kExtraFill; }),
                  "an entry past the method's layout was written");
  }
  // Rejection has to come before any side effect. The three counts cover the time since applyPlan,
  // so each must still be 0.
  if (rejected) {
    checks.expect(hooks.lines.load() == 0, "a rejected call logged a line");
    checks.expect(lumo_test_query_count() == 0, "a rejected call asked the recommendation");
    checks.expect(zep_test_allocation_count() == 0, "a rejected call took memory");
  } else if (!otherMethod) {
    checkOwnedRegions(call, status, checks);
  }
  // Holds for every status, including calls in which the planned allocation failed halfway.
  checks.expect(zep_test_allocation_count() == zep_test_release_count(),
                "the call did not release all it took from the heap");
  checks.expect(jobsDrain(), "a job was still running 2 s after its call returned");

  // The hooks come off only after the wait for running jobs, which might still call them, and
  // before call and its plan are destroyed on return.
  lumo_test_set_query_hook(nullptr, nullptr);
  zep_test_set_log_sink(nullptr, nullptr);
  return {status, call.method, call.valid, checks.text()};
}

}  // namespace vuro::fuzz
