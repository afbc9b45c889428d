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
// A run's additions form one chain per float sum, bound by the latency of an addition; the
// kernel is built so that little else runs beside that chain (the label test, one vector
// addition for the three sums, the integer sums).
//
// This file is built twice (see CMakeLists.txt): as it is, and for AVX2 (VURO_ISA_VARIANT),
// whose run keeps no branch on the labels. Segmentations change label every five pixels or
// so, too irregularly for the label test to be foreseen, and each wrong guess costs about
// as much as a run's additions; with one-instruction vector selections on three operands,
// choosing between the run's sums and the record's on every pixel is cheaper (a fifth less
// time on the label strips of a 640x480 segmentation). On long runs the selection only
// lengthens the chain, so each strip takes the build its first row's runs suit (avx2()
// below). Both perform the same additions in the same order.
//
// Prefetch hints of the pair routine, which change no result: at the start of a row a touch of
// the L row at byte 64, and the box of two rows at the a row (even parity) or the b row (odd)
// given as a touch of the first line of each of its rows. The hardware follows the four
// sequential streams by itself; issuing the box line by line, or a touch in every pair step,
// measured slower on this host, so neither is done.
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "isa/seed_stat_rows_avx2.h"
#include "platform/prefetch.h"
#include "slic/seed_stats.h"
#include "vuro/slic.h"

namespace vuro::slic {
namespace {

constexpr uint32_t kNoLabel = 0xffffffffu;
constexpr std::size_t kRowTouchBytes = 64;

// The three float sums of a run, added lane by lane. On x86-64 they share one SSE register,
// so a pixel costs one vector addition, whose lanes round exactly as three scalar additions
// would; the fourth lane stays zero and is never stored. Elsewhere they are three floats.
#if defined(__SSE2__)
// Two floats into the low lanes, from any 4-byte boundary.
inline __m128 load2(const float *p) {
  double d;
  std::memcpy(&d, p, sizeof d);
  return _mm_castpd_ps(_mm_set_sd(d));
}
#endif

#ifdef VURO_ISA_VARIANT
// The three float sums in lanes 1 to 3, where they lie in a record's first 16 bytes (after
// the count), so that those bytes are one load and one store.
struct Lab {
  __m128 v;
  static Lab zero() { return {_mm_setzero_ps()}; }
  static Lab of(float l, float a, float b) { return {_mm_set_ps(b, a, l, 0.0f)}; }
  static void pair(const float *l, const float *a, const float *b, uint32_t x, Lab &first,
                   Lab &second) {
    const __m128 zl = _mm_unpacklo_ps(_mm_setzero_ps(), load2(l + x));  // 0 l0 0 l1
    const __m128 ab = _mm_unpacklo_ps(load2(a + x), load2(b + x));      // a0 b0 a1 b1
    first.v = _mm_shuffle_ps(zl, ab, _MM_SHUFFLE(1, 0, 1, 0));          // 0 l0 a0 b0
    second.v = _mm_shuffle_ps(zl, ab, _MM_SHUFFLE(3, 2, 3, 2));         // 0 l1 a1 b1
  }
};

// What a pixel adds to the integer words besides its label's run: 1 to the count, its column
// and row to their sums, in the lanes of Run's words (count, -, column sum, row sum); one
// vector addition moves it to the next column.
struct Place {
  __m128i words;
  static Place rowStart(uint32_t y) { return {_mm_set_epi32(static_cast<int32_t>(y), 0, 0, 1)}; }
  void next() { words = _mm_add_epi32(words, _mm_set_epi32(0, 1, 0, 0)); }
};

// Every pixel adds to the run's sums in registers and writes them to the run's record: the
// record holds the run's sums after every pixel, so a run ends without a store of its own,
// and whether a pixel continues the run or opens another is a selection, not a branch. The
// first pixel of a run builds on its record's stored sums; a pixel that continues the run
// reads a block of zeros that is never written instead, so that no read waits on the store
// just made.
//
// The run is bound by the number of instructions per pixel, not by its chain of additions
// (cut between pixels, the chain measured hardly faster; two rows interleaved as two chains,
// with the test of their labels that allows it, slower), so each pixel does little: the record's
// address is chosen with one comparison and conditional move, the address to read and the masks
// with another and two; the masks are read from a table; the integer words travel in one vector
// (count, -, column sum, row sum), put together from the record's two parts with one unpack and
// stored back as its upper half, and the pixel's own words (Place) move along with one addition. On
// the label maps of segmentations (bench/stat_rows_bench.cpp) that takes about a sixth less time
// than masks computed from the comparison and three vectors for the integer words.
class Run {
 public:
  // `discard` (a record's bytes, of the caller's) takes the runs of labels that belong to no
  // record; what it holds is never added to a record.
  Run(void *records, uint32_t numSeeds, unsigned char *discard)
      : records_(reinterpret_cast<uintptr_t>(records)),
        discard_(reinterpret_cast<uintptr_t>(discard)),
        numSeeds_(numSeeds) {}
  Run(const Run &) = delete;
  Run &operator=(const Run &) = delete;

  void add(int32_t label, Lab value, Place at) {
    const auto index = static_cast<uint32_t>(label);
    // record: the label's own record if index < numSeeds_, else discard_; from and masks:
    // kNothing and kKeep[1] if the label is the run's, else record and kKeep[0]. Conditional
    // moves, written out since the compiler makes branches of them. Addresses are integers
    // until chosen, so that no pointer past the records is formed.
    uintptr_t record = discard_, from, masks = reinterpret_cast<uintptr_t>(kKeep[0]);
    asm("cmp %[seeds], %[index]\n\t"
        "cmovb %[own], %[record]\n\t"
        "mov %[record], %[from]\n\t"
        "cmp %[run], %[index]\n\t"
        "cmove %[nothing], %[from]\n\t"
        "cmove %[keep], %[masks]"
        : [record] "+&r"(record), [from] "=&r"(from), [masks] "+&r"(masks)
        : [index] "r"(index), [seeds] "rm"(numSeeds_),
          [own] "r"(records_ + uintptr_t{kRecordBytes} * index), [run] "r"(label_),
          [nothing] "r"(reinterpret_cast<uintptr_t>(kNothing)),
          [keep] "r"(reinterpret_cast<uintptr_t>(kKeep[1]))
        : "cc");
    label_ = index;
    const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
    const __m128i tail =
        _mm_loadl_epi64(reinterpret_cast<const __m128i *>(from + offsetof(StatSums, x)));
    const __m128 keepSums = _mm_load_ps(reinterpret_cast<const float *>(masks));
    const __m128 keepWords = _mm_load_ps(reinterpret_cast<const float *>(masks + 16));
    // Lane 0 of the float sums is the count's; keepSums always takes it from the run, where
    // it stays zero, so that no float operation sees the count's bits.
    sums_.v = _mm_add_ps(_mm_blendv_ps(_mm_castsi128_ps(head), sums_.v, keepSums), value.v);
    const __m128i stored = _mm_unpacklo_epi64(head, tail);  // count, L, x sum, y sum
    words_ = _mm_add_epi32(_mm_castps_si128(_mm_blendv_ps(_mm_castsi128_ps(stored),
                                                          _mm_castsi128_ps(words_), keepWords)),
                           at.words);
    const __m128 out = _mm_move_ss(sums_.v, _mm_castsi128_ps(words_));
    std::memcpy(reinterpret_cast<void *>(record), &out, sizeof out);
    _mm_storeh_pi(reinterpret_cast<__m64 *>(record + offsetof(StatSums, x)),
                  _mm_castsi128_ps(words_));
  }

 private:
  alignas(16) static constexpr unsigned char kNothing[kRecordBytes] = {};
  // The masks of a pixel that opens a run ([0]) and of one that continues it ([1]): for the
  // float sums (lane 0, the count's, always the run's), then for the integer words.
  alignas(16) static constexpr int32_t kKeep[2][8] = {{-1, 0, 0, 0, 0, 0, 0, 0},
                                                      {-1, -1, -1, -1, -1, -1, -1, -1}};

  uintptr_t records_, discard_;
  uint32_t numSeeds_;
  uint32_t label_ = kNoLabel;
  Lab sums_ = Lab::zero();
  __m128i words_ = _mm_setzero_si128();
};

#elif defined(__SSE2__)
struct Lab {
  __m128 v;
  static Lab zero() { return {_mm_setzero_ps()}; }
  static Lab of(float l, float a, float b) { return {_mm_set_ps(0.0f, b, a, l)}; }
  // The two pixels at x and x + 1 of each plane, read with one 8-byte load per plane.
  static void pair(const float *l, const float *a, const float *b, uint32_t x, Lab &first,
                   Lab &second) {
    const __m128 l2 = load2(l + x);
    const __m128 a2 = load2(a + x);
    const __m128 b2 = load2(b + x);
    const __m128 la = _mm_unpacklo_ps(l2, a2);                   // l0 a0 l1 a1
    first.v = _mm_shuffle_ps(la, b2, _MM_SHUFFLE(2, 0, 1, 0));   // l0 a0 b0 0
    second.v = _mm_shuffle_ps(la, b2, _MM_SHUFFLE(2, 1, 3, 2));  // l1 a1 b1 0
  }
  Lab operator+(Lab o) const { return {_mm_add_ps(v, o.v)}; }
  // The sums straight from and to a record's three float words: an 8-byte access for L and a
  // and a 4-byte one for b, each matching the other's size, so that a load of a record stored
  // shortly before is forwarded from the store. (Sums put together in a stack copy first, with
  // smaller stores than the load that reads it back, stall every switch of the run.)
  static Lab load(const unsigned char *sums) {
    float b;
    std::memcpy(&b, sums + 8, sizeof b);
    return {_mm_movelh_ps(load2(reinterpret_cast<const float *>(sums)), _mm_set_ss(b))};
  }
  void store(unsigned char *sums) const {
    const double la = _mm_cvtsd_f64(_mm_castps_pd(v));
    const float b = _mm_cvtss_f32(_mm_movehl_ps(v, v));
    std::memcpy(sums, &la, sizeof la);
    std::memcpy(sums + 8, &b, sizeof b);
  }
};
#else
struct Lab {
  float l, a, b;
  static Lab zero() { return {0.0f, 0.0f, 0.0f}; }
  static Lab of(float l, float a, float b) { return {l, a, b}; }
  static void pair(const float *l, const float *a, const float *b, uint32_t x, Lab &first,
                   Lab &second) {
    float lv[2], av[2], bv[2];
    std::memcpy(lv, l + x, sizeof lv);
    std::memcpy(av, a + x, sizeof av);
    std::memcpy(bv, b + x, sizeof bv);
    first = {lv[0], av[0], bv[0]};
    second = {lv[1], av[1], bv[1]};
  }
  Lab operator+(Lab o) const { return {l + o.l, a + o.a, b + o.b}; }
  static Lab load(const unsigned char *sums) {
    float v[3];
    std::memcpy(v, sums, sizeof v);
    return {v[0], v[1], v[2]};
  }
  void store(unsigned char *sums) const {
    const float v[3] = {l, a, b};
    std::memcpy(sums, v, sizeof v);
  }
};
#endif

#ifndef VURO_ISA_VARIANT
// The column and row of a pixel.
struct Place {
  uint32_t x, y;
  static Place rowStart(uint32_t y) { return {0, y}; }
  void next() { ++x; }
};

// The sums of the current run live in registers, not in a record-shaped object that memcpy
// reads, so that the compiler keeps them there across the pixels of a run.
class Run {
 public:
  // As the other build's; labels of no record open runs that are never stored, so `discard`
  // is not needed.
  Run(void *records, uint32_t numSeeds, unsigned char *) : records_(records), numSeeds_(numSeeds) {}
  ~Run() { flush(); }
  Run(const Run &) = delete;
  Run &operator=(const Run &) = delete;

  void add(int32_t label, Lab value, Place at) {
    const auto index = static_cast<uint32_t>(label);
    if (index != label_) [[unlikely]]
      switchTo(index);
    count_ += 1;
    sums_ = sums_ + value;
    x_ += at.x;
    y_ += at.y;
  }

 private:
  // A record's words one by one (count, the float sums, column and row sums), each load the
  // size of the store that wrote it.
  void flush() {
    if (label_ >= numSeeds_) return;
    unsigned char *r = recordAt(records_, label_);
    std::memcpy(r + offsetof(StatSums, count), &count_, sizeof count_);
    sums_.store(r + offsetof(StatSums, l));
    std::memcpy(r + offsetof(StatSums, x), &x_, sizeof x_);
    std::memcpy(r + offsetof(StatSums, y), &y_, sizeof y_);
  }

  void switchTo(uint32_t index) {
    flush();
    label_ = index;
    if (index >= numSeeds_) {
      count_ = x_ = y_ = 0;
      sums_ = Lab::zero();
      return;
    }
    const unsigned char *r = recordAt(records_, index);
    std::memcpy(&count_, r + offsetof(StatSums, count), sizeof count_);
    sums_ = Lab::load(r + offsetof(StatSums, l));
    std::memcpy(&x_, r + offsetof(StatSums, x), sizeof x_);
    std::memcpy(&y_, r + offsetof(StatSums, y), sizeof y_);
  }

  void *records_;
  uint32_t numSeeds_;
  uint32_t label_ = kNoLabel;
  uint32_t count_ = 0, x_ = 0, y_ = 0;
  Lab sums_ = Lab::zero();
};

#endif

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

// The routines of both builds, each build with its own Run and Lab.
[[gnu::always_inline]] inline void pairRow(const int32_t *labels, const float *l, const float *a,
                                           const float *b, uint32_t width, uint32_t y,
                                           void *records, uint32_t parity, uint32_t numSeeds) {
  const std::size_t rowBytes = std::size_t{4} * width;
  touchLine(ahead(l, kRowTouchBytes));
  const void *box = parity != 0 ? static_cast<const void *>(b) : a;
  touchLine(box);
  touchLine(ahead(box, rowBytes));

  unsigned char discard[kRecordBytes] = {};
  Run run(records, numSeeds, discard);
  Place at = Place::rowStart(y);
  for (uint32_t k = 0; k < width / 2; ++k) {
    const uint32_t x = 2 * k;
    int32_t lab[2];
    std::memcpy(lab, labels + x, sizeof lab);
    Lab first, second;
    Lab::pair(l, a, b, x, first, second);
    run.add(lab[0], first, at);
    at.next();
    run.add(lab[1], second, at);
    at.next();
  }
}

[[gnu::always_inline]] inline void pairRows(const StatPlanes &p, uint32_t width, uint32_t rows,
                                            uint32_t stride, void *records, uint32_t startRow,
                                            uint32_t numSeeds) {
  if (width == 0) return;  // empty planes may come as null pointers: no row is addressed
  for (uint32_t r = 0; r < rows; ++r) {
    const uint32_t y = startRow + r;
    const std::size_t e = std::size_t{y} * stride;
    pairRow(p.labels + e, p.l + e, p.a + e, p.b + e, width, y, records, r % 2, numSeeds);
  }
}

[[gnu::always_inline]] inline void pixelRows(const StatPlanes &p, uint32_t width, uint32_t rows,
                                             uint32_t stride, void *records, uint32_t startRow,
                                             uint32_t numSeeds) {
  if (width == 0) return;
  unsigned char discard[kRecordBytes] = {};
  Run run(records, numSeeds, discard);
  // Outside the loop: declared in it, the sanitizer build of the AVX2 variant gained a weak
  // symbol, which its instruction-set check refuses.
  Place at = Place::rowStart(startRow);
  for (uint32_t r = 0; r < rows; ++r) {
    const uint32_t y = startRow + r;
    const std::size_t e = std::size_t{y} * stride;
    at = Place::rowStart(y);
    for (uint32_t x = 0; x < width; ++x) {
      run.add(loadOne(p.labels + e, x),
              Lab::of(loadOne(p.l + e, x), loadOne(p.a + e, x), loadOne(p.b + e, x)), at);
      at.next();
    }
  }
}

}  // namespace

void accumulatePairRowAvx2(const int32_t *labels, const float *l, const float *a, const float *b,
                           uint32_t width, uint32_t y, void *records, uint32_t parity,
                           uint32_t numSeeds);
void accumulatePairRowsAvx2(const StatPlanes &p, uint32_t width, uint32_t rows, uint32_t stride,
                            void *records, uint32_t startRow, uint32_t numSeeds);
void accumulatePixelRowsAvx2(const StatPlanes &p, uint32_t width, uint32_t rows, uint32_t stride,
                             void *records, uint32_t startRow, uint32_t numSeeds);

#ifdef VURO_ISA_VARIANT

void accumulatePairRowAvx2(const int32_t *labels, const float *l, const float *a, const float *b,
                           uint32_t width, uint32_t y, void *records, uint32_t parity,
                           uint32_t numSeeds) {
  pairRow(labels, l, a, b, width, y, records, parity, numSeeds);
}

void accumulatePairRowsAvx2(const StatPlanes &p, uint32_t width, uint32_t rows, uint32_t stride,
                            void *records, uint32_t startRow, uint32_t numSeeds) {
  pairRows(p, width, rows, stride, records, startRow, numSeeds);
}

void accumulatePixelRowsAvx2(const StatPlanes &p, uint32_t width, uint32_t rows, uint32_t stride,
                             void *records, uint32_t startRow, uint32_t numSeeds) {
  pixelRows(p, width, rows, stride, records, startRow, numSeeds);
}

}  // namespace vuro::slic

#else

namespace {
// (A plain check rather than an ifunc, which runs before sanitizer run-times are ready.)
// A strip whose first row changes label at least once every kShortRun pixels on average
// goes to the branch-free build: below that, the label test's wrong guesses cost more than
// the selection it does on every pixel; above, on long runs (large superpixels), the
// branching build is the faster one (on 3840x2160 at K 400 about a tenth).
constexpr uint32_t kShortRun = 12;

bool shortRuns(const int32_t *labels, uint32_t width) {
  uint32_t changes = 0;
  for (uint32_t x = 1; x < width; ++x) changes += labels[x] != labels[x - 1];
  return std::size_t{changes} * kShortRun >= width;
}

bool avx2(RowKernel kernel, const int32_t *labels, uint32_t width) {
#ifdef VURO_ISA_SEED_STAT_ROWS_AVX2
  static const bool runs = vuro_isa_seed_stat_rows_avx2_runs();
  if (!runs || kernel == RowKernel::baseline) return false;
  return kernel == RowKernel::branchFree || shortRuns(labels, width);
#else
  (void)kernel, (void)labels, (void)width;
  return false;
#endif
}
}  // namespace

void accumulatePairRow(const int32_t *labels, const float *l, const float *a, const float *b,
                       uint32_t width, uint32_t y, void *records, uint32_t parity,
                       uint32_t numSeeds, RowKernel kernel) {
  if (avx2(kernel, labels, width)) {
    return accumulatePairRowAvx2(labels, l, a, b, width, y, records, parity, numSeeds);
  }
  pairRow(labels, l, a, b, width, y, records, parity, numSeeds);
}

void accumulatePairRows(const StatPlanes &p, uint32_t width, uint32_t rows, uint32_t stride,
                        void *records, uint32_t startRow, uint32_t numSeeds, RowKernel kernel) {
  if (rows != 0 && avx2(kernel, p.labels + std::size_t{startRow} * stride, width)) {
    return accumulatePairRowsAvx2(p, width, rows, stride, records, startRow, numSeeds);
  }
  pairRows(p, width, rows, stride, records, startRow, numSeeds);
}

void accumulatePixelRows(const StatPlanes &p, uint32_t width, uint32_t rows, uint32_t stride,
                         void *records, uint32_t startRow, uint32_t numSeeds, RowKernel kernel) {
  if (rows != 0 && avx2(kernel, p.labels + std::size_t{startRow} * stride, width)) {
    return accumulatePixelRowsAvx2(p, width, rows, stride, records, startRow, numSeeds);
  }
  pixelRows(p, width, rows, stride, records, startRow, numSeeds);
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

#endif
