// The tool's pieces that its whole runs reach only at their edges: JSON strings over every
// control character, and the label map at exactly 65,536 superpixels, the most a 16-bit PNG
// holds.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "vuro-slic/outputs.h"
#include "vuro-slic/report.h"

namespace vuro::tools {
namespace {

namespace fs = std::filesystem;

// What JSON requires of a one-character string, written out independently of the tool.
std::string expectedJson(unsigned char c) {
  if (c == '"') return "\"\\\"\"";
  if (c == '\\') return "\"\\\\\"";
  if (c == '\n') return "\"\\n\"";
  if (c == '\t') return "\"\\t\"";
  if (c < 0x20 || c == 0x7f) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\"\\u%04x\"", c);
    return buf;
  }
  return std::string("\"") + static_cast<char>(c) + "\"";
}

TEST(JsonString, EveryAsciiCharacterAloneAndAllTogether) {
  std::string all, want = "\"";
  for (int c = 0; c < 0x80; ++c) {
    const std::string one(1, static_cast<char>(c));
    EXPECT_EQ(jsonString(one), expectedJson(static_cast<unsigned char>(c))) << "byte " << c;
    all += one;
    const std::string e = expectedJson(static_cast<unsigned char>(c));
    // Drops the quotes around the single character's string, so that the pieces join inside one
    // pair: for a newline, e has 4 characters and the middle 2 are kept.
    want += e.substr(1, e.size() - 2);
  }
  want += "\"";
  const std::string got = jsonString(all);
  EXPECT_EQ(got, want);
  for (unsigned char c : got) EXPECT_GE(c, 0x20) << "raw control character in " << got;
}

// Reads a PNG through libpng's simplified API as one 16-bit linear grey sample per pixel.
// PNG_IMAGE_SIZE counts bytes, hence the halving: 256 x 256 gives 131072 bytes and 65536 samples.
// The checks are EXPECT because ASSERT cannot be used in a function that returns a value.
std::vector<uint16_t> readGrey16(const fs::path &path, int &w, int &h) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << path;
  image.format = PNG_FORMAT_LINEAR_Y;
  std::vector<uint16_t> out(PNG_IMAGE_SIZE(image) / 2);
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, out.data(), 0, nullptr));
  w = static_cast<int>(image.width);
  h = static_cast<int>(image.height);
  return out;
}

class LabelMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time apart. Tests within one process
    // share the name, so each relies on TearDown having emptied it.
    dir = fs::temp_directory_path() / ("vuro-outputs-" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // A 256 x 256 picture in which every pixel is its own superpixel: labels 0 .. 65535.
  static superpixels::Result everyPixelItsOwn() {
    superpixels::Result r;
    r.width = r.height = 256;
    r.superpixels = 65536;
    r.labels.resize(65536);
    for (int i = 0; i < 65536; ++i) r.labels[i] = i;
    return r;
  }

  Written write(const superpixels::Result &r, LabelsFormat format) {
    const imageio::RgbImage image{r.width, r.height,
                                  std::vector<uint8_t>(3 * r.labels.size(), 128)};
    // Only the first flag is set, which is why the tests expect exactly one file back.
    OutputSet labelsOnly{true, false, false, false, false};
    return writeOutputs((dir / "picture").string(), labelsOnly, format, image, r, nullptr, nullptr,
                        false);
  }

  fs::path dir;
};

TEST_F(LabelMapTest, Exactly65536SuperpixelsFitAPngLabelMapExactly) {
  const superpixels::Result r = everyPixelItsOwn();
  EXPECT_TRUE(fitsPng(r));
  const Written written = write(r, LabelsFormat::Auto);
  // ASSERT, because the next line indexes the first entry.
  ASSERT_EQ(written.files.size(), 1u);
  EXPECT_EQ(written.files[0].second, (dir / "picture_labels.png").string());
  int w = 0, h = 0;
  const std::vector<uint16_t> grey = readGrey16(dir / "picture_labels.png", w, h);
  ASSERT_EQ(w, 256);
  ASSERT_EQ(h, 256);
  ASSERT_EQ(grey.size(), r.labels.size());
  for (std::size_t i = 0; i < grey.size(); ++i) ASSERT_EQ(grey[i], r.labels[i]) << i;
}

TEST_F(LabelMapTest, OneMoreSuperpixelDoesNotFitAPng) {
  superpixels::Result r = everyPixelItsOwn();
  // The last pixel goes from 65535 to 65536, one past what 16 bits hold. The count must follow as
  // highest label plus one, though no pixel now carries 65535.
  r.labels.back() = 65536;
  r.superpixels = 65537;
  EXPECT_FALSE(fitsPng(r));
  EXPECT_THROW(write(r, LabelsFormat::Png), std::invalid_argument);
  // Has to come before the Auto write: it shows that the refused PNG left no file behind.
  EXPECT_FALSE(fs::exists(dir / "picture_labels.png"));
  const Written written = write(r, LabelsFormat::Auto);
  ASSERT_EQ(written.files.size(), 1u);
  EXPECT_EQ(written.files[0].second, (dir / "picture_labels.tif").string());
}

}  // namespace
}  // namespace vuro::tools
