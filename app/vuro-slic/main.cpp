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
#include <new>
#include <stdexcept>
#include <string>

#include "client/client.h"
#include "imageio/atomic_file.h"
#include "imageio/read_image.h"
#include "superpixels/segmenter.h"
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

bool isFolder(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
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
  if (!isFolder(o.outputDir)) {
    fail("--output " + o.outputDir + ": not an existing folder");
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

  for (std::size_t i = 0; i < o.inputs.size(); ++i) {
    const std::string &input = o.inputs[i];
    current = std::to_string(i + 1);
    current.append("/").append(std::to_string(o.inputs.size())).append(" ").append(input);
    std::string error;
    try {
      const imageio::RgbImage image = imageio::readImage(input);
      const superpixels::RgbView view{image.rgb.data(), image.width, image.height,
                                      3 * static_cast<std::size_t>(image.width)};
      segmenter.segment(view, result);
      const tools::OutputPaths paths = tools::outputPathsFor(input, o.outputDir);
      tools::writeOutputs(paths, image, result);
      if (progress) std::fputs("\r\033[K", stderr);
      const std::string line = o.json
                                   ? tools::summaryJson(input, result, o.params.iterations, paths)
                                   : tools::summaryText(input, result);
      std::fputs(line.c_str(), stdout);
      std::fflush(stdout);
    } catch (const imageio::ImageError &e) {
      error = e.what();  // names the file already
    } catch (const std::bad_alloc &) {
      error = input + ": out of memory";
    } catch (const std::exception &e) {
      error = input + ": " + e.what();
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
