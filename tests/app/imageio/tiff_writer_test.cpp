// TIFF writing, read back with libtiff directly: every sample type keeps its exact values
// (32-bit labels beyond 16 bits included), and a failed write leaves no file behind.
#include "imageio/tiff_writer.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "imageio/image.h"
#include "tests/app/imageio/test_files.h"

namespace vuro::imageio {
namespace {

// Everything starts at zero, so a file that can't be opened shows up as failed comparisons in the
// test.
struct ReadBack {
  uint32_t width = 0, height = 0;
  uint16_t channels = 0, bits = 0, format = 0;
  std::vector<std::byte> data;
};

// Reads the tags first, then the decoded rows one after another into a single tightly packed
// buffer. Samples are taken to lie side by side, as just plane 0 is requested.
ReadBack readTiff(const std::string &path) {
  ReadBack r;
  TIFF *t = TIFFOpen(path.c_str(), "r");
  if (!t) return r;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &r.width);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &r.height);
  // These tags may be absent from a valid file; the Defaulted call then supplies the value the
  // format prescribes.
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &r.channels);
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &r.bits);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &r.format);
  // Size of one decoded row in bytes: 300 labels of 32 bits give 1200.
  const auto rowBytes = static_cast<std::size_t>(TIFFScanlineSize64(t));
  r.data.resize(rowBytes * r.height);
  for (uint32_t y = 0; y < r.height; ++y) TIFFReadScanline(t, r.data.data() + rowBytes * y, y, 0);
  TIFFClose(t);
  return r;
}

// Copies the raw bytes into typed values. T must have the size of the stored samples, so that the
// byte count divides evenly.
template <class T>
std::vector<T> as(const ReadBack &r) {
  std::vector<T> v(r.data.size() / sizeof(T));
  std::memcpy(v.data(), r.data.data(), r.data.size());
  return v;
}

// Each write reuses the same path, so every later round also replaces an existing file.
TEST(TiffWriter, EverySampleTypeKeepsItsValues) {
  const auto dir = test::scratchDir("tiff");
  const int w = 300, h = 240;  // 72 000 labels: beyond 16 bits
  std::vector<int32_t> labels(static_cast<std::size_t>(w) * h);
  std::iota(labels.begin(), labels.end(), 0);
  // The largest label would change if it passed through a float, which rounds 2147483647 to
  // 2147483648.
  labels[17] = std::numeric_limits<int32_t>::max();
  const std::string path = (dir / "labels.tif").string();
  writeLabelTiff(path, w, h, labels);
  const ReadBack r = readTiff(path);
  EXPECT_EQ(r.width, uint32_t(w));
  EXPECT_EQ(r.height, uint32_t(h));
  EXPECT_EQ(r.channels, 1);
  EXPECT_EQ(r.bits, 32);
  EXPECT_EQ(r.format, SAMPLEFORMAT_INT);
  EXPECT_EQ(as<int32_t>(r), labels);

  std::vector<uint16_t> grey16(static_cast<std::size_t>(w) * h);
  // The values wrap at 16 bits, so both bytes vary: index 9363 gives 65541, stored as 5.
  for (std::size_t i = 0; i < grey16.size(); ++i) grey16[i] = static_cast<uint16_t>(i * 7);
  writeTiff(path, {w, h, 1, TiffSample::U16}, std::as_bytes(std::span(grey16)));
  const ReadBack g = readTiff(path);
  EXPECT_EQ(g.bits, 16);
  EXPECT_EQ(as<uint16_t>(g), grey16);

  std::vector<uint8_t> rgb(3 * static_cast<std::size_t>(w) * h);
  // Neighbouring samples differ by 31 modulo 256, so swapped channels would show.
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 31);
  writeTiff(path, {w, h, 3, TiffSample::U8}, std::as_bytes(std::span(rgb)));
  const ReadBack c = readTiff(path);
  EXPECT_EQ(c.channels, 3);
  EXPECT_EQ(as<uint8_t>(c), rgb);

  // -1.25 is exact in binary, which allows comparing for equality; its sign and fraction would not
  // survive a conversion to integers.
  std::vector<float> plane(static_cast<std::size_t>(w) * h, -1.25f);
  writeTiff(path, {w, h, 1, TiffSample::F32}, std::as_bytes(std::span(plane)));
  const ReadBack f = readTiff(path);
  // Labels are 32 bits wide as well, so the sample format is what tells floats apart from them.
  EXPECT_EQ(f.format, SAMPLEFORMAT_IEEEFP);
  EXPECT_EQ(as<float>(f), plane);
  test::fs::remove_all(dir);
}

TEST(TiffWriter, AFailedWriteLeavesNothingBehind) {
  const auto dir = test::scratchDir("tiff-fail");
  // Twelve labels are too few for 5x3 but exactly right for 4x3, which leaves the absent folder as
  // the second call's only problem.
  const std::vector<int32_t> labels(12, 3);
  // Samples that do not match the size, and a folder that does not exist.
  EXPECT_THROW(writeLabelTiff((dir / "a.tif").string(), 5, 3, labels), ImageError);
  EXPECT_THROW(writeLabelTiff((dir / "missing" / "a.tif").string(), 4, 3, labels), ImageError);
  // Also shows that neither a partial file nor the absent folder was created.
  EXPECT_TRUE(test::fs::is_empty(dir));
  test::fs::remove_all(dir);
}

}  // namespace
}  // namespace vuro::imageio
