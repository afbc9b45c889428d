// vuro-slic: superpixels for PNG and JPEG files, computed by the library, which is loaded
// once per run however many files there are. See helpText() in options.cpp for the usage.
//
// Every failure of one input (reading, segmenting, writing) is reported on one line that
// names the file, and the run goes on with the next input; the exit code tells whether
// all of them succeeded.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include "client/client.h"
#include "imageio/atomic_file.h"
#include "imageio/read_image.h"
#include "superpixels/lab_image.h"
#include "superpixels/regions.h"
#include "superpixels/segmenter.h"
#include "superpixels/smoothing.h"
#include "vuro-slic/inputs.h"
#include "vuro-slic/options.h"
#include "vuro-slic/outputs.h"
#include "vuro-slic/report.h"

namespace {

using namespace vuro;

void fail(const std::string &message) {
  std::fprintf(stderr, "vuro-slic: %s\n", message.c_str());
}

// Ending by a signal: the picture being written is removed, then the default action runs.
extern "C" void onFatalSignal(int sig) {
  imageio::AtomicFile::removeUnfinished();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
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

int run(int argc, char **argv) {
  tools::Options o;
  try {
    o = tools::parseOptions(argc, argv);
    if (o.help) {
      std::fputs(tools::helpText(), stdout);
      return tools::kExitOk;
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

  // Read by the compute services when the library is loaded: the conversion then runs as
  // many jobs as the loop has threads.
  setenv("LUMO_NUM_WORKERS", std::to_string(o.params.workers).c_str(), 1);
  std::unique_ptr<client::RemoteLibrary> library;
  try {
    library = std::make_unique<client::RemoteLibrary>(o.library);
  } catch (const client::LoadError &e) {
    fail(e.what());
    return tools::kExitLibrary;
  }
  const client::Client client(*library);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(sig, onFatalSignal);

  const bool progress = !o.json && isatty(STDERR_FILENO);
  std::string current;
  if (progress) {
    o.params.progress = [&current](int done, int all) {
      std::fprintf(stderr, "\r\033[K%s: iteration %d/%d", current.c_str(), done, all);
      std::fflush(stderr);
    };
  }
  superpixels::Segmenter segmenter(client, o.params);
  superpixels::Result result;
  bool anyFailed = false;

  const bool needRegions = o.outputs.regions || o.json;
  for (std::size_t i = 0; i < o.inputs.size(); ++i) {
    const std::string &input = o.inputs[i];
    const std::string &base = bases[i];
    if (o.skipExisting && allExist(tools::plannedFiles(base, o.outputs, o.labelsFormat))) {
      std::fputs(o.json ? tools::skippedJson(input).c_str()
                        : (tools::printable(input) + ": skipped, its outputs exist\n").c_str(),
                 stdout);
      std::fflush(stdout);
      continue;
    }
    current = std::to_string(i + 1);
    current.append("/")
        .append(std::to_string(o.inputs.size()))
        .append(" ")
        .append(tools::printable(input));
    std::string error;
    try {
      imageio::RgbImage image = imageio::readImage(input);
      superpixels::gaussianSmooth(image.rgb, image.width, image.height, o.sigma, o.params.workers);
      const superpixels::RgbView view{image.rgb.data(), image.width, image.height,
                                      3 * static_cast<std::size_t>(image.width)};
      segmenter.segment(view, result);
      std::optional<superpixels::Regions> regions;
      std::vector<superpixels::Border> borders;
      if (needRegions) {
        const superpixels::LabImage lab = superpixels::toLab(client, view);
        regions = superpixels::regionsOf(result.labels, result.width, result.height, &view, &lab);
        borders = superpixels::bordersOf(result.labels, result.width, result.height);
      }
      makeFolderOf(base);
      const tools::Written written =
          tools::writeOutputs(base, o.outputs, o.labelsFormat, image, result,
                              regions ? &*regions : nullptr, &borders, false);
      if (progress) std::fputs("\r\033[K", stderr);
      const std::string line = o.json
                                   ? tools::summaryJson(input, result, o.params.iterations, written,
                                                        tools::imageStats(*regions, borders, false))
                                   : tools::summaryText(input, result);
      std::fputs(line.c_str(), stdout);
      std::fflush(stdout);
    } catch (const imageio::ImageError &e) {
      error = tools::printable(e.what());  // names the file already
    } catch (const std::bad_alloc &) {
      error = tools::printable(input) + ": out of memory";
    } catch (const std::filesystem::filesystem_error &e) {
      error = tools::printable(input) + ": cannot make the output folder: " + e.code().message();
    } catch (const std::exception &e) {
      error = tools::printable(input) + ": " + e.what();
    }
    if (!error.empty()) {
      anyFailed = true;
      if (progress) std::fputs("\r\033[K", stderr);
      fail(error);
      if (o.json) {
        std::fputs(tools::errorJson(input, error).c_str(), stdout);
        std::fflush(stdout);
      }
    }
  }
  return anyFailed ? tools::kExitSomeInputFailed : tools::kExitOk;
}

}  // namespace

int main(int argc, char **argv) {
  return run(argc, argv);
}
