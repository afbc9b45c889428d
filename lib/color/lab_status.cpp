// The exported status word of the colour conversion: cleared by the driver at the start of
// each call and set to 2 by every block that the compute recommendation refuses. Several
// worker jobs write it at once, so every access is a relaxed atomic access of the whole word.
#include "color/lab_status.h"

extern "C" {
int32_t retVal = 0;
}
