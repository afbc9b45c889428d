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

#include "remote/record.h"
#include "remote/size_checks.h"
#include "slic/seed_distance.h"
#include "vuro/method_table.hpp"
#include "vuro/methods.h"
#include "vuro/remote.h"

namespace vuro::remote {
namespace {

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
  namespace p = stat_param;
  const StatArgs a{c.count(p::klabels),   c.count(p::m_lvec),    c.count(p::m_avec),
                   c.count(p::m_bvec),    c.field[p::srcWidth],  c.field[p::srcHeight],
                   c.field[p::srcStride], c.count(p::stat_info), c.field[p::numSeeds]};
  if (!statSizesFit(a)) return VURO_STATUS_BAD_CALL;
  return vuroObjectSegmentation_computeStatQ(
      c.seq<const int32_t>(p::klabels), a.klabelsLen, c.seq<const float>(p::m_lvec), a.m_lvecLen,
      c.seq<const float>(p::m_avec), a.m_avecLen, c.seq<const float>(p::m_bvec), a.m_bvecLen,
      a.srcWidth, a.srcHeight, a.srcStride, c.seq<uint8_t>(p::stat_info), a.stat_infoLen,
      a.numSeeds);
}

int32_t rgb2lab(const Call &c) {
  namespace p = rgb_param;
  const Rgb2LabArgs a{c.count(p::img),       c.field[p::srcWidth], c.field[p::srcHeight],
                      c.field[p::srcStride], c.count(p::m_lvec),   c.count(p::m_avec),
                      c.count(p::m_bvec)};
  if (!rgb2labSizesFit(a)) return VURO_STATUS_BAD_CALL;
  return vuroObjectSegmentation_RGB2LABQ(
      c.seq<const uint8_t>(p::img), a.imgLen, a.srcWidth, a.srcHeight, a.srcStride,
      c.seq<const float>(p::m_lvec_in), c.count(p::m_lvec_in), c.seq<const float>(p::m_avec_in),
      c.count(p::m_avec_in), c.seq<const float>(p::m_bvec_in), c.count(p::m_bvec_in),
      c.seq<float>(p::m_lvec), a.m_lvecLen, c.seq<float>(p::m_avec), a.m_avecLen,
      c.seq<float>(p::m_bvec), a.m_bvecLen);
}

int32_t slicDist(const Call &c) {
  namespace p = dist_param;
  const slic::DistanceCall a{
      .seedStart = c.count(p::seedStart),
      .seedStop = c.count(p::seedStop),
      .shiftFactor = static_cast<int16_t>(c.field[p::shiftFactor]),
      .offset = c.count(p::offset),
      .width = c.count(p::width),
      .height = c.count(p::height),
      .blockWidth = c.count(p::blockWidth),
      .blockSize = c.count(p::blockSize),
      .invwt = static_cast<uint16_t>(c.field[p::invwt_u16]),
      .kseedsx = c.seq<const float>(p::kseedsx),
      .kseedsy = c.seq<const float>(p::kseedsy),
      .kseedsl = c.seq<const float>(p::kseedsl),
      .kseedsa = c.seq<const float>(p::kseedsa),
      .kseedsb = c.seq<const float>(p::kseedsb),
      .lvec = c.seq<const int16_t>(p::lvec_s16),
      .avec = c.seq<const int16_t>(p::avec_s16),
      .bvec = c.seq<const int16_t>(p::bvec_s16),
      .blockBounds = c.seq<int16_t>(p::blockBounds),
      .distvec = c.seq<uint16_t>(p::distvec),
      .seedLens = {c.count(p::kseedsx), c.count(p::kseedsy), c.count(p::kseedsl),
                   c.count(p::kseedsa), c.count(p::kseedsb)},
      .planeLens = {c.count(p::lvec_s16), c.count(p::avec_s16), c.count(p::bvec_s16)},
      .blockBoundsLen = c.count(p::blockBounds),
      .distvecLen = c.count(p::distvec),
  };
  if (!distSizesFit(a)) return VURO_STATUS_BAD_CALL;
  return vuroObjectSegmentation_SLICDistQ(
      a.seedStart, a.seedStop, a.shiftFactor, a.offset, a.width, a.height, a.blockWidth,
      a.blockSize, a.invwt, a.kseedsx, a.seedLens[0], a.kseedsy, a.seedLens[1], a.kseedsl,
      a.seedLens[2], a.kseedsa, a.seedLens[3], a.kseedsb, a.seedLens[4], a.lvec, a.planeLens[0],
      a.avec, a.planeLens[1], a.bvec, a.planeLens[2], a.blockBounds, a.blockBoundsLen, a.distvec,
      a.distvecLen);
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
