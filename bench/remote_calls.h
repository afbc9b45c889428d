// Remote calls over the benchmark's own buffers, laid out by the interface's method table: each
// scalar and each sequence's element count at its field of the primary record, each sequence
// at its buffer position.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "vuro/method_table.hpp"
#include "vuro/remote.h"

namespace vuro::bench {

class RemoteCall {
 public:
  explicit RemoteCall(uint32_t method)
      : scalars_(remote::callScalars(method)),
        method_(remote::kMethods[method]),
        record_(remote::recordSize(method_.params), 0),
        args_(remote::inputBuffers(method_) + remote::outputBuffers(method_)) {
    args_[0] = {record_.data(), static_cast<uint32_t>(record_.size())};
  }

  // Little-endian at the parameter's field, at the table's width.
  void scalar(std::size_t param, uint32_t value) {
    const uint32_t at = remote::fieldOffset(method_.params, param);
    for (uint32_t i = 0; i < remote::fieldWidth(method_.params[param]); ++i) {
      record_[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
  }

  template <class T>
  void sequence(std::size_t param, T *data, std::size_t count) {
    scalar(param, static_cast<uint32_t>(count));
    args_[remote::bufferIndex(method_, param)] = {
        const_cast<void *>(static_cast<const void *>(data)),
        static_cast<uint32_t>(count * sizeof(T))};
  }

  int32_t invoke() { return vuroObjectSegmentation_skel_invoke(scalars_, args_.data()); }

 private:
  uint32_t scalars_;
  const remote::Method &method_;
  std::vector<uint8_t> record_;
  std::vector<RemoteArg> args_;
};

}  // namespace vuro::bench
