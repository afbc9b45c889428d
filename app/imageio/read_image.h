// Reads a PNG, JPEG or TIFF file into 8-bit RGB (TIFF: tiff_reader.h). The format is told
// from the file's first bytes, not from its name.
//
// PNG: grey, grey+alpha, palette, RGB and RGBA at any bit depth; 16-bit samples are scaled
// to 8 bits and alpha is dropped (the colours are segmented as stored). JPEG: grey and
// colour; four-channel (CMYK) files are refused. A corrupt or truncated file is an error, also
// where the decoder would only warn and fill in the missing rows.
//
// An input is opened once and read from front to back, never rewound: a pipe, a FIFO or
// /dev/stdin reads like a file, and "-" stands for standard input.
//
// Work and memory are bounded by the image, not by what a header claims: besides the size
// limits of image.h, no PNG chunk other than the pixel data may exceed kMaxPngChunk bytes,
// text, profile and other ancillary chunks that the segmentation does not use are skipped
// unread, and a JPEG may have at most kMaxJpegScans scans (a progressive file passes over
// every block once per scan, so a small file with thousands of scans would cost minutes).
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>

#include "imageio/image.h"

namespace vuro::imageio {

inline constexpr std::size_t kMaxPngChunk = std::size_t{1} << 20;
inline constexpr int kMaxJpegScans = 256;

// `path` may be "-" for standard input. Throws ImageError naming `path`.
RgbImage readImage(const std::string &path);

// Reads from `stream` at its current position; `name` begins every message. The stream is
// left open.
RgbImage readImage(std::FILE *stream, const std::string &name);

// The width and height that a PNG or JPEG file's header declares, read without decoding
// anything (the PNG header chunk; the JPEG frame header, passing over the segments before
// it): for planning work before the image is read. Regular files only: nothing for standard
// input, a pipe or a FIFO (never opened here, so their one stream stays whole), for a TIFF,
// and where the first bytes do not settle it (an unreadable file, another format, a header
// that is cut short, declares no pixels or more than kMaxPixels); reading the image then has
// the last word, as it has in any case, and it throws where this only gives up.
struct ImageSize {
  int64_t width = 0, height = 0;
};
std::optional<ImageSize> readImageSize(const std::string &path);

// The two decoders, for a stream whose first bytes, `head`, were already read from it and
// showed the format.
RgbImage readPng(std::FILE *stream, const std::string &name, std::span<const uint8_t> head);
RgbImage readJpeg(std::FILE *stream, const std::string &name, std::span<const uint8_t> head);

}  // namespace vuro::imageio
