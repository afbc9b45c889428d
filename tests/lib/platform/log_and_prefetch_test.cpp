// The library's own platform code: the fallback formatter and the prefetch descriptors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/log.h"
#include "platform/prefetch.h"
#include "tests/support/platform_fixture.h"
#include "vuro/prefetch.h"

namespace vuro::test {
namespace {

// Checks log lines as the fixture's recorder receives them, and prefetch requests as packed 32-bit
// words. The log cases send a line and read it back from the fixture's log with its level, source,
// line number and text. The descriptor cases compare returned values and use no fixture, while the
// wrapper case runs the hints over real memory and looks for changed bytes.
class LogTest : public PlatformTest {};

TEST_F(LogTest, LongMessagesAreCutOnlyByTheFallback) {
  const std::string longText(300, 'x');
  logLine(kSlicSource, 42, "%s!", longText.c_str());
  ASSERT_EQ(log.lines().size(), 1u);
  const LogLine line = log.lines()[0];
  EXPECT_EQ(line.level, 2);
  EXPECT_EQ(line.source, "vuroObjectSegmentationQ");
  EXPECT_EQ(line.line, 42);
  // Where the platform does the formatting, all 301 characters arrive. The fallback keeps 255, so
  // the closing exclamation mark is lost too.
  if (hasDebugV2()) {
    EXPECT_TRUE(line.formatted);
    EXPECT_EQ(line.text, longText + "!");
  } else {
    EXPECT_FALSE(line.formatted);
    EXPECT_EQ(line.text, std::string(255, 'x'));
  }
}

TEST_F(LogTest, FallbackFormatsLikeThePlatform) {
  logFallback(kColorSource, 631, "vuroRGB2LABu8f32: %d number of workers", 3);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0], (LogLine{2, "vuroColorConversionQ", 631,
                                     "vuroRGB2LABu8f32: 3 number of workers", false}));
}

TEST(PrefetchDescriptor, LinearFetchRows) {
  struct Case {
    int32_t length;
    uint32_t rows;
  };
  // The row count is length / 256 + 1, held at 255: 65023 gives 253 + 1 = 254, 65024 gives 254 + 1
  // = 255, and 1 << 30 stays at 255.
  for (const Case &c : {Case{0, 1}, Case{255, 1}, Case{256, 2}, Case{511, 2}, Case{512, 3},
                        Case{65023, 254}, Case{65024, 255}, Case{1 << 30, 255}}) {
    EXPECT_EQ(linearFetchRows(c.length), c.rows) << c.length;
    const uint32_t d = linearFetchDescriptor(c.length);
    EXPECT_EQ(d & 0xffu, c.rows);
    EXPECT_EQ((d >> 8) & 0xffu, 255u);
    EXPECT_EQ(d >> 16, 256u);
  }
}

TEST(PrefetchDescriptor, LongFormTakesWidthAndHeightModulo65536) {
  const LongBoxDescriptor d = longBox(0x12345, 0x10002, 4096);
  // The width's low 16 bits, 0x2345, form the upper half, and the height's, 0x0002, the lower.
  EXPECT_EQ(d.shape, 0x23450002u);
  EXPECT_EQ(d.stride, 4096u);
  EXPECT_EQ(shortBox(255, 3, 256), 0x0100ff03u);
}

TEST(PrefetchWrappers, HintsChangeNothing) {
  std::vector<uint8_t> data(70000, 7);
  dspcache_box_l2fetch(data.data(), 256, 200, 300);
  dspcache_linear_l2fetch(data.data(), static_cast<int32_t>(data.size()));
  dspcache_terminate_l2fetch();
  EXPECT_EQ(data, std::vector<uint8_t>(70000, 7));
}

}  // namespace
}  // namespace vuro::test
