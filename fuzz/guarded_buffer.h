// A buffer of exactly the length a remote caller declares, placed so that the first access
// past its end faults.
//
// Two placements, chosen per input: at the end of a private mapping whose next page is
// PROT_NONE (a read or write one byte past the end faults at once, even from code that the
// address sanitizer does not see, such as vector loads), or on the C heap, where the address
// sanitizer's redzones catch accesses just before the start as well as after the end.
//
// The start keeps the alignment of the buffer's elements, as the framework's buffers do, so
// at the end of a mapping a length that is not a whole number of elements leaves less than
// one element between the last byte and the guard page: the partial element that no reader
// may touch anyway.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vuro::fuzz {

enum class Placement : uint8_t { GuardPage, Heap };

class GuardedBuffer {
 public:
  GuardedBuffer(std::size_t length, Placement placement, std::size_t alignment = 1);
  ~GuardedBuffer();
  GuardedBuffer(const GuardedBuffer &) = delete;
  GuardedBuffer &operator=(const GuardedBuffer &) = delete;

  uint8_t *data() const { return data_; }
  std::size_t size() const { return length_; }
  std::span<uint8_t> bytes() const { return {data_, length_}; }

 private:
  Placement placement_;
  std::size_t length_;
  uint8_t *data_ = nullptr;
  void *mapping_ = nullptr;
  std::size_t mappingLength_ = 0;
};

}  // namespace vuro::fuzz
