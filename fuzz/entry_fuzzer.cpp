// libFuzzer target for the library's remote entry: every input becomes one remote call (see
// remote_call.h), run and checked by runInput. A broken rule aborts with its description, so
// libFuzzer keeps the input as a crash; memory faults are the sanitizers' to report.
//
// VURO_FUZZ_TRACE=1 prints the method, status and validity of every input, which shows what
// a corpus reaches (for instance that each seed in fuzz/corpus/ runs its kernel).
#include <cstdio>
#include <cstdlib>

#include "fuzz/run_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool trace = std::getenv("VURO_FUZZ_TRACE") != nullptr;
  const vuro::fuzz::RunResult r = vuro::fuzz::runInput({data, size});
  if (trace) {
    std::fprintf(stderr, "method %u status %d %s\n", r.method, r.status,
                 r.valid ? "valid" : "invalid");
  }
  if (!r.failure.empty()) {
    std::fprintf(stderr, "vuro entry fuzzer: method %u, status %d:\n%s", r.method, r.status,
                 r.failure.c_str());
    std::abort();
  }
  return 0;
}
