// The fast PNG path (imageio/png_fast.h) against libpng: the same picture for every file it
// takes, the same outcome (picture or message) for every file, broken ones included, and the
// common case really taken by the fast path. The files are encoded here: rows filtered by
// hand with the filter asked for, the stream split into IDAT chunks of any size.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "imageio/png_fast.h"
#include "imageio/read_image.h"
#include "tests/app/imageio/child_read.h"
#include "tests/app/imageio/test_files.h"

namespace vuro::imageio {
namespace {

using test::fs::path;

const std::vector<uint8_t> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

std::vector<uint8_t> be32(uint32_t v) {
  return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

int paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// The rows of `samples` (bpp bytes a pixel) filtered, each with the filter filterOf(y).
template <typename FilterOf>
std::vector<uint8_t> filtered(const std::vector<uint8_t> &samples, int w, int h, int bpp,
                              FilterOf filterOf) {
  const std::size_t row = std::size_t(w) * bpp;
  std::vector<uint8_t> out;
  for (int y = 0; y < h; ++y) {
    const int f = filterOf(y);
    out.push_back(uint8_t(f));
    for (std::size_t i = 0; i < row; ++i) {
      const int x = samples[y * row + i];
      const int a = i >= std::size_t(bpp) ? samples[y * row + i - bpp] : 0;
      const int b = y > 0 ? samples[(y - 1) * row + i] : 0;
      const int c = y > 0 && i >= std::size_t(bpp) ? samples[(y - 1) * row + i - bpp] : 0;
      const int pred = f == 0 ? 0 : f == 1 ? a : f == 2 ? b : f == 3 ? (a + b) / 2 : paeth(a, b, c);
      out.push_back(uint8_t(x - pred));
    }
  }
  return out;
}

std::vector<uint8_t> zlibOf(const std::vector<uint8_t> &data, int level = 6) {
  uLongf size = compressBound(data.size());
  std::vector<uint8_t> out(size);
  compress2(out.data(), &size, data.data(), data.size(), level);
  out.resize(size);
  return out;
}

std::vector<uint8_t> ihdr(uint32_t w, uint32_t h, int depth, int colour, int interlace = 0) {
  std::vector<uint8_t> d = be32(w);
  const std::vector<uint8_t> hb = be32(h);
  d.insert(d.end(), hb.begin(), hb.end());
  d.insert(d.end(), {uint8_t(depth), uint8_t(colour), 0, 0, uint8_t(interlace)});
  return d;
}

// A whole file: IHDR, `before` chunks, the stream in IDAT chunks of `split` bytes (0: one),
// `after` chunks, IEND.
struct Chunk {
  std::string type;
  std::vector<uint8_t> data;
};
std::vector<uint8_t> pngFile(const std::vector<uint8_t> &header, const std::vector<uint8_t> &z,
                             std::size_t split = 0, const std::vector<Chunk> &before = {},
                             const std::vector<Chunk> &after = {}) {
  std::vector<uint8_t> b = kSignature;
  test::appendChunk(b, "IHDR", header);
  for (const Chunk &c : before) test::appendChunk(b, c.type.c_str(), c.data);
  if (split == 0) split = std::max<std::size_t>(z.size(), 1);
  for (std::size_t at = 0; at < z.size() || at == 0; at += split) {
    test::appendChunk(b, "IDAT", {z.begin() + at, z.begin() + std::min(z.size(), at + split)});
    if (z.empty()) break;
  }
  for (const Chunk &c : after) test::appendChunk(b, c.type.c_str(), c.data);
  test::appendChunk(b, "IEND", {});
  return b;
}

// What reading gives: the picture, or the message.
struct Outcome {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  std::string error;
  bool operator==(const Outcome &o) const {
    return width == o.width && height == o.height && rgb == o.rgb && error == o.error;
  }
};

template <typename Read>
Outcome outcomeOf(const std::vector<uint8_t> &bytes, Read read) {
  Outcome o;
  FILE *f =
      fmemopen(const_cast<uint8_t *>(bytes.data()), std::max<std::size_t>(bytes.size(), 1), "rb");
  if (bytes.empty()) std::fgetc(f);
  try {
    const RgbImage image = read(f);
    o.width = image.width;
    o.height = image.height;
    o.rgb = image.rgb;
  } catch (const ImageError &e) {
    o.error = e.what();
  }
  std::fclose(f);
  return o;
}

Outcome viaReadImage(const std::vector<uint8_t> &bytes) {
  return outcomeOf(bytes, [](FILE *f) { return readImage(f, "t.png"); });
}

// libpng alone, the signature checked as readImage checks it.
Outcome viaLibpng(const std::vector<uint8_t> &bytes) {
  return outcomeOf(bytes, [](FILE *f) {
    uint8_t head[8];
    const std::size_t got = std::fread(head, 1, 8, f);
    if (got < 8 || !std::equal(head, head + 8, kSignature.begin())) {
      throw ImageError("t.png: not the signature");
    }
    return png::readLibpng(f, "t.png", std::span<const uint8_t>(head, 8));
  });
}

// Whether the fast path takes the file (after the signature) by itself.
bool fastTakes(const std::vector<uint8_t> &bytes) {
  FILE *f = fmemopen(const_cast<uint8_t *>(bytes.data()), bytes.size(), "rb");
  std::fseek(f, 8, SEEK_SET);
  bool took = false;
  try {
    took = png::readFast(f, "t.png").image.has_value();
  } catch (const ImageError &) {
  }
  std::fclose(f);
  return took;
}

std::vector<uint8_t> randomBytes(std::size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  // Runs of equal bytes besides noise, so the compressor finds matches.
  for (std::size_t i = 0; i < n; ++i) v[i] = rng() % 4 == 0 && i > 3 ? v[i - 3] : uint8_t(rng());
  return v;
}

// The RGB that an 8-bit image of `channels` samples a pixel stands for.
std::vector<uint8_t> rgbOf(const std::vector<uint8_t> &samples, int channels) {
  std::vector<uint8_t> rgb;
  for (std::size_t p = 0; p < samples.size() / channels; ++p) {
    const uint8_t *s = &samples[p * channels];
    if (channels <= 2) {
      rgb.insert(rgb.end(), {s[0], s[0], s[0]});
    } else {
      rgb.insert(rgb.end(), {s[0], s[1], s[2]});
    }
  }
  return rgb;
}

TEST(PngFast, EveryFilterColourTypeAndSplitGivesLibpngsPicture) {
  const struct { int colour, channels; } kinds[] = {{0, 1}, {4, 2}, {2, 3}, {6, 4}};
  int files = 0;
  for (const auto &kind : kinds) {
    for (const auto &[w, h] : std::vector<std::pair<int, int>>{
             {1, 1}, {1, 7}, {2, 2}, {3, 5}, {5, 3}, {7, 9}, {16, 4}, {33, 6}, {100, 3}}) {
      const std::vector<uint8_t> samples =
          randomBytes(std::size_t(w) * h * kind.channels, uint32_t(w * 131 + h + kind.colour));
      // every row one filter (0..4), all five in turn, and a random pick per row
      for (int scheme = 0; scheme < 7; ++scheme) {
        std::mt19937 rng(uint32_t(scheme + w));
        std::vector<int> filters(h);
        for (int y = 0; y < h; ++y)
          filters[y] = scheme < 5 ? scheme : scheme == 5 ? y % 5 : rng() % 5;
        const std::vector<uint8_t> z = zlibOf(
            filtered(samples, w, h, kind.channels, [&](int y) { return filters[y]; }), scheme % 10);
        for (std::size_t split :
             {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{64}}) {
          const std::vector<uint8_t> file = pngFile(ihdr(w, h, 8, kind.colour), z, split);
          const Outcome got = viaReadImage(file), want = viaLibpng(file);
          ASSERT_EQ(want.error, "") << w << "x" << h;
          ASSERT_EQ(want.rgb, rgbOf(samples, kind.channels)) << "libpng itself, " << w << "x" << h;
          EXPECT_TRUE(got == want)
              << "colour " << kind.colour << ", " << w << "x" << h << ", scheme " << scheme
              << ", split " << split << ": " << got.error;
          EXPECT_TRUE(fastTakes(file)) << "colour " << kind.colour << ", " << w << "x" << h;
          ++files;
        }
      }
    }
  }
  EXPECT_EQ(files, 4 * 9 * 7 * 4);
}

TEST(PngFast, AncillaryChunksAndOtherLayoutsReadAsLibpngReadsThem) {
  const int w = 9, h = 4;
  const std::vector<uint8_t> rgb = randomBytes(3 * w * h, 5);
  const std::vector<uint8_t> z = zlibOf(filtered(rgb, w, h, 3, [](int y) { return y % 5; }));
  const std::vector<uint8_t> text = {'k', 0, 'v'};
  struct Case {
    const char *what;
    std::vector<uint8_t> file;
    bool fast;
  };
  std::vector<uint8_t> badTextCrc = pngFile(ihdr(w, h, 8, 2), z, 0, {{"tEXt", text}});
  badTextCrc[33 + 8 + 2] ^= 1;  // the text's data, after IHDR (33 bytes with the signature)
  std::vector<uint8_t> afterEnd = pngFile(ihdr(w, h, 8, 2), z);
  afterEnd.insert(afterEnd.end(), {'g', 'a', 'r', 'b', 'a', 'g', 'e'});
  const std::vector<Case> cases = {
      {"text, gamma, sRGB, pHYs before; time and text after",
       pngFile(ihdr(w, h, 8, 2), z, 5,
               {{"tEXt", text},
                {"gAMA", be32(45455)},
                {"sRGB", {0}},
                {"pHYs", std::vector<uint8_t>(9, 1)}},
               {{"tIME", std::vector<uint8_t>(7, 1)}, {"zTXt", {'k', 0, 0, 1}}}),
       true},
      {"bytes after IEND", afterEnd, true},
      {"tRNS", pngFile(ihdr(w, h, 8, 2), z, 0, {{"tRNS", {0, 1, 0, 2, 0, 3}}}), false},
      {"a private chunk", pngFile(ihdr(w, h, 8, 2), z, 0, {{"prVt", text}}), false},
      {"a text chunk with a bad CRC", badTextCrc, false},
      {"an empty IDAT among them",
       [&] {
         std::vector<uint8_t> b = kSignature;
         test::appendChunk(b, "IHDR", ihdr(w, h, 8, 2));
         test::appendChunk(b, "IDAT", {z.begin(), z.begin() + 10});
         test::appendChunk(b, "IDAT", {});
         test::appendChunk(b, "IDAT", {z.begin() + 10, z.end()});
         test::appendChunk(b, "IEND", {});
         return b;
       }(),
       true},
      {"interlaced", pngFile(ihdr(w, h, 8, 2, 1), z), false},
      {"16-bit", pngFile(ihdr(w, h / 2, 16, 2), z), false},
      {"palette", pngFile(ihdr(w, h, 8, 3), z, 0, {{"PLTE", randomBytes(3 * 256, 1)}}), false},
      {"4-bit grey",
       pngFile(ihdr(w * 2, h, 4, 0), zlibOf(filtered(rgb, w * 3 / 2, h, 1, [](int) { return 0; }))),
       false},
  };
  for (const Case &c : cases) {
    const Outcome got = viaReadImage(c.file), want = viaLibpng(c.file);
    EXPECT_TRUE(got == want) << c.what << ": " << got.error << " / " << want.error;
    EXPECT_EQ(fastTakes(c.file), c.fast) << c.what;
  }
}

TEST(PngFast, TheBundledSamplesReadAsLibpngReadsThem) {
  int n = 0;
  for (const char *folder : {"samples", "docs/images", "fuzz/image-corpus"}) {
    for (const auto &e : test::fs::directory_iterator(path(VURO_SOURCE_DIR) / folder)) {
      if (e.path().extension() != ".png") continue;
      const std::vector<uint8_t> file = test::readBytes(e.path());
      EXPECT_TRUE(viaReadImage(file) == viaLibpng(file)) << e.path();
      ++n;
    }
  }
  EXPECT_GT(n, 0);
}

// A small file, its chunks' CRCs recomputed after a change, so the change reaches the
// stream, the filters or the header instead of stopping at the CRC check.
std::vector<uint8_t> withCrcs(std::vector<uint8_t> b) {
  std::size_t at = 8;
  while (at + 12 <= b.size()) {
    const uint32_t length =
        uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
    if (length > b.size() - at - 12) break;
    const uint32_t crc = crc32(0, &b[at + 4], length + 4);
    const std::vector<uint8_t> c = be32(crc);
    std::copy(c.begin(), c.end(), b.begin() + at + 8 + length);
    at += 12 + length;
  }
  return b;
}

TEST(PngFast, BrokenFilesGiveLibpngsOutcome) {
  const int w = 6, h = 5;
  const std::vector<uint8_t> rgba = randomBytes(4 * w * h, 9);
  const std::vector<uint8_t> rows = filtered(rgba, w, h, 4, [](int y) { return (y + 2) % 5; });
  const std::vector<uint8_t> z = zlibOf(rows);
  const std::vector<uint8_t> good = pngFile(ihdr(w, h, 8, 6), z, 23);
  ASSERT_TRUE(fastTakes(good));
  std::vector<std::pair<std::string, std::vector<uint8_t>>> cases;
  for (std::size_t n = 8; n < good.size(); ++n) {  // shorter: not a PNG to readImage
    cases.emplace_back("first " + std::to_string(n) + " bytes",
                       std::vector<uint8_t>(good.begin(), good.begin() + n));
  }
  for (std::size_t i = 8; i < good.size(); ++i) {
    for (uint8_t bit : {uint8_t{0x01}, uint8_t{0x80}}) {
      std::vector<uint8_t> b = good;
      b[i] ^= bit;
      cases.emplace_back("byte " + std::to_string(i) + " ^ " + std::to_string(bit), b);
      cases.emplace_back(
          "byte " + std::to_string(i) + " ^ " + std::to_string(bit) + ", CRCs made good",
          withCrcs(b));
    }
  }
  auto streamOf = [&](std::vector<uint8_t> raw, std::vector<uint8_t> zz) {
    if (zz.empty()) zz = zlibOf(raw);
    return pngFile(ihdr(w, h, 8, 6), zz);
  };
  std::vector<uint8_t> badFilter = rows;
  badFilter[(4 * w + 1) * 2] = 5;
  std::vector<uint8_t> badAdler = z;
  badAdler.back() ^= 1;
  std::vector<uint8_t> extra = z;
  extra.insert(extra.end(), {1, 2, 3});
  std::vector<uint8_t> window = z;  // a 256-byte window, which zlib holds the stream to
  window[0] = 0x08;
  window[1] = uint8_t(31 - (0x08 * 256) % 31);
  cases.emplace_back("bad filter byte", streamOf(badFilter, {}));
  cases.emplace_back("Adler-32 wrong", streamOf({}, badAdler));
  cases.emplace_back("bytes after the stream", streamOf({}, extra));
  cases.emplace_back("a small window", streamOf({}, window));
  cases.emplace_back("a row short", streamOf({rows.begin(), rows.end() - (4 * w + 1)}, {}));
  cases.emplace_back("a byte short", streamOf({rows.begin(), rows.end() - 1}, {}));
  std::vector<uint8_t> longer = rows;
  longer.insert(longer.end(), rows.begin(), rows.begin() + 4 * w + 1);
  cases.emplace_back("a row too many", streamOf(longer, {}));
  cases.emplace_back("no IEND", std::vector<uint8_t>(good.begin(), good.end() - 12));
  cases.emplace_back("no IDAT", pngFile(ihdr(w, h, 8, 6), {}));
  cases.emplace_back("zero width", pngFile(ihdr(0, h, 8, 6), z));
  cases.emplace_back("IDAT after a text chunk after IDAT",
                     pngFile(ihdr(w, h, 8, 6), {z.begin(), z.begin() + 10}, 0, {},
                             {{"tEXt", {'k', 0}}, {"IDAT", {z.begin() + 10, z.end()}}}));
  int checked = 0;
  for (const auto &[what, bytes] : cases) {
    const Outcome got = viaReadImage(bytes), want = viaLibpng(bytes);
    EXPECT_TRUE(got == want) << what << ": '" << got.error << "' against '" << want.error << "'";
    ++checked;
  }
  EXPECT_GT(checked, 1000);
}

TEST(PngFast, UnfilteringKeepsTheFirstBytesOfEachPixel) {
  // RGBA rows unfiltered to RGB in place: the alpha bytes drop out, the colours are those
  // of a plain RGBA decode.
  const int w = 11, h = 6;
  const std::vector<uint8_t> rgba = randomBytes(4 * w * h, 3);
  for (int f = 0; f < 5; ++f) {
    std::vector<uint8_t> rows = filtered(rgba, w, h, 4, [f](int) { return f; });
    ASSERT_TRUE(png::unfilterRows(rows.data(), w, h, 4, 3));
    rows.resize(std::size_t(3) * w * h);
    EXPECT_EQ(rows, rgbOf(rgba, 4)) << "filter " << f;
    std::vector<uint8_t> bad = filtered(rgba, w, h, 4, [f](int y) { return y == 3 ? 7 : f; });
    EXPECT_FALSE(png::unfilterRows(bad.data(), w, h, 4, 3));
  }
}

// The rows unfiltered byte by byte as the filters are defined, each pixel of `in` bytes
// whole, then the first `out` bytes of each pixel kept.
std::vector<uint8_t> unfilteredByDefinition(const std::vector<uint8_t> &rows, std::size_t w,
                                            std::size_t h, int in, int out) {
  const std::size_t row = w * in;
  std::vector<uint8_t> full(h * row), kept;
  for (std::size_t y = 0; y < h; ++y) {
    const int f = rows[y * (row + 1)];
    for (std::size_t i = 0; i < row; ++i) {
      const int x = rows[y * (row + 1) + 1 + i];
      const int a = i >= std::size_t(in) ? full[y * row + i - in] : 0;
      const int b = y > 0 ? full[(y - 1) * row + i] : 0;
      const int c = y > 0 && i >= std::size_t(in) ? full[(y - 1) * row + i - in] : 0;
      const int pred = f == 0 ? 0 : f == 1 ? a : f == 2 ? b : f == 3 ? (a + b) / 2 : paeth(a, b, c);
      full[y * row + i] = uint8_t(x + pred);
    }
  }
  for (std::size_t p = 0; p < w * h; ++p) {
    kept.insert(kept.end(), full.begin() + p * in, full.begin() + p * in + out);
  }
  return kept;
}

TEST(PngFast, UnfilteringMatchesTheFiltersDefinitionForEveryLayoutWidthAndFilter) {
  // Random filtered bytes: any byte string is a valid filtered row. Narrow ranges of values
  // make the ties of the Paeth predictor and the carries of the average common.
  struct Values {
    const char *what;
    int from, span;
  };
  const Values kValues[] = {{"any", 0, 256}, {"0..3", 0, 4}, {"254..1", 254, 4}};
  std::vector<std::size_t> widths;
  for (std::size_t w = 1; w <= 70; ++w) widths.push_back(w);
  for (std::size_t w : {127, 128, 129, 255, 256, 257, 481, 1000}) widths.push_back(w);
  const struct { int in, out; } kLayouts[] = {{1, 1}, {2, 1}, {3, 3}, {4, 3}};
  struct Unfilter {
    const char *what;
    bool (*run)(uint8_t *, std::size_t, std::size_t, int, int);
  };
  const Unfilter kUnfilters[] = {{"unfilterRows", png::unfilterRows},
                                 {"unfilterRowsBaseline", png::unfilterRowsBaseline}};
  std::mt19937 rng(17);
  int compared = 0;
  for (const auto &layout : kLayouts) {
    for (const std::size_t w : widths) {
      const std::size_t h = w > 100 ? 3 : 5;
      // every row one filter (0..4), then a random filter for each row
      for (int scheme = 0; scheme < 6; ++scheme) {
        for (const Values &values : kValues) {
          std::vector<uint8_t> rows(h * (w * layout.in + 1));
          for (std::size_t y = 0; y < h; ++y) {
            uint8_t *r = &rows[y * (w * layout.in + 1)];
            r[0] = uint8_t(scheme < 5 ? scheme : rng() % 5);
            for (std::size_t i = 1; i <= w * layout.in; ++i) {
              r[i] = uint8_t(values.from + rng() % values.span);
            }
          }
          const std::vector<uint8_t> want =
              unfilteredByDefinition(rows, w, h, layout.in, layout.out);
          for (const Unfilter &unfilter : kUnfilters) {
            // In place in a buffer of exactly the filtered rows, as the reader has them.
            std::vector<uint8_t> got = rows;
            ASSERT_TRUE(unfilter.run(got.data(), w, h, layout.in, layout.out));
            got.resize(want.size());
            EXPECT_EQ(got, want) << unfilter.what << ": " << layout.in << " to " << layout.out
                                 << " bytes, " << w << "x" << h << ", scheme " << scheme
                                 << ", values " << values.what;
            ++compared;
          }
        }
      }
    }
  }
  EXPECT_EQ(compared, 4 * 78 * 6 * 3 * 2);
}

TEST(PngFast, AHeaderClaimingMoreThanTheDataTakesNoMemory) {
  // 20000 x 20000 RGB (1.2 GB decoded) with a few hundred bytes of valid stream: refused
  // (the data ends early) without the rows' memory.
  const long baseline = test::readInChild(test::pngHeaderOnly(4, 4)).peakMb;
  ASSERT_GE(baseline, 0);
  const std::vector<uint8_t> rows(std::size_t(3 * 20000 + 1) * 50, 0);
  const std::vector<uint8_t> file = pngFile(ihdr(20000, 20000, 8, 2), zlibOf(rows, 9));
  ASSERT_LT(file.size(), 20000u);
  const test::ChildRead r = test::readInChild(file);
  EXPECT_EQ(r.outcome, 0);
  EXPECT_LT(r.peakMb, baseline + 32) << r.peakMb << " MB against " << baseline;
}

}  // namespace
}  // namespace vuro::imageio
