// Remote calls assembled by hand in the tests: the primary record written byte by byte at
// the offsets of the interface's record tables, and the buffers of one call.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/support/record_offsets.h"
#include "vuro/remote.h"

namespace vuro::test {

// Builds valid remote calls that a test can then bend. Each call struct owns its record and
// buffers; its constructor sizes the buffers from the image and writes matching counts into the
// record, low byte first, through put32 and put16. args() then wraps the vectors as pointer and
// byte length, the record first and the outputs last, and kScalars carries the method index and
// buffer counts that go with that array. The struct must outlive the array, and a vector that is
// resized needs a new args().
inline void put32(std::vector<uint8_t> &record, std::size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) record[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Touches two bytes and leaves the padding behind the field as it was; a shift of -1 arrives as
// 0xFFFF.
inline void put16(std::vector<uint8_t> &record, std::size_t offset, uint16_t value) {
  record[offset] = static_cast<uint8_t>(value);
  record[offset + 1] = static_cast<uint8_t>(value >> 8);
}

// The length is in bytes, while the record counts elements: 8 int32_t labels give 32. The result
// borrows the vector's storage.
template <class T>
RemoteArg argOf(std::vector<T> &v) {
  return {v.data(), static_cast<uint32_t>(v.size() * sizeof(T))};
}

// A valid computeStatQ call on a width x height image with one row pitch, all labels 0.
struct StatCall {
  uint32_t width, height, stride, seeds;
  std::vector<uint8_t> record = std::vector<uint8_t>(36);
  std::vector<int32_t> labels;
  std::vector<float> l, a, b;
  std::vector<uint8_t> stat;

  // The last row carries no padding: 5x3 with stride 7 takes 2 * 7 + 5 = 19 elements. h must be at
  // least 1, since h - 1 is unsigned. l, a and b can take their length from labels because labels
  // is declared before them.
  StatCall(uint32_t w, uint32_t h, uint32_t s, uint32_t n)
      : width(w),
        height(h),
        stride(s),
        seeds(n),
        labels((h - 1) * s + w, 0),
        l(labels.size(), 1.0f),
        a(labels.size(), 2.0f),
        b(labels.size(), 3.0f),
        stat(24 * n) {
    const auto count = static_cast<uint32_t>(labels.size());
    put32(record, stat_at::kKlabels, count);
    put32(record, stat_at::kLvec, count);
    put32(record, stat_at::kAvec, count);
    put32(record, stat_at::kBvec, count);
    put32(record, stat_at::kSrcWidth, w);
    put32(record, stat_at::kSrcHeight, h);
    put32(record, stat_at::kSrcStride, s);
    put32(record, stat_at::kStatInfo, static_cast<uint32_t>(stat.size()));
    put32(record, stat_at::kNumSeeds, n);
  }

  std::vector<RemoteArg> args() {
    return {argOf(record), argOf(labels), argOf(l), argOf(a), argOf(b), argOf(stat)};
  }
  // Method index 0, then 5 inputs, the record among them, and 1 output.
  static constexpr uint32_t kScalars = 0x00050100;
};

// A valid RGB2LABQ call; the unused in planes are empty.
struct RgbCall {
  uint32_t width, height, stride;
  std::vector<uint8_t> record = std::vector<uint8_t>(40);
  std::vector<uint8_t> img;
  std::vector<float> lin, ain, bin;
  std::vector<float> l, a, b;

  // The stride counts pixels, and a pixel takes 4 bytes of img. The output planes start at -1.0f
  // so that a test can tell whether they were written.
  RgbCall(uint32_t w, uint32_t h, uint32_t s)
      : width(w),
        height(h),
        stride(s),
        img(4 * ((h - 1) * s + w)),
        l((h - 1) * s + w, -1.0f),
        a(l.size(), -1.0f),
        b(l.size(), -1.0f) {
    // 37 is odd, so any 256 consecutive bytes are all different and a misplaced read meets other
    // values.
    for (std::size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint8_t>(i * 37 + 11);
    put32(record, rgb_at::kImg, static_cast<uint32_t>(img.size()));
    put32(record, rgb_at::kSrcWidth, w);
    put32(record, rgb_at::kSrcHeight, h);
    put32(record, rgb_at::kSrcStride, s);
    // The counts of lin, ain and bin stay 0 from the record's initial fill, which matches their
    // empty vectors.
    for (std::size_t off : {rgb_at::kLvec, rgb_at::kAvec, rgb_at::kBvec}) {
      put32(record, off, static_cast<uint32_t>(l.size()));
    }
  }

  std::vector<RemoteArg> args() {
    return {argOf(record), argOf(img), argOf(lin), argOf(ain),
            argOf(bin),    argOf(l),   argOf(a),   argOf(b)};
  }
  // Method index 1, 5 inputs counting the three empty planes, and 3 outputs.
  static constexpr uint32_t kScalars = 0x01050300;
};

// A valid SLICDistQ call: `seeds` seeds on a width x height image, windows of half side
// `offset` in blocks of (2*offset+1)^2 elements.
struct DistCall {
  int32_t width, height, offset, seeds, blockWidth, blockSize;
  std::vector<uint8_t> record = std::vector<uint8_t>(76);
  std::vector<float> x, y, l, a, b;
  std::vector<int16_t> lp, ap, bp;
  std::vector<int16_t> bounds;
  std::vector<uint16_t> dist;

  DistCall(int32_t w, int32_t h, int32_t off, int32_t n)
      : width(w),
        height(h),
        offset(off),
        seeds(n),
        blockWidth(2 * off + 1),
        blockSize((2 * off + 1) * (2 * off + 1)),
        x(n),
        y(n),
        l(n, 50.0f),
        a(n, 6.0f),
        b(n, -6.0f),
        lp(w * h),
        ap(w * h),
        bp(w * h),
        bounds(4 * n, 0x5555),
        dist(static_cast<std::size_t>(blockSize) * n, 0xAAAA) {
    // The remainders keep the seeds inside the image: with w = 24 the fifth column is 28 % 24 +
    // 0.5 = 4.5.
    for (int32_t i = 0; i < n; ++i) {
      x[i] = static_cast<float>((i * 7) % w) + 0.5f;
      y[i] = static_cast<float>((i * 5) % h) + 0.25f;
    }
    for (std::size_t i = 0; i < lp.size(); ++i) {
      lp[i] = static_cast<int16_t>(i * 31);
      ap[i] = static_cast<int16_t>(i * 17 - 100);
      bp[i] = static_cast<int16_t>(i * 3);
    }
    fillRecord(0, n, 0, 4096);
  }

  // Can be called again after construction to pick another seed range or weight. The counts come
  // from the vectors as they stand, so start and stop do not change them.
  void fillRecord(int32_t start, int32_t stop, int16_t shift, uint16_t invwt) {
    put32(record, dist_at::kSeedStart, static_cast<uint32_t>(start));
    put32(record, dist_at::kSeedStop, static_cast<uint32_t>(stop));
    put16(record, dist_at::kShiftFactor, static_cast<uint16_t>(shift));
    put32(record, dist_at::kOffset, static_cast<uint32_t>(offset));
    put32(record, dist_at::kWidth, static_cast<uint32_t>(width));
    put32(record, dist_at::kHeight, static_cast<uint32_t>(height));
    put32(record, dist_at::kBlockWidth, static_cast<uint32_t>(blockWidth));
    put32(record, dist_at::kBlockSize, static_cast<uint32_t>(blockSize));
    put16(record, dist_at::kInvwt, invwt);
    // The five seed counts lie 4 bytes apart and are all equal, as are the three plane counts
    // below.
    for (int k = 0; k < 5; ++k)
      put32(record, dist_at::kSeedsX + 4 * k, static_cast<uint32_t>(seeds));
    for (int k = 0; k < 3; ++k)
      put32(record, dist_at::kLPlane + 4 * k, static_cast<uint32_t>(lp.size()));
    put32(record, dist_at::kBounds, static_cast<uint32_t>(bounds.size()));
    put32(record, dist_at::kDist, static_cast<uint32_t>(dist.size()));
  }

  std::vector<RemoteArg> args() {
    return {argOf(record), argOf(x),  argOf(y),  argOf(l),      argOf(a),   argOf(b),
            argOf(lp),     argOf(ap), argOf(bp), argOf(bounds), argOf(dist)};
  }
  // Method index 2, 9 inputs counting the record, and 2 outputs.
  static constexpr uint32_t kScalars = 0x02090200;
};

}  // namespace vuro::test
