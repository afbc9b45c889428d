// How a call's buffers travel to the entry, the part a remote-call framework plays.
//
// ZeroCopy hands the caller's memory through, as a framework over shared memory does: the
// library reads the inputs and writes the outputs in place.
//
// GuardPages gives every buffer (the record, each sequence and the descriptor array itself)
// a mapping of its own that ends exactly at an inaccessible page, so any access past a
// buffer faults at once. Inputs are copied in and made read-only; outputs are copied in and
// their returned part copied back out. Bytes of an out buffer outside its returned part, and
// the slack in front of every buffer, hold a pattern that is checked after the call. It costs
// a few system calls per buffer and is meant for tests.
#pragma once

#include <cstdint>

#include "client/remote_library.h"
#include "client/request.h"

namespace vuro::client {

enum class BufferMode : uint8_t { ZeroCopy, GuardPages };

int32_t deliverZeroCopy(RemoteLibrary::Entry entry, const Request &request);

// Throws BufferFault when the call wrote where it may not.
int32_t deliverThroughGuardPages(RemoteLibrary::Entry entry, const Request &request);

inline int32_t deliver(BufferMode mode, RemoteLibrary::Entry entry, const Request &request) {
  return mode == BufferMode::ZeroCopy ? deliverZeroCopy(entry, request)
                                      : deliverThroughGuardPages(entry, request);
}

}  // namespace vuro::client
