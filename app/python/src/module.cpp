// The native side of the vuro Python package: SLIC superpixels, the Lab conversions and the
// pictures made from labels, for numpy arrays. Each function checks its arguments while it
// holds the GIL, then releases it for everything that touches pixels, so other Python
// threads run meanwhile and several segmentations can run at once (a Client may be shared
// between threads; each call has a Segmenter of its own).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "python/src/arguments.h"
#include "python/src/batch.h"
#include "python/src/chunks.h"
#include "python/src/image_input.h"
#include "python/src/interrupt.h"
#include "python/src/product.h"
#include "python/src/regions.h"
#include "python/src/segmenters.h"
#include "superpixels/lab_planes.h"
#include "superpixels/pictures.h"
#include "superpixels/segmenter.h"

namespace py = pybind11;

namespace vuro::python {
namespace {

// Sets the Python error first, because error_already_set takes over whatever error is pending when
// it is constructed. The GIL must be held.
[[noreturn]] void notImplemented(const std::string &what) {
  PyErr_SetString(PyExc_NotImplementedError, what.c_str());
  throw py::error_already_set();
}

// Puts the public function's name before the message, so the user sees which call refused the
// argument. Being noreturn, it lets withoutGil end a handler with it and return no value there.
[[noreturn]] void invalid(const char *caller, const std::string &what) {
  throw py::value_error(std::string(caller) + ": " + what);
}

// Runs f with the GIL released; what it refuses as invalid input becomes a ValueError, and
// a call stopped by a signal handler's exception (KeyboardInterrupt) raises that exception.
template <class F>
auto withoutGil(const char *caller, F &&f) {
  // The release object lives inside the try block, so its destructor has taken the GIL back before
  // a handler runs. The handlers create Python errors and could not do so without it. Exceptions
  // of other types pass through to pybind11's own translation, with the GIL held again too.
  try {
    py::gil_scoped_release release;
    return f();
  } catch (const std::invalid_argument &e) {
    invalid(caller, e.what());
  } catch (const Interrupted &) {
    // The pending error was set by PyErr_CheckSignals in the hook from interruptCheck, on the
    // thread that called in from Python. This picks it up, so withoutGil has to run on the same
    // thread that created the hook.
    throw py::error_already_set();
  }
}

// A numpy array that takes over `data` instead of copying it.
template <class T>
py::array_t<T> adopt(std::vector<T> &&data, std::vector<py::ssize_t> shape) {
  // The vector moves to the heap so that its buffer keeps its address for as long as numpy uses
  // it. The capsule becomes the array's base object, which makes pybind11 wrap the memory instead
  // of copying it, and deletes the vector once the last array or view on it is gone. The shape
  // must multiply out to the vector's size.
  auto *owned = new std::vector<T>(std::move(data));
  py::capsule free(owned, [](void *p) { delete static_cast<std::vector<T> *>(p); });
  return py::array_t<T>(std::move(shape), owned->data(), free);
}

// A label map as a numpy array that takes over `labels`, and gives them to the kept label
// maps (segmenters.h) when it dies.
py::array_t<int32_t> labelMap(Labels &&labels, int height, int width) {
  // Ownership runs as in adopt, except for the end: the capsule's destructor first moves the
  // labels out to keepLabels and then deletes the emptied holder. Until then the memory belongs to
  // the array and its views, so no later call can be given it while Python code still reads it.
  auto *owned = new Labels(std::move(labels));
  py::capsule keep(owned, [](void *p) {
    auto *kept = static_cast<Labels *>(p);
    keepLabels(std::move(*kept));
    delete kept;
  });
  return py::array_t<int32_t>({py::ssize_t{height}, py::ssize_t{width}}, owned->data(), keep);
}

// Every Lab value of the interleaved output, from three planes.
void interleave(const std::vector<float> &l, const std::vector<float> &a,
                const std::vector<float> &b, float *out) {
  // The length of l sets the count: a and b must be at least as long, and out needs room for three
  // floats per pixel.
  for (std::size_t i = 0; i < l.size(); ++i, out += 3) {
    out[0] = l[i];
    out[1] = a[i];
    out[2] = b[i];
  }
}

// Threads of a call: `workers`, or one per hardware thread.
int resolvedWorkers(std::optional<int> workers) {
  // hardware_concurrency may return 0 when the number is unknown, so at least one thread is used.
  return workers.value_or(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
}

// A mask for `image`'s picture as one byte per pixel, 1 inside: any array of its height and
// width whose non-zero entries mark the inside (bool, integers, floats).
std::vector<uint8_t> maskOf(const py::object &mask, const ImageSource &image, const char *caller) {
  const py::module_ np = py::module_::import("numpy");
  if (!py::isinstance<py::array>(mask)) {
    throw py::type_error(std::string(caller) + ": mask must be a numpy array or None");
  }
  const auto m = py::reinterpret_borrow<py::array>(mask);
  // The sides are those of the picture, without its channel axis, so the same mask fits a grey and
  // an RGB version of an image.
  if (m.ndim() != 2 || m.shape(0) != image.height || m.shape(1) != image.width) {
    invalid(caller, "mask of " + std::to_string(m.ndim()) +
                        " axes does not match the image's height and width (" +
                        std::to_string(image.height) + ", " + std::to_string(image.width) + ")");
  }
  // Comparing with 0 in numpy handles every dtype alike; a NaN differs from 0 and so counts as
  // inside. The bool result is then brought into contiguous row order as bytes of 0 and 1,
  // whatever the strides of the mask were.
  const auto inside =
      py::array_t<uint8_t, py::array::c_style | py::array::forcecast>(np.attr("not_equal")(m, 0));
  // Copied into a vector because the numpy temporary dies with this function, while the mask is
  // used later with the GIL released.
  return {inside.data(), inside.data() + inside.size()};
}

// The parameters of vuro.slic and vuro.slic_batch, checked (vuro/_slic.py gives vuro.slic
// scikit-image's signature and checks the types of its arguments). Whole numbers are taken as
// Python objects and checked here in full, so that any value out of range is a ValueError;
// the bounds of n_segments and max_num_iter are vuro-slic's.
SlicCall slicCall(const char *caller, const py::object &nSegmentsArg, double compactness,
                  const py::object &maxNumIterArg, double sigma, std::optional<bool> convert2lab,
                  bool enforceConnectivity, double minSizeFactor,
                  std::optional<double> maxSizeFactor, bool slicZero,
                  const py::object &startLabelArg, const py::object &workersArg,
                  const py::object &subsampleArg) {
  // The values are narrowed to int only after wholeNumber has checked them against bounds that an
  // int holds easily.
  const auto nSegments =
      static_cast<int>(wholeNumber(caller, "n_segments", nSegmentsArg, 1, 10'000'000));
  const auto maxNumIter =
      static_cast<int>(wholeNumber(caller, "max_num_iter", maxNumIterArg, 1, 1000));
  const auto startLabel = static_cast<int>(wholeNumber(caller, "start_label", startLabelArg, 0, 1));
  const auto subsample = static_cast<int>(
      wholeNumber(caller, "subsample", subsampleArg, 1, superpixels::kMaxSubsample));
  // A power of two has a single bit set, so it shares none with the number below it: 4 & 3 is 0
  // and passes, 6 & 5 is 4 and is refused.
  if ((subsample & (subsample - 1)) != 0) {
    invalid(caller, "subsample must be 1, 2, 4 or 8, got " + std::to_string(subsample));
  }
  const std::optional<int> threads = workersArgument(caller, workersArg);
  // Only an explicit False equals false here. None is an empty optional, compares unequal, and so
  // means the usual conversion from RGB, as True does.
  if (convert2lab == false && sigma != 0) {
    invalid(caller,
            "sigma smooths 8-bit colours; with convert2lab=False smooth the planes "
            "beforehand (e.g. scipy.ndimage.gaussian_filter)");
  }
  // The range vuro-slic takes; far larger values no longer fit the kernel's weight.
  if (!(compactness >= 0 && compactness <= 1000)) {
    invalid(caller, "compactness must lie in [0, 1000], got " + std::to_string(compactness));
  }
  // Like its neighbours, this is the negation of the accepted range and not a test for values
  // outside it, so that NaN is refused as well.
  if (!(sigma >= 0 && sigma <= 100)) {
    invalid(caller, "sigma must lie in [0, 100], got " + std::to_string(sigma));
  }
  if (!(minSizeFactor >= 0 && minSizeFactor <= 1)) {
    invalid(caller, "min_size_factor must lie in [0, 1], got " + std::to_string(minSizeFactor));
  }
  // None skips the test and sets no upper factor. Infinity would satisfy >= 1, hence the separate
  // test for a finite value.
  if (maxSizeFactor && !(*maxSizeFactor >= 1 && std::isfinite(*maxSizeFactor))) {
    invalid(caller, "max_size_factor must be None or a finite number >= 1, got " +
                        std::to_string(*maxSizeFactor));
  }
  SlicCall call;
  call.params.superpixels = nSegments;
  call.params.compactness = compactness;
  call.params.iterations = maxNumIter;
  call.params.subsample = subsample;
  call.params.minSizeFraction = minSizeFactor;
  call.params.slicZero = slicZero;
  call.params.enforceConnectivity = enforceConnectivity;
  call.params.workers = resolvedWorkers(threads);
  // The hook remembers the current thread as the one that may run Python's signal handlers, so
  // slicCall must run on the thread that came in from Python. Copies of the hook share one stop
  // flag, which is how an interrupt reaches all threads of the call; a new hook for each call
  // means that an earlier Ctrl-C does not stop this one.
  call.params.progress = interruptCheck();
  call.startLabel = startLabel;
  call.sigma = sigma;
  call.maxSizeFactor = maxSizeFactor;
  call.labInput = convert2lab == false;
  return call;
}

// Arguments are checked from cheap to costly, and all work on Python objects is done before the
// GIL is released. `source` stays in this frame throughout and holds a reference to the array, so
// the pixels remain valid even if the caller's other threads drop theirs.
py::array slic(const py::object &image, const py::object &nSegments, double compactness,
               const py::object &maxNumIter, double sigma, std::optional<bool> convert2lab,
               bool enforceConnectivity, double minSizeFactor, std::optional<double> maxSizeFactor,
               bool slicZero, const py::object &startLabel, const py::object &mask,
               std::optional<int> channelAxis, const py::object &threads,
               const py::object &subsample) {
  constexpr const char *caller = "vuro.slic";
  SlicCall call =
      slicCall(caller, nSegments, compactness, maxNumIter, sigma, convert2lab, enforceConnectivity,
               minSizeFactor, maxSizeFactor, slicZero, startLabel, threads, subsample);
  const ImageSource source = describe(image, channelAxis, caller);
  // Comes after describe() because the mask is checked against the picture's height and width.
  if (!mask.is_none()) call.mask = maskOf(mask, source, caller);
  const client::RemoteLibrary &library = Product::get().pooledLibrary(caller);
  Labels labels = withoutGil(caller, [&] { return segmentImage(library, source, call); });
  // Runs after withoutGil has returned, since making the array and its capsule needs the GIL.
  return labelMap(std::move(labels), source.height, source.width);
}

// Collects a description of every image first, then segments them all in one stretch without the
// GIL. A bad dtype or shape in the last image therefore stops the call before any work on the
// first, and the images of a generator are all held in memory together.
py::list slicBatch(const py::iterable &images, const py::object &nSegments, double compactness,
                   const py::object &maxNumIter, bool enforceConnectivity, double minSizeFactor,
                   const py::object &startLabel, std::optional<int> channelAxis,
                   const py::object &threads, const py::object &inFlightArg, const py::object &mask,
                   bool slicZero, const py::object &spacing, double sigma,
                   std::optional<double> maxSizeFactor, std::optional<bool> convert2lab,
                   const py::object &subsample) {
  constexpr const char *caller = "vuro.slic_batch";
  // A value other than None raises an error, so that a caller does not take the result for a
  // masked one.
  if (!mask.is_none()) {
    notImplemented("vuro.slic_batch does not support mask: use vuro.slic for each image");
  }
  if (!spacing.is_none()) {
    notImplemented("vuro.slic_batch does not support spacing: pixels are taken as square");
  }
  const SlicCall call =
      slicCall(caller, nSegments, compactness, maxNumIter, sigma, convert2lab, enforceConnectivity,
               minSizeFactor, maxSizeFactor, slicZero, startLabel, threads, subsample);
  const std::optional<int> inFlight =
      optionalWholeNumber(caller, "in_flight", inFlightArg, 1, superpixels::kMaxWorkers);
  if (py::isinstance<py::array>(images)) {
    // A single picture would be taken row by row; a stack has one axis more than a picture.
    const auto ndim = py::reinterpret_borrow<py::array>(images).ndim();
    // With a channel axis set, one (H, W, 3) picture has 3 axes and is refused here. Iterating
    // over it would give H slices of shape (W, 3), each of which describe() would accept as a
    // small grey picture.
    if (ndim != (channelAxis ? 4 : 3)) {
      invalid(caller,
              "an array of images must have one axis more than an image, (N, H, W, C) "
              "or (N, H, W) with channel_axis=None; got " +
                  std::to_string(ndim) + " axes (for one image use vuro.slic)");
    }
  }
  std::vector<ImageSource> sources;
  // Each ImageSource keeps its own reference to the array, so an image that the iterator creates
  // on the fly outlives its turn in this loop.
  for (const py::handle image : images) {
    // The size before the push is the index of the current image, so the third image is reported
    // as images[2].
    const std::string which =
        std::string(caller) + ": images[" + std::to_string(sources.size()) + "]";
    sources.push_back(describe(image, channelAxis, which.c_str()));
  }
  const client::RemoteLibrary &library = Product::get().pooledLibrary(caller);
  // An in_flight of None is passed on as 0, which no caller can ask for because the check above
  // starts at 1.
  std::vector<Labels> labels = withoutGil(
      caller, [&] { return segmentBatch(library, sources, call, inFlight.value_or(0)); });
  py::list out;
  // The results stand in the order of the sources, so index i pairs each label map with the height
  // and width of its own image.
  for (std::size_t i = 0; i < labels.size(); ++i) {
    out.append(labelMap(std::move(labels[i]), sources[i].height, sources[i].width));
  }
  return out;
}

py::array rgb2lab(const py::object &image, std::optional<int> channelAxis,
                  const py::object &workersArg) {
  constexpr const char *caller = "vuro.rgb2lab";
  const std::optional<int> workers = workersArgument(caller, workersArg);
  const ImageSource source = describe(image, channelAxis, caller);
  const client::Client client(Product::get().pooledLibrary(caller), client::BufferMode::ZeroCopy,
                              resolvedWorkers(workers));
  // The result is allocated while the GIL is held, and only its raw pointer is used in the lambda.
  // `out` stays in this frame, so the pointer remains valid throughout.
  py::array_t<float> out({py::ssize_t{source.height}, py::ssize_t{source.width}, py::ssize_t{3}});
  float *dst = out.mutable_data();
  withoutGil(caller, [&] {
    const PackedImage rgb = pack(source);
    const std::size_t n = rgb.rgb.size() / 3;
    // Four bytes per pixel here, against three in the packed picture.
    std::vector<uint8_t> bgrx(4 * n);
    superpixels::packBgrx(rgb.view(), 0, rgb.height, bgrx);
    std::vector<float> l(n), a(n), b(n);
    const auto w = static_cast<uint32_t>(rgb.width), h = static_cast<uint32_t>(rgb.height);
    // The stride is the width itself, not 4 * w: the rows follow each other without padding. The
    // three planes are written separately and must each hold n floats.
    client.rgb2lab({.image = bgrx, .width = w, .height = h, .stride = w, .l = l, .a = a, .b = b});
    interleave(l, a, b, dst);
  });
  return out;
}

py::array rgb2labReference(const py::object &image, std::optional<int> channelAxis) {
  constexpr const char *caller = "vuro.rgb2lab_reference";
  const ImageSource source = describe(image, channelAxis, caller);
  const Product &product = Product::get();
  py::array_t<float> out({py::ssize_t{source.height}, py::ssize_t{source.width}, py::ssize_t{3}});
  float *dst = out.mutable_data();
  withoutGil(caller, [&] {
    PackedImage bgr = pack(source);
    // The reference conversion is given three bytes per pixel in the order blue, green, red, so
    // the outer two are swapped in place. This happens in pack()'s own copy; the caller's image is
    // not changed.
    for (std::size_t i = 0; i < bgr.rgb.size(); i += 3) std::swap(bgr.rgb[i], bgr.rgb[i + 2]);
    const std::size_t n = bgr.rgb.size() / 3;
    std::vector<float> l(n), a(n), b(n);
    const auto w = static_cast<uint32_t>(bgr.width), h = static_cast<uint32_t>(bgr.height);
    product.reference()(bgr.rgb.data(), w, h, w, l.data(), a.data(), b.data());
    interleave(l, a, b, dst);
  });
  return out;
}

py::array markBoundaries(const py::object &image, const py::object &labels,
                         const std::array<int, 3> &color, std::optional<int> channelAxis) {
  constexpr const char *caller = "vuro.mark_boundaries";
  const ImageSource source = describe(image, channelAxis, caller);
  // labelArray only checks kind and shape. Whether each value fits int32 is found out in
  // packLabels, whose invalid_argument withoutGil turns into a ValueError.
  const py::array labelMap = labelArray(labels, source, caller);
  superpixels::Colour line{};
  for (int c = 0; c < 3; ++c) {
    // Checked before the cast to a byte, which would silently turn 256 into 0.
    if (color[c] < 0 || color[c] > 255) invalid(caller, "color components must lie in 0..255");
    line[c] = static_cast<uint8_t>(color[c]);
  }
  std::vector<uint8_t> picture = withoutGil(caller, [&] {
    const PackedImage rgb = pack(source);
    return superpixels::boundaryOverlay(rgb.view(), packLabels(labelMap), line);
  });
  // The picture's buffer becomes the array's memory, so it has to hold height * width * 3 bytes.
  return adopt(std::move(picture), {source.height, source.width, 3});
}

// Labels as 0 .. count-1 in the order of their values, for maps whose values do not already
// lie in 0 .. pixels-1 (negative labels, sparse numbering).
int compactLabels(std::vector<int32_t> &labels) {
  // Both iterators are dereferenced below, so the map must not be empty; labels that passed
  // labelArray have at least one entry.
  const auto [low, high] = std::minmax_element(labels.begin(), labels.end());
  // Labels already in range stay as they are, and gaps are allowed: 0, 2, 2 gives a count of 3 in
  // which label 1 has no pixels. Either way the count is at most the number of pixels, so one huge
  // label cannot make the tables of colour sums huge.
  if (*low >= 0 && static_cast<std::size_t>(*high) < labels.size()) return *high + 1;
  // The sorted distinct values serve as the numbering. Labels 1000, -5, 7, 7 give the values -5,
  // 7, 1000, so the map becomes 2, 0, 1, 1 and the count is 3.
  std::vector<int32_t> values(labels);
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  // Every label occurs in the sorted values, so lower_bound finds the label itself and its
  // position is the new number.
  for (int32_t &label : labels) {
    label = static_cast<int32_t>(std::lower_bound(values.begin(), values.end(), label) -
                                 values.begin());
  }
  return static_cast<int>(values.size());
}

py::array meanColors(const py::object &image, const py::object &labels,
                     std::optional<int> channelAxis) {
  constexpr const char *caller = "vuro.mean_colors";
  const ImageSource source = describe(image, channelAxis, caller);
  const py::array labelMap = labelArray(labels, source, caller);
  std::vector<uint8_t> picture = withoutGil(caller, [&] {
    const PackedImage rgb = pack(source);
    // Renumbering works on this copy, so the caller's label array keeps its values.
    std::vector<int32_t> packed = packLabels(labelMap);
    const int count = compactLabels(packed);
    return superpixels::meanColourFill(rgb.view(), packed, count);
  });
  return adopt(std::move(picture), {source.height, source.width, 3});
}

}  // namespace
}  // namespace vuro::python

// Runs once, when Python imports the module. The name has to match the file name of the extension,
// or Python does not find its init function.
PYBIND11_MODULE(_vuro, m) {
  using namespace vuro;
  using namespace pybind11::literals;
  m.doc() = "Native side of the vuro package; use the functions re-exported by vuro.";
  m.attr("__version__") = VURO_VERSION;
  python::registerChunkFunctions(m);
  python::registerTileFunctions(m);
  // Makes a failed library call reach Python as LibraryError, a subclass of RuntimeError.
  // withoutGil therefore needs no handler for it.
  py::register_exception<client::CallError>(m, "LibraryError", PyExc_RuntimeError);
  // Asking for the product here brings a library that cannot be loaded to light at import, as an
  // ImportError with the loader's message, and not at the first segmentation.
  try {
    m.attr("library_path") = python::Product::get().path();
  } catch (const client::LoadError &e) {
    throw py::import_error(e.what());
  }

  // Keyword-only: vuro.slic (vuro/_slic.py) takes the positional order and checks the
  // keywords.
  m.def("_slic", &python::slic, py::kw_only(), "image"_a, "n_segments"_a, "compactness"_a,
        "max_num_iter"_a, "sigma"_a, "convert2lab"_a, "enforce_connectivity"_a, "min_size_factor"_a,
        "max_size_factor"_a, "slic_zero"_a, "start_label"_a, "mask"_a, "channel_axis"_a,
        "workers"_a, "subsample"_a);

  // Arguments up to start_label may be given by position; those after kw_only need their names, so
  // their order can change without breaking callers. The default of subsample is read from Params,
  // which keeps Python and C++ in step.
  m.def("slic_batch", &python::slicBatch, "images"_a, "n_segments"_a = 100, "compactness"_a = 10.0,
        "max_num_iter"_a = 10, "enforce_connectivity"_a = true, "min_size_factor"_a = 0.5,
        "start_label"_a = 0, py::kw_only(), "channel_axis"_a = -1, "workers"_a = py::none(),
        "in_flight"_a = py::none(), "mask"_a = py::none(), "slic_zero"_a = false,
        "spacing"_a = py::none(), "sigma"_a = 0.0, "max_size_factor"_a = 3.0,
        "convert2lab"_a = py::none(), "subsample"_a = superpixels::Params{}.subsample,
        R"(Segments many images into superpixels at once, as vuro.slic does each.

Parameters
----------
images : iterable of numpy.ndarray
    The images, each as vuro.slic takes them; they may differ in size and type. An
    (N, H, W, C) array is taken as its N images.
n_segments, compactness, max_num_iter, enforce_connectivity, min_size_factor, start_label,
channel_axis, mask, slic_zero, spacing, sigma, max_size_factor, convert2lab, subsample
    As for vuro.slic, the same for every image.
workers : int or None
    Threads of the whole call, 1 to 256; None uses every core.
in_flight : int or None
    Images segmented at once, each on an even share of the workers; None plans it from the
    workers, the number of images and the largest image (one image per worker for small
    images, fewer for large ones so that the working memory stays within about 1 GiB).

Returns
-------
list of numpy.ndarray
    int32 labels per image, each what vuro.slic gives for it (the labels do not depend on
    workers or in_flight).

Raises
------
As vuro.slic; a ValueError about one image names its index (images[i]). The GIL is released
for the whole segmentation.)");

  m.def("release_buffers", &python::releaseKeptSegmenters,
        R"(Frees the working buffers vuro keeps between calls; returns how many sets it freed.

slic and slic_batch keep the threads and buffers of recent calls (at most one 3840x2160
image's worth, about 12 bytes per pixel) so that the next call with the same parameters
starts at once, and the memory of label arrays that were freed (as many pixels again, 4
bytes each) for the labels of later calls; this gives that memory back.)");

  // A workers value of None goes through workersArgument and ends in resolvedWorkers, which puts
  // the hardware thread count in its place.
  m.def("rgb2lab", &python::rgb2lab, "image"_a, py::kw_only(), "channel_axis"_a = -1,
        "workers"_a = py::none(),
        R"(Converts an sRGB image to CIE L*a*b* (D65) with the library's fixed-point arithmetic.

Takes the images vuro.slic takes and returns float32 of shape (H, W, 3): L, a, b. The values
are exactly those the segmentation works on; they lie within a few hundredths of the float
conversion (rgb2lab_reference). workers: the conversion's jobs on the library's worker pool
(None: one per hardware thread).)");

  m.def("rgb2lab_reference", &python::rgb2labReference, "image"_a, py::kw_only(),
        "channel_axis"_a = -1,
        R"(Converts an sRGB image to CIE L*a*b* (D65) in single-precision floating point.

The library's float reference conversion, single-threaded. Takes the images vuro.slic takes
and returns float32 of shape (H, W, 3).)");

  // The colour is taken as three ints and not as bytes, so that a component of 300 reaches
  // markBoundaries and gets its ValueError; a byte parameter would fail earlier as a TypeError
  // about the signature. A sequence of another length than three is such a TypeError.
  m.def("mark_boundaries", &python::markBoundaries, "image"_a, "labels"_a,
        "color"_a = std::array<int, 3>{255, 255, 0}, py::kw_only(), "channel_axis"_a = -1,
        R"(The image with superpixel boundaries drawn over it, as vuro-slic's overlay picture.

A pixel is on a boundary when its right or lower neighbour has another label, which gives
lines one pixel wide, drawn in color (8-bit RGB). labels: an integer array of the image's
height and width. Returns uint8 RGB of shape (H, W, 3).)");

  python::defineRegions(m);

  m.def("mean_colors", &python::meanColors, "image"_a, "labels"_a, py::kw_only(),
        "channel_axis"_a = -1,
        R"(Every superpixel filled with the mean colour of its pixels, as vuro-slic's mean picture.

labels: an integer array of the image's height and width; any values (negative and sparse
labels are fine). Returns uint8 RGB of shape (H, W, 3), means rounded to nearest.)");
}
