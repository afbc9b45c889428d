// Zero-copy delivery: the descriptor array on the stack points at the caller's own memory.
#include <array>

#include "client/delivery.h"

namespace vuro::client {

int32_t deliverZeroCopy(RemoteLibrary::Entry entry, const Request &request) {
  std::array<RemoteArg, 1 + kMaxSequences> args{};
  // The entry only reads the record; the descriptor's pointer is not const in the C type.
  args[0] = {const_cast<uint8_t *>(request.record.data()), request.recordBytes};
  for (uint32_t i = 0; i < request.sequenceCount; ++i) {
    args[1 + i] = {request.sequences[i].data, request.sequences[i].bytes};
  }
  return entry(request.scalars, args.data());
}

}  // namespace vuro::client
