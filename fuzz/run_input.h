// Runs one fuzz input as a remote call against the loaded library and checks what a remote
// caller can check: the status is one the call's shape allows, a rejected call had no effect
// at all, no input buffer and no byte outside what the method owns was written, the outputs
// that can be computed independently are right, the heap is balanced and no job outlives the
// call. The libFuzzer target and the regression test share this, so a saved crash input
// replays under the same rules.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vuro::fuzz {

struct RunResult {
  int32_t status = 0;
  uint32_t method = 0;  // the method the input was built for
  bool valid = false;   // the input described a call within every rule
  std::string failure;  // empty when every check held
};

RunResult runInput(std::span<const uint8_t> data);

}  // namespace vuro::fuzz
