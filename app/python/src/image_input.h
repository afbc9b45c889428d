// numpy arrays as the module's C++ side takes them: an image becomes packed 8-bit RGB, a
// label map becomes packed int32. Both are read through the array's own strides, so any
// memory layout works (views, transposes, negative steps) without a copy made by numpy.
//
// Checking happens in two steps because of the GIL: describe() looks at the array object and
// needs the GIL; pack() only reads the array's memory and runs with the GIL released, so a
// large image does not hold up the interpreter while it is copied.
#pragma once

#include <pybind11/numpy.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "superpixels/lab_image.h"
#include "superpixels/rgb_view.h"

namespace vuro::python {

namespace py = pybind11;

enum class Sample { U8, U16, F32, F64 };

// Where every sample of an image lies. The array is held so that its memory stays valid
// while the GIL is released.
struct ImageSource {
  py::array array;
  Sample sample = Sample::U8;
  int height = 0, width = 0, channels = 0;  // channels 1 (grey), 3 (RGB) or 4 (RGBA)
  std::ptrdiff_t rowStep = 0, columnStep = 0, channelStep = 0;  // in bytes
};

// Throws py::type_error for an object that is not a numpy array and py::value_error, with
// the array's shape or dtype in the message, for one that is not a 2-D picture: uint8,
// uint16 or floating point, shape (H, W) or with a channel axis of 1, 3 or 4 entries. `channelAxis`
// names that axis of a 3-D array, as in numpy (negative counts from the end); nullopt says
// there is none, which a 3-D array cannot satisfy.
ImageSource describe(const py::handle &object, std::optional<int> channelAxis, const char *caller);

// The picture as packed RGB, 3 bytes per pixel. Grey is copied to all three channels, alpha
// is dropped, uint16 v becomes round(v / 257) (its full depth, the nearest 8-bit value, as
// libpng scales 16-bit files), floats v in [0, 1] become rint(255 v) computed in the
// array's own precision.
// Throws std::invalid_argument for a float outside [0, 1] or NaN.
struct PackedImage {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;

  superpixels::RgbView view() const {
    return {rgb.data(), width, height, 3 * static_cast<std::size_t>(width)};
  }
};
PackedImage pack(const ImageSource &source);

// A 3-channel floating-point picture whose channels are already L, a, b (convert2lab=False),
// as the Segmenter's planes. Throws std::invalid_argument for another kind of picture, or a
// value that is not finite or lies outside -200 .. 250, where the 16-bit planes saturate.
superpixels::LabImage labPlanes(const ImageSource &source);

// The picture itself when it is already packed 8-bit RGB rows (a C-ordered uint8 array of
// shape (H, W, 3), or one with padded rows), so it needs no copy; nullopt otherwise.
std::optional<superpixels::RgbView> directView(const ImageSource &source);

// A label map for `source`'s picture: a 2-D integer array of its height and width, values
// within int32. Throws like describe(). Needs the GIL.
py::array labelArray(const py::handle &object, const ImageSource &image, const char *caller);
// Its values as packed int32; throws std::invalid_argument for a value outside int32.
std::vector<int32_t> packLabels(const py::array &labels);

}  // namespace vuro::python
