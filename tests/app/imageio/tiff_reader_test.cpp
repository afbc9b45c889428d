// TIFF reading, on files written here with libtiff directly: tiles that overhang the image,
// BigTIFF, strips, separate planes, 16-bit grey, unassociated alpha and a bottom-up
// orientation all decode to the pixels written; truncated and foreign files are errors
// naming the file; readImage tells TIFF from its first bytes.
#include "imageio/tiff_reader.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "imageio/image.h"
#include "imageio/read_image.h"
#include "tests/app/imageio/test_files.h"

namespace vuro::imageio {
namespace {

// The defaults describe a plain file (RGB, 8 bits, strips, samples side by side, top row first),
// so each case names just the fields in which it differs.
struct Layout {
  const char *what;
  bool tiled = false, big = false, planes = false;
  int channels = 3, bits = 8;
  uint16_t extra = EXTRASAMPLE_UNSPECIFIED;  // kind of the 4th sample, when there is one
  uint16_t orientation = ORIENTATION_TOPLEFT;
};

// The test picture's sample c (0 red, 1 green, 2 blue, 3 alpha) at (x, y), 8 bits.
uint8_t sample(int x, int y, int c) {
  // The modulo keeps the sum within a byte: (36, 22) in blue gives 252 + 66 + 100 = 418, stored as
  // 162. Alpha is a constant 9, nearly transparent, so a reader that multiplied colour by alpha
  // would miss the expected values clearly.
  return static_cast<uint8_t>(c == 3 ? 9 : (x * 7 + y * 3 + c * 50) % 256);
}

// Writes a w x h picture in the layout; 16-bit samples are the 8-bit ones times 257.
void writeFile(const std::string &path, const Layout &l, int w, int h) {
  // Mode "w8" makes libtiff write BigTIFF, with 64-bit offsets; "w" gives the classic format.
  TIFF *t = TIFFOpen(path.c_str(), l.big ? "w8" : "w");
  ASSERT_NE(t, nullptr);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, l.channels);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, l.bits);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, l.channels >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, l.planes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ORIENTATION, l.orientation);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  // RGB accounts for three samples, so the fourth has to be declared along with its kind. The tag
  // takes a count and a pointer.
  if (l.channels == 4) TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &l.extra);
  const int tile = 16, bytes = l.bits / 8;
  const bool bottomUp = l.orientation == ORIENTATION_BOTLEFT;
  // Stored row r holds picture row y.
  const auto value = [&](int x, int r, int c) {
    // With h = 23, stored row 0 of a bottom-up file holds picture row 22.
    const int y = bottomUp ? h - 1 - r : r;
    const int g = l.channels == 1 ? (x + y) % 256 : sample(x, y, c);
    // 257 is 0x0101, so both bytes of the result equal the 8-bit value: 200 becomes 51400, or
    // 0xC8C8. Scaling back to 8 bits is then exact, with no rounding to allow for.
    return bytes == 1 ? g : g * 257;
  };
  const auto put = [&](std::vector<uint8_t> &buf, std::size_t i, int v) {
    if (bytes == 1) {
      buf[i] = static_cast<uint8_t>(v);
    } else {
      const auto s = static_cast<uint16_t>(v);
      // The index counts samples, not bytes, hence the doubling. The bytes go in host order, which
      // is what libtiff expects from its caller.
      std::memcpy(&buf[2 * i], &s, 2);
    }
  };
  // Separate planes take one pass per channel with one sample per pixel; otherwise a single pass
  // carries all channels. One of p and c therefore stays 0 below, and p + c is the channel either
  // way.
  const int planes = l.planes ? l.channels : 1, perPixel = l.planes ? 1 : l.channels;
  if (l.tiled) {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, tile);
    TIFFSetField(t, TIFFTAG_TILELENGTH, tile);
    std::vector<uint8_t> buf(static_cast<std::size_t>(tile * tile * perPixel * bytes));
    for (int p = 0; p < planes; ++p) {
      for (int y0 = 0; y0 < h; y0 += tile) {
        for (int x0 = 0; x0 < w; x0 += tile) {
          // Clears what the previous tile left, so the part beyond the image holds zeros. At w =
          // 37 the last tile column starts at 32 and only 5 of its 16 columns belong to the
          // picture.
          std::fill(buf.begin(), buf.end(), uint8_t{0});
          for (int y = y0; y < std::min(h, y0 + tile); ++y) {
            for (int x = x0; x < std::min(w, x0 + tile); ++x) {
              for (int c = 0; c < perPixel; ++c) {
                // Rows within the buffer are a full tile apart even where the picture ends
                // earlier.
                put(buf, ((y - y0) * tile + (x - x0)) * perPixel + c, value(x, y, p + c));
              }
            }
          }
          ASSERT_GT(TIFFWriteTile(t, buf.data(), x0, y0, 0, static_cast<uint16_t>(p)), 0);
        }
      }
    }
  } else {
    // A height of 23 gives four strips of 5 rows and a last one of 3, so the short final strip is
    // covered too.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 5);
    std::vector<uint8_t> row(static_cast<std::size_t>(w * perPixel * bytes));
    for (int p = 0; p < planes; ++p) {
      // Rows are written in order within a plane, since compressed strips are encoded
      // sequentially.
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          for (int c = 0; c < perPixel; ++c) put(row, x * perPixel + c, value(x, y, p + c));
        }
        ASSERT_EQ(TIFFWriteScanline(t, row.data(), y, static_cast<uint16_t>(p)), 1);
      }
    }
  }
  // Closing flushes the last strip and writes the directory; the file can't be read back before
  // this.
  TIFFClose(t);
}

TEST(TiffReaderTest, EveryLayoutDecodesToThePixelsWritten) {
  const Layout layouts[] = {
      {.what = "tiles overhanging the image", .tiled = true},
      {.what = "BigTIFF tiles", .tiled = true, .big = true},
      {.what = "strips"},
      {.what = "separate planes in tiles", .tiled = true, .planes = true},
      {.what = "16-bit grey", .channels = 1, .bits = 16},
      {.what = "16-bit RGB in strips", .bits = 16},
      {.what = "unassociated alpha", .tiled = true, .channels = 4, .extra = EXTRASAMPLE_UNASSALPHA},
      {.what = "bottom-up rows", .orientation = ORIENTATION_BOTLEFT},
  };
  const auto dir = test::scratchDir("tiff-reader");
  // Neither side is a multiple of 16, so tiles overhang on the right and at the bottom.
  const int w = 37, h = 23;
  for (const Layout &l : layouts) {
    const std::string path = (dir / "in.tif").string();
    writeFile(path, l, w, h);
    const RgbImage image = readImage(path);
    ASSERT_EQ(image.width, w) << l.what;
    ASSERT_EQ(image.height, h) << l.what;
    int wrong = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        for (int c = 0; c < 3; ++c) {
          // Grey is expected repeated in all three channels, and 16-bit samples as their 8-bit
          // originals.
          const int expected = l.channels == 1 ? (x + y) % 256 : sample(x, y, c);
          // Mismatches are counted so that a broken layout reports once instead of once per
          // sample.
          wrong += image.rgb[(static_cast<std::size_t>(y) * w + x) * 3 + c] != expected;
        }
      }
    }
    EXPECT_EQ(wrong, 0) << l.what;
  }
  std::filesystem::remove_all(dir);
}

TEST(TiffReaderTest, SidesBeyondThoseOfTheOtherFormatsAreRead) {
  const auto dir = test::scratchDir("tiff-reader-wide");
  const std::string path = (dir / "wide.tif").string();
  // The width also exceeds 16 bits: cut to a uint16_t it would come out as 4464.
  const int w = 70000, h = 2;  // above 32767 a side
  writeFile(path, {.what = "wide strips"}, w, h);
  const RgbImage image = readImage(path);
  ASSERT_EQ(image.width, w);
  ASSERT_EQ(image.height, h);
  // Checks green in the last pixel of the second row, which a wrong row stride would move. The
  // value is (489993 + 3 + 50) % 256 = 62.
  EXPECT_EQ(image.rgb[3 * (static_cast<std::size_t>(w) + 69999) + 1], sample(69999, 1, 1));
  std::filesystem::remove_all(dir);
}

TEST(TiffReaderTest, BrokenFilesAreErrorsNamingTheFile) {
  const auto dir = test::scratchDir("tiff-reader-broken");
  const std::string good = (dir / "good.tif").string();
  writeFile(good, {.what = "tiles", .tiled = true}, 64, 64);
  const std::vector<uint8_t> bytes = test::readBytes(good);
  const auto cut = dir / "cut.tif";
  test::writeBytes(cut, std::vector<uint8_t>(bytes.begin(), bytes.begin() + bytes.size() / 2));
  const auto header = dir / "header.tif";
  // A valid little-endian signature whose first directory offset, 0x7fffffff, lies far beyond the
  // 8 bytes of the file.
  test::writeBytes(header, {'I', 'I', 42, 0, 0xff, 0xff, 0xff, 0x7f});
  for (const auto &path : {cut, header}) {
    try {
      readImage(path.string());
      // This records a failure without leaving the loop, so the second file is still tried.
      ADD_FAILURE() << path << " was read";
    } catch (const ImageError &e) {
      EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vuro::imageio
