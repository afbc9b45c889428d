// Decoding of a fuzz input into one remote call (see remote_call.h and fuzz/README.md).
//
// The record offsets below are written out from the interface's published record tables
// rather than taken from the library's own layout code, so a fault in that code cannot hide
// itself here.
#include "fuzz/remote_call.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "vuro/slic.h"

namespace vuro::fuzz {
namespace {

constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();

int32_t clampInt32(int64_t v) {
  return static_cast<int32_t>(std::clamp(v, kInt32Min, kInt32Max));
}

struct MethodLayout {
  uint32_t inputs;   // nIn, the record included
  uint32_t outputs;  // nOut
  uint32_t recordBytes;
};

constexpr std::array<MethodLayout, 3> kLayouts = {{{5, 1, 36}, {5, 3, 40}, {9, 2, 76}}};

// Field offsets of the records. computeStatQ and RGB2LABQ records are nine and ten 32-bit
// words; the counts of SLICDistQ's ten sequences follow its scalars from kDistCounts on.
namespace stat_at {
constexpr std::size_t kWordBytes = 4;  // every field: field i at 4 * i
}
namespace rgb_at {
constexpr std::size_t kImg = 0, kSrcWidth = 4, kSrcHeight = 8, kSrcStride = 12;
constexpr std::size_t kPlanes = 16;  // m_lvec_in .. m_bvec, six counts 4 bytes apart
}  // namespace rgb_at
namespace dist_at {
constexpr std::size_t kSeedStart = 0, kSeedStop = 4, kShiftFactor = 8, kShiftPadding = 10,
                      kOffset = 12, kWidth = 16, kHeight = 20, kBlockWidth = 24, kBlockSize = 28,
                      kInvwt = 32, kInvwtPadding = 34, kCounts = 36;  // ten counts 4 bytes apart
}  // namespace dist_at

void put32(std::vector<uint8_t> &r, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) r[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

void put16(std::vector<uint8_t> &r, std::size_t at, uint16_t v) {
  r[at] = static_cast<uint8_t>(v);
  r[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Header choices, read before the method's own fields.
struct Header {
  uint8_t scalarsChoice;
  Placement placement;
  uint8_t recordChoice;
};

// An image width: mostly small, rarely any 32-bit value.
uint32_t imageWidth(FuzzInput &in, bool &valid) {
  const uint8_t choice = in.byte();
  const uint8_t value = in.byte();
  if (choice < 192) return value % 24;
  if (choice < 240) return 24 + value % 48;
  valid = false;
  return in.u32();
}

// An image height: mostly small, sometimes one of the heights where the kernels change their
// split (80-row blocks, the 120-row threshold, thirds), rarely any 32-bit value.
uint32_t imageHeight(FuzzInput &in, bool &valid) {
  static constexpr std::array<uint32_t, 22> kEdges = {0,   1,   2,   3,   79,  80,  81,  118,
                                                      119, 120, 121, 122, 123, 159, 160, 161,
                                                      239, 240, 241, 299, 300, 301};
  const uint8_t choice = in.byte();
  const uint8_t value = in.byte();
  if (choice < 128) return value % 24;
  if (choice < 192) return 24 + value % 48;
  if (choice < 240) return kEdges[value % kEdges.size()];
  valid = false;
  return in.u32();
}

// srcStride: at least the width, or below it, or any value.
uint32_t imageStride(FuzzInput &in, uint32_t width, uint32_t height, bool &valid) {
  const uint8_t choice = in.byte();
  const uint8_t value = in.byte();
  if (choice < 192) return width + value % 4;
  if (choice < 232) {
    if (height > 1 && width > 0) valid = false;
    return width - std::min<uint32_t>(width, 1 + value % 4);
  }
  valid = false;
  return in.u32();
}

uint32_t seedCount(FuzzInput &in, bool &valid) {
  static constexpr std::array<uint32_t, 10> kEdges = {0, 1, 2, 298, 299, 300, 301, 302, 600, 1000};
  const uint8_t choice = in.byte();
  const uint8_t value = in.byte();
  if (choice < 160) return value % 16;
  if (choice < 232) return kEdges[value % kEdges.size()];
  valid = false;
  return in.u32();
}

// Elements a plane of `height` rows `stride` apart needs, so that its last row holds `width`
// elements; beyond 2^40, which no buffer reaches, the exact figure does not matter.
int64_t planeNeed(uint32_t width, uint32_t height, uint32_t stride) {
  if (width == 0 || height == 0) return 0;
  const uint64_t need = uint64_t{height - 1} * stride + width;
  return static_cast<int64_t>(std::min<uint64_t>(need, uint64_t{1} << 40));
}

// Where rows address no elements (width 0) any height passes the size checks, and the
// conversion still hands out every block of rows (one query and one log line each): 2^32
// rows keep one call busy for half a minute. Rows that share elements (a stride below the
// width) are refused by the entry, but the input is still kept small so that each run stays
// quick. Such calls are kept to about 2^22 pixels.
void keepWorkBounded(Scalars &p) {
  if (p.srcWidth != 0 && p.srcStride >= p.srcWidth) return;
  const uint64_t maxRows = std::max<uint64_t>((uint64_t{1} << 22) / std::max(p.srcWidth, 1u), 1);
  p.srcHeight = static_cast<uint32_t>(p.srcHeight % (maxRows + 1));
}

// The count and the buffer length of one sequence whose call needs `need` elements.
struct Shape {
  int32_t count;
  std::size_t length;
};

Shape sequenceShape(FuzzInput &in, int64_t need, uint32_t elementSize, bool &valid) {
  int64_t count = need;
  int64_t length = need * elementSize;
  const uint8_t choice = in.byte();
  if (choice < 208) {
    // exact
  } else if (choice < 216) {
    count += choice - 212;  // -4 .. +3 elements, the buffer still matching the count
    length = std::max<int64_t>(count, 0) * elementSize;
  } else if (choice < 224) {
    length -= choice - 215;  // 1 .. 8 bytes short
  } else if (choice < 232) {
    length += in.byte();  // longer than the count
  } else if (choice < 240) {
    count = static_cast<int32_t>(in.u32());
  } else if (choice < 248) {
    count = -1 - in.byte();
  } else {
    length = in.u32() % (std::size_t{1} << 16);
  }
  count = clampInt32(count);
  // A call that needs more than any buffer holds is rejected whatever its length; a short
  // buffer then serves as well as a long one and costs nothing to fill.
  if (length > static_cast<int64_t>(kMaxBufferBytes)) length = in.u16();
  length = std::max<int64_t>(length, 0);
  if (count < need || length < count * elementSize) valid = false;
  return {static_cast<int32_t>(count), static_cast<std::size_t>(length)};
}

Sequence makeSequence(const Shape &shape, uint32_t elementSize, bool output, Placement placement) {
  return {std::make_unique<GuardedBuffer>(shape.length, placement, elementSize),
          shape.count,
          elementSize,
          output,
          {}};
}

template <class T>
void store(Sequence &s, std::size_t i, T v) {
  std::memcpy(s.buffer->data() + i * sizeof(T), &v, sizeof(T));
}

float smallFloat(FuzzInput &in) {
  const uint8_t choice = in.byte();
  if (choice < 232) return (static_cast<float>(in.byte()) - 128.0f) * 0.25f;
  const uint32_t bits = in.u32();
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

void fillBytes(FuzzInput &in, Sequence &s) {
  in.fill(s.buffer->bytes());
}

void fillFloats(FuzzInput &in, Sequence &s) {
  for (std::size_t i = 0; i < s.elements(); ++i) store(s, i, smallFloat(in));
}

// Output buffers arrive with some content; the kernels must leave what they do not own.
void fillOutput(FuzzInput &in, Sequence &s, bool zeroMostly) {
  const uint8_t choice = in.byte();
  if (zeroMostly && choice < 224) {
    std::memset(s.buffer->data(), 0, s.buffer->size());
  } else {
    fillBytes(in, s);
  }
}

void buildComputeStat(FuzzInput &in, FuzzCall &call, Placement placement,
                      std::vector<uint8_t> &record) {
  Scalars &p = call.scalars;
  p.srcWidth = imageWidth(in, call.valid);
  p.srcHeight = imageHeight(in, call.valid);
  p.srcStride = imageStride(in, p.srcWidth, p.srcHeight, call.valid);
  p.numSeeds = seedCount(in, call.valid);
  keepWorkBounded(p);
  const uint8_t labelChoice = in.byte();

  const int64_t need = planeNeed(p.srcWidth, p.srcHeight, p.srcStride);
  for (int k = 0; k < 4; ++k) {
    call.sequences.push_back(
        makeSequence(sequenceShape(in, need, 4, call.valid), 4, false, placement));
  }
  call.sequences.push_back(
      makeSequence(sequenceShape(in, int64_t{24} * p.numSeeds, 1, call.valid), 1, true, placement));

  Sequence &labels = call.sequences[0];
  for (std::size_t i = 0; i < labels.elements(); ++i) {
    int32_t label;
    if (labelChoice < 200) {
      label = p.numSeeds == 0 ? -1 : static_cast<int32_t>(in.u16() % p.numSeeds);
    } else if (labelChoice < 240) {
      label = static_cast<int32_t>(in.u16() % (uint64_t{p.numSeeds} + 2)) - 1;
    } else {
      label = static_cast<int32_t>(in.u32());
    }
    store(labels, i, label);
  }
  for (int k = 1; k < 4; ++k) fillFloats(in, call.sequences[k]);
  fillOutput(in, call.sequences[4], true);

  const std::array<uint32_t, 9> fields = {static_cast<uint32_t>(call.sequences[0].count),
                                          static_cast<uint32_t>(call.sequences[1].count),
                                          static_cast<uint32_t>(call.sequences[2].count),
                                          static_cast<uint32_t>(call.sequences[3].count),
                                          p.srcWidth,
                                          p.srcHeight,
                                          p.srcStride,
                                          static_cast<uint32_t>(call.sequences[4].count),
                                          p.numSeeds};
  for (std::size_t i = 0; i < fields.size(); ++i) put32(record, stat_at::kWordBytes * i, fields[i]);
}

void buildRgb2Lab(FuzzInput &in, FuzzCall &call, Placement placement,
                  std::vector<uint8_t> &record) {
  Scalars &p = call.scalars;
  p.srcWidth = imageWidth(in, call.valid);
  p.srcHeight = imageHeight(in, call.valid);
  p.srcStride = imageStride(in, p.srcWidth, p.srcHeight, call.valid);
  keepWorkBounded(p);
  const int64_t need = planeNeed(p.srcWidth, p.srcHeight, p.srcStride);

  call.sequences.push_back(
      makeSequence(sequenceShape(in, 4 * need, 1, call.valid), 1, false, placement));
  // The in planes play no part in the conversion; any count that fits its buffer will do.
  for (int k = 0; k < 3; ++k) {
    bool ignored = true;
    call.sequences.push_back(
        makeSequence(sequenceShape(in, in.byte() % 8, 4, ignored), 4, false, placement));
  }
  for (int k = 0; k < 3; ++k) {
    call.sequences.push_back(
        makeSequence(sequenceShape(in, need, 4, call.valid), 4, true, placement));
  }
  fillBytes(in, call.sequences[0]);
  for (int k = 1; k < 4; ++k) fillFloats(in, call.sequences[k]);
  for (int k = 4; k < 7; ++k) fillOutput(in, call.sequences[k], false);

  put32(record, rgb_at::kImg, static_cast<uint32_t>(call.sequences[0].count));
  put32(record, rgb_at::kSrcWidth, p.srcWidth);
  put32(record, rgb_at::kSrcHeight, p.srcHeight);
  put32(record, rgb_at::kSrcStride, p.srcStride);
  for (int k = 1; k < 7; ++k) {
    put32(record, rgb_at::kPlanes + 4 * (k - 1), static_cast<uint32_t>(call.sequences[k].count));
  }
}

int32_t distDimension(FuzzInput &in, bool &valid) {
  static constexpr std::array<int32_t, 9> kEdges = {0, 1, 2, 3, 31, 32, 33, 255, 256};
  const uint8_t choice = in.byte();
  const uint8_t value = in.byte();
  if (choice < 176) return 1 + value % 32;
  if (choice < 232) return kEdges[value % kEdges.size()];
  valid = false;
  return static_cast<int32_t>(in.u32());
}

float rawFloat(FuzzInput &in) {
  const uint32_t bits = in.u32();
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// A seed coordinate inside an image of `extent` pixels, or just outside, or any float.
float seedCoordinate(FuzzInput &in, int32_t extent, bool &valid) {
  const uint8_t choice = in.byte();
  const uint8_t value = in.byte();
  const float span = static_cast<float>(std::max(extent, 1));
  if (choice < 208) return static_cast<float>(value) / 256.0f * span;
  valid = false;
  if (choice < 240) return static_cast<float>(value) / 16.0f - 8.0f + (value & 1 ? span : 0.0f);
  return rawFloat(in);
}

float seedColour(FuzzInput &in, float centre, bool &valid) {
  const uint8_t choice = in.byte();
  const uint8_t value = in.byte();
  if (choice < 224) return centre + (static_cast<float>(value) - 128.0f) * 0.5f;
  valid = false;
  return rawFloat(in);
}

void buildSlicDist(FuzzInput &in, FuzzCall &call, Placement placement,
                   std::vector<uint8_t> &record) {
  Scalars &p = call.scalars;
  p.width = distDimension(in, call.valid);
  p.height = distDimension(in, call.valid);
  const uint8_t seedChoice = in.byte();
  int32_t seeds = seedChoice % 24;
  if (seedChoice >= 232) seeds = 24 + in.byte() % 64;

  const uint8_t rangeChoice = in.byte();
  if (rangeChoice < 192) {
    p.seedStart = in.byte() % (seeds + 1);
    p.seedStop = p.seedStart + in.byte() % (seeds - p.seedStart + 1);
  } else if (rangeChoice < 224) {
    p.seedStart = 0;
    p.seedStop = seeds;
  } else {
    call.valid = false;
    p.seedStart = static_cast<int32_t>(in.u32());
    p.seedStop = static_cast<int32_t>(in.u32());
  }

  static constexpr std::array<int32_t, 9> kOffsets = {-1, 0, 1, 255, 256, 511, 512, 1000, 32767};
  const uint8_t offsetChoice = in.byte();
  if (offsetChoice < 200) {
    p.offset = in.byte() % 12;
  } else if (offsetChoice < 232) {
    p.offset = kOffsets[in.byte() % kOffsets.size()];
    if (p.offset > 32) call.valid = false;  // blocks too large to fill quickly
  } else {
    call.valid = false;
    p.offset = static_cast<int32_t>(in.u32());
  }

  // Windows span at most 2*offset+1 columns and rows, one more where a float sum rounds up.
  // Sides beyond 2^20 give blocks no buffer holds; they only need to stay representable.
  const int64_t side =
      std::clamp<int64_t>(2 * static_cast<int64_t>(p.offset) + 2, -1 << 20, 1 << 20);
  const uint8_t blockChoice = in.byte();
  int64_t blockWidth = side;
  int64_t blockSize = side * side;
  if (blockChoice >= 200 && blockChoice < 232) {
    call.valid = false;
    blockWidth += in.byte() % 5 - 2;
    blockSize = blockWidth * std::max<int64_t>(side, 0) + (in.byte() % 9 - 4);
  } else if (blockChoice >= 232) {
    call.valid = false;
    blockWidth = static_cast<int32_t>(in.u32());
    blockSize = static_cast<int32_t>(in.u32());
  }
  p.blockWidth = clampInt32(blockWidth);
  p.blockSize = clampInt32(blockSize);
  if (p.blockWidth != blockWidth || p.blockSize != blockSize) call.valid = false;

  const uint8_t shiftChoice = in.byte();
  p.shiftFactor = shiftChoice < 160 ? static_cast<int16_t>(shiftChoice % 9 - 4)
                                    : static_cast<int16_t>(in.u16());
  p.invwt = in.u16();

  // The seed arrays hold `seeds` elements; the range may reach past them only when invalid.
  if (p.seedStop > seeds) call.valid = false;
  const int64_t seedNeed = std::max(seeds, 0);
  for (int k = 0; k < 5; ++k) {
    call.sequences.push_back(
        makeSequence(sequenceShape(in, seedNeed, 4, call.valid), 4, false, placement));
  }
  const int64_t pixels = p.width > 0 && p.height > 0 ? static_cast<int64_t>(p.width) * p.height : 0;
  for (int k = 0; k < 3; ++k) {
    call.sequences.push_back(
        makeSequence(sequenceShape(in, pixels, 2, call.valid), 2, false, placement));
  }
  const int64_t stop = std::max(p.seedStop, 0);
  call.sequences.push_back(
      makeSequence(sequenceShape(in, 4 * stop, 2, call.valid), 2, true, placement));
  call.sequences.push_back(
      makeSequence(sequenceShape(in, std::max<int64_t>(p.blockSize, 0) * stop, 2, call.valid), 2,
                   true, placement));

  static constexpr std::array<float, 5> kCentres = {0, 0, VURO_PLANE_CENTRE_L, VURO_PLANE_CENTRE_A,
                                                    VURO_PLANE_CENTRE_B};
  for (std::size_t i = 0; i < static_cast<std::size_t>(seedNeed); ++i) {
    for (int k = 0; k < 5; ++k) {
      Sequence &s = call.sequences[k];
      float v = k == 0   ? seedCoordinate(in, p.width, call.valid)
                : k == 1 ? seedCoordinate(in, p.height, call.valid)
                         : seedColour(in, kCentres[k], call.valid);
      if (i < s.elements()) store(s, i, v);
    }
  }
  for (int k = 0; k < 5; ++k) {
    Sequence &s = call.sequences[k];
    for (std::size_t i = seedNeed; i < s.elements(); ++i) store(s, i, rawFloat(in));
  }
  for (int k = 5; k < 8; ++k) fillBytes(in, call.sequences[k]);
  for (int k = 8; k < 10; ++k) fillOutput(in, call.sequences[k], false);

  put32(record, dist_at::kSeedStart, static_cast<uint32_t>(p.seedStart));
  put32(record, dist_at::kSeedStop, static_cast<uint32_t>(p.seedStop));
  put16(record, dist_at::kShiftFactor, static_cast<uint16_t>(p.shiftFactor));
  put16(record, dist_at::kShiftPadding, in.u16());  // padding: never read
  put32(record, dist_at::kOffset, static_cast<uint32_t>(p.offset));
  put32(record, dist_at::kWidth, static_cast<uint32_t>(p.width));
  put32(record, dist_at::kHeight, static_cast<uint32_t>(p.height));
  put32(record, dist_at::kBlockWidth, static_cast<uint32_t>(p.blockWidth));
  put32(record, dist_at::kBlockSize, static_cast<uint32_t>(p.blockSize));
  put16(record, dist_at::kInvwt, p.invwt);
  put16(record, dist_at::kInvwtPadding, in.u16());
  for (int k = 0; k < 10; ++k) {
    put32(record, dist_at::kCounts + 4 * k, static_cast<uint32_t>(call.sequences[k].count));
  }
}

// The scalars word: the method's own, sometimes with bits the entry must not read, a wrong
// method index, other buffer counts, or any 32-bit value.
uint32_t scalarsWord(FuzzInput &in, uint8_t choice, uint32_t method) {
  const MethodLayout &l = kLayouts[method];
  uint32_t nIn = l.inputs, nOut = l.outputs, index = method, loose = 0;
  if (choice >= 176 && choice < 208) {
    loose = in.u32() & 0xE00000FFu;
  } else if (choice >= 208 && choice < 224) {
    index = 3 + in.byte() % 29;
  } else if (choice >= 224 && choice < 248) {
    nIn = static_cast<uint32_t>(std::max<int>(0, static_cast<int>(nIn) + in.byte() % 5 - 2));
    nOut = static_cast<uint32_t>(std::max<int>(0, static_cast<int>(nOut) + in.byte() % 5 - 2));
  } else if (choice >= 248) {
    const uint32_t raw = in.u32();
    // Keep the array the framework would bring to a sensible size.
    return raw & 0xFF0F0FFFu;
  }
  return (index << 24) | (nIn << 16) | (nOut << 8) | loose;
}

}  // namespace

const Sequence &FuzzCall::out(std::size_t k) const {
  std::size_t seen = 0;
  for (const Sequence &s : sequences) {
    if (s.output && seen++ == k) return s;
  }
  __builtin_trap();
}

FuzzCall buildCall(std::span<const uint8_t> data) {
  FuzzInput in(data);
  FuzzCall call;
  call.method = in.byte() % 3;
  Header header{};
  header.scalarsChoice = in.byte();
  header.placement = (in.byte() & 1) != 0 ? Placement::Heap : Placement::GuardPage;
  call.plan.workers = 1 + in.byte() % 4;
  const uint8_t refusals = in.byte();
  call.plan.refusalValue = (refusals & 0x80) != 0 ? 2 : 1;
  for (int k = 0; k < refusals % 4; ++k) call.plan.refusalPoints.push_back(in.byte());
  const uint8_t allocation = in.byte();
  if (allocation >= 160) call.plan.failingAllocation = 1 + allocation % 3;
  header.recordChoice = in.byte();

  const MethodLayout &layout = kLayouts[call.method];
  std::vector<uint8_t> record(layout.recordBytes, 0);
  switch (call.method) {
    case 0:
      buildComputeStat(in, call, header.placement, record);
      break;
    case 1:
      buildRgb2Lab(in, call, header.placement, record);
      break;
    default:
      buildSlicDist(in, call, header.placement, record);
      break;
  }
  for (const Sequence &s : call.sequences) {
    if (s.count > static_cast<int64_t>(s.buffer->size() / s.elementSize)) call.countsFit = false;
  }

  // Entry 0: the record, sometimes cut short or followed by bytes the entry must ignore.
  std::size_t recordLength = record.size();
  if (header.recordChoice >= 224 && header.recordChoice < 240) {
    recordLength -= 1 + header.recordChoice % 16;
    call.recordWhole = false;
  } else if (header.recordChoice >= 240) {
    const std::size_t extra = header.recordChoice - 239;
    for (std::size_t i = 0; i < extra; ++i) record.push_back(in.byte());
    recordLength = record.size();
  }
  call.record = std::make_unique<GuardedBuffer>(recordLength, header.placement);
  std::memcpy(call.record->data(), record.data(), recordLength);
  call.recordBefore.assign(record.begin(), record.begin() + recordLength);

  call.scalarsWord = scalarsWord(in, header.scalarsChoice, call.method);
  const uint32_t index = (call.scalarsWord >> 24) & 0x1Fu;
  const uint32_t nIn = (call.scalarsWord >> 16) & 0xFFu;
  const uint32_t nOut = (call.scalarsWord >> 8) & 0xFFu;
  call.declaredWord = index == call.method && nIn == layout.inputs && nOut >= layout.outputs;
  if (!call.declaredWord || !call.recordWhole || !call.countsFit) call.valid = false;

  // The array holds exactly nIn + nOut entries: the record and the in sequences from entry 0,
  // the out sequences from entry nIn, and small buffers wherever the layout has nothing.
  std::vector<RemoteArg> inputs{{call.record->data(), static_cast<uint32_t>(recordLength)}};
  std::vector<RemoteArg> outputs;
  for (const Sequence &s : call.sequences) {
    (s.output ? outputs : inputs)
        .push_back({s.buffer->data(), static_cast<uint32_t>(s.buffer->size())});
  }
  std::vector<RemoteArg> args;
  const auto entry = [&](std::vector<RemoteArg> &from, std::size_t i) {
    if (i < from.size()) return from[i];
    call.extras.push_back(std::make_unique<GuardedBuffer>(in.byte() % 64, header.placement));
    const GuardedBuffer &b = *call.extras.back();
    std::memset(b.data(), kExtraFill, b.size());
    return RemoteArg{b.data(), static_cast<uint32_t>(b.size())};
  };
  for (uint32_t i = 0; i < nIn; ++i) args.push_back(entry(inputs, i));
  for (uint32_t i = 0; i < nOut; ++i) args.push_back(entry(outputs, i));
  call.argBuffer = std::make_unique<GuardedBuffer>(args.size() * sizeof(RemoteArg),
                                                   header.placement, alignof(RemoteArg));
  if (!args.empty())
    std::memcpy(call.argBuffer->data(), args.data(), args.size() * sizeof(RemoteArg));

  for (Sequence &s : call.sequences)
    s.before.assign(s.buffer->data(), s.buffer->data() + s.buffer->size());
  return call;
}

}  // namespace vuro::fuzz
