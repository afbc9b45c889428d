// Builds each method's call: the scalars word (method index in bits 24..28, number of input
// buffers in bits 16..23, number of output buffers in bits 8..15), the primary record with
// every in scalar and every sequence's element count in declared parameter order, and the
// buffers: in sequences first, then out sequences, each group in parameter order.
#include <algorithm>
#include <limits>
#include <string>

#include "client/client.h"

namespace vuro::client {
namespace {

constexpr uint32_t scalarsWord(Method m, uint32_t nIn, uint32_t nOut) {
  return (static_cast<uint32_t>(m) << 24) | (nIn << 16) | (nOut << 8);
}

class Builder {
 public:
  Builder(Method m, uint32_t nIn, uint32_t nOut) : writer_(request_) {
    request_.method = m;
    request_.scalars = scalarsWord(m, nIn, nOut);
  }

  RecordWriter &record() { return writer_; }

  // The element count that goes into the record, checked against the interface's widths.
  template <class T>
  int32_t count(std::span<T> s, const char *name) const {
    constexpr std::size_t maxBytes = std::numeric_limits<uint32_t>::max();
    if (s.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max()) ||
        s.size_bytes() > maxBytes) {
      throw CallError(request_.method, static_cast<int32_t>(Status::DoesNotFit),
                      std::string(name) + " is too long for one call");
    }
    return static_cast<int32_t>(s.size());
  }

  template <class T>
  void in(std::span<const T> s) {
    add({const_cast<T *>(s.data()), static_cast<uint32_t>(s.size_bytes()), Direction::In});
  }

  // An out buffer returning bytes [begin, end), clipped to the buffer.
  template <class T>
  void out(std::span<T> s, uint64_t begin, uint64_t end) {
    const uint64_t bytes = s.size_bytes();
    end = std::min(end, bytes);
    begin = std::min(begin, end);
    add({s.data(), static_cast<uint32_t>(bytes), Direction::Out, static_cast<uint32_t>(begin),
         static_cast<uint32_t>(end)});
  }
  template <class T>
  void out(std::span<T> s) {
    out(s, 0, s.size_bytes());
  }

  Request take() { return request_; }

 private:
  void add(const CallBuffer &b) { request_.sequences[request_.sequenceCount++] = b; }

  Request request_;
  RecordWriter writer_;
};

}  // namespace

Request encode(const StatArgs &a) {
  Builder b(Method::ComputeStat, 5, 1);
  RecordWriter &r = b.record();
  r.i32(b.count(a.labels, "klabels"));
  r.i32(b.count(a.l, "m_lvec"));
  r.i32(b.count(a.a, "m_avec"));
  r.i32(b.count(a.b, "m_bvec"));
  r.u32(a.width);
  r.u32(a.height);
  r.u32(a.stride);
  r.i32(b.count(a.statInfo, "stat_info"));
  r.u32(a.numSeeds);
  b.in(a.labels);
  b.in(a.l);
  b.in(a.a);
  b.in(a.b);
  b.out(a.statInfo);
  return b.take();
}

Request encode(const Rgb2LabArgs &a) {
  Builder b(Method::Rgb2Lab, 5, 3);
  RecordWriter &r = b.record();
  r.i32(b.count(a.image, "img"));
  r.u32(a.width);
  r.u32(a.height);
  r.u32(a.stride);
  r.i32(b.count(a.lIn, "m_lvec_in"));
  r.i32(b.count(a.aIn, "m_avec_in"));
  r.i32(b.count(a.bIn, "m_bvec_in"));
  r.i32(b.count(a.l, "m_lvec"));
  r.i32(b.count(a.a, "m_avec"));
  r.i32(b.count(a.b, "m_bvec"));
  b.in(a.image);
  b.in(a.lIn);
  b.in(a.aIn);
  b.in(a.bIn);
  b.out(a.l);
  b.out(a.a);
  b.out(a.b);
  return b.take();
}

Request encode(const DistArgs &a) {
  Builder b(Method::SlicDist, 9, 2);
  RecordWriter &r = b.record();
  r.i32(a.seedStart);
  r.i32(a.seedStop);
  r.i16(a.shiftFactor);
  r.i32(a.offset);
  r.i32(a.width);
  r.i32(a.height);
  r.i32(a.blockWidth);
  r.i32(a.blockSize);
  r.u16(a.invwt);
  r.i32(b.count(a.x, "kseedsx"));
  r.i32(b.count(a.y, "kseedsy"));
  r.i32(b.count(a.l, "kseedsl"));
  r.i32(b.count(a.a, "kseedsa"));
  r.i32(b.count(a.b, "kseedsb"));
  r.i32(b.count(a.lPlane, "lvec_s16"));
  r.i32(b.count(a.aPlane, "avec_s16"));
  r.i32(b.count(a.bPlane, "bvec_s16"));
  r.i32(b.count(a.bounds, "blockBounds"));
  r.i32(b.count(a.dist, "distvec"));
  for (auto s : {a.x, a.y, a.l, a.a, a.b}) b.in(s);
  for (auto s : {a.lPlane, a.aPlane, a.bPlane}) b.in(s);
  // Only the range's own slots are written, so only they come back.
  const int64_t start = std::max<int64_t>(a.seedStart, 0);
  const int64_t stop = std::max<int64_t>(a.seedStop, start);
  const auto blockBytes = static_cast<uint64_t>(std::max(a.blockSize, 0)) * sizeof(uint16_t);
  b.out(a.bounds, static_cast<uint64_t>(start) * 4 * sizeof(int16_t),
        static_cast<uint64_t>(stop) * 4 * sizeof(int16_t));
  b.out(a.dist, static_cast<uint64_t>(start) * blockBytes,
        static_cast<uint64_t>(stop) * blockBytes);
  return b.take();
}

}  // namespace vuro::client
