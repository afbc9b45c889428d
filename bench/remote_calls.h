// Remote calls over the benchmark's own buffers: the primary record written at the offsets of
// each method's record layout, then the buffer descriptors in the method's order.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "vuro/remote.h"

namespace vuro::bench {

class RemoteCall {
 public:
  RemoteCall(uint32_t scalars, std::size_t recordBytes)
      : scalars_(scalars), record_(recordBytes, 0) {
    args_.push_back({record_.data(), static_cast<uint32_t>(record_.size())});
  }

  void put32(std::size_t offset, uint32_t value) { std::memcpy(&record_[offset], &value, 4); }
  void put16(std::size_t offset, uint16_t value) { std::memcpy(&record_[offset], &value, 2); }

  template <class T>
  void buffer(T *data, std::size_t count) {
    args_.push_back({const_cast<void *>(static_cast<const void *>(data)),
                     static_cast<uint32_t>(count * sizeof(T))});
  }

  int32_t invoke() { return vuroObjectSegmentation_skel_invoke(scalars_, args_.data()); }

 private:
  uint32_t scalars_;
  std::vector<uint8_t> record_;
  std::vector<RemoteArg> args_;
};

// Method index in bits 24..28, then the input and output buffer counts.
constexpr uint32_t kStatScalars = 0x00050100;
constexpr uint32_t kRgbScalars = 0x01050300;
constexpr uint32_t kDistScalars = 0x02090200;

}  // namespace vuro::bench
