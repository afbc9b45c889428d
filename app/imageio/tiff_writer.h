// TIFF writing with libtiff, through an AtomicFile: a file appears complete or not at all.
// One or more samples per pixel of one type, interleaved, rows packed; deflate-compressed
// strips. 32-bit integer label maps are the main use: unlike PNG, every common reader
// (PIL, tifffile, libtiff's tools) opens them with their exact values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "imageio/atomic_file.h"

namespace vuro::imageio {

enum class TiffSample { U8, U16, I32, U32, F32 };

struct TiffLayout {
  int width = 0, height = 0;
  int channels = 1;  // samples per pixel, interleaved; 3 is written as RGB
  TiffSample sample = TiffSample::U8;
};

std::size_t bytesPerSample(TiffSample sample);

// `data` holds width * height * channels samples of the layout's type, in native byte
// order. Throws ImageError naming the file.
void writeTiff(const std::string &path, const TiffLayout &layout, std::span<const std::byte> data);

// A label map as one signed 32-bit sample per pixel.
void writeLabelTiff(const std::string &path, int width, int height,
                    std::span<const int32_t> labels);

// The same into a file the caller commits (closed on return).
void writeTiff(AtomicFile &out, const TiffLayout &layout, std::span<const std::byte> data);
void writeLabelTiff(AtomicFile &out, int width, int height, std::span<const int32_t> labels);

}  // namespace vuro::imageio
