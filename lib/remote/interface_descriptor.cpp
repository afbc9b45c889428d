// The interface descriptor: the remote interface as constant data for outside readers, built
// at compile time from the method table, so that it cannot disagree with the entry.
//
// A tree of records: the interface record points to the method records, each method record
// to its parameter records, and each sequence's parameter record to the type record of its
// element. Records are shared: one parameter record per distinct kind, type and mode, one type
// record per element type. The names live in one pool, each distinct name once, longest first
// (of names of one length, the one that first appears later in the table comes first);
// nameList holds one run per method, from the last method to the first (its name, then its
// parameters' names), as offsets into the pool, and methodNameIndex the start of each
// method's run.
//
// Everything here is constant-initialized: the one address stored as an integer (a sequence
// record's element type) is a link-time constant, so no code runs to build the descriptor.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "vuro/method_table.hpp"
#include "vuro/remote.h"

namespace vuro::remote {
namespace {

constexpr uint8_t kKindScalar = 2;
constexpr uint8_t kKindSequence = 9;
constexpr uint32_t kSequenceRecordSize = 8;
constexpr uint8_t kSequenceAlign = 4;
constexpr uint8_t kInputAlign = 4;
constexpr uint8_t kOutputAlign = 1;

constexpr std::array kTypes = {Type::Int32,  Type::UInt32, Type::Int16,
                               Type::UInt16, Type::UInt8,  Type::Float};
constexpr std::size_t kTypeCount = kTypes.size();

constexpr bool isSigned(Type t) {
  return t == Type::Int32 || t == Type::Int16;
}

constexpr vuro_type scalarRecord(Type t, Mode mode) {
  return {widthOf(t),
          t == Type::Float ? 1u : 0u,
          isSigned(t) ? 1u : 0u,
          kKindScalar,
          static_cast<uint8_t>(widthOf(t)),
          static_cast<uint8_t>(mode),
          0};
}

// Type records, indexed by Type.
template <std::size_t... I>
constexpr std::array<vuro_type, kTypeCount> typeRecords(std::index_sequence<I...>) {
  return {scalarRecord(kTypes[I], Mode::In)...};
}
const std::array<vuro_type, kTypeCount> kTypeRecords =
    typeRecords(std::make_index_sequence<kTypeCount>{});

// Parameter records: the in scalars of each type, then the in and the out sequences of each
// element type. Only the ones some parameter uses are referenced.
constexpr std::size_t recordIndex(const Param &p) {
  const auto t = static_cast<std::size_t>(p.type);
  if (!p.sequence) return t;
  return kTypeCount * (p.mode == Mode::In ? 1 : 2) + t;
}

vuro_type sequenceRecord(std::size_t element, Mode mode) {
  return {kSequenceRecordSize,
          reinterpret_cast<uintptr_t>(&kTypeRecords[element]),
          0,
          kKindSequence,
          kSequenceAlign,
          static_cast<uint8_t>(mode),
          0};
}

template <std::size_t... I>
std::array<vuro_type, 3 * kTypeCount> paramRecords(std::index_sequence<I...>) {
  return {scalarRecord(kTypes[I], Mode::In)..., sequenceRecord(I, Mode::In)...,
          sequenceRecord(I, Mode::Out)...};
}
const std::array<vuro_type, 3 *kTypeCount> kParamRecords =
    paramRecords(std::make_index_sequence<kTypeCount>{});

template <std::size_t M, std::size_t... I>
constexpr std::array<const vuro_type *, sizeof...(I)> paramPointers(std::index_sequence<I...>) {
  return {&kParamRecords[recordIndex(kMethods[M].params[I])]...};
}
template <std::size_t M>
const auto kParamPointers = paramPointers<M>(std::make_index_sequence<kMethods[M].params.size()>{});

constexpr vuro_method methodRecord(const Method &m, const vuro_type *const *params) {
  return {declaredScalars(m),
          recordSize(m.params),
          0,
          frontEndArgs(m) + outputBuffers(m),
          static_cast<uint32_t>(m.params.size()),
          params,
          kInputAlign,
          kOutputAlign};
}

template <std::size_t M>
const vuro_method kMethodRecord = methodRecord(kMethods[M], kParamPointers<M>.data());
const vuro_method *const kMethodRecords[] = {&kMethodRecord<VURO_METHOD_COMPUTE_STAT_Q>,
                                             &kMethodRecord<VURO_METHOD_RGB2LAB_Q>,
                                             &kMethodRecord<VURO_METHOD_SLIC_DIST_Q>};
static_assert(std::size(kMethodRecords) == kMethods.size());

// The names: each method's name, then its parameters' names, methods in index order.
constexpr std::size_t kNameCount = [] {
  std::size_t n = 0;
  for (const Method &m : kMethods) n += 1 + m.params.size();
  return n;
}();

constexpr std::array<std::string_view, kNameCount> kNames = [] {
  std::array<std::string_view, kNameCount> names{};
  std::size_t n = 0;
  for (const Method &m : kMethods) {
    names[n++] = m.name;
    for (const Param &p : m.params) names[n++] = p.name;
  }
  return names;
}();

// The distinct names in pool order, and how many there are.
struct PoolOrder {
  std::array<std::string_view, kNameCount> names{};
  std::size_t count = 0;
};

constexpr PoolOrder kPoolOrder = [] {
  PoolOrder order;
  // Distinct names, latest first appearance first.
  for (std::size_t i = kNameCount; i-- > 0;) {
    bool seenEarlier = false;
    for (std::size_t k = 0; k < i; ++k) seenEarlier = seenEarlier || kNames[k] == kNames[i];
    if (!seenEarlier) order.names[order.count++] = kNames[i];
  }
  // Stable insertion sort by decreasing length keeps that order among equal lengths.
  for (std::size_t i = 1; i < order.count; ++i) {
    const std::string_view v = order.names[i];
    std::size_t k = i;
    for (; k > 0 && order.names[k - 1].size() < v.size(); --k) order.names[k] = order.names[k - 1];
    order.names[k] = v;
  }
  return order;
}();

constexpr std::size_t kPoolBytes = [] {
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < kPoolOrder.count; ++i) bytes += kPoolOrder.names[i].size() + 1;
  return bytes;
}();

constexpr std::array<char, kPoolBytes> kStringPool = [] {
  std::array<char, kPoolBytes> pool{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < kPoolOrder.count; ++i) {
    for (char ch : kPoolOrder.names[i]) pool[at++] = ch;
    pool[at++] = '\0';
  }
  return pool;
}();

constexpr uint16_t poolOffset(std::string_view name) {
  uint16_t at = 0;
  for (std::size_t i = 0; i < kPoolOrder.count; ++i) {
    if (kPoolOrder.names[i] == name) return at;
    at = static_cast<uint16_t>(at + kPoolOrder.names[i].size() + 1);
  }
  throw "name not in the pool";
}

// Runs from the last method to the first.
constexpr std::array<uint16_t, kMethods.size()> kMethodNameIndex = [] {
  std::array<uint16_t, kMethods.size()> index{};
  uint16_t at = 0;
  for (std::size_t m = kMethods.size(); m-- > 0;) {
    index[m] = at;
    at = static_cast<uint16_t>(at + 1 + kMethods[m].params.size());
  }
  return index;
}();

constexpr std::array<uint16_t, kNameCount> kNameList = [] {
  std::array<uint16_t, kNameCount> list{};
  for (std::size_t m = 0; m < kMethods.size(); ++m) {
    std::size_t at = kMethodNameIndex[m];
    list[at++] = poolOffset(kMethods[m].name);
    for (const Param &p : kMethods[m].params) list[at++] = poolOffset(p.name);
  }
  return list;
}();

}  // namespace
}  // namespace vuro::remote

extern "C" const vuro_interface vuroObjectSegmentation_slim = {
    static_cast<uint32_t>(vuro::remote::kMethods.size()),
    vuro::remote::kMethodRecords,
    0,
    nullptr,
    vuro::remote::kMethodNameIndex.data(),
    vuro::remote::kNameList.data(),
    vuro::remote::kStringPool.data(),
};
