// Reading every kind of input the tool accepts into 8-bit RGB, refusing broken and absurd
// files with a message that names the file, and writing PNGs that appear complete or not
// at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <span>
#include <string>

#include "imageio/atomic_file.h"
#include "imageio/read_image.h"
#include "imageio/write_png.h"
#include "tests/app/imageio/test_files.h"

namespace vuro::imageio {
namespace {

using test::fs::path;

class ImageIoTest : public ::testing::Test {
 protected:
  path dir = test::scratchDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
  void TearDown() override { test::fs::remove_all(dir); }

  // The message of the ImageError that reading `p` throws.
  std::string readError(const path &p) {
    try {
      readImage(p);
    } catch (const ImageError &e) {
      return e.what();
    }
    ADD_FAILURE() << p << " was read without an error";
    return {};
  }

  // Files in the folder besides the given ones: leftovers of a failed write.
  std::vector<std::string> filesIn() const {
    std::vector<std::string> names;
    for (const auto &e : test::fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
};

std::vector<uint8_t> randomBytes(std::size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto &b : v) b = static_cast<uint8_t>(rng());
  return v;
}

TEST_F(ImageIoTest, EveryPngLayoutBecomesTheSameRgb) {
  const int w = 7, h = 5;  // odd sizes, so rows are not multiples of anything
  const std::vector<uint8_t> grey = randomBytes(w * h, 1);
  std::vector<uint8_t> rgbOfGrey;
  for (uint8_t g : grey) rgbOfGrey.insert(rgbOfGrey.end(), {g, g, g});
  const std::vector<uint8_t> rgb = randomBytes(3 * w * h, 2);
  auto widen = [](const std::vector<uint8_t> &s) {  // 8-bit samples as exact 16-bit ones
    std::vector<uint8_t> out;
    for (uint8_t v : s) out.insert(out.end(), {v, v});
    return out;
  };
  auto withAlpha = [](const std::vector<uint8_t> &s, int channels) {
    std::vector<uint8_t> out;
    for (std::size_t i = 0; i < s.size(); i += channels) {
      out.insert(out.end(), s.begin() + i, s.begin() + i + channels);
      out.push_back(static_cast<uint8_t>(i));  // alpha varies and must not matter
    }
    return out;
  };
  std::vector<png_color> palette(256);
  std::vector<uint8_t> indices(w * h), rgbOfPalette;
  for (int i = 0; i < 256; ++i) palette[i] = {uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)};
  for (int p = 0; p < w * h; ++p) {
    indices[p] = static_cast<uint8_t>(p * 11);
    const png_color c = palette[indices[p]];
    rgbOfPalette.insert(rgbOfPalette.end(), {c.red, c.green, c.blue});
  }
  std::vector<uint8_t> bits(h * 1, 0), rgbOfBits;  // 1-bit grey, one byte per row of 7
  for (int y = 0; y < h; ++y) {
    bits[y] = static_cast<uint8_t>(0xA6 >> y << y);
    for (int x = 0; x < w; ++x) {
      const uint8_t v = (bits[y] >> (7 - x)) & 1 ? 255 : 0;
      rgbOfBits.insert(rgbOfBits.end(), {v, v, v});
    }
  }

  struct Case {
    const char *name;
    int colourType, depth;
    std::vector<uint8_t> samples;
    const std::vector<uint8_t> &expected;
    bool interlaced = false;
  };
  const Case cases[] = {
      {"grey8", PNG_COLOR_TYPE_GRAY, 8, grey, rgbOfGrey},
      {"grey1", PNG_COLOR_TYPE_GRAY, 1, bits, rgbOfBits},
      {"grey16", PNG_COLOR_TYPE_GRAY, 16, widen(grey), rgbOfGrey},
      {"greyalpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, withAlpha(grey, 1), rgbOfGrey},
      {"rgb8", PNG_COLOR_TYPE_RGB, 8, rgb, rgb},
      {"rgb8 interlaced", PNG_COLOR_TYPE_RGB, 8, rgb, rgb, true},
      {"rgb16", PNG_COLOR_TYPE_RGB, 16, widen(rgb), rgb},
      {"rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8, withAlpha(rgb, 3), rgb},
      {"rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16, widen(withAlpha(rgb, 3)), rgb},
      {"palette", PNG_COLOR_TYPE_PALETTE, 8, indices, rgbOfPalette},
  };
  for (const Case &c : cases) {
    const path p = dir / "in.png";
    test::makePng(p, w, h, c.colourType, c.depth, c.samples, c.interlaced,
                  c.colourType == PNG_COLOR_TYPE_PALETTE ? palette : std::vector<png_color>{});
    const RgbImage img = readImage(p);
    EXPECT_EQ(img.width, w) << c.name;
    EXPECT_EQ(img.height, h) << c.name;
    EXPECT_EQ(img.rgb, c.expected) << c.name;
  }
}

TEST_F(ImageIoTest, JpegGreyAndColourAreRead) {
  const int w = 16, h = 8;
  std::vector<uint8_t> rgb(3 * w * h), grey(w * h);
  for (int p = 0; p < w * h; ++p) {
    grey[p] = static_cast<uint8_t>(p);
    rgb[3 * p] = 200;
    rgb[3 * p + 1] = static_cast<uint8_t>(8 * (p % w));
    rgb[3 * p + 2] = 40;
  }
  // Named .png on purpose: the format is told from the content.
  const path colour = dir / "colour.png", mono = dir / "mono.jpg";
  test::makeJpeg(colour, w, h, 3, rgb);
  test::makeJpeg(mono, w, h, 1, grey);
  const RgbImage c = readImage(colour), g = readImage(mono);
  ASSERT_EQ(c.rgb.size(), rgb.size());
  ASSERT_EQ(g.rgb.size(), 3 * grey.size());
  for (std::size_t i = 0; i < rgb.size(); ++i) EXPECT_NEAR(c.rgb[i], rgb[i], 12) << i;
  for (std::size_t p = 0; p < grey.size(); ++p) {
    EXPECT_NEAR(g.rgb[3 * p], grey[p], 3) << p;
    EXPECT_EQ(g.rgb[3 * p], g.rgb[3 * p + 2]);
  }
}

// The size a header declares, for planning before reading: the decoded size of every file
// that can be read, where the header settles it (markers and application data before a JPEG's
// frame header included); nothing where it does not, and never an error.
TEST_F(ImageIoTest, HeaderSizeIsTheDecodedSizeOrNothing) {
  const int w = 37, h = 11;
  std::vector<uint8_t> rgb(3 * w * h), rgba(4 * w * h), grey(w * h);
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 5);
  test::makePng(dir / "rgb.png", w, h, PNG_COLOR_TYPE_RGB, 8, rgb);
  test::makePng(dir / "rgba.png", w, h, PNG_COLOR_TYPE_RGB_ALPHA, 8, rgba, true);
  test::makeJpeg(dir / "colour.jpg", w, h, 3, rgb);
  test::makeProgressiveJpeg(dir / "progressive.jpg", w, h, 5);
  // Application data, a comment and fill bytes before the frame header, as cameras write.
  std::vector<uint8_t> padded = test::readBytes(dir / "colour.jpg");
  const std::vector<uint8_t> before = {0xff, 0xe1, 0x00, 0x06, 'E',  'x',  'i',
                                       'f',  0xff, 0xff, 0xfe, 0x00, 0x03, '!'};
  padded.insert(padded.begin() + 2, before.begin(), before.end());
  test::writeBytes(dir / "padded.jpg", padded);
  for (const char *name : {"rgb.png", "rgba.png", "colour.jpg", "progressive.jpg", "padded.jpg"}) {
    const auto size = readImageSize(dir / name);
    ASSERT_TRUE(size) << name;
    const RgbImage image = readImage(dir / name);
    EXPECT_EQ(size->width, image.width) << name;
    EXPECT_EQ(size->height, image.height) << name;
  }

  // Cut short anywhere in the header, or not an image: nothing.
  const std::vector<uint8_t> png = test::readBytes(dir / "rgb.png");
  const std::vector<uint8_t> jpeg = test::readBytes(dir / "padded.jpg");
  const uint8_t frameMarker[] = {0xff, 0xc0};
  const auto frame =
      std::search(jpeg.begin(), jpeg.end(), std::begin(frameMarker), std::end(frameMarker));
  ASSERT_NE(frame, jpeg.end());
  struct Case {
    const char *name;
    std::vector<uint8_t> bytes;
  };
  const std::vector<Case> cases = {
      {"empty", {}},
      {"png signature only", {png.begin(), png.begin() + 8}},
      {"png header cut", {png.begin(), png.begin() + 20}},
      {"jpeg before its frame header", {jpeg.begin(), frame + 2}},
      {"jpeg frame header cut", {jpeg.begin(), frame + 7}},
      {"jpeg without a frame header", {0xff, 0xd8, 0xff, 0xda, 0x00, 0x02, 0xff, 0xd9}},
      {"jpeg of no rows", {0xff, 0xd8, 0xff, 0xc0, 0x00, 0x0b, 8, 0, 0, 0, 37, 1, 1, 0x11, 0}},
      {"png of no pixels", test::pngHeaderOnly(0, 5)},
      // Sides within the format's range whose product is beyond any image's: the readers
      // refuse it when they read it.
      {"png of 2^60 pixels", test::pngHeaderOnly(1u << 30, 1u << 30)},
      {"png of the largest sides", test::pngHeaderOnly(0x7fffffff, 0x7fffffff)},
      {"text", {'h', 'e', 'l', 'l', 'o'}},
  };
  for (const Case &c : cases) {
    test::writeBytes(dir / "case", c.bytes);
    EXPECT_FALSE(readImageSize(dir / "case")) << c.name;
  }
  EXPECT_FALSE(readImageSize(dir / "missing.png"));
  EXPECT_FALSE(readImageSize("-"));  // standard input is read once, by the decoder
}

// The limit is memory: sides above 32767 and more than 40 million pixels are read in full
// (plain and interlaced PNG, baseline and progressive JPEG), and a picture whose decoded size
// (3 bytes per pixel) exceeds the decode budget is refused from its header, saying so.
TEST_F(ImageIoTest, SizesAreLimitedByMemoryAlone) {
  struct Case {
    int w, h;
  };
  for (const Case size : {Case{40000, 3}, Case{2, 33000}, Case{6400, 6300}}) {
    const std::size_t n = 3 * std::size_t(size.w) * size.h;
    std::vector<uint8_t> rgb(n);
    for (std::size_t i = 0; i < n; ++i) rgb[i] = static_cast<uint8_t>(i % 3 == 0 ? i / 3 % 251 : 7);
    const bool small = n < 1'000'000;
    for (const bool interlaced : {false, true}) {
      if (interlaced && !small) continue;
      const path p = dir / "big.png";
      test::makePng(p, size.w, size.h, PNG_COLOR_TYPE_RGB, 8, rgb, interlaced);
      const RgbImage image = readImage(p);
      ASSERT_EQ(image.width, size.w);
      ASSERT_EQ(image.height, size.h);
      EXPECT_TRUE(image.rgb == rgb) << size.w << "x" << size.h << " interlaced " << interlaced;
    }
    if (size.w > 65500 || size.h > 65500) continue;
    for (const bool progressive : {false, true}) {
      if (progressive && !small) continue;
      const path p = dir / "big.jpg";
      std::vector<jpeg_scan_info> scans;
      if (progressive) {
        scans = {{3, {0, 1, 2}, 0, 0, 0, 1},
                 {1, {0}, 1, 63, 0, 0},
                 {1, {1}, 1, 63, 0, 0},
                 {1, {2}, 1, 63, 0, 0},
                 {3, {0, 1, 2}, 0, 0, 1, 0}};
      }
      test::makeJpeg(p, size.w, size.h, 3, rgb, 95, scans);
      const RgbImage image = readImage(p);
      EXPECT_EQ(image.width, size.w);
      EXPECT_EQ(image.height, size.h);
      EXPECT_EQ(image.rgb.size(), n);
    }
  }
  const path p = dir / "budget.png";
  test::makePng(p, 40, 30, PNG_COLOR_TYPE_RGB, 8, randomBytes(3 * 40 * 30, 9));
  setDecodeBudget(3 * 40 * 30 - 1);
  const std::string refused = readError(p);
  setDecodeBudget(0);
  EXPECT_NE(refused.find("budget.png: image too large for memory (40x30 takes 3600 bytes decoded, "
                         "3 per pixel; 3599 bytes are available)"),
            std::string::npos)
      << refused;
  EXPECT_EQ(readImage(p).rgb.size(), 3600u);
}

TEST_F(ImageIoTest, BrokenFilesAreRefusedWithTheirName) {
  const int w = 40, h = 30;
  const path good = dir / "good.png", goodJpeg = dir / "good.jpg";
  test::makePng(good, w, h, PNG_COLOR_TYPE_RGB, 8, randomBytes(3 * w * h, 3));
  test::makeJpeg(goodJpeg, w, h, 3, randomBytes(3 * w * h, 4), 90);
  const std::vector<uint8_t> png = test::readBytes(good), jpeg = test::readBytes(goodJpeg);

  auto patched = [](std::vector<uint8_t> bytes, std::size_t at, uint8_t v) {
    bytes[at] ^= v;
    return bytes;
  };
  std::vector<uint8_t> sofTooLarge = jpeg;  // SOF0: FF C0, length, precision, height, width
  for (std::size_t i = 0; i + 8 < sofTooLarge.size(); ++i) {
    if (sofTooLarge[i] == 0xff && sofTooLarge[i + 1] == 0xc0) {
      sofTooLarge[i + 5] = 0xea;  // 60000 rows
      sofTooLarge[i + 6] = 0x60;
      break;
    }
  }
  struct Case {
    const char *name;
    std::vector<uint8_t> bytes;
    const char *says;
  };
  const Case cases[] = {
      {"empty", {}, "empty file"},
      {"text", {'h', 'e', 'l', 'l', 'o', '\n', 'x', 'y', 'z'}, "unknown format"},
      {"truncated.png", {png.begin(), png.begin() + png.size() / 2}, "corrupt or truncated PNG"},
      {"bad-crc.png", patched(png, png.size() / 2, 0x55), "corrupt or truncated PNG"},
      {"signature-only.png", {png.begin(), png.begin() + 8}, "corrupt or truncated PNG"},
      {"truncated.jpg",
       {jpeg.begin(), jpeg.begin() + jpeg.size() / 2},
       "corrupt or truncated JPEG"},
      {"header-only.jpg", {jpeg.begin(), jpeg.begin() + 3}, "corrupt or truncated JPEG"},
      {"zero-width.png", test::pngHeaderOnly(0, 10), "corrupt or truncated PNG"},
      {"wide-header-only.png", test::pngHeaderOnly(40000, 10), "corrupt or truncated PNG"},
      {"absurd.png", test::pngHeaderOnly(0x7fffffff, 0x7fffffff),
       "image too large (2147483647x2147483647; the limit is 2147483647 pixels)"},
      {"tall-header.jpg", sofTooLarge, "corrupt or truncated JPEG"},
  };
  for (const Case &c : cases) {
    const path p = dir / c.name;
    test::writeBytes(p, c.bytes);
    const std::string message = readError(p);
    EXPECT_EQ(message.rfind(p.string() + ": ", 0), 0u) << c.name << ": " << message;
    EXPECT_NE(message.find(c.says), std::string::npos) << c.name << ": " << message;
  }
  test::makeJpeg(dir / "print.jpg", 8, 8, 4, std::vector<uint8_t>(8 * 8 * 4, 100));
  EXPECT_NE(readError(dir / "print.jpg").find("print.jpg: unsupported JPEG colour space (CMYK)"),
            std::string::npos);
  const std::string missing = readError(dir / "missing.png");
  EXPECT_NE(missing.find("missing.png: cannot open: No such file"), std::string::npos) << missing;
  const std::string folder = readError(dir);
  EXPECT_NE(folder.find(dir.string() + ": "), std::string::npos) << folder;
}

TEST_F(ImageIoTest, WrittenPngsHoldExactlyTheirSamples) {
  const int w = 5, h = 3;
  RgbImage rgb{w, h, randomBytes(3 * w * h, 5)};
  std::vector<uint16_t> grey(w * h), rgb16(3 * w * h);
  for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<uint16_t>(i * 4099);
  for (std::size_t i = 0; i < rgb16.size(); ++i) rgb16[i] = static_cast<uint16_t>(65535 - i * 77);
  // Areas of one colour, packed another way than a photograph.
  RgbImage flat{w, h, std::vector<uint8_t>(3 * w * h)};
  for (std::size_t i = 0; i < flat.rgb.size(); ++i) flat.rgb[i] = static_cast<uint8_t>(i / 9 * 40);
  writeRgbPng(dir / "rgb.png", rgb);
  writeRgbPng(dir / "flat.png", flat, PngContent::Regions);
  writeGrey16Png(dir / "grey.png", w, h, grey);
  writeRgb16Png(dir / "rgb16.png", w, h, rgb16);

  EXPECT_EQ(readImage(dir / "rgb.png").rgb, rgb.rgb);
  EXPECT_EQ(readImage(dir / "flat.png").rgb, flat.rgb);
  const test::RawPng g = test::readRawPng(dir / "grey.png");
  EXPECT_EQ(g.colourType, PNG_COLOR_TYPE_GRAY);
  EXPECT_EQ(g.depth, 16);
  EXPECT_EQ(g.samples, std::vector<uint32_t>(grey.begin(), grey.end()));
  const test::RawPng c = test::readRawPng(dir / "rgb16.png");
  EXPECT_EQ(c.colourType, PNG_COLOR_TYPE_RGB);
  EXPECT_EQ(c.samples, std::vector<uint32_t>(rgb16.begin(), rgb16.end()));
  EXPECT_EQ(filesIn(), (std::vector<std::string>{"flat.png", "grey.png", "rgb.png", "rgb16.png"}));
}

// Files committed together: when one cannot take its name, none does, and what the names
// held before stays; only the temporaries go. When all can, all do.
TEST_F(ImageIoTest, FilesCommittedTogetherChangeAllOrNothing) {
  test::writeBytes(dir / "a.png", {'o', 'l', 'd'});
  test::fs::create_directories(dir / "b.png");  // a folder where a file must go
  // Each of these sets holds b.png, and none may be committed.
  const auto refusedAtTheFolder = [](std::span<AtomicFile *const> files,
                                     const std::string &name = "b.png") {
    try {
      AtomicFile::commitAll(files);
      ADD_FAILURE() << "committed over a folder";
    } catch (const ImageError &e) {
      EXPECT_NE(std::string(e.what()).find(name + ": cannot write: Is a directory"),
                std::string::npos)
          << e.what();
    }
  };
  {
    AtomicFile a((dir / "a.png").string()), b((dir / "b.png").string());
    std::fputs("new a", a.stream());
    std::fputs("new b", b.stream());
    AtomicFile *both[] = {&a, &b};
    refusedAtTheFolder(both);
  }
  EXPECT_EQ(test::readBytes(dir / "a.png"), (std::vector<uint8_t>{'o', 'l', 'd'}));
  EXPECT_EQ(filesIn(), (std::vector<std::string>{"a.png", "b.png"}));
  {
    // One file alone over a folder: the same error, the folder stays, no temporary left.
    AtomicFile b((dir / "b.png").string());
    std::fputs("new b", b.stream());
    AtomicFile *one[] = {&b};
    refusedAtTheFolder(one);
  }
  EXPECT_TRUE(test::fs::is_directory(dir / "b.png"));
  EXPECT_EQ(filesIn(), (std::vector<std::string>{"a.png", "b.png"}));
  {
    // A link to a folder at the name counts as the folder, alone or in a set; the link stays.
    test::fs::create_directory_symlink("b.png", dir / "c.png");
    AtomicFile c((dir / "c.png").string());
    std::fputs("new c", c.stream());
    AtomicFile *one[] = {&c};
    refusedAtTheFolder(one, "c.png");
    EXPECT_TRUE(test::fs::is_symlink(dir / "c.png"));
    test::fs::remove(dir / "c.png");
  }
  EXPECT_EQ(filesIn(), (std::vector<std::string>{"a.png", "b.png"}));
  test::fs::remove(dir / "b.png");
  {
    AtomicFile a((dir / "a.png").string()), b((dir / "b.png").string());
    std::fputs("new a", a.stream());
    std::fputs("new b", b.stream());
    AtomicFile *both[] = {&a, &b};
    AtomicFile::commitAll(both);
  }
  EXPECT_EQ(test::readBytes(dir / "a.png"), (std::vector<uint8_t>{'n', 'e', 'w', ' ', 'a'}));
  EXPECT_EQ(test::readBytes(dir / "b.png"), (std::vector<uint8_t>{'n', 'e', 'w', ' ', 'b'}));
  EXPECT_EQ(filesIn(), (std::vector<std::string>{"a.png", "b.png"}));
}

TEST_F(ImageIoTest, AFailedWriteLeavesNothingBehind) {
  // Over an existing output: a failure keeps the old file and adds no temporary.
  test::writeBytes(dir / "out.png", {1, 2, 3});
  std::vector<uint16_t> tooFew(3);
  EXPECT_THROW(writeGrey16Png((dir / "out.png").string(), 5, 3, tooFew), ImageError);
  EXPECT_EQ(test::readBytes(dir / "out.png"), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_THROW(writeRgbPng((dir / "no-such-folder" / "x.png").string(), {1, 1, {0, 0, 0}}),
               ImageError);
  {
    AtomicFile f((dir / "abandoned.png").string());
    std::fputs("half a picture", f.stream());
  }  // not committed
  EXPECT_EQ(filesIn(), std::vector<std::string>{"out.png"});
  {
    // What a signal handler does when the program is stopped while writing.
    AtomicFile f((dir / "interrupted.png").string());
    std::fputs("a third of a picture", f.stream());
    std::fflush(f.stream());
    EXPECT_EQ(filesIn().size(), 2u);
    AtomicFile::removeUnfinished();
    EXPECT_EQ(filesIn(), std::vector<std::string>{"out.png"});
  }
  {
    AtomicFile f((dir / "done.txt").string());
    std::fputs("whole", f.stream());
    f.commit();
  }
  EXPECT_EQ(test::readBytes(dir / "done.txt"), (std::vector<uint8_t>{'w', 'h', 'o', 'l', 'e'}));
}

}  // namespace
}  // namespace vuro::imageio
