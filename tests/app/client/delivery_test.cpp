// The two deliveries against stand-in entries that record what they receive or misbehave on
// purpose: zero-copy hands the caller's memory through; guard pages give the entry copies
// in which any access past a buffer faults and any write where a call may not write is
// reported.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <numeric>
#include <vector>

#include "client/call_error.h"
#include "client/delivery.h"

namespace vuro::client {
namespace {

std::function<int32_t(uint32_t, RemoteArg *)> g_entry;
int32_t standIn(uint32_t scalars, RemoteArg *args) {
  return g_entry(scalars, args);
}

// A call with one in buffer of `in` bytes and one out buffer of `out` bytes returning
// [begin, end).
struct Fixture {
  std::vector<uint8_t> in, out;
  Request request;

  Fixture(std::size_t inBytes, std::size_t outBytes, uint32_t begin, uint32_t end)
      : in(inBytes), out(outBytes, 0x11) {
    std::iota(in.begin(), in.end(), uint8_t{1});
    request.method = Method::SlicDist;
    request.scalars = 0x02010100;
    request.recordBytes = 12;
    for (uint32_t i = 0; i < 12; ++i) request.record[i] = static_cast<uint8_t>(100 + i);
    request.sequences[0] = {in.data(), static_cast<uint32_t>(in.size()), Direction::In};
    request.sequences[1] = {out.data(), static_cast<uint32_t>(out.size()), Direction::Out, begin,
                            end};
    request.sequenceCount = 2;
  }
};

TEST(DeliveryTest, ZeroCopyHandsTheCallersMemoryThrough) {
  Fixture f(10, 20, 0, 20);
  g_entry = [&](uint32_t scalars, RemoteArg *args) {
    EXPECT_EQ(scalars, 0x02010100u);
    EXPECT_EQ(args[0].len, 12u);
    EXPECT_EQ(static_cast<uint8_t *>(args[0].ptr)[11], 111);
    EXPECT_EQ(args[1].ptr, f.in.data());
    EXPECT_EQ(args[1].len, 10u);
    EXPECT_EQ(args[2].ptr, f.out.data());
    static_cast<uint8_t *>(args[2].ptr)[19] = 7;
    return 13;
  };
  EXPECT_EQ(deliverZeroCopy(standIn, f.request), 13);
  EXPECT_EQ(f.out[19], 7);
}

TEST(DeliveryTest, GuardPagesCopyInAndReturnOnlyTheReturnedPart) {
  Fixture f(10, 20, 4, 12);
  g_entry = [&](uint32_t, RemoteArg *args) {
    EXPECT_NE(args[1].ptr, f.in.data());
    EXPECT_EQ(std::memcmp(args[1].ptr, f.in.data(), 10), 0);
    EXPECT_EQ(std::memcmp(args[0].ptr, f.request.record.data(), 12), 0);
    auto *out = static_cast<uint8_t *>(args[2].ptr);
    EXPECT_EQ(out[4], 0x11);  // the returned part arrives with the caller's bytes
    for (int i = 4; i < 12; ++i) out[i] = static_cast<uint8_t>(i);
    return 0;
  };
  std::vector<uint8_t> expected(20, 0x11);
  for (int i = 4; i < 12; ++i) expected[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(deliverThroughGuardPages(standIn, f.request), 0);
  EXPECT_EQ(f.out, expected);
}

TEST(DeliveryTest, GuardPagesReportWritesWhereACallMayNotWrite) {
  struct Case {
    const char *what;
    std::ptrdiff_t offset;  // from the start of the out buffer
  };
  for (const Case c : {Case{"before the returned part", 3}, Case{"after it", 12},
                       Case{"in front of the buffer", -1}}) {
    Fixture f(10, 20, 4, 12);
    g_entry = [&](uint32_t, RemoteArg *args) {
      static_cast<uint8_t *>(args[2].ptr)[c.offset] = 0;
      return 0;
    };
    EXPECT_THROW(deliverThroughGuardPages(standIn, f.request), BufferFault) << c.what;
    EXPECT_EQ(f.out, std::vector<uint8_t>(20, 0x11)) << c.what;
  }
}

using DeliveryDeathTest = ::testing::Test;

TEST(DeliveryDeathTest, GuardPagesFaultOnAnyAccessPastABuffer) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Fixture f(10, 20, 0, 20);
  auto run = [&](std::function<void(RemoteArg *)> touch) {
    g_entry = [touch](uint32_t, RemoteArg *args) {
      touch(args);
      return 0;
    };
    deliverThroughGuardPages(standIn, f.request);
  };
  volatile uint8_t sink = 0;
  EXPECT_DEATH(run([&](RemoteArg *a) { sink = static_cast<uint8_t *>(a[1].ptr)[10]; }), "");
  EXPECT_DEATH(run([&](RemoteArg *a) { sink = static_cast<uint8_t *>(a[2].ptr)[20]; }), "");
  EXPECT_DEATH(run([&](RemoteArg *a) { sink = static_cast<uint8_t *>(a[0].ptr)[12]; }), "");
  // The descriptor array ends where the call's buffers end.
  EXPECT_DEATH(run([&](RemoteArg *a) { sink = static_cast<uint8_t>(a[3].len); }), "");
  // Inputs and the record are read-only.
  EXPECT_DEATH(run([](RemoteArg *a) { static_cast<uint8_t *>(a[1].ptr)[0] = 0; }), "");
  EXPECT_DEATH(run([](RemoteArg *a) { static_cast<uint8_t *>(a[0].ptr)[0] = 0; }), "");
  (void)sink;
}

TEST(DeliveryTest, EmptyBuffersAreDelivered) {
  Fixture f(0, 0, 0, 0);
  g_entry = [](uint32_t, RemoteArg *args) {
    return static_cast<int32_t>(args[1].len + args[2].len);
  };
  EXPECT_EQ(deliverThroughGuardPages(standIn, f.request), 0);
  EXPECT_EQ(deliverZeroCopy(standIn, f.request), 0);
}

}  // namespace
}  // namespace vuro::client
