// The region tables as numpy arrays, one per field, indexed by label; see
// superpixels/regions.h for how they are computed.
#include "python/src/regions.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "python/src/image_input.h"
#include "python/src/product.h"
#include "superpixels/lab_image.h"
#include "superpixels/regions.h"

namespace py = pybind11;

namespace vuro::python {
namespace {

// A 2-D integer label map of any size; an image, when there is one, must match it.
py::array labelMap(const py::handle &object, const char *caller) {
  // Only a real numpy array is taken: nothing is converted here, so a nested list fails with a
  // TypeError, and the borrow below can rely on the type.
  if (!py::isinstance<py::array>(object)) {
    throw py::type_error(std::string(caller) + ": labels must be a numpy array");
  }
  auto a = py::reinterpret_borrow<py::array>(object);
  const char kind = a.dtype().kind();
  // Kind 'i' or 'u' admits signed and unsigned integers of any width, so bool ('b') and float
  // ('f') maps are refused. Arrays in foreign byte order are refused too, such as '>i4' on a
  // little-endian machine.
  if ((kind != 'i' && kind != 'u') || !a.dtype().attr("isnative").cast<bool>()) {
    throw py::value_error(std::string(caller) + ": labels dtype " +
                          py::str(a.dtype()).cast<std::string>() +
                          " is not supported: expected an integer type");
  }
  // The axis count is tested first because shape(1) throws on an array without a second axis. The
  // INT32_MAX bounds are what make the callers' casts of both sides to int exact.
  if (a.ndim() != 2 || a.shape(0) < 1 || a.shape(1) < 1 || a.shape(0) > INT32_MAX ||
      a.shape(1) > INT32_MAX) {
    throw py::value_error(std::string(caller) + ": labels must be a non-empty 2-D array, got " +
                          std::to_string(a.ndim()) + " axes");
  }
  return a;
}

// Hands a vector to numpy without copying its elements: the vector moves to the heap and the
// capsule, as the array's base object, deletes it when the last array using the memory dies.
// `values` must hold rows * columns elements in row-major order, as nothing here checks it.
template <class T>
py::array_t<T> column(std::vector<T> &&values, std::size_t rows, std::size_t columns) {
  auto *owned = new std::vector<T>(std::move(values));
  py::capsule free(owned, [](void *p) { delete static_cast<std::vector<T> *>(p); });
  std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(rows)};
  // One column gives shape (rows,), not (rows, 1); four give (rows, 4).
  if (columns > 1) shape.push_back(static_cast<py::ssize_t>(columns));
  return py::array_t<T>(shape, owned->data(), free);
}

// Arguments are checked with the GIL held, the tables are computed without it, and the arrays are
// built once it is held again.
py::dict regions(const py::object &labels, const py::object &image,
                 std::optional<int> channelAxis) {
  constexpr const char *caller = "vuro.regions";
  const py::array map = labelMap(labels, caller);
  const int h = static_cast<int>(map.shape(0)), w = static_cast<int>(map.shape(1));
  std::optional<ImageSource> source;
  const client::Client *client = nullptr;
  if (!image.is_none()) {
    source = describe(image, channelAxis, caller);
    if (source->height != h || source->width != w) {
      throw py::value_error(std::string(caller) + ": labels of shape (" + std::to_string(h) + ", " +
                            std::to_string(w) + ") do not match the image's (" +
                            std::to_string(source->height) + ", " + std::to_string(source->width) +
                            ")");
    }
    // Reached only with an image whose size matches: labels alone need no colour conversion, so
    // they neither load the product here nor meet pooledClient's fork check.
    client = &Product::get().pooledClient(caller);
  }
  // Declared outside the block below so that the tables outlive the packed labels and pixels they
  // are computed from.
  superpixels::Regions r;
  try {
    // No Python object may be created or changed until this scope ends. An exception also ends it,
    // so the handler below runs with the GIL held again.
    py::gil_scoped_release release;
    const std::vector<int32_t> packed = packLabels(map);
    if (source) {
      const PackedImage rgb = pack(*source);
      const superpixels::LabImage lab = superpixels::toLab(*client, rgb.view());
      const superpixels::RgbView view = rgb.view();
      r = superpixels::regionsOf(packed, w, h, &view, &lab);
    } else {
      r = superpixels::regionsOf(packed, w, h);
    }
  } catch (const std::invalid_argument &e) {
    throw py::value_error(std::string(caller) + ": " + e.what());
  }
  const auto n = static_cast<std::size_t>(r.count);
  std::vector<int32_t> label(n);
  for (std::size_t i = 0; i < n; ++i) label[i] = static_cast<int32_t>(i);
  // Interleaves two vectors into row-major (n, 2): label 3 has its row at index 6 and its column
  // at 7.
  std::vector<double> centroid(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    centroid[2 * i] = r.centroidRow[i];
    centroid[2 * i + 1] = r.centroidColumn[i];
  }
  py::dict out;
  // Each call empties the vector it is given, so `n` and the centroids had to be read from `r`
  // before this point.
  out["label"] = column(std::move(label), n, 1);
  out["area"] = column(std::move(r.area), n, 1);
  out["centroid"] = column(std::move(centroid), n, 2);
  out["bbox"] = column(std::move(r.box), n, 4);
  out["perimeter"] = column(std::move(r.perimeter), n, 1);
  if (source) {
    out["mean_rgb"] = column(std::move(r.meanRgb), n, 3);
    out["std_rgb"] = column(std::move(r.stdRgb), n, 3);
    out["mean_lab"] = column(std::move(r.meanLab), n, 3);
  }
  return out;
}

// The borders as (E, 3) int64 rows, with the table size the labels need.
std::pair<py::array, int> adjacency(const py::object &labels) {
  constexpr const char *caller = "vuro.adjacency";
  const py::array map = labelMap(labels, caller);
  const int h = static_cast<int>(map.shape(0)), w = static_cast<int>(map.shape(1));
  std::vector<int64_t> rows;
  int count = 0;
  try {
    py::gil_scoped_release release;
    const std::vector<int32_t> packed = packLabels(map);
    // Returned beside the rows because a label without borders appears in none of them: a map of a
    // single label has no rows at all.
    count = superpixels::regionsCount(packed);
    const std::vector<superpixels::Border> borders = superpixels::bordersOf(packed, w, h);
    rows.reserve(3 * borders.size());
    // A border of length 7 between labels 2 and 5 appends 2, 5, 7.
    for (const auto &b : borders) rows.insert(rows.end(), {b.first, b.second, b.length});
  } catch (const std::invalid_argument &e) {
    throw py::value_error(std::string(caller) + ": " + e.what());
  }
  // Counted before the move below empties `rows`.
  const std::size_t edges = rows.size() / 3;
  auto array = column(std::move(rows), edges, 3);
  if (edges == 0) array = array.reshape({0, 3});
  return {array, count};
}

}  // namespace

void defineRegions(py::module_ &m) {
  using namespace pybind11::literals;
  // An image's channel axis may be None, which arrives as an empty optional; without an image the
  // argument is never looked at.
  m.def("regions", &regions, "labels"_a, "image"_a = py::none(), py::kw_only(),
        "channel_axis"_a = -1,
        R"(Per-superpixel data of a label map, as a dict of numpy arrays indexed by label.

labels: a 2-D integer array, values 0 or more. Every array has one entry per label
0 .. labels.max(); a label no pixel carries has area 0, NaN centroid and colours, and a
bounding box of -1.

Fields: label (int32), area (int64, pixels), centroid (float64 (N, 2): row, column), bbox
(int32 (N, 4): min_row, min_col, max_row, max_col, the max exclusive as in scikit-image),
perimeter (int64: pixel edges bordering another label or the image's edge). With an image
(the kinds vuro.slic takes, converted to 8-bit RGB the same way): mean_rgb and std_rgb
(float64 (N, 3), 0..255, population standard deviation per channel) and mean_lab (float64
(N, 3), the mean of each pixel's L, a, b from the library's conversion, as vuro.rgb2lab).)");
  m.def("_adjacency", &adjacency, "labels"_a);
}

}  // namespace vuro::python
