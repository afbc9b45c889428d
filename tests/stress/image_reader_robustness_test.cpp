// The image readers under bad input: every truncation of small PNG and JPEG files, seeded
// random damage to their bytes, and headers that declare huge images. Whatever the bytes, a
// read either gives a consistent picture or throws ImageError with a message that starts with
// the file's name; nothing else escapes, nothing crashes, and a huge declared size is refused
// before the pixel memory is taken.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "imageio/read_image.h"
#include "tests/app/imageio/child_read.h"
#include "tests/app/imageio/test_files.h"

namespace {

// The largest single request to operator new since the last reset: the pixel buffer, if a
// reader takes one.
std::atomic<std::size_t> largestRequest{0};

void *counted(std::size_t size) {
  std::size_t seen = largestRequest.load(std::memory_order_relaxed);
  while (size > seen && !largestRequest.compare_exchange_weak(seen, size)) {
  }
  if (void *p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void *operator new(std::size_t size) {
  return counted(size);
}
void *operator new[](std::size_t size) {
  return counted(size);
}
void operator delete(void *p) noexcept {
  std::free(p);
}
void operator delete[](void *p) noexcept {
  std::free(p);
}
void operator delete(void *p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void *p, std::size_t) noexcept {
  std::free(p);
}

namespace vuro::imageio::test {
namespace {

std::vector<uint8_t> randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(n);
  for (auto &b : out) b = static_cast<uint8_t>(rng());
  return out;
}

class ImageReaderRobustness : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = scratchDir("robustness");
    const int w = 23, h = 17;
    makePng(dir / "rgb.png", w, h, PNG_COLOR_TYPE_RGB, 8, randomBytes(3 * w * h, 1));
    makePng(dir / "grey16-interlaced.png", w, h, PNG_COLOR_TYPE_GRAY, 16, randomBytes(2 * w * h, 2),
            true);
    std::vector<png_color> palette(16);
    for (int i = 0; i < 16; ++i) {
      palette[i] = {static_cast<png_byte>(16 * i), static_cast<png_byte>(255 - 9 * i),
                    static_cast<png_byte>(i)};
    }
    std::vector<uint8_t> indices = randomBytes(w * h, 3);
    for (auto &i : indices) i %= 16;
    makePng(dir / "palette.png", w, h, PNG_COLOR_TYPE_PALETTE, 8, indices, false, palette);
    makeJpeg(dir / "colour.jpg", w, h, 3, randomBytes(3 * w * h, 4), 85);
    makeJpeg(dir / "grey.jpg", w, h, 1, randomBytes(w * h, 5), 60);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Reads `bytes` as a file; "" when the outcome is acceptable, else what went wrong.
  std::string readOutcome(const std::vector<uint8_t> &bytes) {
    const fs::path p = dir / "case";
    writeBytes(p, bytes);
    try {
      const RgbImage image = readImage(p.string());
      if (image.width < 1 || image.height < 1 || image.pixels() > kMaxPixels ||
          image.rgb.size() != 3 * image.pixels()) {
        return "inconsistent picture " + std::to_string(image.width) + "x" +
               std::to_string(image.height) + " with " + std::to_string(image.rgb.size()) +
               " bytes";
      }
    } catch (const ImageError &e) {
      const std::string message = e.what();
      if (message.rfind(p.string() + ": ", 0) != 0) return "message without the name: " + message;
    } catch (const std::exception &e) {
      return std::string("escaped: ") + e.what();
    }
    return {};
  }

  static constexpr const char *kFiles[] = {"rgb.png", "grey16-interlaced.png", "palette.png",
                                           "colour.jpg", "grey.jpg"};
  fs::path dir;
};

TEST_F(ImageReaderRobustness, EveryTruncationIsReadOrRefused) {
  for (const char *name : kFiles) {
    const std::vector<uint8_t> whole = readBytes(dir / name);
    ASSERT_EQ(readOutcome(whole), "") << name;
    for (std::size_t n = 0; n < whole.size(); ++n) {
      const std::string outcome = readOutcome({whole.begin(), whole.begin() + n});
      EXPECT_EQ(outcome, "") << name << " cut to " << n << " bytes";
      if (!outcome.empty()) break;
    }
  }
}

TEST_F(ImageReaderRobustness, RandomDamageIsReadOrRefused) {
  std::mt19937 rng(424242);
  for (const char *name : kFiles) {
    const std::vector<uint8_t> whole = readBytes(dir / name);
    for (int round = 0; round < 400; ++round) {
      std::vector<uint8_t> damaged = whole;
      const int flips = 1 + static_cast<int>(rng() % 8);
      for (int f = 0; f < flips; ++f) damaged[rng() % damaged.size()] = static_cast<uint8_t>(rng());
      const std::string outcome = readOutcome(damaged);
      EXPECT_EQ(outcome, "") << name << ", round " << round;
      if (!outcome.empty()) break;
    }
  }
}

// Headers that declare more pixels than the limits allow are refused from the header alone;
// those within them that hold few rows fail without taking the memory of the rows declared.
TEST_F(ImageReaderRobustness, HugeDeclaredSizesAreRefusedBeforeThePixelsAreTaken) {
  std::vector<uint8_t> jpeg = readBytes(dir / "colour.jpg");
  std::size_t sof = 0;
  while (sof + 9 < jpeg.size() && !(jpeg[sof] == 0xff && jpeg[sof + 1] == 0xc0)) ++sof;
  ASSERT_LT(sof + 9, jpeg.size());
  const auto jpegOf = [&](uint16_t w, uint16_t h) {
    std::vector<uint8_t> bytes = jpeg;
    bytes[sof + 5] = static_cast<uint8_t>(h >> 8);
    bytes[sof + 6] = static_cast<uint8_t>(h);
    bytes[sof + 7] = static_cast<uint8_t>(w >> 8);
    bytes[sof + 8] = static_cast<uint8_t>(w);
    return bytes;
  };
  // Sizes past the format's own range are refused by the decoder, in its words.
  struct Case {
    std::vector<uint8_t> bytes;
    const char *says;
  };
  // A budget of 1 GiB whatever the machine's memory.
  setDecodeBudget(std::size_t{1} << 30);
  const Case cases[] = {
      {pngHeaderOnly(1, 0x7fffffff), "image too large for memory"},
      {pngHeaderOnly(30000, 30000), "image too large for memory"},
      {pngHeaderOnly(0xffffffff, 0xffffffff), "corrupt or truncated PNG"},
      {pngHeaderOnly(32768, 1), "corrupt or truncated PNG"},
      {pngHeaderOnly(15000, 15000), "corrupt or truncated PNG"},
      {jpegOf(65535, 65535), "corrupt or truncated JPEG"},
      {jpegOf(32767, 32767), "image too large for memory"},
      {jpegOf(16000, 16000), "corrupt or truncated JPEG"},
  };
  for (const Case &c : cases) {
    largestRequest = 0;
    const fs::path p = dir / "huge";
    writeBytes(p, c.bytes);
    std::string message = "read";
    try {
      readImage(p.string());
    } catch (const ImageError &e) {
      message = e.what();
    }
    EXPECT_NE(message.find(c.says), std::string::npos) << message;
    EXPECT_LT(largestRequest.load(), std::size_t{1} << 20) << message;
  }
  setDecodeBudget(0);
}

// Inputs the image fuzzer found or that were built against the readers' limits (a chunk that
// claims gigabytes, a JPEG of hundreds of scans): each is read or refused like any other
// file, in a process whose memory stays within that of reading a tiny picture.
TEST_F(ImageReaderRobustness, SavedFuzzInputsStayWithinTheirLimits) {
  const long baseline = readInChild(readBytes(dir / "rgb.png")).peakMb;
  std::size_t replayed = 0;
  for (const auto &entry : fs::directory_iterator(fs::path(VURO_FUZZ_DIR) / "image-regressions")) {
    const std::vector<uint8_t> bytes = readBytes(entry.path());
    EXPECT_EQ(readOutcome(bytes), "") << entry.path().filename();
    const ChildRead r = readInChild(bytes);
    EXPECT_GE(r.outcome, 0) << entry.path().filename();
    EXPECT_LT(r.peakMb, baseline + 64) << entry.path().filename() << ": " << r.peakMb << " MB";
    ++replayed;
  }
  EXPECT_GE(replayed, 2u);
}

}  // namespace
}  // namespace vuro::imageio::test
