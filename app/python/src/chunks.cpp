// Connectivity over chunks for Python: a chunk's summary travels as a dict of numpy arrays,
// which pickles compactly between Dask's processes. See superpixels/chunk_connectivity.h.
#include "python/src/chunks.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "superpixels/chunk_connectivity.h"
#include "superpixels/connectivity.h"
#include "superpixels/split_large.h"

namespace py = pybind11;

namespace vuro::python {
namespace {

using superpixels::ChunkSummary;

// Gives Python the steps of labelling an image chunk by chunk. _chunk_components labels one chunk
// and returns its summary; _join_chunks needs the summaries of the whole grid and returns, for
// each chunk, a table from its components to final labels. The other array functions work on a
// single label map or window. Arguments are converted and checked with the GIL held, the heavy
// work runs on plain buffers with it released, and it is taken back before results or Python
// errors are built.
template <class T>
py::array_t<T> toArray(std::vector<T> &&data) {
  auto *owned = new std::vector<T>(std::move(data));
  // The capsule becomes the array's base and deletes the vector when the last reference to it
  // goes. Without a base, numpy would copy the data.
  py::capsule free(owned, [](void *p) { delete static_cast<std::vector<T> *>(p); });
  return py::array_t<T>({static_cast<py::ssize_t>(owned->size())}, owned->data(), free);
}

// Other element types are converted to T, and anything not one-dimensional is refused. The values
// are copied out, so the summary no longer depends on Python objects and can be used without the
// GIL.
template <class T>
std::vector<T> fromArray(const py::dict &d, const char *key) {
  if (!d.contains(key)) throw py::value_error(std::string("chunk summary without ") + key);
  const auto a = py::array_t<T, py::array::c_style | py::array::forcecast>::ensure(d[key]);
  if (!a || a.ndim() != 1) throw py::value_error(std::string("chunk summary: bad ") + key);
  return std::vector<T>(a.data(), a.data() + a.size());
}

// The fields of a summary, each with its member, so that both directions name them once.
template <class F>
void forEachField(ChunkSummary &s, F &&f) {
  f("label", s.label);
  f("size", s.size);
  f("first", s.first);
  f("earlier", s.earlier);
  f("touch_h", s.touchH);
  f("touch_v", s.touchV);
  f("other_h", s.otherH);
  f("other_v", s.otherV);
  f("top", s.top);
  f("bottom", s.bottom);
  f("left", s.left);
  f("right", s.right);
}

// Consumes the summary: its vectors move into the arrays without copying. The four scalar keys are
// spelled out here and in fromDict and must stay the same in both.
py::dict toDict(ChunkSummary &&s) {
  py::dict d;
  d["x0"] = s.x0;
  d["y0"] = s.y0;
  d["width"] = s.width;
  d["height"] = s.height;
  forEachField(s, [&](const char *key, auto &v) { d[key] = toArray(std::move(v)); });
  return d;
}

ChunkSummary fromDict(const py::dict &d) {
  ChunkSummary s;
  s.x0 = d["x0"].cast<int64_t>();
  s.y0 = d["y0"].cast<int64_t>();
  s.width = d["width"].cast<int32_t>();
  s.height = d["height"].cast<int32_t>();
  forEachField(s, [&](const char *key, auto &v) {
    // decay_t strips the reference from the member's type, so each array is read as the element
    // type of the vector it fills.
    v = fromArray<typename std::decay_t<decltype(v)>::value_type>(d, key);
  });
  return s;
}

using Labels = py::array_t<int32_t, py::array::c_style | py::array::forcecast>;

// An array that is already int32 and C-contiguous comes back as the caller's own memory, not a
// copy, so the result must be treated as read-only.
Labels checkedLabels(const py::handle &labels, const char *caller) {
  auto a = Labels::ensure(labels);
  if (!a || a.ndim() != 2 || a.shape(0) < 1 || a.shape(1) < 1) {
    throw py::value_error(std::string(caller) + ": labels must be a non-empty 2-D integer array");
  }
  return a;
}

py::tuple chunkComponents(const py::handle &labels, int64_t x0, int64_t y0, int64_t imageWidth,
                          int64_t minSize) {
  const Labels a = checkedLabels(labels, "chunk_components");
  // numpy's shape is rows first: a shape of (2, 3) means h = 2 and w = 3.
  const auto h = static_cast<int>(a.shape(0)), w = static_cast<int>(a.shape(1));
  py::array_t<int32_t> components({a.shape(0), a.shape(1)});
  ChunkSummary summary;
  try {
    // Released inside the try, so that unwinding takes the GIL back before the handler creates a
    // Python exception.
    py::gil_scoped_release release;
    superpixels::Connectivity scratch;
    summariseChunk(std::span(a.data(), a.size()), w, h, x0, y0, imageWidth, minSize, scratch,
                   summary, std::span(components.mutable_data(), components.size()));
  } catch (const std::invalid_argument &e) {
    throw py::value_error(e.what());
  }
  return py::make_tuple(components, toDict(std::move(summary)));
}

py::tuple joinChunks(const py::list &summaries, int gridRows, int gridColumns, int64_t minSize) {
  std::vector<ChunkSummary> chunks;
  // Every dict is read here, while the GIL is held; the join itself then touches only C++ data.
  for (const py::handle &s : summaries) chunks.push_back(fromDict(s.cast<py::dict>()));
  std::vector<std::vector<int64_t>> tables;
  int64_t count = 0;
  try {
    py::gil_scoped_release release;
    tables = superpixels::joinChunks(chunks, gridRows, gridColumns, minSize, count);
  } catch (const std::invalid_argument &e) {
    throw py::value_error(e.what());
  }
  py::list out;
  for (auto &t : tables) out.append(toArray(std::move(t)));
  return py::make_tuple(out, count);
}

py::tuple enforceConnectivity(const py::handle &labels, int minSize) {
  const Labels a = checkedLabels(labels, "enforce_connectivity");
  py::array_t<int32_t> out({a.shape(0), a.shape(1)});
  // enforce works in place, and `a` may be the caller's own array, so it runs on a copy.
  std::copy(a.data(), a.data() + a.size(), out.mutable_data());
  int count = 0;
  {
    py::gil_scoped_release release;
    // enforce requires this vector, but only the labels and the count are returned.
    std::vector<superpixels::Centre> centres;
    count = superpixels::Connectivity().enforce(std::span(out.mutable_data(), out.size()),
                                                static_cast<int>(a.shape(1)),
                                                static_cast<int>(a.shape(0)), minSize, centres);
  }
  return py::make_tuple(out, count);
}

// One oversized superpixel split as the whole image's split would: `labels` a window holding
// all of its pixels, 1 where they are and 0 elsewhere. Returns the window with the pieces
// numbered 1 .. n in raster order of their first pixels (0 elsewhere) and n.
py::tuple splitRegion(const py::handle &labels, int64_t maxSize) {
  const Labels a = checkedLabels(labels, "split_region");
  if (maxSize < 1) throw py::value_error("split_region: the largest size must be at least 1");
  py::array_t<int32_t> out({a.shape(0), a.shape(1)});
  int32_t *o = out.mutable_data();
  // Checks and copies in one pass, since the split below rewrites its buffer and the input must
  // stay as it was.
  for (py::ssize_t i = 0; i < a.size(); ++i) {
    if (a.data()[i] != 0 && a.data()[i] != 1) {
      throw py::value_error("split_region: the window must hold 0 and 1 only");
    }
    o[i] = a.data()[i];
  }
  int pieces = 0;
  {
    py::gil_scoped_release release;
    pieces = superpixels::splitLarge(std::span(o, out.size()), static_cast<int>(a.shape(1)),
                                     static_cast<int>(a.shape(0)), 2, maxSize, true);
  }
  return py::make_tuple(out, pieces);
}

// Per label of a chunk (placed at x0, y0 in an image imageWidth wide), from the lowest to the
// highest it holds: (lowest, pixel counts, first pixels as raster indices in the image, or -1
// where a label in between is absent).
py::tuple labelStats(const py::handle &labels, int64_t x0, int64_t y0, int64_t imageWidth) {
  const Labels a = checkedLabels(labels, "label_stats");
  const int32_t *v = a.data();
  const auto n = static_cast<std::size_t>(a.size());
  // Both iterators can be dereferenced because checkedLabels has refused empty arrays.
  const auto [low, high] = std::minmax_element(v, v + n);
  if (*low < 0) throw py::value_error("label_stats: labels must not be negative");
  // Widened before subtracting, so labels from 0 to 2^31 - 1 do not overflow. Labels 5, 5, 7 give
  // a range of 3 and counts 2, 0, 1; memory therefore grows with the spread of the labels, not
  // with how many are present.
  const auto range = static_cast<py::ssize_t>(*high) - *low + 1;
  py::array_t<int64_t> counts(range), first(range);
  int64_t *c = counts.mutable_data(), *f = first.mutable_data();
  const int32_t base = *low;
  {
    py::gil_scoped_release release;
    // New numpy arrays are uninitialised, so both need filling before the loop counts into them.
    std::fill(c, c + range, 0);
    std::fill(f, f + range, -1);
    const auto w = static_cast<std::size_t>(a.shape(1));
    for (std::size_t i = 0; i < n; ++i) {
      const auto k = static_cast<std::size_t>(v[i] - base);
      // The old count is zero only at a label's first pixel, and the scan runs in raster order, so
      // that pixel has the lowest index.
      if (c[k]++ == 0) {
        // For a chunk 4 wide at x0 = 10, y0 = 20 in an image 100 wide, i = 6 is row 1, column 2 of
        // the chunk: (20 + 1) * 100 + 10 + 2 = 2112.
        f[k] = (y0 + static_cast<int64_t>(i / w)) * imageWidth + x0 + static_cast<int64_t>(i % w);
      }
    }
  }
  return py::make_tuple(base, counts, first);
}

}  // namespace

void registerChunkFunctions(py::module_ &m) {
  using namespace pybind11::literals;
  m.def("_chunk_components", &chunkComponents, "labels"_a, "x0"_a, "y0"_a, "image_width"_a,
        "min_size"_a, "A chunk's components and their summary: (int32 components, dict).");
  m.def("_join_chunks", &joinChunks, "summaries"_a, "grid_rows"_a, "grid_columns"_a, "min_size"_a,
        "Joins chunk summaries (row-major grid): (per chunk int64 component -> label, count).");
  m.def("_enforce_connectivity", &enforceConnectivity, "labels"_a, "min_size"_a,
        "The whole-image connectivity of a label map: (int32 labels, count).");
  m.def("_split_region", &splitRegion, "labels"_a, "max_size"_a,
        "One superpixel's pixels (1 in a window of 0) split into pieces: (int32 pieces, count).");
  m.def("_label_stats", &labelStats, "labels"_a, "x0"_a, "y0"_a, "image_width"_a);
  // Bound without a wrapper: pybind11 converts the arguments and the result, and the GIL stays
  // held during the call.
  m.def("_max_size", &superpixels::largestSize, "pixels"_a, "superpixels"_a, "max_size_factor"_a);
}

}  // namespace vuro::python
