// Leveled log, counters and chip query of the host platform services.
//
// Lines go to stderr, one per call, as "source:line: text", when ZEP_LOG_LEVEL lets their
// level through: a line of level L is written when ZEP_LOG_LEVEL is set to a number >= L.
// Unset (the default), nothing is written. A test may take every line instead, through the
// log sink of zep_test.h.
#include <time.h>
#if defined(__x86_64__)
#include <x86intrin.h>
#endif

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "zep/zep.h"
#include "zep/zep_test.h"

namespace zep {
namespace {

struct Diagnostics {
  std::mutex mutex;
  zep_test_log_sink sink = nullptr;
  void *sinkContext = nullptr;
  // Whether a sink is set, read without the mutex: a line nobody takes costs no lock and no
  // formatting (the library logs several lines per call, from many threads at once).
  std::atomic<bool> hasSink{false};
  std::atomic<zep_test_counter> time{nullptr};
  std::atomic<void *> timeContext{nullptr};
  std::atomic<zep_test_counter> cycles{nullptr};
  std::atomic<void *> cyclesContext{nullptr};
  std::atomic<uint32_t> chipFamily{kHostChipFamily};
  static constexpr uint32_t kHostChipFamily = 0x686f7374;  // "host"
};

Diagnostics &diag() {
  static Diagnostics *d = new Diagnostics;
  return *d;
}

int threshold() {
  static const int level = [] {
    const char *env = std::getenv("ZEP_LOG_LEVEL");
    if (!env || !*env) return -1;
    char *end = nullptr;
    long v = std::strtol(env, &end, 10);
    return (*end == '\0') ? static_cast<int>(v) : -1;
  }();
  return level;
}

#ifndef ZEP_WITHOUT_OPTIONAL
// Whether a line of `level` goes anywhere.
bool wanted(int level) {
  return diag().hasSink.load(std::memory_order_acquire) || level <= threshold();
}
#endif

void emit(int level, const char *source, int line, const char *text, int formatted) {
  auto &d = diag();
  if (d.hasSink.load(std::memory_order_acquire)) {
    std::lock_guard lock(d.mutex);
    if (d.sink) {
      d.sink(d.sinkContext, level, source, line, text, formatted);
      return;
    }
  }
  if (level <= threshold()) std::fprintf(stderr, "%s:%d: %s\n", source, line, text);
}

}  // namespace

void resetDiagnostics() {
  zep_test_set_log_sink(nullptr, nullptr);
  zep_test_set_time_source(nullptr, nullptr);
  zep_test_set_cycle_source(nullptr, nullptr);
  diag().chipFamily = Diagnostics::kHostChipFamily;
}

}  // namespace zep

extern "C" {

#ifndef ZEP_WITHOUT_OPTIONAL
void ZEP_debug_v2(int level, const char *source, int line, const char *format, ...) {
  if (!zep::wanted(level)) return;
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  zep::emit(level, source, line, text, 1);
}

uint32_t ZEP_get_chip_family_id(void) {
  return zep::diag().chipFamily.load();
}
#endif

void ZEP_debug(const char *text, int level, const char *source, int line) {
  zep::emit(level, source, line, text, 0);
}

uint64_t ZEP_perf_get_time_us(void) {
  auto &d = zep::diag();
  if (auto source = d.time.load()) return source(d.timeContext.load());
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

uint64_t ZEP_perf_get_pcycles(void) {
  auto &d = zep::diag();
  if (auto source = d.cycles.load()) return source(d.cyclesContext.load());
#if defined(__x86_64__)
  return __rdtsc();
#else
  // No cycle counter that user code may read everywhere: nanoseconds of the monotonic clock.
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
#endif
}

void zep_test_set_log_sink(zep_test_log_sink sink, void *ctx) {
  auto &d = zep::diag();
  std::lock_guard lock(d.mutex);
  d.sink = sink;
  d.sinkContext = ctx;
  d.hasSink.store(sink != nullptr, std::memory_order_release);
}

void zep_test_set_time_source(zep_test_counter source, void *ctx) {
  auto &d = zep::diag();
  d.timeContext = ctx;
  d.time = source;
}

void zep_test_set_cycle_source(zep_test_counter source, void *ctx) {
  auto &d = zep::diag();
  d.cyclesContext = ctx;
  d.cycles = source;
}

void zep_test_set_chip_family(uint32_t family) {
  zep::diag().chipFamily = family;
}

}  // extern "C"
