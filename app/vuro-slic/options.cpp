// Option parsing with getopt_long, so that "-k 400", "-k400", "--superpixels 400" and
// "--superpixels=400" all work. Numbers must be whole and in range: "-k 4x" or "-k 1e9" is
// refused, not silently cut.
#include "vuro-slic/options.h"

#include <getopt.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>

namespace vuro::tools {
namespace {

enum LongOnly { kMinSize = 1000, kLibrary, kJson };

long parseInt(const char *option, const char *text, long low, long high) {
  errno = 0;
  char *end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno == ERANGE || v < low || v > high) {
    throw UsageError(std::string("invalid value '") + text + "' for " + option +
                     ": expected a whole number from " + std::to_string(low) + " to " +
                     std::to_string(high));
  }
  return v;
}

double parseReal(const char *option, const char *text, double low, double high) {
  errno = 0;
  char *end = nullptr;
  const double v = std::strtod(text, &end);
  if (end == text || *end != '\0' || errno == ERANGE || !std::isfinite(v) || v < low || v > high) {
    throw UsageError(std::string("invalid value '") + text + "' for " + option +
                     ": expected a number from " + std::to_string(low) + " to " +
                     std::to_string(high));
  }
  return v;
}

}  // namespace

const char *helpText() {
  return R"(Usage: vuro-slic [options] INPUT...

Segments each PNG or JPEG image into superpixels (SLIC) and writes, for an input NAME.ext:
  DIR/NAME_labels.png   the label map: 16-bit grey, one label per pixel, 0 .. count-1.
                        With more than 65536 superpixels it is 16-bit RGB instead:
                        label = red * 65536 + green, blue 0.
  DIR/NAME_overlay.png  the image with the superpixel boundaries drawn in yellow
  DIR/NAME_mean.png     each superpixel filled with its mean colour

Options:
  -k, --superpixels K   superpixels to aim for (default 400); the result has about as
                        many, each one 4-connected region
  -m, --compactness M   weight of position against colour (default 10): the colour
                        difference in Lab units that weighs as much as one grid step
                        (sqrt(pixels/K)) of distance; larger M gives more regular shapes,
                        smaller M follows colour edges more closely. 0 to 1000.
  -n, --iterations N    SLIC iterations (default 10), 1 to 1000
      --min-size F      fragments smaller than F * pixels / K are merged into a neighbour
                        (default 0.2), 0 to 1
  -j, --workers W       threads (default: all cores); also sets LUMO_NUM_WORKERS for the
                        library's colour conversion
  -o, --output DIR      folder for the outputs (default: the current folder); must exist
      --library PATH    the library to load (default: libvuroObjectSegmentation_skel.so
                        beside this program)
      --json            print one JSON object per image (one line each) instead of the
                        summary: input, width, height, superpixels_requested, superpixels,
                        seeds, iterations, outputs, and ms (convert, distance, assign,
                        stats, connectivity, total). A failed image gives an object with
                        input and error.
  -h, --help            this text

Inputs: PNG (grey, grey+alpha, palette, RGB, RGBA; 8 or 16 bits; alpha is ignored) or JPEG
(grey or colour). Images larger than 32767 pixels a side or 40000000 pixels in all are
refused before anything is allocated. Several inputs are segmented one after the other
with the library loaded once; a bad input is reported and the others still run.

The times (ms) are the segmentation's own, without reading and writing files: convert is
the colour conversion and seeding, distance, assign and stats are summed over the
iterations, connectivity is the final clean-up, total is all of it. On a terminal,
progress is shown on standard error.

Outputs are written under a temporary name and renamed when complete, so a failure never
leaves a partial file.

Exit codes:
  0  every input was segmented and its outputs written
  1  at least one input failed (unreadable, corrupt, too large, or the library failed);
     the others were processed
  2  bad command line (unknown option, bad value, no input, missing output folder)
  3  the library could not be loaded
)";
}

Options parseOptions(int argc, char **argv) {
  static const option kLong[] = {
      {"superpixels", required_argument, nullptr, 'k'},
      {"compactness", required_argument, nullptr, 'm'},
      {"iterations", required_argument, nullptr, 'n'},
      {"min-size", required_argument, nullptr, kMinSize},
      {"workers", required_argument, nullptr, 'j'},
      {"output", required_argument, nullptr, 'o'},
      {"library", required_argument, nullptr, kLibrary},
      {"json", no_argument, nullptr, kJson},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  Options o;
  o.params.workers = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  opterr = 0;  // our own messages
  optind = 1;
  for (;;) {
    const int c = getopt_long(argc, argv, ":k:m:n:j:o:h", kLong, nullptr);
    if (c == -1) break;
    switch (c) {
      case 'k':
        o.params.superpixels = static_cast<int>(parseInt("--superpixels", optarg, 1, 10'000'000));
        break;
      case 'm':
        o.params.compactness = parseReal("--compactness", optarg, 0, 1000);
        break;
      case 'n':
        o.params.iterations = static_cast<int>(parseInt("--iterations", optarg, 1, 1000));
        break;
      case kMinSize:
        o.params.minSizeFraction = parseReal("--min-size", optarg, 0, 1);
        break;
      case 'j':
        o.params.workers = static_cast<int>(parseInt("--workers", optarg, 1, 1024));
        break;
      case 'o':
        o.outputDir = optarg;
        if (o.outputDir.empty()) throw UsageError("--output needs a folder name");
        break;
      case kLibrary:
        o.library = optarg;
        if (o.library.empty()) throw UsageError("--library needs a path");
        break;
      case kJson:
        o.json = true;
        break;
      case 'h':
        o.help = true;
        break;
      case ':':
        throw UsageError(std::string("option ") + argv[optind - 1] + " needs a value");
      default:
        // optopt names an unknown short option even inside a group like -qk5.
        throw UsageError(optopt ? std::string("unknown option -") + static_cast<char>(optopt)
                                : std::string("unknown option ") + argv[optind - 1]);
    }
  }
  for (int i = optind; i < argc; ++i) o.inputs.emplace_back(argv[i]);
  if (!o.help && o.inputs.empty()) throw UsageError("no input image given (see --help)");
  return o;
}

}  // namespace vuro::tools
