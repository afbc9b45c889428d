// The two PNG decoders behind readPng (read_image.h), for the tests and the fuzzer, which
// compare them.
//
// The fast path reads the common case itself: 8-bit grey, grey+alpha, RGB or RGBA, not
// interlaced, with no chunks but IHDR, IDAT, IEND and ancillary chunks that do not change the
// pixels (text, time, physical size, gamma, chromaticities, sRGB, ICC profile, significant
// bits, background). It checks every chunk's CRC, inflates the IDAT data with libdeflate (the
// Adler-32 checked) and unfilters the rows straight into the RgbImage. At anything else
// (another colour type or depth, interlace, tRNS, PLTE, a bad CRC, an unexpected chunk, a
// zlib stream that is not exactly the rows, a bad filter byte, a file that ends early) it
// gives up, and libpng reads the file again: the bytes the fast path took, then the rest of
// the stream. So a file that is not the common case, valid or not, is read exactly as libpng
// reads it, errors included.
//
// The limits hold on both: nothing is allocated for the pixels before the header has passed
// checkDimensions (called where the libpng path calls it: at the first IDAT), chunk data is
// read in pieces that grow with the bytes that actually arrive, the rows are inflated only
// once the compressed data could hold them (deflate expands at most 1032 times), and the
// compressed data and the inflated rows together must fit in the decode budget, otherwise
// libpng reads the file row by row.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "imageio/image.h"

namespace vuro::imageio::png {

// Ancillary chunks that nothing here uses and that could cost memory or time: text (zTXt and
// iTXt compressed), colour profiles, suggested palettes, metadata. libpng skips them unread;
// the fast path passes over them. Their 4-letter types one after another, each ended by a 0
// (the form libpng takes).
inline constexpr char kSkippedChunks[] =
    "tEXt\0zTXt\0iTXt\0iCCP\0sPLT\0eXIf\0hIST\0pCAL\0sCAL\0tIME";
inline constexpr int kSkippedChunkCount = sizeof kSkippedChunks / 5;

// What the fast path made of a stream positioned just after the 8-byte signature: the picture,
// or nothing, and then `consumed` holds every byte it read from the stream. Throws
// ImageError only where the libpng path would throw the same: a failed read of the stream
// ("cannot read"), and checkDimensions' refusal.
struct FastResult {
  std::optional<RgbImage> image;
  std::vector<uint8_t> consumed;
};
FastResult readFast(std::FILE *stream, const std::string &name);

// libpng alone, reading `replay` (bytes already taken from the stream after the `head` bytes
// of the signature) before the rest of `stream`.
RgbImage readLibpng(std::FILE *stream, const std::string &name, std::span<const uint8_t> head,
                    std::span<const uint8_t> replay = {});

// Unfilters `height` rows of `width` pixels of `in` bytes each, as the zlib stream gives them
// (a filter byte before each row), in place in `data`, keeping the first `out` bytes of every
// pixel: row y ends up at data + y * width * out. False at a filter byte above 4. (in, out):
// (1, 1), (2, 1), (3, 3) or (4, 3).
bool unfilterRows(uint8_t *data, std::size_t width, std::size_t height, int in, int out);

// unfilterRows with the loops of the baseline instruction set only, whatever the processor
// runs (for the tests, which compare the two).
bool unfilterRowsBaseline(uint8_t *data, std::size_t width, std::size_t height, int in, int out);

}  // namespace vuro::imageio::png
