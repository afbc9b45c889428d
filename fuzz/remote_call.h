// One remote call decoded from a fuzz input: the scalars word, the RemoteArg array and every
// buffer, exactly as the remote-call framework would hand them to the library, plus the plan
// for the host platform (worker count, refusals, a failing allocation) and what the caller
// knows about the call's shape.
//
// Most choices are biased towards calls that pass the entry's checks (small dimensions,
// counts and lengths that match them), so that the kernels run; every choice also has rarer
// branches that break one rule (a short buffer, a count off by a few, a raw 32-bit field, a
// wrong scalars word), so that the checks are exercised one at a time. The byte layout of an
// input is described in fuzz/README.md and by the seeds in fuzz/corpus/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/guarded_buffer.h"
#include "vuro/remote.h"

namespace vuro::fuzz {

// Longest buffer a fuzz input may ask for; longer ones are cut to this length.
inline constexpr std::size_t kMaxBufferBytes = std::size_t{4} << 20;
// Every byte of the entries past the method's layout, which no one may write.
inline constexpr uint8_t kExtraFill = 0xA5;

struct Sequence {
  std::unique_ptr<GuardedBuffer> buffer;
  int32_t count;         // element count written into the primary record
  uint32_t elementSize;  // bytes per element
  bool output;
  std::vector<uint8_t> before;  // the buffer's bytes as handed over

  template <class T>
  T element(std::size_t i) const;  // the element as handed over
  template <class T>
  T current(std::size_t i) const;  // the element after the call
  std::size_t elements() const { return buffer->size() / elementSize; }
};

struct PlatformPlan {
  int32_t workers = 2;
  int32_t refusalValue = 1;             // the answer given at the refusal points
  std::vector<uint64_t> refusalPoints;  // 1-based query numbers within the call
  uint64_t failingAllocation = 0;       // 1-based allocation within the call; 0: none
};

// Scalar parameters as the caller put them into the record.
struct Scalars {
  uint32_t srcWidth = 0, srcHeight = 0, srcStride = 0, numSeeds = 0;  // computeStatQ, RGB2LABQ
  int32_t seedStart = 0, seedStop = 0, offset = 0, width = 0, height = 0;
  int32_t blockWidth = 0, blockSize = 0;
  int16_t shiftFactor = 0;
  uint16_t invwt = 0;
};

struct FuzzCall {
  uint32_t method = 0;  // the method the call was built for, 0..2
  uint32_t scalarsWord = 0;
  bool declaredWord = true;  // the scalars word carries the method's own buffer counts
  bool recordWhole = true;   // entry 0 holds at least the method's record
  bool countsFit = true;     // every count fits its buffer
  // Every choice was within the rules of a valid call: the call must run (or be refused).
  bool valid = true;
  Scalars scalars;
  PlatformPlan plan;
  std::unique_ptr<GuardedBuffer> record;
  std::vector<uint8_t> recordBefore;
  std::vector<Sequence> sequences;  // in parameter order: the in sequences, then the out ones
  std::vector<std::unique_ptr<GuardedBuffer>> extras;  // entries past the method's layout
  std::unique_ptr<GuardedBuffer> argBuffer;            // the RemoteArg array, exactly sized

  RemoteArg *args() const { return reinterpret_cast<RemoteArg *>(argBuffer->data()); }
  const Sequence &out(std::size_t k) const;  // k-th out sequence
};

FuzzCall buildCall(std::span<const uint8_t> data);

template <class T>
T Sequence::element(std::size_t i) const {
  T v;
  __builtin_memcpy(&v, before.data() + i * sizeof(T), sizeof(T));
  return v;
}

template <class T>
T Sequence::current(std::size_t i) const {
  T v;
  __builtin_memcpy(&v, buffer->data() + i * sizeof(T), sizeof(T));
  return v;
}

}  // namespace vuro::fuzz
