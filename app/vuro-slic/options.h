// The command line of vuro-slic: options, their defaults and their checks.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "superpixels/segmenter.h"
#include "vuro-slic/outputs.h"

namespace vuro::tools {

// Exit codes, documented in --help.
enum ExitCode : int {
  kExitOk = 0,
  kExitSomeInputFailed = 1,
  kExitUsage = 2,
  kExitLibrary = 3,
};

struct Options {
  superpixels::Params params;  // workers filled in: all cores unless -j
  std::string outputDir = ".";
  std::string library;  // empty: beside the executable
  bool json = false;
  bool help = false;
  OutputSet outputs;
  LabelsFormat labelsFormat = LabelsFormat::Auto;
  bool keepFolders = false;
  bool skipExisting = false;
  double sigma = 0;                 // Gaussian smoothing before the segmentation, in pixels
  int inFlight = 0;                 // images segmented at once; 0: planned
  std::string maskFile;             // --mask: one mask for every input; empty: none
  double maxSizeFactor = 0;         // superpixels above this times pixels / K are split; 0: none
  std::vector<std::string> inputs;  // the command line's, then those of each --from list
};

// A command line that makes no sense; the message names the option.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

Options parseOptions(int argc, char **argv);
const char *helpText();

}  // namespace vuro::tools
