// Guard-page and heap placement of a fuzzed call's buffers (see guarded_buffer.h).
#include "fuzz/guarded_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace vuro::fuzz {

namespace {

std::size_t pageSize() {
  static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

[[noreturn]] void fail(const char *what) {
  std::perror(what);
  std::abort();
}

}  // namespace

GuardedBuffer::GuardedBuffer(std::size_t length, Placement placement, std::size_t alignment)
    : placement_(placement), length_(length) {
  if (placement_ == Placement::Heap) {
    // malloc(0) still gives a distinct pointer with redzones, so even an empty buffer traps.
    data_ = static_cast<uint8_t *>(std::malloc(length_));
    if (data_ == nullptr) fail("malloc");
    return;
  }
  const std::size_t page = pageSize();
  const std::size_t span = (length_ + alignment - 1) / alignment * alignment;
  const std::size_t dataPages = (span + page - 1) / page;
  mappingLength_ = (dataPages + 1) * page;
  mapping_ =
      mmap(nullptr, mappingLength_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping_ == MAP_FAILED) fail("mmap");
  auto *guard = static_cast<uint8_t *>(mapping_) + dataPages * page;
  if (mprotect(guard, page, PROT_NONE) != 0) fail("mprotect");
  data_ = guard - span;
}

GuardedBuffer::~GuardedBuffer() {
  if (placement_ == Placement::Heap) {
    std::free(data_);
  } else {
    munmap(mapping_, mappingLength_);
  }
}

}  // namespace vuro::fuzz
