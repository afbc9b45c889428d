// A block taken from the platform heap and dropped: under AddressSanitizer the leak checker
// must report it at exit. Its test passes only on that report, so a sanitizer build whose
// leak checking has been switched off, or cannot run where the tests run, is noticed instead
// of passing every leak by.
#include <cstdio>

#include "zep/zep.h"

void *volatile lastBlock;

int main() {
  lastBlock = __wrap_malloc(4096);
  lastBlock = nullptr;
  std::puts("dropped one block of 4096 bytes");
  return 0;
}
