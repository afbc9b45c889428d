// Image files made in the tests with libpng and libjpeg directly, independent of the code
// under test, plus hand-made broken ones (a header chunk with its CRC, patched markers).
#pragma once

#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vuro::imageio::test {

namespace fs = std::filesystem;

// A fresh, empty folder for one test.
inline fs::path scratchDir(const std::string &name) {
  fs::path dir =
      fs::temp_directory_path() / ("vuro-test-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

inline std::vector<uint8_t> readBytes(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void writeBytes(const fs::path &p, const std::vector<uint8_t> &bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// A PNG of any colour type and depth; `rows` hold the samples as PNG stores them
// (16-bit samples big-endian).
inline void makePng(const fs::path &path, int w, int h, int colourType, int depth,
                    const std::vector<uint8_t> &samples, bool interlaced = false,
                    const std::vector<png_color> &palette = {}) {
  FILE *f = std::fopen(path.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, w, h, depth, colourType,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!palette.empty()) {
    png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  }
  png_write_info(png, info);
  const std::size_t rowBytes = samples.size() / h;
  std::vector<png_bytep> rows(h);
  for (int y = 0; y < h; ++y) rows[y] = const_cast<png_bytep>(samples.data() + rowBytes * y);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

// Decodes a PNG exactly as stored: samples per row, 16-bit ones as host integers.
struct RawPng {
  int width = 0, height = 0, colourType = 0, depth = 0, channels = 0;
  std::vector<uint32_t> samples;
};
inline RawPng readRawPng(const fs::path &path) {
  RawPng r;
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return r;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_read_info(png, info);
  r.width = static_cast<int>(png_get_image_width(png, info));
  r.height = static_cast<int>(png_get_image_height(png, info));
  r.colourType = png_get_color_type(png, info);
  r.depth = png_get_bit_depth(png, info);
  r.channels = png_get_channels(png, info);
  std::vector<uint8_t> row(png_get_rowbytes(png, info));
  for (int y = 0; y < r.height; ++y) {
    png_read_row(png, row.data(), nullptr);
    for (int i = 0; i < r.width * r.channels; ++i) {
      r.samples.push_back(r.depth == 16 ? (uint32_t{row[2 * i]} << 8) | row[2 * i + 1] : row[i]);
    }
  }
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return r;
}

// A JPEG of 1, 3 or 4 (CMYK) components; with `scans`, a progressive one of that scan script.
inline void makeJpeg(const fs::path &path, int w, int h, int components,
                     const std::vector<uint8_t> &samples, int quality = 100,
                     const std::vector<jpeg_scan_info> &scans = {}) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  FILE *f = std::fopen(path.c_str(), "wb");
  jpeg_stdio_dest(&c, f);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = components;
  c.in_color_space = components == 1 ? JCS_GRAYSCALE : (components == 4 ? JCS_CMYK : JCS_RGB);
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  if (!scans.empty()) {
    c.scan_info = scans.data();
    c.num_scans = static_cast<int>(scans.size());
  }
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(samples.data() + c.next_scanline * w * components);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::fclose(f);
}

// A progressive grey JPEG of `scans` scans, all valid: the DC coefficient, then each AC
// coefficient in turn, first sent at point transform 10 and then refined bit by bit.
inline void makeProgressiveJpeg(const fs::path &path, int w, int h, int scans) {
  std::vector<jpeg_scan_info> script;
  for (int k = 0; k < 64 && static_cast<int>(script.size()) < scans; ++k) {
    for (int al = 10; al >= 0 && static_cast<int>(script.size()) < scans; --al) {
      script.push_back({1, {0}, k, k, al == 10 ? 0 : al + 1, al});
    }
  }
  std::vector<uint8_t> grey(static_cast<std::size_t>(w) * h);
  for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<uint8_t>((i * 7) & 255);
  makeJpeg(path, w, h, 1, grey, 90, script);
}

// A chunk with its CRC; `length` replaces the true length in the length field (a lie that
// claims a huge chunk).
inline void appendChunk(std::vector<uint8_t> &out, const char *type,
                        const std::vector<uint8_t> &data, int64_t length = -1) {
  const auto put32 = [&](uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
  };
  put32(static_cast<uint32_t>(length < 0 ? data.size() : length));
  std::vector<uint8_t> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  put32(static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// A well-formed PNG header claiming w x h RGB pixels, with a token data chunk: what a
// reader sees before it would allocate the pixels.
inline std::vector<uint8_t> pngHeaderOnly(uint32_t w, uint32_t h) {
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::vector<uint8_t> ihdr;
  for (uint32_t v : {w, h}) {
    for (int s = 24; s >= 0; s -= 8) ihdr.push_back(static_cast<uint8_t>(v >> s));
  }
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
  appendChunk(out, "IHDR", ihdr);
  appendChunk(out, "IDAT", {0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
  appendChunk(out, "IEND", {});
  return out;
}

}  // namespace vuro::imageio::test
