// zep_test_reset: one place that puts every control of the platform services back.
#include "zep/zep_test.h"

namespace zep {
void resetHeapControls();
void resetDiagnostics();
}  // namespace zep

extern "C" void zep_test_reset(void) {
  zep::resetHeapControls();
  zep::resetDiagnostics();
}
