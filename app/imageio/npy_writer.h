// NumPy's .npy format (version 1.0) for a 2-D int32 array, written through an AtomicFile:
// numpy.load reads it back exactly, whatever the values.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "imageio/atomic_file.h"

namespace vuro::imageio {

// Rows of `width` values, little-endian int32. Throws ImageError naming the file.
void writeNpyInt32(const std::string &path, int width, int height, std::span<const int32_t> values);

// The same into a file the caller commits (closed on return).
void writeNpyInt32(AtomicFile &out, int width, int height, std::span<const int32_t> values);

}  // namespace vuro::imageio
