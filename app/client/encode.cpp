// Builds each method's call from the interface's method table: the scalars word (method index
// and buffer counts), the primary record with every in scalar and every sequence's element
// count at the field the table gives it, and each sequence at the buffer position the table
// gives it (in sequences first, then out sequences, each group in parameter order).
#include <algorithm>
#include <limits>
#include <string>

#include "client/client.h"
#include "vuro/method_table.hpp"

namespace vuro::client {
namespace {

class Builder {
 public:
  explicit Builder(Method m) : method_(remote::kMethods[static_cast<std::size_t>(m)]) {
    request_.method = m;
    request_.scalars = remote::callScalars(static_cast<uint32_t>(m));
    request_.recordBytes = remote::recordSize(method_.params);
    request_.sequenceCount = remote::inputBuffers(method_) - 1 + remote::outputBuffers(method_);
  }

  // An in scalar; the table's width for it decides how many bytes are written.
  void scalar(std::size_t param, uint32_t value) { put(param, value); }

  template <class T>
  void in(std::size_t param, std::span<const T> s) {
    put(param, count(param, s));
    add(param, {const_cast<T *>(s.data()), static_cast<uint32_t>(s.size_bytes()), Direction::In});
  }

  // An out sequence returning bytes [begin, end), clipped to the buffer.
  template <class T>
  void out(std::size_t param, std::span<T> s, uint64_t begin, uint64_t end) {
    put(param, count(param, s));
    const uint64_t bytes = s.size_bytes();
    end = std::min(end, bytes);
    begin = std::min(begin, end);
    add(param, {s.data(), static_cast<uint32_t>(bytes), Direction::Out,
                static_cast<uint32_t>(begin), static_cast<uint32_t>(end)});
  }
  template <class T>
  void out(std::size_t param, std::span<T> s) {
    out(param, s, 0, s.size_bytes());
  }

  Request take() const { return request_; }

 private:
  // The element count that goes into the record, checked against the interface's widths.
  template <class T>
  uint32_t count(std::size_t param, std::span<T> s) const {
    constexpr std::size_t maxBytes = std::numeric_limits<uint32_t>::max();
    if (s.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max()) ||
        s.size_bytes() > maxBytes) {
      throw CallError(request_.method, static_cast<int32_t>(Status::DoesNotFit),
                      std::string(method_.params[param].name) + " is too long for one call");
    }
    return static_cast<uint32_t>(s.size());
  }

  // Little-endian at the field's offset; the bytes between fields stay zero.
  void put(std::size_t param, uint32_t value) {
    const uint32_t at = remote::fieldOffset(method_.params, param);
    const uint32_t width = remote::fieldWidth(method_.params[param]);
    for (uint32_t i = 0; i < width; ++i) {
      request_.record[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
  }

  void add(std::size_t param, const CallBuffer &b) {
    request_.sequences[remote::bufferIndex(method_, param) - 1] = b;
  }

  const remote::Method &method_;
  Request request_;
};

}  // namespace

Request encode(const StatArgs &a) {
  namespace p = remote::stat_param;
  Builder b(Method::ComputeStat);
  b.in(p::klabels, a.labels);
  b.in(p::m_lvec, a.l);
  b.in(p::m_avec, a.a);
  b.in(p::m_bvec, a.b);
  b.scalar(p::srcWidth, a.width);
  b.scalar(p::srcHeight, a.height);
  b.scalar(p::srcStride, a.stride);
  b.out(p::stat_info, a.statInfo);
  b.scalar(p::numSeeds, a.numSeeds);
  return b.take();
}

Request encode(const Rgb2LabArgs &a) {
  namespace p = remote::rgb_param;
  Builder b(Method::Rgb2Lab);
  b.in(p::img, a.image);
  b.scalar(p::srcWidth, a.width);
  b.scalar(p::srcHeight, a.height);
  b.scalar(p::srcStride, a.stride);
  b.in(p::m_lvec_in, a.lIn);
  b.in(p::m_avec_in, a.aIn);
  b.in(p::m_bvec_in, a.bIn);
  b.out(p::m_lvec, a.l);
  b.out(p::m_avec, a.a);
  b.out(p::m_bvec, a.b);
  return b.take();
}

Request encode(const DistArgs &a) {
  namespace p = remote::dist_param;
  Builder b(Method::SlicDist);
  b.scalar(p::seedStart, static_cast<uint32_t>(a.seedStart));
  b.scalar(p::seedStop, static_cast<uint32_t>(a.seedStop));
  b.scalar(p::shiftFactor, static_cast<uint16_t>(a.shiftFactor));
  b.scalar(p::offset, static_cast<uint32_t>(a.offset));
  b.scalar(p::width, static_cast<uint32_t>(a.width));
  b.scalar(p::height, static_cast<uint32_t>(a.height));
  b.scalar(p::blockWidth, static_cast<uint32_t>(a.blockWidth));
  b.scalar(p::blockSize, static_cast<uint32_t>(a.blockSize));
  b.scalar(p::invwt_u16, a.invwt);
  b.in(p::kseedsx, a.x);
  b.in(p::kseedsy, a.y);
  b.in(p::kseedsl, a.l);
  b.in(p::kseedsa, a.a);
  b.in(p::kseedsb, a.b);
  b.in(p::lvec_s16, a.lPlane);
  b.in(p::avec_s16, a.aPlane);
  b.in(p::bvec_s16, a.bPlane);
  // Only the range's own slots are written, so only they come back.
  const int64_t start = std::max<int64_t>(a.seedStart, 0);
  const int64_t stop = std::max<int64_t>(a.seedStop, start);
  const auto blockBytes = static_cast<uint64_t>(std::max(a.blockSize, 0)) * sizeof(uint16_t);
  b.out(p::blockBounds, a.bounds, static_cast<uint64_t>(start) * 4 * sizeof(int16_t),
        static_cast<uint64_t>(stop) * 4 * sizeof(int16_t));
  b.out(p::distvec, a.dist, static_cast<uint64_t>(start) * blockBytes,
        static_cast<uint64_t>(stop) * blockBytes);
  return b.take();
}

}  // namespace vuro::client
