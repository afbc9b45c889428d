// The parallel conversion driver observed through the platform: the block split (queries,
// submits and log lines per call), the planes against one block call over the whole image,
// the placement of blocks and rows when srcStride differs from srcWidth, refusals in one
// block of one call or of two calls at once, and the job's wide-vector branch.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "color/lab_driver.h"
#include "color/lab_run.h"
#include "lumo/lumo_test.h"
#include "tests/lib/color/lab_model.h"
#include "tests/lib/color/lab_test_images.h"
#include "tests/support/platform_fixture.h"
#include "vuro/color.h"
#include "vuro/methods.h"
#include "zep/zep_test.h"

namespace vuro::test {
namespace {

constexpr float kUntouched = -12345.5f;

uint64_t blocksDrawn(uint32_t height, uint32_t rowsPerBlock) {
  return (uint64_t{height} + rowsPerBlock - 1) / rowsPerBlock;
}

class LabDriverTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    savedWorkers_ = local_num_workers;
  }
  void TearDown() override {
    local_num_workers = savedWorkers_;
    PlatformTest::TearDown();
  }

  int32_t savedWorkers_ = 0;
};

struct SplitCase {
  uint32_t height, workers, blocks, rowsPerBlock;
};

// The listed heights, the boundaries of the 80-row rule, and fewer rows than workers.
const SplitCase kSplits[] = {
    {480, 3, 6, 80},    {479, 3, 3, 159},    {100, 3, 3, 33},    {5, 3, 3, 1},
    {0, 3, 3, 1},       {240, 3, 3, 80},     {239, 3, 3, 79},    {2, 3, 3, 1},
    {80, 1, 1, 80},     {159, 1, 1, 159},    {160, 1, 2, 80},    {1, 1, 1, 1},
    {1000, 15, 15, 66}, {2160, 15, 15, 144}, {2400, 15, 30, 80}, {14, 15, 15, 1},
};

TEST(LabBlockSplit, Table) {
  for (const SplitCase &c : kSplits) {
    const lab::BlockSplit s = lab::splitRows(c.height, c.workers);
    EXPECT_EQ(s.blocks, c.blocks) << c.height << " rows, " << c.workers << " workers";
    EXPECT_EQ(s.rowsPerBlock, c.rowsPerBlock) << c.height << " rows, " << c.workers;
  }
}

// Every call: one query and one kernel line per block drawn, W submits, the worker and the
// scalar line once each; and the planes are those of one block call over the whole image.
TEST_F(LabDriverTest, SplitSeenThroughThePlatformAndPlanesAsOneBlock) {
  std::mt19937 rng(101);
  for (const SplitCase &c : kSplits) {
    for (uint32_t width : {6u, 5u}) {
      lumo_test_reset();
      log.clear();
      const std::size_t n = std::size_t{width} * c.height;
      const std::vector<uint8_t> img = randomImage(rng, n);
      Planes got(n, kUntouched), want(n, kUntouched);
      ASSERT_EQ(vuroRGB2LABu8f32C_fixed_opt(img.data(), width, c.height, width, want.l.data(),
                                            want.a.data(), want.b.data()),
                0);
      lumo_test_reset();

      local_num_workers = static_cast<int32_t>(c.workers);
      EXPECT_EQ(vuroRGB2LABu8f32C_fixed(img.data(), width, c.height, width, got.l.data(),
                                        got.a.data(), got.b.data()),
                0);
      const std::string what =
          std::to_string(width) + "x" + std::to_string(c.height) + " W" + std::to_string(c.workers);
      const uint64_t blocks = c.height == 0 ? 0 : blocksDrawn(c.height, c.rowsPerBlock);
      EXPECT_EQ(lumo_test_submit_count(), c.workers) << what;
      EXPECT_EQ(lumo_test_query_count(), blocks) << what;
      EXPECT_EQ(log.withText(width % 2 ? "C scalar RGB" : "Q scalar RGB").size(), blocks) << what;
      EXPECT_EQ(log.withText(width % 2 ? "Q scalar RGB" : "C scalar RGB").size(), 0u) << what;
      for (const LogLine &l : log.withText(width % 2 ? "C scalar RGB" : "Q scalar RGB")) {
        EXPECT_EQ(l.line, width % 2 ? 604 : 609);
      }
      EXPECT_EQ(
          log.withText("vuroRGB2LABu8f32: " + std::to_string(c.workers) + " number of workers")
              .size(),
          1u)
          << what;
      EXPECT_EQ(log.withText("Running scalar version, Alignment constraints not met").size(), 1u)
          << what;
      EXPECT_EQ(retVal, 0);
      for (auto [g, w] :
           {std::pair{&got.l, &want.l}, std::pair{&got.a, &want.a}, std::pair{&got.b, &want.b}}) {
        EXPECT_EQ(firstDifference(*g, *w), -1) << what;
      }
    }
  }
}

// Rows wide enough for the tuned run converter, odd and even, with several worker counts,
// against one call of the odd-width block function limited to the portable loop.
TEST_F(LabDriverTest, WideRowsEqualThePortableConversion) {
  std::mt19937 rng(103);
  for (uint32_t width : {203u, 202u, 1031u}) {
    const uint32_t height = 251;
    const std::size_t n = std::size_t{width} * height;
    const std::vector<uint8_t> img = randomImage(rng, n);
    Planes want(n);
    lab::allowTunedRuns(false);
    const int32_t portable = vuroRGB2LABu8f32C_fixed_opt(
        img.data(), width, height, width, want.l.data(), want.a.data(), want.b.data());
    lab::allowTunedRuns(true);
    ASSERT_EQ(portable, 0);
    for (int32_t workers : {1, 3, 15}) {
      local_num_workers = workers;
      Planes got(n, kUntouched);
      ASSERT_EQ(vuroRGB2LABu8f32C_fixed(img.data(), width, height, width, got.l.data(),
                                        got.a.data(), got.b.data()),
                0);
      EXPECT_EQ(firstDifference(got.l, want.l), -1) << width << " W" << workers;
      EXPECT_EQ(firstDifference(got.a, want.a), -1) << width << " W" << workers;
      EXPECT_EQ(firstDifference(got.b, want.b), -1) << width << " W" << workers;
    }
  }
}

TEST_F(LabDriverTest, LogLinesOfACall) {
  local_num_workers = 2;
  const uint8_t img[4 * 4] = {};
  float l[4], a[4], b[4];
  lumo_test_set_num_reserved(1);
  EXPECT_EQ(vuroRGB2LABu8f32C_fixed(img, 2, 2, 2, l, a, b), 0);
  const auto lines = log.lines();
  ASSERT_GE(lines.size(), 3u);
  const LogLine first[] = {
      {2, "vuroColorConversionQ", 631, "vuroRGB2LABu8f32: 2 number of workers", lines[0].formatted},
      {2, "vuroColorConversionQ", 659, "Running scalar version, Alignment constraints not met",
       lines[1].formatted},
      {2, "vuroColorConversionQ", 665,
       "Warning - RUK is reserved but not used. src, dst, srcStride, and/or dstStride are not "
       "aligned to 128 bytes as required",
       lines[2].formatted},
  };
  for (int i = 0; i < 3; ++i) EXPECT_EQ(lines[i], first[i]);
  EXPECT_EQ(lumo_test_ruk_lock_count(), 0u);

  log.clear();
  lumo_test_set_num_reserved(0);
  EXPECT_EQ(vuroRGB2LABu8f32C_fixed(img, 2, 2, 2, l, a, b), 0);
  EXPECT_TRUE(log.withText("Warning - RUK is reserved but not used. src, dst, srcStride, and/or "
                           "dstStride are not aligned to 128 bytes as required")
                  .empty());
}

TEST_F(LabDriverTest, WorkerCountBelowOneTakenAsOne) {
  std::mt19937 rng(5);
  const std::vector<uint8_t> img = randomImage(rng, 4 * 90);
  for (int32_t workers : {0, -3}) {
    lumo_test_reset();
    log.clear();
    local_num_workers = workers;
    Planes got(4 * 90, kUntouched), want(4 * 90);
    ASSERT_EQ(vuroRGB2LABu8f32C_fixed_opt(img.data(), 4, 90, 4, want.l.data(), want.a.data(),
                                          want.b.data()),
              0);
    EXPECT_EQ(
        vuroRGB2LABu8f32C_fixed(img.data(), 4, 90, 4, got.l.data(), got.a.data(), got.b.data()), 0);
    EXPECT_EQ(lumo_test_submit_count(), 1u);
    EXPECT_EQ(firstDifference(got.l, want.l), -1) << workers;
    EXPECT_EQ(firstDifference(got.b, want.b), -1) << workers;
    EXPECT_EQ(log.withText("vuroRGB2LABu8f32: 1 number of workers").size(), 1u);
  }
}

TEST_F(LabDriverTest, ZeroWidthReadsAndWritesNothing) {
  local_num_workers = 3;
  EXPECT_EQ(vuroRGB2LABu8f32C_fixed(nullptr, 0, 100, 0, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(log.withText("Q scalar RGB").size(), 4u);
}

// With srcStride above srcWidth every block starts at pixel start * srcStride; inside a block
// the source rows are packed, and the plane rows are srcStride apart for odd widths and
// srcWidth apart for even ones. Image and planes are exactly as long as the addressing
// reaches.
TEST_F(LabDriverTest, RowPlacementWhenStrideExceedsWidth) {
  std::mt19937 rng(23);
  const LabModel &m = labModel();
  struct Case {
    uint32_t width, height, stride, workers;
  };
  const Case cases[] = {{7, 100, 11, 3}, {6, 100, 11, 3}, {5, 5, 9, 3},
                        {4, 479, 6, 3},  {9, 1, 20, 2},   {10, 2, 10, 4}};
  for (const Case &c : cases) {
    lumo_test_reset();
    const lab::BlockSplit split = lab::splitRows(c.height, c.workers);
    const uint32_t rpb = split.rowsPerBlock;
    const bool odd = c.width % 2 != 0;
    const uint32_t planePitch = odd ? c.stride : c.width;

    const uint32_t lastStart = (static_cast<uint32_t>(blocksDrawn(c.height, rpb)) - 1) * rpb;
    const uint32_t lastRows = c.height - lastStart;
    const std::size_t imgPixels =
        std::size_t{lastStart} * c.stride + std::size_t{lastRows} * c.width;
    const std::size_t planeSize =
        std::size_t{lastStart} * c.stride + std::size_t{lastRows - 1} * planePitch + c.width;
    const std::vector<uint8_t> img = randomImage(rng, imgPixels);
    Planes got(planeSize, kUntouched);
    std::vector<bool> written(planeSize, false);

    local_num_workers = static_cast<int32_t>(c.workers);
    ASSERT_EQ(vuroRGB2LABu8f32C_fixed(img.data(), c.width, c.height, c.stride, got.l.data(),
                                      got.a.data(), got.b.data()),
              0);
    const std::string what =
        std::to_string(c.width) + "x" + std::to_string(c.height) + "/" + std::to_string(c.stride);
    for (uint32_t start = 0; start < c.height; start += rpb) {
      for (uint32_t r = 0; r < rpb && start + r < c.height; ++r) {
        for (uint32_t x = 0; x < c.width; ++x) {
          const std::size_t s = std::size_t{start} * c.stride + std::size_t{r} * c.width + x;
          const std::size_t d = std::size_t{start} * c.stride + std::size_t{r} * planePitch + x;
          const auto want = m.pixel(img[4 * s], img[4 * s + 1], img[4 * s + 2]);
          ASSERT_EQ(bitsOf(got.l[d]), bitsOf(want.l)) << what << " row " << start + r << " x " << x;
          ASSERT_EQ(bitsOf(got.a[d]), bitsOf(want.a)) << what;
          ASSERT_EQ(bitsOf(got.b[d]), bitsOf(want.b)) << what;
          written[d] = true;
        }
      }
    }
    for (std::size_t e = 0; e < planeSize; ++e) {
      if (!written[e]) {
        ASSERT_EQ(got.l[e], kUntouched) << what << " element " << e;
      }
    }
  }
}

// Rows [first, first + rows) left untouched, every other row converted as the model says.
void expectOnlyRowsUntouched(const std::vector<uint8_t> &img, const Planes &got, uint32_t width,
                             uint32_t height, uint32_t first, uint32_t rows) {
  const LabModel &m = labModel();
  for (uint32_t y = 0; y < height; ++y) {
    const bool untouched = y >= first && y < first + rows;
    for (uint32_t x = 0; x < width; ++x) {
      const std::size_t e = std::size_t{y} * width + x;
      if (untouched) {
        ASSERT_EQ(got.l[e], kUntouched) << "row " << y;
        ASSERT_EQ(got.a[e], kUntouched) << "row " << y;
        ASSERT_EQ(got.b[e], kUntouched) << "row " << y;
      } else {
        ASSERT_EQ(bitsOf(got.l[e]), bitsOf(m.pixel(img[4 * e], img[4 * e + 1], img[4 * e + 2]).l))
            << "row " << y;
      }
    }
  }
}

// The first untouched row and the number of untouched rows, by the L plane.
std::pair<uint32_t, uint32_t> untouchedRows(const Planes &got, uint32_t width, uint32_t height) {
  uint32_t first = height, count = 0;
  for (uint32_t y = 0; y < height; ++y) {
    if (got.l[std::size_t{y} * width] == kUntouched) {
      first = std::min(first, y);
      ++count;
    }
  }
  return {first, count};
}

TEST_F(LabDriverTest, RefusalInTheOnlyBlock) {
  std::mt19937 rng(29);
  for (uint32_t width : {8u, 7u}) {
    lumo_test_reset();
    const std::vector<uint8_t> img = randomImage(rng, width * 30);
    Planes got(width * 30, kUntouched);
    local_num_workers = 1;
    lumo_test_refuse_at(1, 1);
    EXPECT_EQ(vuroRGB2LABu8f32C_fixed(img.data(), width, 30, width, got.l.data(), got.a.data(),
                                      got.b.data()),
              2);
    EXPECT_EQ(retVal, 2);
    expectOnlyRowsUntouched(img, got, width, 30, 0, 30);

    // The next call starts afresh.
    EXPECT_EQ(vuroRGB2LABu8f32C_fixed(img.data(), width, 30, width, got.l.data(), got.a.data(),
                                      got.b.data()),
              0);
    EXPECT_EQ(retVal, 0);
    expectOnlyRowsUntouched(img, got, width, 30, 0, 0);
  }
}

// One job works through the blocks in order, so the k-th query belongs to block k - 1. The
// blocks after the refused one still succeed, and the call still reports the refusal.
TEST_F(LabDriverTest, RefusalInOneBlockOfManyWithOneWorker) {
  std::mt19937 rng(31);
  for (uint32_t width : {6u, 5u}) {
    for (uint64_t k : {1u, 3u, 6u}) {
      lumo_test_reset();
      const std::vector<uint8_t> img = randomImage(rng, width * 479);
      Planes got(width * 479, kUntouched);
      local_num_workers = 1;  // 5 blocks of 95 rows and one of 4
      lumo_test_refuse_at(k, 1);
      EXPECT_EQ(vuroRGB2LABu8f32C_fixed(img.data(), width, 479, width, got.l.data(), got.a.data(),
                                        got.b.data()),
                2)
          << width << " block " << k;
      EXPECT_EQ(retVal, 2);
      EXPECT_EQ(lumo_test_query_count(), 6u);
      const uint32_t first = static_cast<uint32_t>(k - 1) * 95;
      expectOnlyRowsUntouched(img, got, width, 479, first, std::min(95u, 479 - first));
    }
  }
}

// With several jobs the refused block is whichever asked first; exactly that block's rows
// stay untouched.
TEST_F(LabDriverTest, RefusalInOneBlockOfManyWithSeveralWorkers) {
  std::mt19937 rng(37);
  const uint32_t width = 12, height = 479;  // 3 blocks of 159 and one of 2 with 3 workers
  const std::vector<uint8_t> img = randomImage(rng, width * height);
  for (uint64_t k : {1u, 2u, 4u}) {
    lumo_test_reset();
    Planes got(width * height, kUntouched);
    local_num_workers = 3;
    lumo_test_refuse_at(k, 1);
    EXPECT_EQ(vuroRGB2LABu8f32C_fixed(img.data(), width, height, width, got.l.data(), got.a.data(),
                                      got.b.data()),
              2);
    const auto [first, count] = untouchedRows(got, width, height);
    EXPECT_EQ(first % 159, 0u);
    EXPECT_EQ(count, first == 477 ? 2u : 159u);
    expectOnlyRowsUntouched(img, got, width, height, first, count);
  }
}

// Two calls at once, each with its own image: the refusal of a block of one call does not
// leak into the other, whether the other's jobs start before or after it.
TEST_F(LabDriverTest, TwoCallsAtOnceOnlyOneRefused) {
  std::mt19937 rng(41);
  const uint32_t width = 10, height = 480;
  const std::vector<uint8_t> imgA = randomImage(rng, width * height);
  const std::vector<uint8_t> imgB = randomImage(rng, width * height);
  for (int round = 0; round < 20; ++round) {
    lumo_test_reset();
    local_num_workers = 3;
    lumo_test_refuse_at(1, 1);
    Planes gotA(width * height, kUntouched), gotB(width * height, kUntouched);
    int32_t resultA = -1, resultB = -1;
    std::thread a([&] {
      resultA = vuroRGB2LABu8f32C_fixed(imgA.data(), width, height, width, gotA.l.data(),
                                        gotA.a.data(), gotA.b.data());
    });
    std::thread b([&] {
      resultB = vuroRGB2LABu8f32C_fixed(imgB.data(), width, height, width, gotB.l.data(),
                                        gotB.a.data(), gotB.b.data());
    });
    a.join();
    b.join();
    ASSERT_EQ(resultA + resultB, 2) << "round " << round << ": " << resultA << ", " << resultB;
    const auto &refusedImg = resultA == 2 ? imgA : imgB;
    const auto &refused = resultA == 2 ? gotA : gotB;
    const auto &otherImg = resultA == 2 ? imgB : imgA;
    const auto &other = resultA == 2 ? gotB : gotA;
    expectOnlyRowsUntouched(otherImg, other, width, height, 0, 0);
    const auto [first, count] = untouchedRows(refused, width, height);
    EXPECT_EQ(count, 80u);
    expectOnlyRowsUntouched(refusedImg, refused, width, height, first, count);
  }
}

// A deterministic interleaving: call A's only block is refused while call B's job waits in
// the pool's queue behind blocked jobs, so B's job starts after the refusal.
TEST_F(LabDriverTest, CallStartedDuringAnotherCallsRefusalIsUnaffected) {
  static std::atomic<int> stage;
  stage = 0;
  lumo_test_set_query_hook(
      [](void *, uint64_t query) -> int32_t {
        if (query != 1) return 0;
        stage = 1;
        while (stage.load() != 2) std::this_thread::yield();
        return 1;
      },
      nullptr);

  std::mt19937 rng(43);
  const uint32_t width = 8, height = 40;
  const std::vector<uint8_t> imgA = randomImage(rng, width * height);
  const std::vector<uint8_t> imgB = randomImage(rng, width * height);
  Planes gotA(width * height, kUntouched), gotB(width * height, kUntouched);
  local_num_workers = 1;
  int32_t resultA = -1, resultB = -1;
  std::thread a([&] {
    resultA = vuroRGB2LABu8f32C_fixed(imgA.data(), width, height, width, gotA.l.data(),
                                      gotA.a.data(), gotA.b.data());
  });
  while (stage.load() != 1) std::this_thread::yield();

  // Occupy every other pool thread.
  static std::atomic<unsigned> blocked;
  static std::atomic<bool> release;
  blocked = 0;
  release = false;
  const unsigned others = lumo_test_pool_threads() - 1;
  for (unsigned i = 0; i < others; ++i) {
    lumo_worker_pool_submit(
        [](void *) {
          ++blocked;
          while (!release.load()) std::this_thread::yield();
        },
        nullptr);
  }
  while (blocked.load() != others) std::this_thread::yield();

  const uint64_t submitted = lumo_test_submit_count();
  std::thread b([&] {
    resultB = vuroRGB2LABu8f32C_fixed(imgB.data(), width, height, width, gotB.l.data(),
                                      gotB.a.data(), gotB.b.data());
  });
  while (lumo_test_submit_count() != submitted + 1) std::this_thread::yield();
  stage = 2;  // A's block is refused now; its thread then takes B's job
  a.join();
  b.join();
  release = true;
  while (lumo_test_jobs_running() != 0) std::this_thread::yield();

  EXPECT_EQ(resultA, 2);
  EXPECT_EQ(resultB, 0);
  expectOnlyRowsUntouched(imgA, gotA, width, height, 0, height);
  expectOnlyRowsUntouched(imgB, gotB, width, height, 0, 0);
}

// The job's wide-vector branch, taken only when the enable word is positive and the unit
// locks: the same planes as the scalar paths, the lock released at the end of the job.
class LabJobTest : public LabDriverTest {
 protected:
  struct Outcome {
    Planes planes;
    int32_t status;
  };

  Outcome runJob(const std::vector<uint8_t> &img, uint32_t width, uint32_t height, int32_t enable) {
    lumo_synctoken token;
    lumo_worker_pool_synctoken_init(&token, 1);
    Outcome out{Planes(std::size_t{width} * height, kUntouched), 0};
    const lab::BlockSplit split = lab::splitRows(height, 1);
    rgb2lab_job_t job{
        &token, 0,      img.data(), out.planes.l.data(), out.planes.a.data(), out.planes.b.data(),
        width,  height, width,      &out.status,         split.rowsPerBlock,  &enable};
    rgb2lab_callback(&job);
    lumo_worker_pool_synctoken_wait(&token);
    return out;
  }
};

TEST_F(LabJobTest, WideVectorBranchGivesTheSamePlanes) {
  std::mt19937 rng(47);
  for (uint32_t width : {33u, 64u}) {
    const uint32_t height = 170;
    const std::vector<uint8_t> img = randomImage(rng, std::size_t{width} * height);
    lumo_test_reset();
    zep_test_reset();
    const Outcome scalar = runJob(img, width, height, 0);
    EXPECT_EQ(lumo_test_ruk_lock_count(), 0u);
    EXPECT_EQ(zep_test_allocation_count(), 0u);

    lumo_test_reset();
    log.clear();
    const Outcome wide = runJob(img, width, height, 1);
    EXPECT_EQ(wide.status, 0);
    EXPECT_EQ(lumo_test_ruk_lock_count(), 1u);
    EXPECT_EQ(lumo_test_ruk_unlock_count(), 1u);
    EXPECT_EQ(zep_test_allocation_count(), 2u);  // one scratch buffer per block
    EXPECT_EQ(zep_test_release_count(), 2u);
    EXPECT_TRUE(log.withText("C scalar RGB").empty());
    EXPECT_TRUE(log.withText("Q scalar RGB").empty());
    EXPECT_EQ(firstDifference(wide.planes.l, scalar.planes.l), -1) << width;
    EXPECT_EQ(firstDifference(wide.planes.a, scalar.planes.a), -1) << width;
    EXPECT_EQ(firstDifference(wide.planes.b, scalar.planes.b), -1) << width;

    // A refused block of the vector branch is the call's refusal too.
    lumo_test_reset();
    lumo_test_refuse_at(1, 1);
    const Outcome refused = runJob(img, width, height, 1);
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(retVal, 2);
    EXPECT_EQ(refused.planes.l[0], kUntouched);
  }
}

TEST_F(LabJobTest, UnlockableUnitOrMissingScratchFallsBackToScalar) {
  std::mt19937 rng(53);
  const uint32_t width = 20, height = 90;
  const std::vector<uint8_t> img = randomImage(rng, width * height);
  const Outcome scalar = runJob(img, width, height, 0);

  for (int lockResult : {-1, 0}) {
    lumo_test_reset();
    log.clear();
    lumo_test_set_ruk_lock_result(lockResult);
    const Outcome got = runJob(img, width, height, 1);
    EXPECT_EQ(lumo_test_ruk_unlock_count(), 0u);
    EXPECT_EQ(log.withText("Warning - RUK is reserved but could not be locked. Using scalar "
                           "implementation!")
                  .size(),
              lockResult < 0 ? 1u : 0u);
    EXPECT_EQ(log.withText("Q scalar RGB").size(), 1u);
    EXPECT_EQ(firstDifference(got.planes.l, scalar.planes.l), -1);
  }

  // No scratch memory for the vector kernel: the block goes the scalar way instead of being
  // left unconverted while the call reports success.
  lumo_test_reset();
  zep_test_reset();
  log.attach();
  log.clear();
  zep_test_fail_all_allocations(1);
  const Outcome got = runJob(img, width, height, 1);
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(log.withText("MEMALLOC SCRATCH FAILED").size(), 1u);
  EXPECT_EQ(lumo_test_ruk_unlock_count(), 1u);
  EXPECT_EQ(firstDifference(got.planes.l, scalar.planes.l), -1);
  EXPECT_EQ(firstDifference(got.planes.b, scalar.planes.b), -1);
}

TEST_F(LabJobTest, JobOfARefusedCallDoesNothing) {
  const uint8_t img[16] = {};
  float l[4] = {kUntouched, kUntouched, kUntouched, kUntouched};
  int32_t status = 2, enable = 1;
  lumo_synctoken token;
  lumo_worker_pool_synctoken_init(&token, 1);
  rgb2lab_job_t job{&token, 0, img, l, l, l, 2, 2, 2, &status, 1, &enable};
  rgb2lab_callback(&job);
  lumo_worker_pool_synctoken_wait(&token);
  EXPECT_EQ(lumo_test_query_count(), 0u);
  EXPECT_EQ(lumo_test_ruk_lock_count(), 0u);
  EXPECT_EQ(l[0], kUntouched);
}

}  // namespace
}  // namespace vuro::test
