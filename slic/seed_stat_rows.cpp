// Accumulation of label-map rows into seed records: the pair routine (two pixels per step, for
// even widths) and the per-pixel routine (any width).
//
// Each pixel adds 1 to its record's count, its L, a and b values to the three float sums (one
// single-precision addition each, in raster order) and its column and row to the integer sums.
// Neighbouring pixels mostly carry one label, so a run of equal labels is accumulated in
// registers, starting from the record's stored value, and stored once when the label changes.
// That performs the same additions in the same order as updating the record pixel by pixel
// (in particular, the second pixel of a pair builds on the first when both carry one label),
// so the sums are the same bit for bit; it only saves the loads and stores in between.
//
// A label not below the seed count belongs to no record and is skipped: the run it opens is
// never stored. Plane elements are read with memcpy, so rows need no particular alignment.
//
// Prefetch hints of the pair routine, which change no result: at the start of a row a touch of
// the L row at byte 64 and a box of two rows at the a row (even parity) or the b row (odd); in
// step k a touch of the labels, L, a or b row in turn, 96 bytes ahead of the step's pixels.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/prefetch.h"
#include "slic/seed_stats.h"
#include "vuro/slic.h"

namespace vuro::slic {
namespace {

constexpr uint32_t kNoLabel = 0xffffffffu;
constexpr std::size_t kRowTouchBytes = 64;
constexpr std::size_t kStepTouchBytes = 96;
constexpr uint32_t kBoxRows = 2;

class Run {
 public:
  Run(void *records, uint32_t numSeeds) : records_(records), numSeeds_(numSeeds) {}
  ~Run() { flush(); }
  Run(const Run &) = delete;
  Run &operator=(const Run &) = delete;

  void add(int32_t label, float l, float a, float b, uint32_t x, uint32_t y) {
    const auto index = static_cast<uint32_t>(label);
    if (index != label_) {
      flush();
      label_ = index;
      sums_ = index < numSeeds_ ? loadRecord(recordAt(records_, index)) : StatSums{};
    }
    sums_.count += 1;
    sums_.l = sums_.l + l;
    sums_.a = sums_.a + a;
    sums_.b = sums_.b + b;
    sums_.x += x;
    sums_.y += y;
  }

 private:
  void flush() {
    if (label_ < numSeeds_) storeRecord(recordAt(records_, label_), sums_);
  }

  void *records_;
  uint32_t numSeeds_;
  uint32_t label_ = kNoLabel;
  StatSums sums_{};
};

template <class T>
void loadPair(const T *row, uint32_t x, T (&pair)[2]) {
  std::memcpy(pair, row + x, sizeof pair);
}

template <class T>
T loadOne(const T *row, uint32_t x) {
  T v;
  std::memcpy(&v, row + x, sizeof v);
  return v;
}

// Hint addresses may lie past the end of a plane; they are formed as integers, never as
// out-of-range pointers, and only ever prefetched.
const void *ahead(const void *p, std::size_t bytes) {
  return reinterpret_cast<const void *>(reinterpret_cast<uintptr_t>(p) + bytes);
}

}  // namespace

void accumulatePairRow(const int32_t *labels, const float *l, const float *a, const float *b,
                       uint32_t width, uint32_t y, void *records, uint32_t parity,
                       uint32_t numSeeds) {
  const std::size_t rowBytes = std::size_t{4} * width;
  touchLine(ahead(l, kRowTouchBytes));
  prefetchBox(parity != 0 ? static_cast<const void *>(b) : a, static_cast<uint32_t>(rowBytes),
              kBoxRows, static_cast<uint32_t>(rowBytes));
  const void *const touched[4] = {labels, l, a, b};

  Run run(records, numSeeds);
  for (uint32_t k = 0; k < width / 2; ++k) {
    touchLine(ahead(touched[k % 4], std::size_t{8} * k + kStepTouchBytes));
    const uint32_t x = 2 * k;
    int32_t lab[2];
    float lv[2], av[2], bv[2];
    loadPair(labels, x, lab);
    loadPair(l, x, lv);
    loadPair(a, x, av);
    loadPair(b, x, bv);
    run.add(lab[0], lv[0], av[0], bv[0], x, y);
    run.add(lab[1], lv[1], av[1], bv[1], x + 1, y);
  }
}

void accumulatePairRows(const StatPlanes &p, uint32_t width, uint32_t rows, uint32_t stride,
                        void *records, uint32_t startRow, uint32_t numSeeds) {
  if (width == 0) return;  // empty planes may come as null pointers: no row is addressed
  for (uint32_t r = 0; r < rows; ++r) {
    const uint32_t y = startRow + r;
    const std::size_t e = std::size_t{y} * stride;
    accumulatePairRow(p.labels + e, p.l + e, p.a + e, p.b + e, width, y, records, r % 2, numSeeds);
  }
}

void accumulatePixelRows(const StatPlanes &p, uint32_t width, uint32_t rows, uint32_t stride,
                         void *records, uint32_t startRow, uint32_t numSeeds) {
  if (width == 0) return;
  Run run(records, numSeeds);
  for (uint32_t r = 0; r < rows; ++r) {
    const uint32_t y = startRow + r;
    const std::size_t e = std::size_t{y} * stride;
    for (uint32_t x = 0; x < width; ++x) {
      run.add(loadOne(p.labels + e, x), loadOne(p.l + e, x), loadOne(p.a + e, x),
              loadOne(p.b + e, x), x, y);
    }
  }
}

}  // namespace vuro::slic

extern "C" {

void statRowQ(const int32_t *labelsRow, const float *lRow, const float *aRow, const float *bRow,
              uint32_t width, uint32_t y, void *stat, uint32_t parity) {
  vuro::slic::accumulatePairRow(labelsRow, lRow, aRow, bRow, width, y, stat, parity,
                                vuro::slic::kAnyLabel);
}

void computeStatisticsQ_block(const int32_t *labels, const float *l, const float *a, const float *b,
                              uint32_t width, uint32_t rows, uint32_t stride, void *stat,
                              uint32_t startRow) {
  vuro::slic::accumulatePairRows({labels, l, a, b}, width, rows, stride, stat, startRow,
                                 vuro::slic::kAnyLabel);
}

void computeStatisticsC_block(const int32_t *labels, const float *l, const float *a, const float *b,
                              uint32_t width, uint32_t rows, uint32_t stride, void *stat,
                              uint32_t startRow) {
  vuro::slic::accumulatePixelRows({labels, l, a, b}, width, rows, stride, stat, startRow,
                                  vuro::slic::kAnyLabel);
}

}  // extern "C"
