// The interface descriptor read the way an outside reader reads it: every name through
// methodNameIndex, nameList and stringPool, every record through its pointers, compared with
// the values the interface states and with the entry's own method tables.
#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <set>
#include <string>

#include "vuro/method_table.hpp"
#include "vuro/remote.h"

namespace vuro::test {
namespace {

using remote::Mode;
using remote::Type;

// Walks the interface descriptor from its root and checks it from two sides: against literal
// values, and against the method table the entry works with. Names take two steps, from a position
// in nameList to an offset in stringPool, and methodNameIndex gives the position where a method's
// names begin. Parameter records are reached through each method's params, and a sequence record
// leads on to its element type. The tests only read constant data, so their order does not matter.
const vuro_interface &slim() {
  return vuroObjectSegmentation_slim;
}

// The pool entry ends at its NUL, which is what stops the string: position 20 holds offset 184,
// where RGB2LABQ begins.
std::string nameAt(uint16_t position) {
  return std::string(slim().stringPool + slim().nameList[position]);
}

// These numbers assume 8-byte pointers. word1 spans bytes 8 to 15, wide enough for the element
// pointer that a sequence record keeps there.
TEST(InterfaceDescriptor, LayoutOnThisHost) {
  EXPECT_EQ(sizeof(vuro_type), 24u);
  EXPECT_EQ(offsetof(vuro_type, word1), 8u);
  EXPECT_EQ(offsetof(vuro_type, word2), 16u);
  EXPECT_EQ(offsetof(vuro_type, kind), 20u);
  EXPECT_EQ(offsetof(vuro_type, flag), 23u);
  EXPECT_EQ(sizeof(vuro_method), 40u);
  EXPECT_EQ(offsetof(vuro_method, params), 24u);
  EXPECT_EQ(offsetof(vuro_method, inputAlign), 32u);
  EXPECT_EQ(sizeof(vuro_interface), 56u);
  EXPECT_EQ(offsetof(vuro_interface, stringPool), 48u);
}

TEST(InterfaceDescriptor, RootRecord) {
  EXPECT_EQ(slim().methodCount, 3u);
  EXPECT_EQ(slim().extraCount, 0u);
  EXPECT_EQ(slim().extraList, nullptr);
  // The positions fall as the method index rises, because the name list starts with the last
  // method and ends with the first.
  EXPECT_EQ(slim().methodNameIndex[0], 31);
  EXPECT_EQ(slim().methodNameIndex[1], 20);
  EXPECT_EQ(slim().methodNameIndex[2], 0);
}

TEST(InterfaceDescriptor, StringPoolHoldsEachNameOnceByDecreasingLength) {
  std::set<std::string> names;
  std::size_t offset = 0;
  // The largest possible value lets the first name pass the length comparison.
  std::size_t lastLength = SIZE_MAX;
  std::map<std::string, std::size_t> offsets;
  while (offset < 312) {
    const std::string name(slim().stringPool + offset);
    // An empty name would mean two NULs in a row. The assertion ends the test there instead of
    // walking on through a broken pool.
    ASSERT_FALSE(name.empty());
    EXPECT_LE(name.size(), lastLength);
    lastLength = name.size();
    EXPECT_TRUE(names.insert(name).second) << name;
    offsets[name] = offset;
    offset += name.size() + 1;
  }
  // Landing exactly on 312 shows that the last terminator is the pool's last byte: img starts at
  // 308 and takes 3 + 1 bytes.
  EXPECT_EQ(offset, 312u);
  EXPECT_EQ(names.size(), 35u);
  // Shared names carry the same offset everywhere.
  EXPECT_EQ(offsets["srcWidth"], 202u);
  EXPECT_EQ(offsets["m_lvec"], 295u);
  EXPECT_EQ(offsets["computeStatQ"], 0u);
  EXPECT_EQ(offsets["img"], 308u);
}

struct ExpectedMethod {
  uint32_t scalars, inputSize, argCount, paramCount;
};

TEST(InterfaceDescriptor, MethodsAgreeWithTheEntrysTables) {
  // A sequence counts as two arguments, pointer and length, and an output buffer adds one more.
  // computeStatQ has 9 parameters, 5 of them sequences, and 1 output: 9 + 5 + 1 = 15. The scalars
  // leave the method index at 0, even for methods 1 and 2.
  const ExpectedMethod expected[3] = {
      {0x00050100, 36, 15, 9}, {0x00050300, 40, 20, 10}, {0x00090200, 76, 31, 19}};
  for (uint32_t m = 0; m < 3; ++m) {
    SCOPED_TRACE(m);
    const vuro_method &method = *slim().methods[m];
    const remote::Method &table = remote::kMethods[m];
    EXPECT_EQ(method.scalars, expected[m].scalars);
    EXPECT_EQ(method.inputSize, expected[m].inputSize);
    EXPECT_EQ(method.outputSize, 0u);
    EXPECT_EQ(method.argCount, expected[m].argCount);
    EXPECT_EQ(method.paramCount, expected[m].paramCount);
    EXPECT_EQ(method.inputAlign, 4);
    EXPECT_EQ(method.outputAlign, 1);

    EXPECT_EQ(method.scalars, remote::declaredScalars(table));
    EXPECT_EQ(method.inputSize, remote::recordSize(table.params));
    EXPECT_EQ(method.argCount, remote::frontEndArgs(table) + remote::outputBuffers(table));
    // An assertion, since the loop below indexes the table with the descriptor's own count.
    ASSERT_EQ(method.paramCount, table.params.size());

    const uint16_t first = slim().methodNameIndex[m];
    EXPECT_EQ(nameAt(first), table.name);
    for (uint32_t k = 0; k < method.paramCount; ++k) {
      const remote::Param &p = table.params[k];
      const vuro_type &record = *method.params[k];
      SCOPED_TRACE(std::string(p.name));
      // Parameter names follow the method's name: for computeStatQ, first is 31, so parameter 4 is
      // at position 36, which is srcWidth.
      EXPECT_EQ(nameAt(first + 1 + k), p.name);
      EXPECT_EQ(record.mode, static_cast<uint8_t>(p.mode));
      EXPECT_EQ(record.flag, 0);
      // For a sequence, word1 holds the address of the element record; otherwise the parameter's
      // own record describes the type. The checks after the branch then apply to both.
      const auto *element =
          p.sequence ? reinterpret_cast<const vuro_type *>(record.word1) : &record;
      if (p.sequence) {
        EXPECT_EQ(record.kind, 9);
        EXPECT_EQ(record.size, 8u);
        EXPECT_EQ(record.align, 4);
        EXPECT_EQ(record.word2, 0u);
        EXPECT_EQ(element->kind, 2);
        EXPECT_EQ(element->mode, 0);
        EXPECT_EQ(element->flag, 0);
      } else {
        EXPECT_EQ(record.kind, 2);
      }
      const uint32_t width = remote::widthOf(p.type);
      EXPECT_EQ(element->size, width);
      EXPECT_EQ(element->align, width);
      // In a type record word1 marks float and word2 marks signed integers. An int16 therefore has
      // 0 and 1, a float 1 and 0, and an unsigned type 0 and 0.
      EXPECT_EQ(element->word1, p.type == Type::Float ? 1u : 0u);
      const bool isSigned = p.type == Type::Int32 || p.type == Type::Int16;
      EXPECT_EQ(element->word2, isSigned ? 1u : 0u);
    }
  }
}

// The sets compare addresses, not contents, so a duplicated record would raise the count. The 9 +
// 10 + 19 = 38 parameter slots share 12 records.
TEST(InterfaceDescriptor, RecordsAreSharedByTypeAndMode) {
  std::set<const vuro_type *> params, types;
  for (uint32_t m = 0; m < 3; ++m) {
    const vuro_method &method = *slim().methods[m];
    for (uint32_t k = 0; k < method.paramCount; ++k) {
      const vuro_type *record = method.params[k];
      params.insert(record);
      if (record->kind == 9) types.insert(reinterpret_cast<const vuro_type *>(record->word1));
    }
  }
  EXPECT_EQ(params.size(), 12u);
  EXPECT_EQ(types.size(), 5u);
}

// Each run is the method's name followed by its parameters, so the lengths are 20, 11 and 10, or
// 41 entries in all.
TEST(InterfaceDescriptor, NameListRunsInTheirOrder) {
  // SLICDistQ at 0..19, RGB2LABQ at 20..30, computeStatQ at 31..40.
  EXPECT_EQ(nameAt(0), "SLICDistQ");
  EXPECT_EQ(nameAt(19), "distvec");
  EXPECT_EQ(nameAt(20), "RGB2LABQ");
  EXPECT_EQ(nameAt(30), "m_bvec");
  EXPECT_EQ(nameAt(31), "computeStatQ");
  EXPECT_EQ(nameAt(40), "numSeeds");
}

// The descriptor is built from the method table; these are the bytes the interface fixes,
// written out independently of that table.
TEST(InterfaceDescriptor, PoolAndNameListAreTheInterfacesOwn) {
  // The literals join into one array, and the compiler adds the NUL after img that completes the
  // 312 bytes.
  constexpr char kPool[] =
      "computeStatQ\0blockBounds\0shiftFactor\0blockWidth\0invwt_u16\0blockSize\0seedStart\0"
      "SLICDistQ\0m_bvec_in\0m_avec_in\0m_lvec_in\0stat_info\0srcStride\0srcHeight\0bvec_s16\0"
      "avec_s16\0lvec_s16\0seedStop\0RGB2LABQ\0numSeeds\0srcWidth\0distvec\0kseedsb\0kseedsa\0"
      "kseedsl\0kseedsy\0kseedsx\0klabels\0height\0offset\0m_bvec\0m_avec\0m_lvec\0width\0img";
  static_assert(sizeof kPool == 312);
  // The explicit length carries the comparison past the embedded NULs; without it both strings
  // would end after computeStatQ.
  EXPECT_EQ(std::string(slim().stringPool, 312), std::string(kPool, 312));
  // Each value is a byte offset into the pool. SLICDistQ is at 78 because the seven names before
  // it take 13 + 12 + 12 + 11 + 10 + 10 + 10 bytes, terminators included.
  constexpr uint16_t kNameList[41] = {
      78,  68,  175, 25,  274, 302, 267, 37,  58,  48,  251,
      243, 235, 227, 219, 166, 157, 148, 13,  211,            // SLICDistQ
      184, 308, 202, 138, 128, 108, 98,  88,  295, 288, 281,  // RGB2LABQ
      0,   259, 295, 288, 281, 202, 138, 128, 118, 193,       // computeStatQ
  };
  for (std::size_t i = 0; i < 41; ++i) EXPECT_EQ(slim().nameList[i], kNameList[i]) << i;
}

}  // namespace
}  // namespace vuro::test
