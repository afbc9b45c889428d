// The client API against the product loaded with dlopen: every status of the entry reaches
// the caller as a CallError naming the method and the reason, and successful calls deliver
// their outputs, in both delivery modes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "client/client.h"
#include "tests/support/platform_fixture.h"

namespace vuro::client {
namespace {

// Loaded on the first call and shared by the tests that use it. Returning a reference to the
// static keeps the library alive for each Client built from it.
const RemoteLibrary &library() {
  static const RemoteLibrary lib;  // beside this test, in the build's bin folder
  return lib;
}

// Each test gets a new client in the mode of its parameter, so every TEST_P below runs once per
// delivery mode.
class StatusTest : public test::PlatformTest, public ::testing::WithParamInterface<BufferMode> {
 protected:
  Client client{library(), GetParam()};
};

// Owns the buffers of one statistics call. w and h must stay declared before the vectors, because
// members are initialized in declaration order and the vector sizes are computed from them.
struct Image {
  uint32_t w, h;
  std::vector<int32_t> labels;
  std::vector<float> l, a, b;
  std::vector<uint8_t> stat;
  uint32_t seeds;

  // n must not be zero, as labels are drawn modulo n and so lie in 0 to n - 1. Each seed gets a
  // 24-byte record. The fixed generator seed gives both modes the same picture.
  Image(uint32_t width, uint32_t height, uint32_t n)
      : w(width), h(height), labels(w * h), l(w * h), a(w * h), b(w * h), stat(24 * n), seeds(n) {
    std::mt19937 rng(7);
    for (std::size_t i = 0; i < labels.size(); ++i) {
      labels[i] = static_cast<int32_t>(rng() % n);
      l[i] = static_cast<float>(rng() % 100);
      a[i] = static_cast<float>(rng() % 50) - 25;
      b[i] = static_cast<float>(rng() % 50) - 25;
    }
  }
  // The stride equals the width, so rows have no gap. The arguments refer to this object's
  // vectors, so the Image must outlive the call.
  StatArgs args() { return {labels, l, a, b, w, h, w, stat, seeds}; }
};

// Runs f and hands back its CallError as a copy. Other exceptions pass through to the test
// framework. If nothing is thrown, the failure is recorded and a placeholder with status 0 is
// returned so that the caller can carry on.
template <class F>
CallError failure(F &&f) {
  try {
    f();
  } catch (const CallError &e) {
    return e;
  }
  ADD_FAILURE() << "no CallError";
  return CallError(Method::ComputeStat, 0);
}

TEST_P(StatusTest, StatisticsArriveInTheRecords) {
  Image img(9, 7, 4);
  // Pixels that no window reached carry -1; labels outside the seed range belong to no seed.
  for (std::size_t i = 0; i < img.labels.size(); i += 5) img.labels[i] = -1;
  // With four seeds, 4 is the first label out of range. The next one is so large that its record
  // offset, 24 * 2^30, does not fit in 32 bits. Neither index is a multiple of 5, so the loop
  // above has not touched them.
  img.labels[3] = 4;
  img.labels[11] = 1 << 30;
  client.computeStat(img.args());
  for (uint32_t n = 0; n < img.seeds; ++n) {
    int32_t count = 0, sumX = 0, sumY = 0;
    for (uint32_t y = 0; y < img.h; ++y) {
      for (uint32_t x = 0; x < img.w; ++x) {
        if (img.labels[y * img.w + x] != static_cast<int32_t>(n)) continue;
        ++count;
        sumX += static_cast<int32_t>(x);
        sumY += static_cast<int32_t>(y);
      }
    }
    // Copied out rather than cast, since the byte buffer holds no int32_t objects. The pixel count
    // is word 0, and the sums of x and y are words 4 and 5.
    int32_t record[6];
    std::memcpy(record, img.stat.data() + 24 * n, 24);
    EXPECT_EQ(record[0], count) << "seed " << n;
    EXPECT_EQ(record[4], sumX) << "seed " << n;
    EXPECT_EQ(record[5], sumY) << "seed " << n;
  }
}

TEST_P(StatusTest, EachMethodReportsARefusal) {
  // Stays in force for all three calls below, each of which has to be refused.
  lumo_test_set_recommendation(1);
  Image img(4, 4, 2);
  CallError e = failure([&] { client.computeStat(img.args()); });
  EXPECT_EQ(e.method(), Method::ComputeStat);
  EXPECT_TRUE(e.is(Status::Refused));
  EXPECT_NE(std::string(e.what()).find("computeStatQ failed: refused"), std::string::npos)
      << e.what();

  // Four bytes for each of the 16 pixels.
  std::vector<uint8_t> bgrx(4 * 16);
  std::vector<float> l(16), a(16), b(16);
  e = failure([&] {
    client.rgb2lab({.image = bgrx, .width = 4, .height = 4, .stride = 4, .l = l, .a = a, .b = b});
  });
  EXPECT_EQ(e.method(), Method::Rgb2Lab);
  EXPECT_TRUE(e.is(Status::Refused));

  std::vector<float> seed{1.0f};
  // Sized for one seed: four bounds and blockSize = 25 distances, so the arguments fit and the
  // refusal is the reason reported.
  std::vector<int16_t> plane(16), bounds(4);
  std::vector<uint16_t> dist(25);
  e = failure([&] {
    client.slicDist({.seedStart = 0,
                     .seedStop = 1,
                     .offset = 2,
                     .width = 4,
                     .height = 4,
                     .blockWidth = 5,
                     .blockSize = 25,
                     .invwt = 1000,
                     .x = seed,
                     .y = seed,
                     .l = seed,
                     .a = seed,
                     .b = seed,
                     .lPlane = plane,
                     .aPlane = plane,
                     .bPlane = plane,
                     .bounds = bounds,
                     .dist = dist});
  });
  EXPECT_EQ(e.method(), Method::SlicDist);
  EXPECT_TRUE(e.is(Status::Refused));
  EXPECT_NE(std::string(e.what()).find("SLICDistQ"), std::string::npos);
}

TEST_P(StatusTest, ACallThatDoesNotFitIsReported) {
  Image img(4, 4, 3);
  img.stat.resize(24 * 3 - 1);  // one byte short of three records
  CallError e = failure([&] { client.computeStat(img.args()); });
  EXPECT_TRUE(e.is(Status::DoesNotFit));
  EXPECT_NE(std::string(e.what()).find("does not fit"), std::string::npos);
}

TEST_P(StatusTest, NoMemoryForTheStatisticsIsReported) {
  Image img(8, 200, 5);  // tall enough for the banded path, which takes memory
  zep_test_fail_allocation(1);
  CallError e = failure([&] { client.computeStat(img.args()); });
  EXPECT_TRUE(e.is(Status::NoMemory));
  EXPECT_NE(std::string(e.what()).find("no memory"), std::string::npos) << e.what();
}

TEST_P(StatusTest, AnUnknownMethodIsReported) {
  Image img(2, 2, 1);
  Request r = encode(img.args());
  // Replaces the method in the top byte with 3, one past the known 0 to 2, and keeps the buffer
  // counts so that the rest of the request still matches.
  r.scalars = (3u << 24) | (r.scalars & 0x00ffffffu);
  // call returns the raw status instead of throwing, so turning it into a CallError is a separate
  // step here.
  const int32_t status = client.call(r);
  EXPECT_EQ(status, static_cast<int32_t>(Status::BadMethod));
  CallError e = failure([&] { throwUnlessOk(Method::ComputeStat, status); });
  EXPECT_NE(std::string(e.what()).find("does not know the method"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Modes, StatusTest,
                         ::testing::Values(BufferMode::ZeroCopy, BufferMode::GuardPages),
                         [](const auto &info) {
                           // Test names must be unique within the suite, so a third mode would
                           // need its own name here.
                           return info.param == BufferMode::ZeroCopy ? "ZeroCopy" : "GuardPages";
                         });

TEST(LibraryTest, ABareNameIsAFileInTheCurrentFolder) {
  const std::string dir = RemoteLibrary::besideExecutable();
  // Cuts the path at its last slash, so /x/bin/lib.so gives /x/bin. The new current folder lasts
  // for the rest of the process, not just this test.
  ASSERT_EQ(chdir(dir.substr(0, dir.rfind('/')).c_str()), 0);
  EXPECT_NO_THROW(RemoteLibrary(RemoteLibrary::kFileName));
  // On the library search path, but not here.
  EXPECT_THROW(RemoteLibrary("libc.so.6"), LoadError);
}

TEST(LibraryTest, AMissingLibraryIsALoadError) {
  EXPECT_THROW(RemoteLibrary("/nonexistent/libvuroObjectSegmentation_skel.so"), LoadError);
  try {
    RemoteLibrary lib("/nonexistent/lib.so");
  } catch (const LoadError &e) {
    // The message has to carry the path that was tried.
    EXPECT_NE(std::string(e.what()).find("/nonexistent/lib.so"), std::string::npos);
  }
}

}  // namespace
}  // namespace vuro::client
