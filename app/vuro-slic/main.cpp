// vuro-slic: superpixels for PNG and JPEG files, computed by the library, which is loaded
// once per run however many files there are. See helpText() in options.cpp for the usage.
//
// Every failure of one input (reading, segmenting, writing) is reported on one line that
// names the file, and the run goes on with the next input; the exit code tells whether
// all of them succeeded.
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "client/client.h"
#include "imageio/atomic_file.h"
#include "imageio/read_image.h"
#include "superpixels/in_flight.h"
#include "superpixels/lab_image.h"
#include "superpixels/regions.h"
#include "superpixels/segmenter.h"
#include "superpixels/smoothing.h"
#include "superpixels/split_large.h"
#include "vuro-slic/inputs.h"
#include "vuro-slic/options.h"
#include "vuro-slic/outputs.h"
#include "vuro-slic/report.h"

namespace {

using namespace vuro;

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void fail(const std::string &message) {
  std::fprintf(stderr, "vuro-slic: %s\n", message.c_str());
}

// Ending by a signal: the pictures being written are removed, then the default action runs.
extern "C" void onFatalSignal(int sig) {
  imageio::AtomicFile::removeUnfinished();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// Every signal whose default action ends the program and that a program may catch, except
// those of a fault in the program itself (SIGSEGV and the like), which are left to the
// system and the sanitizers. A signal that the caller set to be ignored (nohup, a shell's
// trap '' ...) stays ignored. SIGXFSZ is ignored, so that a write past the file size limit
// fails with EFBIG and is reported like any other write error.
void installSignalHandlers() {
  std::signal(SIGXFSZ, SIG_IGN);
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU,
                  SIGVTALRM, SIGPROF, SIGIO, SIGPWR}) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = onFatalSignal;
    sigfillset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
  }
}

// Standard output takes the summaries; a failed write there (a full disk, a closed pipe whose
// SIGPIPE is ignored) fails the run. Keeps the errno of the first failure in `error`.
void flushStdout(int &error) {
  if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && error == 0) {
    error = errno != 0 ? errno : EIO;
  }
}

int stdoutStatus(int error, int status) {
  if (error == 0) return status;
  fail(std::string("standard output: cannot write: ") + std::strerror(error));
  return status == tools::kExitOk ? tools::kExitSomeInputFailed : status;
}

// Every kind of output has a file already (for the label map, in either format).
bool allExist(const std::vector<std::pair<std::string, std::string>> &files) {
  std::error_code ec;
  for (std::size_t i = 0; i < files.size(); ++i) {
    bool found = false;
    for (std::size_t j = 0; j < files.size(); ++j) {
      found = found ||
              (files[j].first == files[i].first && std::filesystem::exists(files[j].second, ec));
    }
    if (!found) return false;
  }
  return true;
}

// The folder that will hold `base`'s files, made when missing. Throws
// std::filesystem::filesystem_error.
void makeFolderOf(const std::string &base) {
  const std::filesystem::path folder = std::filesystem::path(base).parent_path();
  if (!folder.empty()) std::filesystem::create_directories(folder);
}

// The platform starts the pool of threads that colour conversions run on at the first
// conversion, and every other conversion waits for that. Converting one pixel before the
// lanes start takes under a millisecond; done by the first lane's first image, it took
// several, for that lane and for every lane waiting, since each thread's stack then waited
// for the other lanes' page faults. A failure is left to the images' own conversions to
// report. Only runs whose lanes convert on the pool start it: the segmentation converts on
// its own team, and a conversion of one job runs on the calling thread.
void startConversionPool(const client::Client &client) {
  const uint8_t black[3] = {0, 0, 0};
  try {
    superpixels::toLab(client, superpixels::RgbView{black, 1, 1, 3});
  } catch (const std::exception &) {
  }
}

int run(int argc, char **argv) {
  tools::Options o;
  try {
    o = tools::parseOptions(argc, argv);
    if (o.help) {
      std::fputs(tools::helpText(), stdout);
      int error = 0;
      flushStdout(error);
      return stdoutStatus(error, tools::kExitOk);
    }
    superpixels::validate(o.params);
  } catch (const std::exception &e) {
    fail(e.what());
    return tools::kExitUsage;
  }
  std::vector<std::string> bases;
  bases.reserve(o.inputs.size());
  for (const std::string &input : o.inputs) {
    bases.push_back(tools::outputBase(input, o.outputDir, o.keepFolders));
  }
  try {
    tools::refuseCollisions(o.inputs, bases);
    std::filesystem::create_directories(o.outputDir);
  } catch (const tools::UsageError &e) {
    fail(e.what());
    return tools::kExitUsage;
  } catch (const std::filesystem::filesystem_error &e) {
    fail("--output " + tools::printable(o.outputDir) +
         ": cannot make the folder: " + e.code().message());
    return tools::kExitUsage;
  }

  // The mask, read once for all inputs: non-zero in any channel is inside.
  struct Mask {
    int width = 0, height = 0;
    std::vector<uint8_t> inside;
  };
  std::optional<Mask> mask;
  if (!o.maskFile.empty()) {
    try {
      const imageio::RgbImage picture = imageio::readImage(o.maskFile);
      mask.emplace(Mask{picture.width, picture.height, std::vector<uint8_t>(picture.pixels())});
      for (std::size_t p = 0; p < picture.pixels(); ++p) {
        const uint8_t *c = &picture.rgb[3 * p];
        mask->inside[p] = (c[0] | c[1] | c[2]) != 0;
      }
    } catch (const imageio::ImageError &e) {
      fail(std::string("--mask: ") + tools::printable(e.what()));
      return tools::kExitUsage;
    }
    if (std::find(mask->inside.begin(), mask->inside.end(), 1) == mask->inside.end()) {
      fail("--mask " + tools::printable(o.maskFile) + ": the mask is empty (all black)");
      return tools::kExitUsage;
    }
  }

  std::unique_ptr<client::RemoteLibrary> library;
  try {
    library = std::make_unique<client::RemoteLibrary>(o.library);
  } catch (const client::LoadError &e) {
    fail(e.what());
    return tools::kExitLibrary;
  }
  installSignalHandlers();

  // One input's result: the line to print, or the error; and the milliseconds its file took
  // to read and decode.
  struct Done {
    std::string line, error;
    double readMs = 0;
  };
  // Runs step(done) for `input`; what it throws becomes done.error.
  auto guarded = [](const std::string &input, Done &done, auto &&step) {
    try {
      step();
    } catch (const imageio::ImageError &e) {
      done.error = tools::printable(e.what());  // names the file already
    } catch (const std::bad_alloc &) {
      done.error = tools::printable(input) + ": out of memory";
    } catch (const std::filesystem::filesystem_error &e) {
      done.error =
          tools::printable(input) + ": cannot make the output folder: " + e.code().message();
    } catch (const std::exception &e) {
      done.error = tools::printable(input) + ": " + e.what();
    }
    return done.error.empty();
  };
  auto skipped = [&](std::size_t i, Done &done) {
    if (!o.skipExisting || !allExist(tools::plannedFiles(bases[i], o.outputs, o.labelsFormat))) {
      return false;
    }
    done.line = o.json ? tools::skippedJson(o.inputs[i])
                       : tools::printable(o.inputs[i]) + ": skipped, its outputs exist\n";
    return true;
  };
  // One input read, segmented and written. Runs on several lanes at once when images are in
  // flight, each with its own client, Segmenter and worker count.
  const bool needRegions = o.outputs.regions || o.json;
  auto segmentAndWrite = [&](std::size_t i, imageio::RgbImage &image, const client::Client &client,
                             superpixels::Segmenter &segmenter, superpixels::Result &result,
                             Done &done) {
    const std::string &input = o.inputs[i];
    guarded(input, done, [&] {
      superpixels::gaussianSmooth(image.rgb, image.width, image.height, o.sigma,
                                  segmenter.workers());
      const superpixels::RgbView view{image.rgb.data(), image.width, image.height,
                                      3 * static_cast<std::size_t>(image.width)};
      if (mask && (mask->width != image.width || mask->height != image.height)) {
        throw std::invalid_argument(
            "the mask " + tools::printable(o.maskFile) + " is " + std::to_string(mask->width) +
            "x" + std::to_string(mask->height) + ", the image " + std::to_string(image.width) +
            "x" + std::to_string(image.height));
      }
      segmenter.segment(view, result,
                        mask ? std::span<const uint8_t>(mask->inside) : std::span<const uint8_t>{});
      if (o.maxSizeFactor > 0) superpixels::splitLarge(result, o.maxSizeFactor);
      std::optional<superpixels::Regions> regions;
      std::vector<superpixels::Border> borders;
      if (needRegions) {
        const superpixels::LabImage lab = superpixels::toLab(client, view);
        regions = superpixels::regionsOf(result.labels, result.width, result.height, &view, &lab);
        borders = superpixels::bordersOf(result.labels, result.width, result.height);
      }
      const auto writing = Clock::now();
      makeFolderOf(bases[i]);
      // On the segmentation's threads: as many as its workers, so never more than -j at once.
      const tools::Written written = tools::writeOutputs(
          bases[i], o.outputs, o.labelsFormat, image, result, regions ? &*regions : nullptr,
          &borders, result.masked, segmenter.workers());
      done.line = o.json ? tools::summaryJson(input, result, o.params.iterations, written,
                                              tools::imageStats(*regions, borders, result.masked),
                                              {done.readMs, msSince(writing)})
                         : tools::summaryText(input, result);
    });
  };
  // Reads input i unless `image` holds it already; false with done set when it is skipped
  // or cannot be read.
  auto readInput = [&](std::size_t i, std::optional<imageio::RgbImage> &image, Done &done) {
    if (skipped(i, done)) return false;
    if (image) return true;
    const auto reading = Clock::now();
    const bool ok = guarded(o.inputs[i], done, [&] { image = imageio::readImage(o.inputs[i]); });
    done.readMs = msSince(reading);
    return ok;
  };

  const bool progress = !o.json && isatty(STDERR_FILENO);
  bool anyFailed = false;
  int stdoutError = 0;
  auto report = [&](std::size_t i, const Done &done) {
    if (progress) std::fputs("\r\033[K", stderr);
    if (done.error.empty()) {
      std::fputs(done.line.c_str(), stdout);
    } else {
      anyFailed = true;
      fail(done.error);
      if (o.json) std::fputs(tools::errorJson(o.inputs[i], done.error).c_str(), stdout);
    }
    flushStdout(stdoutError);
  };

  // Several images in flight, each on a share of the workers, as the first image's size
  // allows (see superpixels/in_flight.h). The size comes from the file's header where that
  // tells it; otherwise the image is read here, once, and handed on.
  std::optional<imageio::RgbImage> first;
  std::optional<Done> firstRead;  // set when input 0 was looked at here
  bool firstReady = false;
  superpixels::InFlightPlan plan;
  plan.workers = o.params.workers;
  int64_t planned = 0;  // pixels of the image the plan is for
  // The first image's size plans the lanes and how many workers an image keeps busy.
  if (o.params.workers > 1) {
    if (const auto size = imageio::readImageSize(o.inputs[0])) {
      planned = size->width * size->height;
    } else {
      firstRead.emplace();
      firstReady = readInput(0, first, *firstRead);
      if (first) planned = static_cast<int64_t>(first->pixels());
    }
    if (planned > 0) {
      plan = superpixels::planInFlight(o.params.workers, o.inFlight == 1 ? 1 : o.inputs.size(),
                                       planned);
      if (o.inFlight > 0) {
        plan.lanes = std::min(o.inFlight, plan.lanes);
        plan.fitWorkers(planned);
      }
    }
  }
  // Input i: read (unless input 0 was already), segmented and written.
  auto process = [&](std::size_t i, const client::Client &client, superpixels::Segmenter &segmenter,
                     superpixels::Result &result, auto &&beforeSegmenting) {
    Done done;
    std::optional<imageio::RgbImage> image;
    bool ready = false;
    if (i == 0 && firstRead) {
      image = std::move(first);
      done = std::move(*firstRead);
      ready = firstReady;
    } else {
      ready = readInput(i, image, done);
    }
    if (ready) {
      beforeSegmenting(*image,
                       [&] { segmentAndWrite(i, *image, client, segmenter, result, done); });
    }
    return done;
  };

  if (plan.lanes == 1) {
    // The plan's workers: no more than the first image keeps busy.
    const client::Client client(*library, client::BufferMode::ZeroCopy, plan.workers);
    std::string current;
    superpixels::Params params = o.params;
    params.workers = plan.workers;
    if (progress) {
      params.progress = [&current](int done, int all) {
        std::fprintf(stderr, "\r\033[K%s: iteration %d/%d", current.c_str(), done, all);
        std::fflush(stderr);
      };
    }
    superpixels::Segmenter segmenter(client, params);
    superpixels::Result result;
    for (std::size_t i = 0; i < o.inputs.size(); ++i) {
      current = std::to_string(i + 1);
      current.append("/")
          .append(std::to_string(o.inputs.size()))
          .append(" ")
          .append(tools::printable(o.inputs[i]));
      report(i, process(i, client, segmenter, result,
                        [](const imageio::RgbImage &, auto &&run) { run(); }));
    }
  } else {
    // Lines are printed in the order of the inputs, each once its predecessors are done.
    std::mutex mutex;
    std::vector<std::optional<Done>> results(o.inputs.size());
    std::size_t printed = 0;
    std::atomic<std::size_t> next{0};
    // An image larger than the first is segmented alone, the other lanes waiting, and its
    // lane's buffers are given back after it, so the plan's memory bound holds.
    std::shared_mutex alone;
    std::once_flag lanesEnding;
    if (needRegions && plan.conversionWorkers() > 1) {  // the regions' colours
      startConversionPool(
          client::Client(*library, client::BufferMode::ZeroCopy, plan.conversionWorkers()));
    }
    superpixels::runLanes(plan, [&](int lane) {
      superpixels::Params params = o.params;
      params.workers = plan.laneWorkers(lane);
      const client::Client client(*library, client::BufferMode::ZeroCopy, plan.conversionWorkers());
      auto segmenter = std::make_unique<superpixels::Segmenter>(client, params);
      superpixels::Result result;
      for (std::size_t i = next++; i < o.inputs.size(); i = next++) {
        Done done =
            process(i, client, *segmenter, result, [&](const imageio::RgbImage &image, auto &&run) {
              if (static_cast<int64_t>(image.pixels()) <= planned) {
                const std::shared_lock lock(alone);
                return run();
              }
              const std::unique_lock lock(alone);
              run();
              segmenter = std::make_unique<superpixels::Segmenter>(client, params);
              result = {};
            });
        const std::lock_guard lock(mutex);
        results[i] = std::move(done);
        for (; printed < results.size() && results[printed]; ++printed) {
          report(printed, *results[printed]);
          results[printed].reset();
          if (progress) {
            std::fprintf(stderr, "\r\033[K%zu/%zu done", printed + 1, results.size());
            std::fflush(stderr);
          }
        }
      }
      // No image left for this lane: its buffers go back to the system here, on its own
      // thread, while other lanes finish their last images. The heaps keep a reserve at their
      // top (main() below) that would otherwise hold every lane's buffers until the process
      // ends, and the kernel then freed all of them on one thread, with every lane done:
      // 20 ms at the end of a 160 ms run of 200 BSDS images on 15 lanes. Without the
      // reserve, a freed buffer at the top of a heap is returned at once. The setting is the
      // process's: from the first lane that runs out, the lanes still at work (every image is
      // taken by then) grow their heaps in small steps again, which costs only time.
      std::call_once(lanesEnding, [] { mallopt(M_TOP_PAD, 0); });
      segmenter.reset();
      result = {};
    });
    if (progress) std::fputs("\r\033[K", stderr);
  }
  flushStdout(stdoutError);
  return stdoutStatus(stdoutError, anyFailed ? tools::kExitSomeInputFailed : tools::kExitOk);
}

}  // namespace

int main(int argc, char **argv) {
  // Every lane touches several megabytes of new memory for its first image, all lanes at
  // once. With glibc's defaults each buffer above 128 KiB is a fresh mapping and the heaps
  // grow by little steps; every mmap, munmap and mprotect then waits for the page faults of
  // the other lanes, and they for it: the first round of 15 images took twice as long as the
  // next. Buffers below 32 MiB come from the heaps, which grow 16 MiB at a time (a reserve
  // that each lane gives up when it runs out of images, see run()).
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TOP_PAD, 16 << 20);
  return run(argc, argv);
}
