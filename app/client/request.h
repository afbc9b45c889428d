// One remote call as the framework delivers it: the scalars word, the primary input record
// and the sequence buffers in the interface's order (in sequences, then out sequences).
//
// Everything lives in fixed arrays sized for the largest method, so building and delivering
// a call takes no heap memory; the SLIC loop makes several calls per iteration.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "vuro/method_table.hpp"
#include "vuro/remote.h"

namespace vuro::client {

enum class Method : uint8_t {
  ComputeStat = VURO_METHOD_COMPUTE_STAT_Q,
  Rgb2Lab = VURO_METHOD_RGB2LAB_Q,
  SlicDist = VURO_METHOD_SLIC_DIST_Q
};

const char *methodName(Method m);

enum class Direction : uint8_t { In, Out };

struct CallBuffer {
  void *data = nullptr;
  uint32_t bytes = 0;
  Direction direction = Direction::In;
  // Bytes [returnedBegin, returnedEnd) of an out buffer are what the call may write and what
  // a copying framework hands back. Calls that fill adjacent parts of one array at once each
  // return only their own part; the rest of the array belongs to the other calls.
  uint32_t returnedBegin = 0;
  uint32_t returnedEnd = 0;
};

inline constexpr std::size_t kMaxRecordBytes = remote::kMaxRecordBytes;
inline constexpr std::size_t kMaxSequences = remote::kMaxSequences;

struct Request {
  Method method = Method::ComputeStat;
  uint32_t scalars = 0;
  std::array<uint8_t, kMaxRecordBytes> record{};
  uint32_t recordBytes = 0;
  std::array<CallBuffer, kMaxSequences> sequences{};
  uint32_t sequenceCount = 0;

  std::span<const uint8_t> recordView() const { return {record.data(), recordBytes}; }
  std::span<const CallBuffer> sequenceView() const { return {sequences.data(), sequenceCount}; }
};

}  // namespace vuro::client
