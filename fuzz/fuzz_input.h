// The byte stream a fuzz input is read from: the input's own bytes first, then, once they run
// out, bytes of a generator seeded from a hash of the whole input. A short input therefore
// still describes a complete call with rich buffer contents, and a longer one steers every
// choice; the same input always gives the same call.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace vuro::fuzz {

class FuzzInput {
 public:
  explicit FuzzInput(std::span<const uint8_t> data) : data_(data), state_(hash(data)) {}

  uint8_t byte() {
    if (next_ < data_.size()) return data_[next_++];
    return static_cast<uint8_t>(word() >> 56);
  }

  // Fills `out` with the input's next bytes, then with whole generator words.
  void fill(std::span<uint8_t> out) {
    std::size_t i = 0;
    for (; i < out.size() && next_ < data_.size(); ++i) out[i] = data_[next_++];
    for (; i < out.size(); i += 8) {
      const uint64_t w = word();
      std::memcpy(out.data() + i, &w, std::min<std::size_t>(8, out.size() - i));
    }
  }

  uint16_t u16() { return static_cast<uint16_t>(byte() | (byte() << 8)); }
  uint32_t u32() { return u16() | (static_cast<uint32_t>(u16()) << 16); }

 private:
  // xorshift64*: cheap, and good enough to fill buffers.
  uint64_t word() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1DULL;
  }

  static uint64_t hash(std::span<const uint8_t> data) {
    uint64_t h = 0xcbf29ce484222325ULL;  // FNV-1a
    for (uint8_t b : data) h = (h ^ b) * 0x100000001b3ULL;
    return h | 1;  // xorshift needs a non-zero state
  }

  std::span<const uint8_t> data_;
  std::size_t next_ = 0;
  uint64_t state_;
};

}  // namespace vuro::fuzz
