// Option parsing with getopt_long, so that "-k 400", "-k400", "--superpixels 400" and
// "--superpixels=400" all work. Numbers must be whole and in range: "-k 4x" or "-k 1e9" is
// refused, not silently cut.
#include "vuro-slic/options.h"

#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <thread>

#include "vuro-slic/inputs.h"

namespace vuro::tools {
namespace {

// Turns argv into an Options value, or throws UsageError for what it cannot accept. parseOptions
// walks the arguments with getopt_long, which hands back a letter for a short option and one of
// the codes below for a long-only one. Numeric values go through parseInt or parseReal, and a
// refused option goes to unknownOption, which reads getopt's global optopt and so has to run
// before any further getopt call. Plain arguments and --from lists are gathered after the loop,
// once all options are known. helpText is independent static text, so its defaults and ranges have
// to be kept in step with the parser by hand.
enum LongOnly {
  // Has to stay the smallest code: unknownOption takes any optopt from here upwards as a long
  // option that was given a value it does not accept. The others count up from it, so kJson is
  // 1002.
  kMinSize = 1000,
  kLibrary,
  kJson,
  kOutputs,
  kRegions,
  kPreview,
  kLabelsFormat,
  kKeepFolders,
  kFrom,
  kSkipExisting,
  kSigma,
  kInFlight,
  // --help has a code of its own instead of sharing 'h'. For "--help=1" optopt is then 1012 and
  // the message says that the option takes no value; with 'h' it would be reported as an unknown
  // letter.
  kHelp,
  kMaxSize,
  kMask,
  kZero,
  kNoConnectivity,
  kSubsample,
};

// The range is inclusive at both ends. strtol skips leading blanks and accepts a sign, so " 5" and
// "+5" pass as 5. Callers cast the result to int, which is sound only while the upper limit they
// give fits an int.
long parseInt(const char *option, const char *text, long low, long high) {
  // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise make a good number fail.
  errno = 0;
  char *end = nullptr;
  const long v = std::strtol(text, &end, 10);
  // end == text means that no digit was read, as for an empty value. A character left at end means
  // trailing text: "4x" stops at 'x', and "1e9" stops at 'e' after reading 1.
  if (end == text || *end != '\0' || errno == ERANGE || v < low || v > high) {
    throw UsageError(std::string("invalid value '") + text + "' for " + option +
                     ": expected a whole number from " + std::to_string(low) + " to " +
                     std::to_string(high));
  }
  return v;
}

// Real-valued counterpart of parseInt, with the same inclusive range and the same refusal of empty
// values and trailing text. Forms such as "1e2" are accepted here, since strtod reads exponents.
double parseReal(const char *option, const char *text, double low, double high) {
  errno = 0;
  char *end = nullptr;
  const double v = std::strtod(text, &end);
  // ERANGE also marks a number too small for a normal double (1e-320): that one is fine.
  const bool overflow = errno == ERANGE && std::fabs(v) > std::numeric_limits<double>::min();
  // strtod also reads "nan" and "inf". Both comparisons with the range are false for NaN, so
  // without isfinite it would pass as a valid value.
  if (end == text || *end != '\0' || overflow || !std::isfinite(v) || v < low || v > high) {
    char range[64];
    // %g leaves out needless zeros, so the limits of --compactness read "0 to 1000".
    std::snprintf(range, sizeof range, "%g to %g", low, high);
    throw UsageError(std::string("invalid value '") + text + "' for " + option +
                     ": expected a number from " + range);
  }
  return v;
}

// The message for what getopt_long refused. optopt tells which case it is: 0 for an unknown
// long option, the code of a long option given a value it takes none of (codes of long-only
// options are 1000 and up, so never a letter), else the unknown letter, which may sit inside a
// group like -qk5. A long option is at argv[optind - 1], named as written, without its value.
std::string unknownOption(const char *arg) {
  const std::string text = arg;
  // Without an '=' find returns npos and substr keeps the whole text, so "--foo" stays as it is
  // while "--foo=3" becomes "--foo".
  const std::string name = text.substr(0, text.find('='));
  if (optopt == 0) return "unknown option " + name;
  if (optopt >= kMinSize) return "option " + name + " takes no value";
  if (optopt < 128 && std::isgraph(optopt)) {
    return std::string("unknown option -") + static_cast<char>(optopt);
  }
  // Reached for a code that cannot be shown as one visible ASCII character, such as a control
  // character, so the message names none.
  return "unknown option";
}

}  // namespace

// Returns a string literal, which lives as long as the program and must not be freed. The text
// begins directly after the opening parenthesis, so that no blank line comes before "Usage:", and
// it ends with a newline of its own.
const char *helpText() {
  return R"(Usage: vuro-slic [options] INPUT...

Segments each PNG, JPEG or TIFF image into superpixels (SLIC) and writes, for an input NAME.ext:
  DIR/NAME_labels.png   the label map, one label per pixel, 0 .. count-1: a 16-bit grey
                        PNG while the labels fit (up to 65536 superpixels), else a 32-bit
                        TIFF, NAME_labels.tif (see --labels-format)
  DIR/NAME_overlay.png  the image with the superpixel boundaries drawn in yellow
  DIR/NAME_mean.png     each superpixel filled with its mean colour
and on request (--outputs, --regions, --preview):
  DIR/NAME_preview.png  the labels in false colour, a stable colour per label
  DIR/NAME_regions.csv  one row per superpixel: label, area, centroid_row, centroid_col,
                        min_row, min_col, max_row, max_col (exclusive), perimeter (pixel
                        edges), mean_red/green/blue, std_red/green/blue, mean_L/a/b
  DIR/NAME_adjacency.csv  one row per pair of touching superpixels: first, second, length
                        (4-neighbour pixel pairs across their border)

Options:
  -k, --superpixels K   superpixels to aim for (default 400); the result has about as
                        many, each one 4-connected region
  -m, --compactness M   weight of position against colour (default 10): the colour
                        difference in Lab units that weighs as much as one grid step
                        (sqrt(pixels/K)) of distance; larger M gives more regular shapes,
                        smaller M follows colour edges more closely. 0 to 1000.
  -n, --iterations N    SLIC iterations (default 10), 1 to 1000
      --subsample S     every iteration but the last looks at every S-th pixel along each
                        axis only, a lattice that moves from iteration to iteration (about
                        1/S^2 of the work); the last labels every pixel. 1 (every pixel), 2,
                        4 or 8 (default 2)
      --min-size F      fragments smaller than F * pixels / K are merged into a neighbour
                        (default 0.2), 0 to 1
  -j, --workers W       threads (default: all cores), 1 to 256, the library's colour
                        conversion included: at most W run at once. Where the system
                        allows fewer threads, the run uses those it can start.
                        An image gets no more workers than the first image keeps
                        busy, about one per 36 000 of its pixels: more would be slower
      --in-flight N     images segmented at once, each on an even share of the workers
                        (default: planned from the workers, the inputs and the first
                        image's size, keeping the working memory within about 1 GiB)
      --max-size F      split superpixels larger than F * pixels / K into 4-connected
                        pieces of at most that size (default: none), 1 to 1000
      --mask FILE       segment only where the picture FILE (grey or 1-bit PNG, any
                        image the tool reads, the size of every input) is not black: seeds
                        only inside, spread over the mask's parts in proportion to their
                        area; label 0 outside, superpixels numbered from 1, none crossing
                        the mask's border. K counts the superpixels inside the mask
      --zero            SLIC-zero: each superpixel's colour term divided by the largest
                        colour distance of its pixels in the previous iteration, so that
                        compactness adapts to each region (-m sets the first iteration only)
      --no-connectivity the assignment's labels as they are: a superpixel may lie in
                        several pieces; pixels no seed reached take a neighbour's label
      --sigma S         smooth the image with a Gaussian of standard deviation S pixels
                        before the segmentation (default 0: none), 0 to 100
  -o, --output DIR      folder for the outputs (default: the current folder); created
                        when missing
      --outputs LIST    what to write, a comma-separated list of labels, overlay, mean,
                        regions, preview (default labels,overlay,mean)
      --regions         also write NAME_regions.csv and NAME_adjacency.csv
      --preview         also write NAME_preview.png
      --labels-format F png, tiff or npy (default: png when the labels fit 16 bits, else
                        tiff). png refuses an image with more than 65536 superpixels; tiff
                        is 32-bit signed grey; npy is NumPy's int32 array
      --keep-folders    mirror each input's folder under DIR (inputs in different folders
                        with the same name then write different files; without it such a
                        run is refused before anything is written)
      --from FILE       read more inputs from FILE, one path a line (- for standard input)
      --skip-existing   leave out an input whose outputs all exist already (resumes an
                        interrupted run)
      --library PATH    the library to load (default: libvuroObjectSegmentation_skel.so
                        beside this program)
      --json            print one JSON object per image (one line each) instead of the
                        summary: input, width, height, superpixels_requested, superpixels,
                        seeds, iterations, outputs, area (min, median, max), neighbours
                        (adjacent pairs and mean per superpixel), and ms (convert,
                        tiles, reduce, connectivity, total). A failed image gives
                        an object with input and error; a skipped one input and skipped.
                        Strings are JSON-escaped; bytes of a file name that are not UTF-8
                        come out as \udc80..\udcff (Python's surrogateescape).
  -h, --help            this text

Inputs: PNG (grey, grey+alpha, palette, RGB, RGBA; 8 or 16 bits; alpha is ignored) or JPEG
(grey or colour). Images larger than 32767 pixels a side or 40000000 pixels in all are
refused before anything is allocated. Several inputs are segmented one after the other
with the library loaded once; a bad input is reported and the others still run.

The times (ms) are the segmentation's own, without reading and writing files: convert is
the colour conversion and seeding, tiles (distances, assignment and statistics, tile by
tile) and reduce (the seed moves) are summed over the iterations, connectivity is the final
clean-up, total is all of it. On more than one worker, images up to 4194304 pixels run all
iterations in one go, and reduce is then 0: the seed moves are part of tiles. On a terminal,
progress is shown on standard error.

Outputs are written under a temporary name and renamed when complete, so a failure never
leaves a partial file.

Exit codes:
  0  every input was segmented and its outputs written
  1  at least one input failed (unreadable, corrupt, too large, or the library failed);
     the others were processed
  2  bad command line (unknown option, bad value, no input, an output folder that cannot
     be made, two inputs that would write the same outputs)
  3  the library could not be loaded
)";
}

// Works in three steps: scan the options, combine those that depend on each other, then collect
// and check the inputs. When an option with a single value is repeated, the last one wins, while
// --from adds up. getopt_long keeps its state in globals, so two threads must not be in here at
// once.
Options parseOptions(int argc, char **argv) {
  // Each row gives the name, whether a value follows, and the code returned to the switch. A long
  // option that has a short form returns its letter, so both share one case. The all-zero row ends
  // the table; getopt_long would read past the array without it.
  static const option kLong[] = {
      {"superpixels", required_argument, nullptr, 'k'},
      {"compactness", required_argument, nullptr, 'm'},
      {"iterations", required_argument, nullptr, 'n'},
      {"min-size", required_argument, nullptr, kMinSize},
      {"workers", required_argument, nullptr, 'j'},
      {"output", required_argument, nullptr, 'o'},
      {"library", required_argument, nullptr, kLibrary},
      {"json", no_argument, nullptr, kJson},
      {"outputs", required_argument, nullptr, kOutputs},
      {"regions", no_argument, nullptr, kRegions},
      {"preview", no_argument, nullptr, kPreview},
      {"labels-format", required_argument, nullptr, kLabelsFormat},
      {"keep-folders", no_argument, nullptr, kKeepFolders},
      {"from", required_argument, nullptr, kFrom},
      {"skip-existing", no_argument, nullptr, kSkipExisting},
      {"sigma", required_argument, nullptr, kSigma},
      {"in-flight", required_argument, nullptr, kInFlight},
      {"max-size", required_argument, nullptr, kMaxSize},
      {"mask", required_argument, nullptr, kMask},
      {"zero", no_argument, nullptr, kZero},
      {"no-connectivity", no_argument, nullptr, kNoConnectivity},
      {"subsample", required_argument, nullptr, kSubsample},
      {"help", no_argument, nullptr, kHelp},
      {nullptr, 0, nullptr, 0},
  };
  Options o;
  // Held apart from o.outputs until the loop is over, because a later --outputs replaces that
  // whole set.
  bool regions = false, preview = false;
  std::vector<std::string> lists;
  // hardware_concurrency may return 0 when the number of cores is unknown; max turns that into one
  // worker. A later -j overwrites this value.
  o.params.workers = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  opterr = 0;  // our own messages
  // getopt keeps its position in this global, so it is set to the first argument after the program
  // name before the scan begins.
  optind = 1;
  for (;;) {
    // The leading ':' makes getopt_long return ':' for a missing value and '?' for an unknown
    // option; without it both would come back as '?'. A colon after a letter means that it takes a
    // value, so h is the only letter without one.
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
        o.params.workers =
            static_cast<int>(parseInt("--workers", optarg, 1, superpixels::kMaxWorkers));
        break;
      case 'o':
        o.outputDir = optarg;
        // "--output=" supplies an empty string, which getopt_long counts as a value, so the ':'
        // case does not catch it. The other options that take a file or path check for this too.
        if (o.outputDir.empty()) throw UsageError("--output needs a folder name");
        break;
      case kLibrary:
        o.library = optarg;
        if (o.library.empty()) throw UsageError("--library needs a path");
        break;
      case kJson:
        o.json = true;
        break;
      case kOutputs:
        // Replaces the default set instead of adding to it: "--outputs mean" turns labels and
        // overlay off.
        o.outputs = parseOutputSet(optarg);
        break;
      case kRegions:
        regions = true;
        break;
      case kPreview:
        preview = true;
        break;
      case kLabelsFormat:
        o.labelsFormat = parseLabelsFormat(optarg);
        break;
      case kKeepFolders:
        o.keepFolders = true;
        break;
      case kFrom:
        // Only the name is stored. The list is read after the loop, so an error in a later option
        // is reported before any list is opened.
        lists.emplace_back(optarg);
        if (lists.back().empty())
          throw UsageError("--from needs a file name, or - for standard input");
        break;
      case kSkipExisting:
        o.skipExisting = true;
        break;
      case kSigma:
        o.sigma = parseReal("--sigma", optarg, 0, 100);
        break;
      case kInFlight:
        o.inFlight = static_cast<int>(parseInt("--in-flight", optarg, 1, 1024));
        break;
      case kMaxSize:
        o.maxSizeFactor = parseReal("--max-size", optarg, 1, 1000);
        break;
      case kMask:
        o.maskFile = optarg;
        if (o.maskFile.empty()) throw UsageError("--mask needs a file name");
        break;
      case kZero:
        o.params.slicZero = true;
        break;
      case kNoConnectivity:
        o.params.enforceConnectivity = false;
        break;
      case kSubsample: {
        const auto s = parseInt("--subsample", optarg, 1, superpixels::kMaxSubsample);
        // A power of two has a single bit set, and subtracting 1 clears it while setting those
        // below: 4 & 3 is 0 and passes, 6 & 5 is 4 and is refused. The range check before it has
        // already excluded 0, which would pass this test.
        if ((s & (s - 1)) != 0) throw UsageError("--subsample must be 1, 2, 4 or 8");
        o.params.subsample = static_cast<int>(s);
        break;
      }
      case 'h':
      case kHelp:
        // The scan goes on after --help, so a bad option later on the line still throws.
        o.help = true;
        break;
      case ':':
        // A value can be missing only at the end of the line, since getopt takes the next word
        // whatever it looks like: in "-k -m 5" the value of -k is "-m", which parseInt then
        // refuses.
        throw UsageError(std::string("option ") + argv[optind - 1] + " needs a value");
      default:
        throw UsageError(unknownOption(argv[optind - 1]));
    }
  }
  // Joined here, so that the order on the command line does not matter: "--regions --outputs
  // labels" and "--outputs labels --regions" both give labels and regions.
  o.outputs.regions |= regions;
  o.outputs.preview |= preview;
  // After the scan, optind is the index of the first argument that is not an option or an option's
  // value.
  for (int i = optind; i < argc; ++i) o.inputs.emplace_back(argv[i]);
  // Help needs no input, and returning here also keeps a --from list from being opened or standard
  // input from being waited on.
  if (o.help) return o;
  // Standard input can be consumed only once. The test runs before the lists are read, so a
  // refused run has taken nothing from it.
  if (std::count(lists.begin(), lists.end(), "-") > 0 &&
      std::find(o.inputs.begin(), o.inputs.end(), "-") != o.inputs.end()) {
    throw UsageError("--from - and the input - would both read standard input");
  }
  for (const std::string &list : lists) readInputList(list, o.inputs);
  // Tested only after the lists have been read, since a run may get its inputs from --from alone.
  // The message depends on whether a list was given, so that an empty list is not mistaken for a
  // forgotten argument.
  if (o.inputs.empty()) {
    throw UsageError(lists.empty() ? "no input image given (see --help)"
                                   : "no input image given: the --from lists are empty");
  }
  return o;
}

}  // namespace vuro::tools
