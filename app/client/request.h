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

namespace vuro::client {

enum class Method : uint8_t { ComputeStat = 0, Rgb2Lab = 1, SlicDist = 2 };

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

inline constexpr std::size_t kMaxRecordBytes = 76;
inline constexpr std::size_t kMaxSequences = 10;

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

// Appends little-endian fields to a primary record, each at a multiple of its own width, as
// the interface packs them: a 16-bit field followed by a 32-bit one leaves two zero bytes.
class RecordWriter {
 public:
  explicit RecordWriter(Request &r) : r_(r) { r_.recordBytes = 0; }

  void u32(uint32_t v) { put(v, 4); }
  void i32(int32_t v) { put(static_cast<uint32_t>(v), 4); }
  void u16(uint16_t v) { put(v, 2); }
  void i16(int16_t v) { put(static_cast<uint16_t>(v), 2); }

 private:
  void put(uint32_t v, uint32_t width) {
    while (r_.recordBytes % width != 0) r_.record[r_.recordBytes++] = 0;
    for (uint32_t i = 0; i < width; ++i) {
      r_.record[r_.recordBytes++] = static_cast<uint8_t>(v >> (8 * i));
    }
  }
  Request &r_;
};

}  // namespace vuro::client
