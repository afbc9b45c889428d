// Reading numpy images and label maps through their strides; see image_input.h.
#include "python/src/image_input.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace vuro::python {
namespace {

// The text reads as Python prints a shape tuple: one axis of 5 gives "(5,)" with its trailing
// comma, 480 by 640 gives "(480, 640)", and an array without axes gives "()".
std::string shapeText(const py::array &a) {
  std::string s = "(";
  for (py::ssize_t i = 0; i < a.ndim(); ++i) {
    if (i) s += ", ";
    s += std::to_string(a.shape(i));
  }
  return s + (a.ndim() == 1 ? ",)" : ")");
}

std::string dtypeText(const py::array &a) {
  return py::str(a.dtype()).cast<std::string>();
}

// Nothing is converted here: a list or another sequence is refused, and an array comes back as a
// new reference to the same object, so its memory and strides are the caller's. `what` names the
// argument in the message.
py::array arrayOrThrow(const py::handle &object, const char *caller, const char *what) {
  if (!py::isinstance<py::array>(object)) {
    throw py::type_error(std::string(caller) + ": " + what + " must be a numpy array, not " +
                         py::str(py::type::handle_of(object).attr("__name__")).cast<std::string>());
  }
  return py::reinterpret_borrow<py::array>(object);
}

// The library addresses pixels with signed 16-bit bounds; larger sides are refused by the
// segmentation with their own message, so only what fits an int is checked here.
int side(const py::array &a, py::ssize_t axis, const char *caller) {
  const py::ssize_t n = a.shape(axis);
  // Refusing a side of 0 means that every picture described has at least one pixel. compactLabels
  // in module.cpp relies on that when it reads the smallest and the largest label.
  if (n < 1 || n > std::numeric_limits<int>::max()) {
    throw py::value_error(std::string(caller) + ": image of shape " + shapeText(a) +
                          " has an empty or oversized side");
  }
  return static_cast<int>(n);
}

// One sample of type T at any byte address, scaled to 0..255. For uint16 the added 128 moves the
// cut between two results: 128 gives 256 / 257 = 0, 129 gives 257 / 257 = 1, and 65535 gives 65663
// / 257 = 255, so the cast cannot wrap.
template <class T>
uint8_t toByte(const char *p) {
  T v;
  // Copied bytewise because strides may put a sample at an address that is not aligned for T,
  // where reading through a T pointer would be undefined.
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::is_same_v<T, uint8_t>) {
    return v;
  } else if constexpr (std::is_same_v<T, uint16_t>) {
    // round(v / 257): no value lies half-way, so the rounding needs no tie rule.
    return static_cast<uint8_t>((uint32_t{v} + 128) / 257);
  } else {
    // Written so that NaN fails too.
    if (!(v >= T(0) && v <= T(1))) {
      char found[32];  // every digit that tells it from 0 and 1
      std::snprintf(found, sizeof found, "%.17g", static_cast<double>(v));
      throw std::invalid_argument(std::string("float images must lie in [0, 1]; found ") + found);
    }
    // The range check above keeps the product within 0..255. In the default rounding mode ties go
    // to the even number, so 0.5 gives 127.5 and then 128.
    return static_cast<uint8_t>(std::nearbyint(v * T(255)));
  }
}

// Writes 3 bytes per pixel in row order, whatever order the array has in memory, so `out` needs 3
// * width * height bytes. The steps are signed byte counts from element (0, 0), which is how
// flipped and transposed views come out right. With four channels the last is never read.
template <class T>
void packAs(const ImageSource &s, uint8_t *out) {
  const char *base = static_cast<const char *>(s.array.data());
  // Grey reads channel 0 three times.
  const std::ptrdiff_t step = s.channels == 1 ? 0 : s.channelStep;
  for (int y = 0; y < s.height; ++y) {
    const char *row = base + y * s.rowStep;
    for (int x = 0; x < s.width; ++x, out += 3) {
      const char *p = row + x * s.columnStep;
      out[0] = toByte<T>(p);
      out[1] = toByte<T>(p + step);
      out[2] = toByte<T>(p + 2 * step);
    }
  }
}

// Row by row into `out`, which must hold height * width values. A label that does not fit ends the
// copy with an exception, leaving the rest of `out` unwritten.
template <class T>
void labelsAs(const py::array &a, int32_t *out) {
  const char *base = static_cast<const char *>(a.data());
  const py::ssize_t h = a.shape(0), w = a.shape(1);
  for (py::ssize_t y = 0; y < h; ++y) {
    const char *row = base + y * a.strides(0);
    for (py::ssize_t x = 0; x < w; ++x) {
      T v;
      std::memcpy(&v, row + x * a.strides(1), sizeof v);
      // Compares by value across signed and unsigned types. A plain cast would turn the uint64
      // label 4294967295 into -1 and could merge it with a real label -1.
      if (!std::in_range<int32_t>(v)) {
        throw std::invalid_argument("label " + std::to_string(v) + " does not fit in int32");
      }
      *out++ = static_cast<int32_t>(v);
    }
  }
}

}  // namespace

// Works in two stages: the dtype selects how samples are read, and may replace the array by a
// converted copy; then the shape and the channel axis give the sides and byte steps. pack(),
// directView() and labPlanes() depend on these fields alone.
ImageSource describe(const py::handle &object, std::optional<int> channelAxis, const char *caller) {
  py::array a = arrayOrThrow(object, caller, "image");
  const py::dtype dt = a.dtype();
  const char kind = dt.kind();
  const bool native = dt.attr("isnative").cast<bool>();
  ImageSource s;
  if (kind == 'u' && dt.itemsize() == 1) {
    s.sample = Sample::U8;
  } else if (kind == 'u' && dt.itemsize() == 2) {
    // Samples are later copied byte for byte into a native uint16_t, so the other byte order needs
    // a converted array first. Single bytes have no order, hence no such step for uint8.
    if (!native) a = a.attr("astype")(py::dtype::of<uint16_t>());
    s.sample = Sample::U16;
  } else if (kind == 'f' && native && dt.itemsize() == 4) {
    s.sample = Sample::F32;
  } else if (kind == 'f' && native && dt.itemsize() == 8) {
    s.sample = Sample::F64;
  } else if (kind == 'f') {
    // Half precision, long double, the other byte order: read as native doubles.
    a = a.attr("astype")(py::dtype::of<double>());
    s.sample = Sample::F64;
  } else {
    // Signed integers, bool, complex and object arrays end here; none of them has an agreed scale
    // to 8 bits.
    throw py::value_error(std::string(caller) + ": image dtype " + dtypeText(a) +
                          " is not supported: expected uint8, uint16, or floating point in [0, 1]");
  }
  // Set after any conversion, so that the strides read below belong to the array whose memory is
  // held, be it the caller's own or the converted copy.
  s.array = a;

  // A 2-D array is grey whatever channelAxis says, so grey pictures work with the usual default of
  // -1. channelStep stays 0.
  if (a.ndim() == 2) {
    s.height = side(a, 0, caller);
    s.width = side(a, 1, caller);
    s.channels = 1;
    s.rowStep = a.strides(0);
    s.columnStep = a.strides(1);
    return s;
  }
  if (a.ndim() != 3) {
    throw py::value_error(std::string(caller) + ": image of shape " + shapeText(a) +
                          " is not a picture: expected (height, width) or (height, width, "
                          "channels)");
  }
  if (!channelAxis) {
    throw py::value_error(std::string(caller) + ": image of shape " + shapeText(a) +
                          " without a channel axis would be a volume; only 2-D pictures are "
                          "supported");
  }
  int c = *channelAxis;
  if (c < -3 || c > 2) {
    throw py::value_error(std::string(caller) + ": channel_axis " + std::to_string(c) +
                          " is out of range for an image of shape " + shapeText(a));
  }
  // -1 becomes 2 and -3 becomes 0.
  if (c < 0) c += 3;
  // Rows and columns are the two axes left over, in their order: channel axis 0 leaves (1, 2),
  // axis 1 leaves (0, 2) and axis 2 leaves (0, 1).
  const int rows = c == 0 ? 1 : 0, columns = c == 2 ? 1 : 2;
  const py::ssize_t channels = a.shape(c);
  if (channels != 1 && channels != 3 && channels != 4) {
    throw py::value_error(std::string(caller) + ": image of shape " + shapeText(a) + " has " +
                          std::to_string(channels) +
                          " channels: expected 1 (grey), 3 (RGB) or 4 (RGBA)");
  }
  s.height = side(a, rows, caller);
  s.width = side(a, columns, caller);
  s.channels = static_cast<int>(channels);
  s.rowStep = a.strides(rows);
  s.columnStep = a.strides(columns);
  s.channelStep = a.strides(c);
  return s;
}

PackedImage pack(const ImageSource &source) {
  PackedImage p;
  p.width = source.width;
  p.height = source.height;
  // The cast comes before the products, so they are computed in size_t; 40000 x 30000 pixels need
  // 3.6 billion bytes, more than an int holds.
  p.rgb.resize(3 * static_cast<std::size_t>(p.width) * p.height);
  switch (source.sample) {
    case Sample::U8:
      packAs<uint8_t>(source, p.rgb.data());
      break;
    case Sample::U16:
      packAs<uint16_t>(source, p.rgb.data());
      break;
    case Sample::F32:
      packAs<float>(source, p.rgb.data());
      break;
    case Sample::F64:
      packAs<double>(source, p.rgb.data());
      break;
  }
  return p;
}

// The view points into the array's memory, so it must not outlive the array that `source` holds.
// The test on rowStep lets padded rows through, such as a crop 100 pixels wide from a 640 pixel
// picture (1920 >= 300), and turns away flipped rows, whose step is negative, and repeated rows,
// whose step is 0.
std::optional<superpixels::RgbView> directView(const ImageSource &source) {
  const auto width = static_cast<std::ptrdiff_t>(source.width);
  if (source.sample != Sample::U8 || source.channels != 3 || source.channelStep != 1 ||
      source.columnStep != 3 || source.rowStep < 3 * width) {
    return std::nullopt;
  }
  return superpixels::RgbView{static_cast<const uint8_t *>(source.array.data()), source.width,
                              source.height, static_cast<std::size_t>(source.rowStep)};
}

namespace {

// Fills the three planes in row order through one running index, so each must already have width *
// height entries.
template <class T>
void labAs(const ImageSource &s, superpixels::LabImage &lab) {
  const char *base = static_cast<const char *>(s.array.data());
  std::vector<float> *planes[3] = {&lab.l, &lab.a, &lab.b};
  std::size_t i = 0;
  for (int y = 0; y < s.height; ++y) {
    for (int x = 0; x < s.width; ++x, ++i) {
      for (int c = 0; c < 3; ++c) {
        T v;
        std::memcpy(&v, base + y * s.rowStep + x * s.columnStep + c * s.channelStep, sizeof v);
        // Put as a negation so that NaN, for which both comparisons are false, is refused along
        // with the infinities.
        if (!(v >= T(-200) && v <= T(250))) {
          throw std::invalid_argument(
              "with convert2lab=False the channels are taken as L, a, b and must lie in "
              "[-200, 250]; found " +
              std::to_string(static_cast<double>(v)));
        }
        (*planes[c])[i] = static_cast<float>(v);
      }
    }
  }
}

}  // namespace

superpixels::LabImage labPlanes(const ImageSource &source) {
  // Half precision and long double pass as well, since describe() has already turned them into
  // doubles.
  if (source.channels != 3 || (source.sample != Sample::F32 && source.sample != Sample::F64)) {
    throw std::invalid_argument(
        "convert2lab=False takes a floating-point image of 3 channels (L, a, b), got " +
        std::to_string(source.channels) + " channel(s) of " +
        (source.sample == Sample::F32 || source.sample == Sample::F64 ? "floats" : "integers"));
  }
  superpixels::LabImage lab{source.width, source.height, {}, {}, {}};
  const std::size_t n = static_cast<std::size_t>(source.width) * source.height;
  for (auto *plane : {&lab.l, &lab.a, &lab.b}) plane->resize(n);
  if (source.sample == Sample::F32) {
    labAs<float>(source, lab);
  } else {
    labAs<double>(source, lab);
  }
  return lab;
}

// The sides are compared with those describe() found, so the labels stay (height, width) even when
// the image has its channels first. Labels in the other byte order are refused, not converted,
// because labelsAs copies their bytes as they are; bool has a kind of its own and is refused too.
py::array labelArray(const py::handle &object, const ImageSource &image, const char *caller) {
  py::array a = arrayOrThrow(object, caller, "labels");
  const char kind = a.dtype().kind();
  if ((kind != 'i' && kind != 'u') || !a.dtype().attr("isnative").cast<bool>()) {
    throw py::value_error(std::string(caller) + ": labels dtype " + dtypeText(a) +
                          " is not supported: expected an integer type");
  }
  if (a.ndim() != 2 || a.shape(0) != image.height || a.shape(1) != image.width) {
    throw py::value_error(std::string(caller) + ": labels of shape " + shapeText(a) +
                          " do not match the image's height and width (" +
                          std::to_string(image.height) + ", " + std::to_string(image.width) + ")");
  }
  return a;
}

std::vector<int32_t> packLabels(const py::array &labels) {
  std::vector<int32_t> out(static_cast<std::size_t>(labels.shape(0) * labels.shape(1)));
  const bool isSigned = labels.dtype().kind() == 'i';
  // Chosen by size and sign, not by type name, because C's long has 4 bytes on some platforms and
  // 8 on others. What is left for the default are the 8-byte integers.
  switch (labels.dtype().itemsize()) {
    case 1:
      isSigned ? labelsAs<int8_t>(labels, out.data()) : labelsAs<uint8_t>(labels, out.data());
      break;
    case 2:
      isSigned ? labelsAs<int16_t>(labels, out.data()) : labelsAs<uint16_t>(labels, out.data());
      break;
    case 4:
      isSigned ? labelsAs<int32_t>(labels, out.data()) : labelsAs<uint32_t>(labels, out.data());
      break;
    default:
      isSigned ? labelsAs<int64_t>(labels, out.data()) : labelsAs<uint64_t>(labels, out.data());
      break;
  }
  return out;
}

}  // namespace vuro::python
