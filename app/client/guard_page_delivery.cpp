// Guard-page delivery: every buffer of the call in its own mapping, placed so that its last
// byte is the last accessible byte before a PROT_NONE page.
//
// Layout of one mapping (P the page size):
//   [ slack | buffer ][ guard page ]
//   ^ base           ^ base + roundUp(len, P)
// The slack in front of the buffer (less than one page) is filled with kPattern and checked
// after the call, so that writes just before a buffer are caught too. Out buffers get the
// pattern outside their returned part instead of the caller's bytes: the caller's array may
// be filled there by other calls at the same time, so it is neither read nor written.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "client/call_error.h"
#include "client/delivery.h"

namespace vuro::client {
namespace {

constexpr uint8_t kPattern = 0xA5;

std::size_t pageSize() {
  static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

bool holdsPattern(const uint8_t *p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] != kPattern) return false;
  }
  return true;
}

class GuardedBuffer {
 public:
  explicit GuardedBuffer(std::size_t len) : len_(len) {
    const std::size_t page = pageSize();
    dataBytes_ = (len + page - 1) / page * page;
    void *base = mmap(nullptr, dataBytes_ + page, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) throw std::bad_alloc();
    base_ = static_cast<uint8_t *>(base);
    if (mprotect(base_ + dataBytes_, page, PROT_NONE) != 0) {
      munmap(base_, dataBytes_ + page);
      throw std::bad_alloc();
    }
    std::memset(base_, kPattern, dataBytes_);
  }
  GuardedBuffer(const GuardedBuffer &) = delete;
  GuardedBuffer &operator=(const GuardedBuffer &) = delete;
  ~GuardedBuffer() {
    if (base_) munmap(base_, dataBytes_ + pageSize());
  }

  uint8_t *data() const { return base_ + slack(); }
  std::size_t slack() const { return dataBytes_ - len_; }

  void protectReadOnly() const {
    if (dataBytes_ != 0 && mprotect(base_, dataBytes_, PROT_READ) != 0) throw std::bad_alloc();
  }
  bool slackIntact() const { return holdsPattern(base_, slack()); }

 private:
  uint8_t *base_ = nullptr;
  std::size_t len_ = 0;
  std::size_t dataBytes_ = 0;
};

std::string sequenceName(const Request &r, uint32_t i) {
  return std::string(methodName(r.method)) + " buffer " + std::to_string(i + 1);
}

}  // namespace

int32_t deliverThroughGuardPages(RemoteLibrary::Entry entry, const Request &original) {
  // The returned parts clipped to their buffers, whoever built the request.
  Request request = original;
  for (CallBuffer &b : request.sequences) {
    b.returnedEnd = std::min(b.returnedEnd, b.bytes);
    b.returnedBegin = std::min(b.returnedBegin, b.returnedEnd);
  }
  const uint32_t n = request.sequenceCount;

  GuardedBuffer record(request.recordBytes);
  std::memcpy(record.data(), request.record.data(), request.recordBytes);
  record.protectReadOnly();

  // Built in place: a GuardedBuffer owns its mapping and never moves.
  std::array<std::optional<GuardedBuffer>, kMaxSequences> buffers;
  auto buffer = [&](uint32_t i) -> GuardedBuffer & { return *buffers[i]; };
  for (uint32_t i = 0; i < n; ++i) {
    const CallBuffer &b = request.sequences[i];
    uint8_t *dst = buffers[i].emplace(b.bytes).data();
    if (b.direction == Direction::In) {
      if (b.bytes != 0) std::memcpy(dst, b.data, b.bytes);
    } else if (b.returnedEnd > b.returnedBegin) {
      std::memcpy(dst + b.returnedBegin, static_cast<const uint8_t *>(b.data) + b.returnedBegin,
                  b.returnedEnd - b.returnedBegin);
    }
  }
  for (uint32_t i = 0; i < n; ++i) {
    if (request.sequences[i].direction == Direction::In) buffer(i).protectReadOnly();
  }

  GuardedBuffer argsBuffer((1 + n) * sizeof(RemoteArg));
  auto *args = reinterpret_cast<RemoteArg *>(argsBuffer.data());
  args[0] = {record.data(), request.recordBytes};
  for (uint32_t i = 0; i < n; ++i) args[1 + i] = {buffer(i).data(), request.sequences[i].bytes};
  argsBuffer.protectReadOnly();

  const int32_t status = entry(request.scalars, args);

  for (uint32_t i = 0; i < n; ++i) {
    const CallBuffer &b = request.sequences[i];
    const GuardedBuffer &g = buffer(i);
    if (!g.slackIntact())
      throw BufferFault(sequenceName(request, i) + ": written before its start");
    if (b.direction != Direction::Out) continue;
    if (!holdsPattern(g.data(), b.returnedBegin) ||
        !holdsPattern(g.data() + b.returnedEnd, b.bytes - b.returnedEnd)) {
      throw BufferFault(sequenceName(request, i) + ": written outside the part the call returns");
    }
  }
  for (uint32_t i = 0; i < n; ++i) {
    const CallBuffer &b = request.sequences[i];
    if (b.direction == Direction::Out && b.returnedEnd > b.returnedBegin) {
      std::memcpy(static_cast<uint8_t *>(b.data) + b.returnedBegin,
                  buffer(i).data() + b.returnedBegin, b.returnedEnd - b.returnedBegin);
    }
  }
  return status;
}

}  // namespace vuro::client
