// The worker count of the colour conversion: written by the computeStatQ and RGB2LABQ
// front-ends on every call they let through, read by the conversion driver.
#include "vuro/methods.h"

extern "C" {
int32_t local_num_workers = 0;
}
