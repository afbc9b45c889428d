// The remote entry: decodes the scalars word, checks the call's buffers against the method's
// layout, reads the primary record byte by byte and calls the method's front-end.
//
// Checks, in order; the first that fails ends the call with no other effect:
//   1. the method index (bits 24..28) is 0, 1 or 2, else 20;
//   2. nIn (bits 16..23) is the method's own input count and nIn + nOut (bits 8..15) reaches
//      its total, else 14, so every entry read lies within the array and no output is read
//      as an input;
//   3. entry 0 holds at least the record, else 14;
//   4. every sequence's count fits its buffer (signed comparison), else 14;
//   5. the buffers cover what the kernel will address for the given dimensions, else 14
//      (size_checks.cpp).
#include <array>
#include <cstddef>
#include <cstdint>

#include "remote/method_layouts.h"
#include "remote/record.h"
#include "remote/size_checks.h"
#include "vuro/methods.h"
#include "vuro/remote.h"

namespace vuro::remote {
namespace {

constexpr std::size_t kMaxParams = 19;

// The parameters of one accepted call: each scalar's value from the record, each sequence's
// buffer pointer and its count from the record.
struct Call {
  std::array<uint32_t, kMaxParams> field{};
  std::array<void *, kMaxParams> buffer{};

  int32_t count(std::size_t i) const { return static_cast<int32_t>(field[i]); }
  template <class T>
  T *seq(std::size_t i) const {
    return static_cast<T *>(buffer[i]);
  }
};

// Checks 2 to 4 and the decoding; false means status 14.
bool decode(const Method &m, uint32_t nIn, uint32_t nOut, const RemoteArg *args, Call &call) {
  if (nIn != inputBuffers(m) || nIn + nOut < inputBuffers(m) + outputBuffers(m)) return false;
  const uint32_t size = recordSize(m.params);
  if (args[0].len < size) return false;
  const auto *record = static_cast<const uint8_t *>(args[0].ptr);

  uint32_t nextIn = 1;
  uint32_t nextOut = nIn;
  for (std::size_t i = 0; i < m.params.size(); ++i) {
    const Param &p = m.params[i];
    call.field[i] = readField(record, fieldOffset(m.params, i), fieldWidth(p));
  }
  // Input sequences first, then output sequences, each in parameter order.
  for (Mode mode : {Mode::In, Mode::Out}) {
    for (std::size_t i = 0; i < m.params.size(); ++i) {
      const Param &p = m.params[i];
      if (!p.sequence || p.mode != mode) continue;
      const RemoteArg &arg = args[mode == Mode::In ? nextIn++ : nextOut++];
      const auto capacity = static_cast<int32_t>(arg.len >> capacityShift(p.type));
      if (call.count(i) > capacity) return false;
      call.buffer[i] = arg.ptr;
    }
  }
  return true;
}

int32_t computeStat(const Call &c) {
  const StatArgs a{c.count(0), c.count(1), c.count(2), c.count(3), c.field[4],
                   c.field[5], c.field[6], c.count(7), c.field[8]};
  if (!statSizesFit(a)) return VURO_STATUS_BAD_CALL;
  return vuroObjectSegmentation_computeStatQ(
      c.seq<const int32_t>(0), a.klabelsLen, c.seq<const float>(1), a.m_lvecLen,
      c.seq<const float>(2), a.m_avecLen, c.seq<const float>(3), a.m_bvecLen, a.srcWidth,
      a.srcHeight, a.srcStride, c.seq<uint8_t>(7), a.stat_infoLen, a.numSeeds);
}

int32_t rgb2lab(const Call &c) {
  const Rgb2LabArgs a{c.count(0), c.field[1], c.field[2], c.field[3],
                      c.count(7), c.count(8), c.count(9)};
  if (!rgb2labSizesFit(a)) return VURO_STATUS_BAD_CALL;
  return vuroObjectSegmentation_RGB2LABQ(c.seq<const uint8_t>(0), a.imgLen, a.srcWidth, a.srcHeight,
                                         a.srcStride, c.seq<const float>(4), c.count(4),
                                         c.seq<const float>(5), c.count(5), c.seq<const float>(6),
                                         c.count(6), c.seq<float>(7), a.m_lvecLen, c.seq<float>(8),
                                         a.m_avecLen, c.seq<float>(9), a.m_bvecLen);
}

int32_t slicDist(const Call &c) {
  const DistArgs a{
      .seedStart = c.count(0),
      .seedStop = c.count(1),
      .shiftFactor = static_cast<int16_t>(c.field[2]),
      .offset = c.count(3),
      .width = c.count(4),
      .height = c.count(5),
      .blockWidth = c.count(6),
      .blockSize = c.count(7),
      .invwt_u16 = static_cast<uint16_t>(c.field[8]),
      .kseedsx = c.seq<const float>(9),
      .kseedsy = c.seq<const float>(10),
      .kseedsl = c.seq<const float>(11),
      .kseedsa = c.seq<const float>(12),
      .kseedsb = c.seq<const float>(13),
      .seedLens = {c.count(9), c.count(10), c.count(11), c.count(12), c.count(13)},
      .planeLens = {c.count(14), c.count(15), c.count(16)},
      .blockBoundsLen = c.count(17),
      .distvecLen = c.count(18),
  };
  if (!distSizesFit(a)) return VURO_STATUS_BAD_CALL;
  return vuroObjectSegmentation_SLICDistQ(
      a.seedStart, a.seedStop, a.shiftFactor, a.offset, a.width, a.height, a.blockWidth,
      a.blockSize, a.invwt_u16, a.kseedsx, a.seedLens[0], a.kseedsy, a.seedLens[1], a.kseedsl,
      a.seedLens[2], a.kseedsa, a.seedLens[3], a.kseedsb, a.seedLens[4], c.seq<const int16_t>(14),
      a.planeLens[0], c.seq<const int16_t>(15), a.planeLens[1], c.seq<const int16_t>(16),
      a.planeLens[2], c.seq<int16_t>(17), a.blockBoundsLen, c.seq<uint16_t>(18), a.distvecLen);
}

}  // namespace
}  // namespace vuro::remote

extern "C" int32_t vuroObjectSegmentation_skel_invoke(uint32_t scalars, RemoteArg *args) {
  using namespace vuro::remote;
  const uint32_t method = (scalars >> 24) & 0x1fu;
  if (method >= kMethods.size()) return VURO_STATUS_BAD_METHOD;
  const uint32_t nIn = (scalars >> 16) & 0xffu;
  const uint32_t nOut = (scalars >> 8) & 0xffu;
  Call call;
  if (!decode(kMethods[method], nIn, nOut, args, call)) return VURO_STATUS_BAD_CALL;
  switch (method) {
    case VURO_METHOD_COMPUTE_STAT_Q:
      return computeStat(call);
    case VURO_METHOD_RGB2LAB_Q:
      return rgb2lab(call);
    default:
      return slicDist(call);
  }
}
