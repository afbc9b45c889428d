// The tile step of the SLIC loop for Python (superpixels/tile_step.h), in the plain arrays that
// travel between Dask's processes: a tile's planes as six 1-D arrays (float L, a, b, then the
// 16-bit planes in cell order), seeds as five arrays (x, y float64; L, a, b float32), a tile's
// block partials as a dict of arrays (blocks, first, seeds, records as 24 bytes each). The image's
// layout is given to every function as (width, height, superpixels, compactness) and made
// again where it is needed, which costs nothing next to a tile.
#include "python/src/chunks.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "python/src/product.h"
#include "superpixels/buffer.h"
#include "superpixels/lab_planes.h"
#include "superpixels/segmenter.h"
#include "superpixels/tile_step.h"

namespace py = pybind11;

namespace vuro::python {
namespace {

using namespace superpixels;

template <class T>
using Flat = py::array_t<T, py::array::c_style | py::array::forcecast>;
using Rgb = py::array_t<uint8_t, py::array::c_style | py::array::forcecast>;

// Runs f with the GIL released; what the loop refuses as invalid becomes a ValueError.
template <class F>
auto released(F &&f) {
  try {
    py::gil_scoped_release release;
    return f();
  } catch (const std::invalid_argument &e) {
    throw py::value_error(e.what());
  }
}

ImageLayout layoutOf(int64_t width, int64_t height, int superpixels, double compactness) {
  try {
    return layoutFor(width, height, superpixels, compactness);
  } catch (const std::invalid_argument &e) {
    throw py::value_error(e.what());
  }
}

RgbView rgbView(const Rgb &rgb, const char *what) {
  if (rgb.ndim() != 3 || rgb.shape(2) != 3 || rgb.shape(0) < 1 || rgb.shape(1) < 1) {
    throw py::value_error(std::string(what) + " must be (H, W, 3) uint8");
  }
  const auto w = static_cast<int>(rgb.shape(1));
  return {rgb.data(), w, static_cast<int>(rgb.shape(0)), 3 * static_cast<std::size_t>(w)};
}

// Views of a tile's planes, each checked to hold the tile.
struct PlaneArrays {
  Flat<float> l, a, b;
  Flat<int16_t> l16, a16, b16;
};

PlaneArrays planeArrays(const py::tuple &planes, std::size_t n) {
  if (planes.size() != 6) throw py::value_error("tile planes must be six arrays");
  PlaneArrays p{Flat<float>::ensure(planes[0]),   Flat<float>::ensure(planes[1]),
                Flat<float>::ensure(planes[2]),   Flat<int16_t>::ensure(planes[3]),
                Flat<int16_t>::ensure(planes[4]), Flat<int16_t>::ensure(planes[5])};
  const py::array *all[] = {&p.l, &p.a, &p.b, &p.l16, &p.a16, &p.b16};
  for (const py::array *a : all) {
    if (!*a || static_cast<std::size_t>(a->size()) != n) {
      throw py::value_error("tile planes do not hold the tile's pixels");
    }
  }
  return p;
}

TileView viewOf(const PlaneArrays &p, const TileRect &rect) {
  const auto n = static_cast<std::size_t>(p.l.size());
  return {rect,
          static_cast<std::size_t>(rect.width),
          {p.l.data(), n},
          {p.a.data(), n},
          {p.b.data(), n},
          {p.l16.data(), n},
          {p.a16.data(), n},
          {p.b16.data(), n}};
}

// The planes of a tile as six arrays sharing the converted buffers.
py::tuple planesToPython(std::shared_ptr<TilePlanes> planes) {
  const auto n = static_cast<py::ssize_t>(planes->l.size());
  const auto share = [&](auto &buffer) {
    using T = std::decay_t<decltype(*buffer.data())>;
    auto *keep = new std::shared_ptr<TilePlanes>(planes);
    py::capsule owner(keep, [](void *p) { delete static_cast<std::shared_ptr<TilePlanes> *>(p); });
    return py::array_t<T>({n}, buffer.data(), owner);
  };
  return py::make_tuple(share(planes->l), share(planes->a), share(planes->b), share(planes->l16),
                        share(planes->a16), share(planes->b16));
}

template <class T>
void seedField(const py::handle &from, const ImageLayout &layout, std::vector<T> &to) {
  const auto a = Flat<T>::ensure(from);
  if (!a || a.size() != layout.seeds()) {
    throw py::value_error("seeds must hold " + std::to_string(layout.seeds()) + " values each");
  }
  to.assign(a.data(), a.data() + a.size());
}

// Seeds as x, y (float64: positions on a 1/64-pixel lattice), L, a, b (float32).
Seeds seedsFromPython(const py::tuple &s, const ImageLayout &layout) {
  if (s.size() != 5) throw py::value_error("seeds must be five arrays (x, y, L, a, b)");
  Seeds seeds;
  seedField(s[0], layout, seeds.x);
  seedField(s[1], layout, seeds.y);
  seedField(s[2], layout, seeds.l);
  seedField(s[3], layout, seeds.a);
  seedField(s[4], layout, seeds.b);
  return seeds;
}

template <class T>
py::array_t<T> adopt(std::vector<T> &&data) {
  auto *owned = new std::vector<T>(std::move(data));
  py::capsule free(owned, [](void *p) { delete static_cast<std::vector<T> *>(p); });
  return py::array_t<T>({static_cast<py::ssize_t>(owned->size())}, owned->data(), free);
}

py::tuple seedsToPython(Seeds &&seeds) {
  return py::make_tuple(adopt(std::move(seeds.x)), adopt(std::move(seeds.y)),
                        adopt(std::move(seeds.l)), adopt(std::move(seeds.a)),
                        adopt(std::move(seeds.b)));
}

py::dict partialsToPython(BlockPartials &&p) {
  py::dict d;
  d["blocks"] = adopt(std::move(p.blocks));
  d["first"] = adopt(std::move(p.first));
  d["seeds"] = adopt(std::move(p.seeds));
  py::array_t<uint8_t> records(static_cast<py::ssize_t>(p.records.size() * sizeof(StatRecord)));
  std::memcpy(records.mutable_data(), p.records.data(), p.records.size() * sizeof(StatRecord));
  d["records"] = records;
  d["colour_range"] = adopt(std::move(p.colourRange));
  return d;
}

BlockPartials partialsFromPython(const py::dict &d) {
  BlockPartials p;
  const auto blocks = Flat<int64_t>::ensure(d["blocks"]);
  const auto first = Flat<int64_t>::ensure(d["first"]);
  const auto seeds = Flat<int32_t>::ensure(d["seeds"]);
  const auto records = Flat<uint8_t>::ensure(d["records"]);
  if (!blocks || !first || !seeds || !records || first.size() != blocks.size() + 1 ||
      records.size() != seeds.size() * static_cast<py::ssize_t>(sizeof(StatRecord)) ||
      first.at(first.size() - 1) != seeds.size() || first.at(0) != 0) {
    throw py::value_error("malformed block partials");
  }
  p.blocks.assign(blocks.data(), blocks.data() + blocks.size());
  p.first.assign(first.data(), first.data() + first.size());
  for (std::size_t i = 1; i < p.first.size(); ++i) {
    if (p.first[i] < p.first[i - 1]) throw py::value_error("malformed block partials");
  }
  p.seeds.assign(seeds.data(), seeds.data() + seeds.size());
  p.records.resize(p.seeds.size());
  std::memcpy(p.records.data(), records.data(), p.records.size() * sizeof(StatRecord));
  const auto range = Flat<float>::ensure(d["colour_range"]);
  if (!range) throw py::value_error("malformed block partials");
  p.colourRange.assign(range.data(), range.data() + range.size());
  return p;
}

TileRect tileAt(const ImageLayout &layout, int64_t x0, int64_t y0, int width, int height) {
  const TileRect rect{x0, y0, width, height};
  try {
    checkTile(layout, rect);
  } catch (const std::invalid_argument &e) {
    throw py::value_error(e.what());
  }
  return rect;
}

// Rows of a tile that are converted at a time, for a step on the tile's pixels or for placing
// its seeds. The thread keeps the band's memory (22 bytes per pixel: the packed form and the
// planes) from task to task: fresh memory for every tile would cost more in page faults than
// the conversion itself. Bands rather than whole tiles bound that memory; each band is a tile
// of its own, so every band scans the seeds once; 512 rows keep that scan small and the memory
// at 11 MB per 1000 pixels of width.
constexpr int kBandRows = 512;
static_assert(kBandRows % kBlockSide == 0);

struct BandScratch {
  Buffer<uint8_t> bgrx;
  TilePlanes planes;
  BlockPartials partials;
  // A subsampled pass's samples, row-major: Lab, then centred.
  Buffer<float> l, a, b;
  Buffer<int16_t> l16, a16, b16;
};

BandScratch &bandScratch() {
  thread_local BandScratch scratch;
  return scratch;
}

py::tuple convert(const py::handle &rgbObject, int64_t x0, int64_t y0, int64_t width,
                  int64_t height, int superpixels, double compactness) {
  const ImageLayout layout = layoutOf(width, height, superpixels, compactness);
  const Rgb rgb = Rgb::ensure(rgbObject);
  const RgbView view = rgbView(rgb, "tile");
  const TileRect rect = tileAt(layout, x0, y0, view.width, view.height);
  const client::Client &client = Product::get().pooledClient("vuro.dask");
  auto planes = std::make_shared<TilePlanes>();
  released([&] { convertTile(client, view, rect, *planes); });
  return planesToPython(std::move(planes));
}

// The seeds whose grid points lie in the owned rectangle, from the Lab values of `window`
// (the owned rectangle grown by kSeedReach, clipped to the image): (indices, x, y, L, a, b).
py::tuple placeOwnedSeeds(const py::handle &windowObject, int64_t wx0, int64_t wy0, int64_t x0,
                          int64_t y0, int ownedWidth, int ownedHeight, int64_t width,
                          int64_t height, int superpixels, double compactness) {
  const ImageLayout layout = layoutOf(width, height, superpixels, compactness);
  const Rgb rgb = Rgb::ensure(windowObject);
  const RgbView view = rgbView(rgb, "seed window");
  const client::Client &client = Product::get().pooledClient("vuro.dask");
  std::vector<int32_t> indices;
  Seeds owned;
  released([&] {
    Seeds seeds;
    seeds.resize(static_cast<std::size_t>(layout.seeds()));
    std::fill(seeds.x.begin(), seeds.x.end(), std::nan(""));
    // Band after band of the owned rows, each with the rows around it that the seeds' reach
    // needs, converted into the thread's scratch.
    BandScratch &scratch = bandScratch();
    const int64_t wy1 = wy0 + view.height;
    for (int64_t y = y0; y < y0 + ownedHeight; y += kBandRows) {
      const int rows = static_cast<int>(std::min<int64_t>(kBandRows, y0 + ownedHeight - y));
      const int64_t top = std::max(wy0, y - kSeedReach);
      const int64_t bottom = std::min(wy1, y + rows + kSeedReach);
      const RgbView band{view.pixel(0, static_cast<int>(top - wy0)), view.width,
                         static_cast<int>(bottom - top), view.stride};
      TilePlanes &p = scratch.planes;
      toLab(client, band, scratch.bgrx, p.l, p.a, p.b);
      const std::size_t n = p.l.size();
      placeSeeds(layout,
                 {{wx0, top, band.width, band.height},
                  static_cast<std::size_t>(band.width),
                  {p.l.data(), n},
                  {p.a.data(), n},
                  {p.b.data(), n}},
                 {x0, y, ownedWidth, rows}, seeds);
    }
    for (std::size_t i = 0; i < seeds.size(); ++i) {
      if (std::isnan(seeds.x[i])) continue;
      indices.push_back(static_cast<int32_t>(i));
      owned.x.push_back(seeds.x[i]);
      owned.y.push_back(seeds.y[i]);
      owned.l.push_back(seeds.l[i]);
      owned.a.push_back(seeds.a[i]);
      owned.b.push_back(seeds.b[i]);
    }
  });
  return py::make_tuple(adopt(std::move(indices)), adopt(std::move(owned.x)),
                        adopt(std::move(owned.y)), adopt(std::move(owned.l)),
                        adopt(std::move(owned.a)), adopt(std::move(owned.b)));
}

void append(BlockPartials &to, const BlockPartials &from) {
  const int64_t base = static_cast<int64_t>(to.seeds.size());
  to.blocks.insert(to.blocks.end(), from.blocks.begin(), from.blocks.end());
  for (std::size_t i = 1; i < from.first.size(); ++i) to.first.push_back(base + from.first[i]);
  to.seeds.insert(to.seeds.end(), from.seeds.begin(), from.seeds.end());
  to.records.insert(to.records.end(), from.records.begin(), from.records.end());
  to.colourRange.insert(to.colourRange.end(), from.colourRange.begin(), from.colourRange.end());
}

// A subsampled pass reads only the 16-bit planes of its samples (tile_step.h): only they are
// converted (a quarter of the pixels or fewer), and written where the band's planes hold
// them; the float planes and the other values are sized but not filled. The conversion is
// the same per pixel, so the samples' values are those of a whole band's conversion.
void convertSamples(const client::Client &client, const RgbView &pixels, const TileRect &band,
                    SamplePhase phase, int step, BandScratch &scratch) {
  // Bands start on whole blocks, which step divides: local and image phases agree.
  const auto count = [&](int size, int first) {
    return size > first ? (size - 1 - first) / step + 1 : 0;
  };
  const int across = count(band.width, phase.x), down = count(band.height, phase.y);
  const std::size_t n = static_cast<std::size_t>(band.width) * band.height;
  TilePlanes &p = scratch.planes;
  for (auto *plane : {&p.l, &p.a, &p.b}) plane->resize(n);
  for (auto *plane : {&p.l16, &p.a16, &p.b16}) plane->resize(n);
  if (across == 0 || down == 0) return;
  const std::size_t samples = static_cast<std::size_t>(across) * down;
  scratch.bgrx.resize(4 * samples);
  for (int ys = 0; ys < down; ++ys) {
    const uint8_t *row = pixels.pixel(0, phase.y + ys * step);
    uint8_t *out = scratch.bgrx.data() + 4 * static_cast<std::size_t>(ys) * across;
    for (int xs = 0; xs < across; ++xs) {
      const uint8_t *px = row + 3 * static_cast<std::size_t>(phase.x + xs * step);
      out[4 * xs + 0] = px[2];
      out[4 * xs + 1] = px[1];
      out[4 * xs + 2] = px[0];
      out[4 * xs + 3] = 0;
    }
  }
  for (auto *plane : {&scratch.l, &scratch.a, &scratch.b}) plane->resize(samples);
  for (auto *plane : {&scratch.l16, &scratch.a16, &scratch.b16}) plane->resize(samples);
  client.rgb2lab({.image = std::span<const uint8_t>(scratch.bgrx.data(), 4 * samples),
                  .width = static_cast<uint32_t>(across),
                  .height = static_cast<uint32_t>(down),
                  .stride = static_cast<uint32_t>(across),
                  .l = std::span(scratch.l.data(), samples),
                  .a = std::span(scratch.a.data(), samples),
                  .b = std::span(scratch.b.data(), samples)});
  centreRow(scratch.l.data(), kCentreL, samples, scratch.l16.data());
  centreRow(scratch.a.data(), kCentreA, samples, scratch.a16.data());
  centreRow(scratch.b.data(), kCentreB, samples, scratch.b16.data());
  // Into the band's cell order (tile_step.h): cell after cell, each row-major at its width.
  std::size_t offset = 0;
  for (int i = 0, cells = cellCount(band); i < cells; ++i) {
    const TileRect c = cell(band, i);
    const auto cx = static_cast<int>(c.x0 - band.x0), cy = static_cast<int>(c.y0 - band.y0);
    for (int y = phase.y; y < c.height; y += step) {
      const std::size_t from = static_cast<std::size_t>((cy + y) / step) * across;
      const std::size_t to = offset + static_cast<std::size_t>(y) * c.width;
      for (int x = phase.x; x < c.width; x += step) {
        const std::size_t k = from + static_cast<std::size_t>((cx + x) / step);
        p.l16[to + x] = scratch.l16[k];
        p.a16[to + x] = scratch.a16[k];
        p.b16[to + x] = scratch.b16[k];
      }
    }
    offset += static_cast<std::size_t>(c.width) * c.height;
  }
}

// The step on a tile's pixels, band after band. Labels and partials are those of the whole
// tile: a band is a tile of its own (whole blocks), and a block's partials depend only on the
// block.
void stepPixels(const client::Client &client, TileStep &step, const RgbView &pixels,
                const TileRect &rect, const Seeds &seeds, std::span<int32_t> labels,
                BlockPartials &partials, const Pass &pass) {
  BandScratch &scratch = bandScratch();
  partials.clear();
  const auto width = static_cast<std::size_t>(rect.width);
  for (int y = 0; y < rect.height; y += kBandRows) {
    const int rows = std::min(kBandRows, rect.height - y);
    const TileRect band{rect.x0, rect.y0 + y, rect.width, rows};
    const RgbView view{pixels.pixel(0, y), pixels.width, rows, pixels.stride};
    const std::size_t n = width * static_cast<std::size_t>(rows);
    TilePlanes &p = scratch.planes;
    p.rect = band;
    if (pass.subsample > 1) {
      convertSamples(client, view, band, samplePhase(pass.subsample, pass.iteration),
                     pass.subsample, scratch);
    } else {
      toLab(client, view, scratch.bgrx, p.l, p.a, p.b);
      for (auto *plane : {&p.l16, &p.a16, &p.b16}) plane->resize(n);
      centreTile(band, {p.l.data(), n}, {p.a.data(), n}, {p.b.data(), n}, width, {p.l16.data(), n},
                 {p.a16.data(), n}, {p.b16.data(), n});
    }
    step.run(p.view(), seeds, labels.subspan(static_cast<std::size_t>(y) * width, n),
             scratch.partials, {}, true, pass);
    append(partials, scratch.partials);
  }
}

// One iteration's map step on a tile: (labels or None, block partials). `source` is the tile's
// planes, or its RGB pixels, converted for this step alone. With `want_labels` (the last
// iteration) every pixel is labelled and no partials are made; otherwise `subsample` and the
// iteration's index choose the pixels the step looks at (Pass, tile_step.h).
py::tuple tileStep(const py::object &source, int64_t x0, int64_t y0, int tileWidth, int tileHeight,
                   const py::tuple &seedArrays, int64_t width, int64_t height, int superpixels,
                   double compactness, bool wantLabels, int iteration, int subsample) {
  const ImageLayout layout = layoutOf(width, height, superpixels, compactness);
  const TileRect rect = tileAt(layout, x0, y0, tileWidth, tileHeight);
  const Seeds seeds = seedsFromPython(seedArrays, layout);
  const client::Client &client = Product::get().pooledClient("vuro.dask");
  const auto n = static_cast<std::size_t>(tileWidth) * static_cast<std::size_t>(tileHeight);
  std::optional<PlaneArrays> arrays;
  std::optional<Rgb> rgb;
  if (py::isinstance<py::tuple>(source)) {
    arrays = planeArrays(source.cast<py::tuple>(), n);
  } else {
    rgb = Rgb::ensure(source);
    const RgbView v = rgbView(*rgb, "tile");
    if (v.width != tileWidth || v.height != tileHeight) {
      throw py::value_error("the tile's pixels do not match its size");
    }
  }
  py::array_t<int32_t> labels(
      {static_cast<py::ssize_t>(tileHeight), static_cast<py::ssize_t>(tileWidth)});
  BlockPartials partials;
  released([&] {
    TileStep step(client, layout);
    const std::span out(labels.mutable_data(), n);
    const Pass pass{.subsample = wantLabels ? 1 : passSubsample(layout, subsample),
                    .iteration = iteration,
                    .statistics = !wantLabels};
    if (arrays) {
      step.run(viewOf(*arrays, rect), seeds, out, partials, {}, true, pass);
    } else {
      stepPixels(client, step, rgbView(*rgb, "tile"), rect, seeds, out, partials, pass);
    }
  });
  return py::make_tuple(wantLabels ? py::object(labels) : py::object(py::none()),
                        partialsToPython(std::move(partials)));
}

py::tuple reduceSeeds(const py::tuple &seedArrays, const py::list &parts, int64_t width,
                      int64_t height, int superpixels, double compactness) {
  const ImageLayout layout = layoutOf(width, height, superpixels, compactness);
  Seeds seeds = seedsFromPython(seedArrays, layout);
  std::vector<BlockPartials> partials;
  partials.reserve(parts.size());
  for (const py::handle &p : parts) partials.push_back(partialsFromPython(p.cast<py::dict>()));
  released([&] {
    std::vector<const BlockPartials *> views;
    for (const BlockPartials &p : partials) views.push_back(&p);
    moveSeeds(layout, views, seeds);
  });
  return seedsToPython(std::move(seeds));
}

// The minimum fragment size of a segmentation, as Segmenter computes it.
int64_t minimumSize(int64_t pixels, int superpixels, double minSizeFactor) {
  const double perSuperpixel = static_cast<double>(pixels) / superpixels;
  return std::llround(minSizeFactor * perSuperpixel);
}

}  // namespace

void registerTileFunctions(py::module_ &m) {
  using namespace pybind11::literals;
  m.attr("_block_side") = kBlockSide;
  m.attr("_max_tile_side") = kMaxTileSide;
  m.attr("_seed_reach") = kSeedReach;
  m.attr("_default_subsample") = Params{}.subsample;
  m.def("_layout", [](int64_t width, int64_t height, int superpixels, double compactness) {
    const ImageLayout l = layoutOf(width, height, superpixels, compactness);
    return py::dict("seeds"_a = l.seeds(), "offset"_a = l.offset, "blocks_x"_a = l.blocksX,
                    "blocks_y"_a = l.blocksY);
  });
  m.def("_convert_tile", &convert, "rgb"_a, "x0"_a, "y0"_a, "width"_a, "height"_a, "superpixels"_a,
        "compactness"_a);
  m.def("_place_seeds", &placeOwnedSeeds, "window"_a, "window_x0"_a, "window_y0"_a, "x0"_a, "y0"_a,
        "owned_width"_a, "owned_height"_a, "width"_a, "height"_a, "superpixels"_a, "compactness"_a);
  m.def("_tile_step", &tileStep, "source"_a, "x0"_a, "y0"_a, "tile_width"_a, "tile_height"_a,
        "seeds"_a, "width"_a, "height"_a, "superpixels"_a, "compactness"_a, "want_labels"_a,
        "iteration"_a = 0, "subsample"_a = 1);
  m.def("_move_seeds", &reduceSeeds, "seeds"_a, "partials"_a, "width"_a, "height"_a,
        "superpixels"_a, "compactness"_a);
  m.def("_min_size", &minimumSize, "pixels"_a, "superpixels"_a, "min_size_factor"_a);
}

}  // namespace vuro::python
