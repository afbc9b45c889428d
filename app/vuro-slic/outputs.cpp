// The outputs of one input, compressed and written side by side on the threads the caller
// allows (PNG compression is most of a run's time), each through an AtomicFile.
#include "vuro-slic/outputs.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

#include "imageio/atomic_file.h"
#include "imageio/npy_writer.h"
#include "imageio/tiff_writer.h"
#include "imageio/write_png.h"
#include "superpixels/pictures.h"
#include "vuro-slic/options.h"

namespace vuro::tools {

namespace fs = std::filesystem;

// Chooses the files for an input, names them and writes them. The two parsers turn option texts
// into choices, and outputBase gives the path that all names of one input share. plannedFiles and
// writeOutputs each add the suffixes to it, so a change of name or order in one has to be made in
// the other. writeOutputs opens an AtomicFile and prepares a job for each file, lets runJobs
// spread the jobs over threads, and commits the files together if no job threw. The jobs only read
// the shared image and result, and each writes to a file of its own.
OutputSet parseOutputSet(const std::string &list) {
  // Starts with everything off, unlike a default OutputSet, so that only the named outputs are
  // written.
  OutputSet set{false, false, false, false, false};
  std::stringstream items(list);
  std::string item;
  bool any = false;
  // Blanks are not trimmed, so "labels, mean" fails on " mean". An empty item between commas is
  // refused as unknown, but one trailing comma is harmless, as getline finds nothing after it.
  while (std::getline(items, item, ',')) {
    bool *flag = item == "labels"    ? &set.labels
                 : item == "overlay" ? &set.overlay
                 : item == "mean"    ? &set.mean
                 : item == "regions" ? &set.regions
                 : item == "preview" ? &set.preview
                                     : nullptr;
    if (!flag) {
      throw UsageError("--outputs: unknown output '" + item +
                       "' (expected a list of labels, overlay, mean, regions, preview)");
    }
    *flag = any = true;
  }
  // An empty list never enters the loop, so it has to be caught here.
  if (!any)
    throw UsageError("--outputs needs at least one of labels, overlay, mean, regions, preview");
  return set;
}

// Auto cannot be asked for by name; it is what remains when the option is not given.
LabelsFormat parseLabelsFormat(const std::string &name) {
  if (name == "png") return LabelsFormat::Png;
  if (name == "tiff") return LabelsFormat::Tiff;
  if (name == "npy") return LabelsFormat::Npy;
  throw UsageError("--labels-format: unknown format '" + name + "' (expected png, tiff or npy)");
}

bool fitsPng(const superpixels::Result &result) {
  // Looks at the labels themselves because the count alone does not settle it: 65536 superpixels
  // numbered from 0 end at 65535 and fit, but numbered from 1 under a mask they end at 65536 and
  // do not.
  for (const int32_t v : result.labels) {
    if (v > 65535) return false;
  }
  return true;
}

std::string outputBase(const std::string &input, const std::string &dir, bool keepFolders) {
  fs::path in(input);
  std::string name = in.filename().string();
  const auto dot = name.rfind('.');
  // Only the last extension goes: "scan.tar.gz" becomes "scan.tar". A dot in first place is part
  // of the name, so ".hidden" is kept whole instead of becoming empty.
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  if (input == "-") name = "stdin";
  fs::path folder(dir);
  if (keepFolders) {
    fs::path parent = in.parent_path().lexically_normal();
    // Normalising has moved any ".." that could not be resolved to the front, so looking at the
    // first component is enough.
    if (parent.is_absolute() || (!parent.empty() && *parent.begin() == "..")) {
      // Run from /data/run, "../pics/a.png" has the folder /data/pics, which becomes data/pics and
      // gives DIR/data/pics/a. Dropping the root matters, because appending an absolute path to
      // folder would replace DIR altogether.
      parent = fs::absolute(in).parent_path().lexically_normal().relative_path();
    }
    if (parent != ".") folder /= parent;
  }
  return (folder / name).string();
}

namespace {

// Auto would get the PNG name here, so callers settle the format first or, like plannedFiles, ask
// for each name separately.
std::string labelsPath(const std::string &base, LabelsFormat f) {
  return base + (f == LabelsFormat::Npy    ? "_labels.npy"
                 : f == LabelsFormat::Tiff ? "_labels.tif"
                                           : "_labels.png");
}

void writeLabels(imageio::AtomicFile &out, LabelsFormat format, const superpixels::Result &r) {
  switch (format) {
    case LabelsFormat::Npy:
      imageio::writeNpyInt32(out, r.width, r.height, r.labels);
      return;
    case LabelsFormat::Tiff:
      imageio::writeLabelTiff(out, r.width, r.height, r.labels);
      return;
    default: {
      // Narrows each label to 16 bits without a check; 65536 would turn into 0. writeOutputs has
      // to establish fitsPng before this runs.
      std::vector<uint16_t> grey(r.labels.begin(), r.labels.end());
      imageio::writeGrey16Png(out, r.width, r.height, grey);
    }
  }
}

std::string number(double v) {
  if (v != v) return "";  // NaN: an empty field
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

void writeRegionsCsv(imageio::AtomicFile &out, const superpixels::Regions &r, bool masked) {
  FILE *f = out.stream();
  std::fputs(
      "label,area,centroid_row,centroid_col,min_row,min_col,max_row,max_col,perimeter,"
      "mean_red,mean_green,mean_blue,std_red,std_green,std_blue,mean_L,mean_a,mean_b\n",
      f);
  // With a mask, label 0 is the area outside it and gets no row.
  for (std::size_t v = masked ? 1 : 0; v < static_cast<std::size_t>(r.count); ++v) {
    // A label without pixels is left out, so the label column can have gaps and a row's position
    // does not give its label.
    if (r.area[v] == 0) continue;
    // The tables are flat, with four box values and three colour values per label: label 2 has
    // box[8] to box[11] and colour entries 6 to 8.
    const int32_t *box = &r.box[4 * v];
    std::string line = std::to_string(v);
    const auto field = [&line](const std::string &text) {
      line += ',';
      line += text;
    };
    field(std::to_string(r.area[v]));
    field(number(r.centroidRow[v]));
    field(number(r.centroidColumn[v]));
    for (int k = 0; k < 4; ++k) field(std::to_string(box[k]));
    field(std::to_string(r.perimeter[v]));
    for (const auto *table : {&r.meanRgb, &r.stdRgb, &r.meanLab}) {
      for (std::size_t c = 0; c < 3; ++c) field(number((*table)[3 * v + c]));
    }
    line += '\n';
    std::fputs(line.c_str(), f);
  }
  out.close();
}

void writeAdjacencyCsv(imageio::AtomicFile &out, const std::vector<superpixels::Border> &borders,
                       bool masked) {
  std::fputs("first,second,length\n", out.stream());
  for (const auto &b : borders) {
    if (masked && b.first == 0) continue;  // the outside of the mask
    std::fprintf(out.stream(), "%d,%d,%lld\n", b.first, b.second, static_cast<long long>(b.length));
  }
  out.close();
}

// Runs every job once on at most `threads` threads, this one included, each thread taking
// the next job not yet started; where the system refuses a thread, the threads there are do
// the rest. The first exception a job throws is rethrown after all have finished.
void runJobs(const std::vector<std::function<void()>> &jobs, int threads) {
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::exception_ptr failure;
  const auto work = [&] {
    // The atomic increment gives each index to one thread only. With three jobs and two threads,
    // 0, 1 and 2 are handed out once each, and the 3 and 4 drawn next end the two loops.
    for (std::size_t j = next++; j < jobs.size(); j = next++) {
      try {
        // An exception that left a helper thread's function would end the program, so it is caught
        // here. The thread then goes on with the remaining jobs.
        jobs[j]();
      } catch (...) {
        const std::lock_guard lock(mutex);
        if (!failure) failure = std::current_exception();
      }
    }
  };
  {
    // The jthreads join when this block ends. After it no thread is using the locals captured by
    // reference, and failure can be read without the lock.
    std::vector<std::jthread> helpers;
    // A thread count of zero or less is treated as 1, and there are never more threads than jobs.
    // Without jobs nothing is started and work returns at once.
    const std::size_t wanted =
        std::min<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), jobs.size());
    // Starts at 1 because the calling thread does a share itself: four threads for six jobs means
    // three helpers.
    for (std::size_t t = 1; t < wanted; ++t) {
      try {
        helpers.emplace_back(work);
      } catch (const std::system_error &) {
        break;
      }
    }
    work();
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> plannedFiles(const std::string &base,
                                                              const OutputSet &set,
                                                              LabelsFormat format) {
  std::vector<std::pair<std::string, std::string>> files;
  if (set.labels) {
    if (format == LabelsFormat::Auto) {
      files.emplace_back("labels", labelsPath(base, LabelsFormat::Png));
      files.emplace_back("labels", labelsPath(base, LabelsFormat::Tiff));
    } else {
      files.emplace_back("labels", labelsPath(base, format));
    }
  }
  if (set.overlay) files.emplace_back("overlay", base + "_overlay.png");
  if (set.mean) files.emplace_back("mean", base + "_mean.png");
  if (set.preview) files.emplace_back("preview", base + "_preview.png");
  if (set.regions) {
    files.emplace_back("regions", base + "_regions.csv");
    files.emplace_back("adjacency", base + "_adjacency.csv");
  }
  return files;
}

Written writeOutputs(const std::string &base, const OutputSet &set, LabelsFormat format,
                     const imageio::RgbImage &image, const superpixels::Result &result,
                     const superpixels::Regions *regions,
                     const std::vector<superpixels::Border> *borders, bool masked, int threads) {
  // Settles Auto once, so the name and the encoder chosen below agree. After this only an explicit
  // png can fail the next check, which comes before any file is opened.
  if (format == LabelsFormat::Auto)
    format = fitsPng(result) ? LabelsFormat::Png : LabelsFormat::Tiff;
  if (set.labels && format == LabelsFormat::Png && !fitsPng(result)) {
    throw std::invalid_argument(std::to_string(result.superpixels) +
                                " superpixels do not fit a 16-bit PNG label map (labels up to "
                                "65535): use --labels-format tiff or npy");
  }
  // Points into image.rgb without copying it. Rows follow each other without padding, so a row of
  // 100 pixels takes 300 bytes.
  const superpixels::RgbView view{image.rgb.data(), image.width, image.height,
                                  3 * static_cast<std::size_t>(image.width)};
  // Every file goes to a temporary first; the final names are taken only once all are
  // complete, so a failure leaves what they held before (an earlier run's outputs).
  Written written;
  // The jobs keep references to these objects, so each has its own allocation: growing the vector
  // moves the pointers but not the files.
  std::vector<std::unique_ptr<imageio::AtomicFile>> files;
  const auto file = [&](const char *kind, const std::string &path) -> imageio::AtomicFile & {
    written.files.emplace_back(kind, path);
    files.push_back(std::make_unique<imageio::AtomicFile>(path));
    return *files.back();
  };
  auto picture = [&image](imageio::AtomicFile &out, imageio::PngContent content,
                          std::function<std::vector<uint8_t>()> make) {
    // make is only stored here and runs inside the job, so the picture is computed on the thread
    // that encodes it.
    return [&image, &out, content, make = std::move(make)] {
      imageio::writeRgbPng(out, {image.width, image.height, make()}, content);
    };
  };
  std::vector<std::function<void()>> jobs;
  if (set.labels) {
    imageio::AtomicFile &out = file("labels", labelsPath(base, format));
    jobs.push_back([&out, format, &result] { writeLabels(out, format, result); });
  }
  if (set.overlay) {
    jobs.push_back(picture(file("overlay", base + "_overlay.png"), imageio::PngContent::Photograph,
                           [&] { return superpixels::boundaryOverlay(view, result.labels); }));
  }
  if (set.mean) {
    jobs.push_back(picture(file("mean", base + "_mean.png"), imageio::PngContent::Regions, [&] {
      // The fill needs a slot for every label value, so the count comes from the highest label:
      // labels 1 to 5 under a mask need 6. The label map must not be empty, since the result of
      // max_element is dereferenced.
      const int count = *std::max_element(result.labels.begin(), result.labels.end()) + 1;
      return superpixels::meanColourFill(view, result.labels, count);
    }));
  }
  if (set.preview) {
    jobs.push_back(picture(file("preview", base + "_preview.png"), imageio::PngContent::Regions,
                           [&] { return superpixels::falseColour(result.labels, result.masked); }));
  }
  if (set.regions) {
    imageio::AtomicFile &regionsOut = file("regions", base + "_regions.csv");
    imageio::AtomicFile &adjacencyOut = file("adjacency", base + "_adjacency.csv");
    jobs.push_back(
        [&regionsOut, regions, masked] { writeRegionsCsv(regionsOut, *regions, masked); });
    jobs.push_back(
        [&adjacencyOut, borders, masked] { writeAdjacencyCsv(adjacencyOut, *borders, masked); });
  }
  // Returns only when all jobs have ended, which keeps the references they captured valid. If one
  // failed it throws, and commitAll is not reached.
  runJobs(jobs, threads);
  std::vector<imageio::AtomicFile *> all;
  for (const auto &f : files) all.push_back(f.get());
  imageio::AtomicFile::commitAll(all);
  return written;
}

}  // namespace vuro::tools
