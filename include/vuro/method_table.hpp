// The three methods of the remote interface as data: their parameters in declared order, and
// from those the packed primary record and the buffer assignment. This is the one statement
// of the layout: the library's entry decodes calls from it and builds its interface
// descriptor from it, and the application's encoder and the benchmarks write calls from it.
// C++ only; the C view of the interface is vuro/remote.h.
//
// Primary record: each in scalar contributes its value at its own width, each sequence (in
// or out) its element count as an int32, every field at a multiple of its own width.
// Buffers: entry 0 is the record, entries 1.. the in sequences, then from entry nIn the out
// sequences, all in parameter order.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <span>
#include <string_view>
#include <utility>

#include "vuro/remote.h"

namespace vuro::remote {

enum class Type : uint8_t { Int32, UInt32, Int16, UInt16, UInt8, Float };
enum class Mode : uint8_t { In = 0, Out = 3 };

struct Param {
  std::string_view name;
  Mode mode;
  bool sequence;
  Type type;  // the scalar's type, or the sequence's element type
};

constexpr uint32_t widthOf(Type t) {
  switch (t) {
    case Type::Int16:
    case Type::UInt16:
      return 2;
    case Type::UInt8:
      return 1;
    default:
      return 4;
  }
}

// Bytes of a buffer shift right by this to give its element capacity.
constexpr uint32_t capacityShift(Type t) {
  return t == Type::UInt8 ? 0 : (widthOf(t) == 2 ? 1 : 2);
}

constexpr uint32_t fieldWidth(const Param &p) {
  return p.sequence ? 4 : widthOf(p.type);
}

struct Method {
  std::string_view name;
  std::span<const Param> params;
};

inline constexpr Param kComputeStatParams[] = {
    {"klabels", Mode::In, true, Type::Int32},     {"m_lvec", Mode::In, true, Type::Float},
    {"m_avec", Mode::In, true, Type::Float},      {"m_bvec", Mode::In, true, Type::Float},
    {"srcWidth", Mode::In, false, Type::UInt32},  {"srcHeight", Mode::In, false, Type::UInt32},
    {"srcStride", Mode::In, false, Type::UInt32}, {"stat_info", Mode::Out, true, Type::UInt8},
    {"numSeeds", Mode::In, false, Type::UInt32},
};

inline constexpr Param kRgb2LabParams[] = {
    {"img", Mode::In, true, Type::UInt8},         {"srcWidth", Mode::In, false, Type::UInt32},
    {"srcHeight", Mode::In, false, Type::UInt32}, {"srcStride", Mode::In, false, Type::UInt32},
    {"m_lvec_in", Mode::In, true, Type::Float},   {"m_avec_in", Mode::In, true, Type::Float},
    {"m_bvec_in", Mode::In, true, Type::Float},   {"m_lvec", Mode::Out, true, Type::Float},
    {"m_avec", Mode::Out, true, Type::Float},     {"m_bvec", Mode::Out, true, Type::Float},
};

inline constexpr Param kSlicDistParams[] = {
    {"seedStart", Mode::In, false, Type::Int32},   {"seedStop", Mode::In, false, Type::Int32},
    {"shiftFactor", Mode::In, false, Type::Int16}, {"offset", Mode::In, false, Type::Int32},
    {"width", Mode::In, false, Type::Int32},       {"height", Mode::In, false, Type::Int32},
    {"blockWidth", Mode::In, false, Type::Int32},  {"blockSize", Mode::In, false, Type::Int32},
    {"invwt_u16", Mode::In, false, Type::UInt16},  {"kseedsx", Mode::In, true, Type::Float},
    {"kseedsy", Mode::In, true, Type::Float},      {"kseedsl", Mode::In, true, Type::Float},
    {"kseedsa", Mode::In, true, Type::Float},      {"kseedsb", Mode::In, true, Type::Float},
    {"lvec_s16", Mode::In, true, Type::Int16},     {"avec_s16", Mode::In, true, Type::Int16},
    {"bvec_s16", Mode::In, true, Type::Int16},     {"blockBounds", Mode::Out, true, Type::Int16},
    {"distvec", Mode::Out, true, Type::UInt16},
};

// Indexed by the method numbers of vuro/remote.h.
inline constexpr std::array<Method, 3> kMethods = {{
    {"computeStatQ", kComputeStatParams},
    {"RGB2LABQ", kRgb2LabParams},
    {"SLICDistQ", kSlicDistParams},
}};
static_assert(kMethods[VURO_METHOD_COMPUTE_STAT_Q].params.data() == kComputeStatParams &&
              kMethods[VURO_METHOD_RGB2LAB_Q].params.data() == kRgb2LabParams &&
              kMethods[VURO_METHOD_SLIC_DIST_Q].params.data() == kSlicDistParams);

// Parameter positions by name, for code that fills or reads one method's parameters; each name
// is checked against the table below.
namespace stat_param {
enum : std::size_t {
  klabels,
  m_lvec,
  m_avec,
  m_bvec,
  srcWidth,
  srcHeight,
  srcStride,
  stat_info,
  numSeeds
};
}
namespace rgb_param {
enum : std::size_t {
  img,
  srcWidth,
  srcHeight,
  srcStride,
  m_lvec_in,
  m_avec_in,
  m_bvec_in,
  m_lvec,
  m_avec,
  m_bvec
};
}
namespace dist_param {
enum : std::size_t {
  seedStart,
  seedStop,
  shiftFactor,
  offset,
  width,
  height,
  blockWidth,
  blockSize,
  invwt_u16,
  kseedsx,
  kseedsy,
  kseedsl,
  kseedsa,
  kseedsb,
  lvec_s16,
  avec_s16,
  bvec_s16,
  blockBounds,
  distvec
};
}

// Offset of parameter i's field in the primary record.
constexpr uint32_t fieldOffset(std::span<const Param> params, std::size_t i) {
  uint32_t offset = 0;
  for (std::size_t k = 0;; ++k) {
    const uint32_t w = fieldWidth(params[k]);
    offset = (offset + w - 1) / w * w;
    if (k == i) return offset;
    offset += w;
  }
}

constexpr uint32_t recordSize(std::span<const Param> params) {
  const std::size_t last = params.size() - 1;
  return fieldOffset(params, last) + fieldWidth(params[last]);
}

constexpr uint32_t countOf(std::span<const Param> params, bool sequence, Mode mode) {
  uint32_t n = 0;
  for (const Param &p : params) n += (p.sequence == sequence && p.mode == mode) ? 1 : 0;
  return n;
}

// Buffers of a call: the record and the in sequences, then the out sequences.
constexpr uint32_t inputBuffers(const Method &m) {
  return 1 + countOf(m.params, true, Mode::In);
}
constexpr uint32_t outputBuffers(const Method &m) {
  return countOf(m.params, true, Mode::Out);
}

// The scalars word the interface declares for a method: its buffer counts. A call carries
// the method index in bits 24..28 on top of it.
constexpr uint32_t declaredScalars(const Method &m) {
  return (inputBuffers(m) << 16) | (outputBuffers(m) << 8);
}
constexpr uint32_t callScalars(uint32_t index) {
  return (index << 24) | declaredScalars(kMethods[index]);
}

// Front-end arguments: one per scalar, two per sequence.
constexpr uint32_t frontEndArgs(const Method &m) {
  uint32_t n = 0;
  for (const Param &p : m.params) n += p.sequence ? 2 : 1;
  return n;
}

// Position of sequence parameter i among the call's buffers: the record is entry 0, the in
// sequences follow from entry 1, the out sequences from entry inputBuffers, each group in
// parameter order.
constexpr uint32_t bufferIndex(const Method &m, std::size_t i) {
  uint32_t before = 0;
  for (std::size_t k = 0; k < i; ++k) {
    before += (m.params[k].sequence && m.params[k].mode == m.params[i].mode) ? 1 : 0;
  }
  return m.params[i].mode == Mode::In ? 1 + before : inputBuffers(m) + before;
}

// What a caller needs room for: the longest record and the most sequences of any method.
inline constexpr uint32_t kMaxRecordBytes = std::max(
    {recordSize(kComputeStatParams), recordSize(kRgb2LabParams), recordSize(kSlicDistParams)});
inline constexpr uint32_t kMaxSequences =
    std::max({inputBuffers(kMethods[0]) - 1 + outputBuffers(kMethods[0]),
              inputBuffers(kMethods[1]) - 1 + outputBuffers(kMethods[1]),
              inputBuffers(kMethods[2]) - 1 + outputBuffers(kMethods[2])});
inline constexpr std::size_t kMaxParams = std::max(
    {std::size(kComputeStatParams), std::size(kRgb2LabParams), std::size(kSlicDistParams)});

namespace detail {
constexpr bool namesAre(std::span<const Param> params,
                        std::initializer_list<std::pair<std::size_t, std::string_view>> names) {
  std::size_t expected = 0;
  for (const auto &[index, name] : names) {
    if (index != expected++ || params[index].name != name) return false;
  }
  return expected == params.size();
}
}  // namespace detail

static_assert(detail::namesAre(kComputeStatParams, {{stat_param::klabels, "klabels"},
                                                    {stat_param::m_lvec, "m_lvec"},
                                                    {stat_param::m_avec, "m_avec"},
                                                    {stat_param::m_bvec, "m_bvec"},
                                                    {stat_param::srcWidth, "srcWidth"},
                                                    {stat_param::srcHeight, "srcHeight"},
                                                    {stat_param::srcStride, "srcStride"},
                                                    {stat_param::stat_info, "stat_info"},
                                                    {stat_param::numSeeds, "numSeeds"}}));
static_assert(detail::namesAre(kRgb2LabParams, {{rgb_param::img, "img"},
                                                {rgb_param::srcWidth, "srcWidth"},
                                                {rgb_param::srcHeight, "srcHeight"},
                                                {rgb_param::srcStride, "srcStride"},
                                                {rgb_param::m_lvec_in, "m_lvec_in"},
                                                {rgb_param::m_avec_in, "m_avec_in"},
                                                {rgb_param::m_bvec_in, "m_bvec_in"},
                                                {rgb_param::m_lvec, "m_lvec"},
                                                {rgb_param::m_avec, "m_avec"},
                                                {rgb_param::m_bvec, "m_bvec"}}));
static_assert(detail::namesAre(kSlicDistParams, {{dist_param::seedStart, "seedStart"},
                                                 {dist_param::seedStop, "seedStop"},
                                                 {dist_param::shiftFactor, "shiftFactor"},
                                                 {dist_param::offset, "offset"},
                                                 {dist_param::width, "width"},
                                                 {dist_param::height, "height"},
                                                 {dist_param::blockWidth, "blockWidth"},
                                                 {dist_param::blockSize, "blockSize"},
                                                 {dist_param::invwt_u16, "invwt_u16"},
                                                 {dist_param::kseedsx, "kseedsx"},
                                                 {dist_param::kseedsy, "kseedsy"},
                                                 {dist_param::kseedsl, "kseedsl"},
                                                 {dist_param::kseedsa, "kseedsa"},
                                                 {dist_param::kseedsb, "kseedsb"},
                                                 {dist_param::lvec_s16, "lvec_s16"},
                                                 {dist_param::avec_s16, "avec_s16"},
                                                 {dist_param::bvec_s16, "bvec_s16"},
                                                 {dist_param::blockBounds, "blockBounds"},
                                                 {dist_param::distvec, "distvec"}}));

// The interface's fixed facts, so that a change to the table that alters them fails here.
static_assert(recordSize(kComputeStatParams) == 36);
static_assert(recordSize(kRgb2LabParams) == 40);
static_assert(recordSize(kSlicDistParams) == 76);
static_assert(declaredScalars(kMethods[0]) == 0x00050100 &&
              declaredScalars(kMethods[1]) == 0x00050300 &&
              declaredScalars(kMethods[2]) == 0x00090200);

}  // namespace vuro::remote
