// Inputs that the entry fuzzer kept, replayed under the fuzzer's own checks: the crash
// inputs of fuzz/regressions/ and the seed calls of fuzz/corpus/, so that every build (not
// only the clang fuzzing one) runs them. Faults the fuzzer found also have a hand-built case
// here that states the rule in plain terms.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/run_input.h"
#include "tests/lib/remote/hand_call.h"
#include "tests/support/platform_fixture.h"
#include "vuro/vuro.h"

namespace vuro::test {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputsIn(const char *folder) {
  std::vector<fs::path> files;
  const fs::path dir = fs::path(VURO_FUZZ_DIR) / folder;
  if (!fs::exists(dir)) return files;
  for (const auto &entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<uint8_t> bytesOf(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class FuzzReplay : public PlatformTest {};

TEST_F(FuzzReplay, SavedCrashInputsPassEveryCheck) {
  for (const fs::path &file : inputsIn("regressions")) {
    const fuzz::RunResult r = fuzz::runInput(bytesOf(file));
    EXPECT_EQ(r.failure, "") << file.filename() << " (status " << r.status << ")";
  }
}

// The seeds are valid calls: each must run its kernel, and together they cover every method.
TEST_F(FuzzReplay, SeedCallsRunTheirKernels) {
  const std::vector<fs::path> seeds = inputsIn("corpus");
  ASSERT_FALSE(seeds.empty());
  bool ran[3] = {false, false, false};
  for (const fs::path &file : seeds) {
    const fuzz::RunResult r = fuzz::runInput(bytesOf(file));
    EXPECT_EQ(r.failure, "") << file.filename();
    EXPECT_TRUE(r.valid) << file.filename();
    EXPECT_EQ(r.status, VURO_STATUS_OK) << file.filename();
    if (r.status == VURO_STATUS_OK) ran[r.method] = true;
  }
  EXPECT_TRUE(ran[0] && ran[1] && ran[2]);
}

// Rows `stride` apart reach (height - 1) * stride + width elements; with both dimensions near
// 2^32 that product is past 2^63, and a size check that wraps there lets the kernel address
// billions of rows of a 16-byte buffer.
class PlaneSizeOverflow : public PlatformTest {};

TEST_F(PlaneSizeOverflow, HeightAndStrideNear2To32AreRejected) {
  for (uint32_t big : {0xF4F4F4F4u, 0xFFFFFFFFu, 0xC0000000u}) {
    RgbCall rgb(2, 2, 2);
    put32(rgb.record, rgb_at::kSrcHeight, big);
    put32(rgb.record, rgb_at::kSrcStride, big);
    std::vector<RemoteArg> rgbArgs = rgb.args();
    EXPECT_EQ(vuroObjectSegmentation_skel_invoke(RgbCall::kScalars, rgbArgs.data()),
              VURO_STATUS_BAD_CALL)
        << std::hex << big;
    for (const auto *plane : {&rgb.l, &rgb.a, &rgb.b}) {
      EXPECT_TRUE(std::all_of(plane->begin(), plane->end(), [](float v) { return v == -1.0f; }));
    }

    StatCall stat(2, 2, 2, 1);
    put32(stat.record, stat_at::kSrcHeight, big);
    put32(stat.record, stat_at::kSrcStride, big);
    std::vector<RemoteArg> statArgs = stat.args();
    EXPECT_EQ(vuroObjectSegmentation_skel_invoke(StatCall::kScalars, statArgs.data()),
              VURO_STATUS_BAD_CALL)
        << std::hex << big;
    EXPECT_TRUE(std::all_of(stat.stat.begin(), stat.stat.end(), [](uint8_t v) { return v == 0; }));
  }
  EXPECT_EQ(lumo_test_query_count(), 0u);
}

}  // namespace
}  // namespace vuro::test
