// The built vuro-slic program, run as a user runs it: on the bundled sample, on several
// inputs of which some are broken, and with command lines that make no sense. Checks the
// exit codes, the one-line messages, the printed summaries and the files left behind.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/imageio/test_files.h"
#include "tests/app/vuro-slic/tool_run.h"

namespace vuro::tools {
namespace {

namespace fs = std::filesystem;
using imageio::test::readRawPng;

// Each run of the program is judged by its exit code, the text on its two output streams and the
// files it leaves in a folder. The tests build inputs under dir, mostly send results to outDir,
// and get back a ToolRun with exitCode, out and err. JSON lines are then taken apart with
// jsonField, PNG outputs with readRawPng and 32-bit label files with readLabelTiff. Exit codes
// follow one scheme: 0 for success, 1 when an image failed, 2 for a refused command line or input
// list, 3 for a library that cannot be loaded. A test that runs the program more than once must
// clear outDir, use another folder or expect the same files again, because outputs() sees whatever
// an earlier run left.
class ToolTest : public ToolFixture {
 protected:
  ToolTest() : ToolFixture("tool-") {}
};

// The value of "key": in a JSON line, as text: a string with its quotes, a number, or an
// object with its braces (the tool's objects nest one level at most).
std::string jsonField(const std::string &line, const std::string &key) {
  // Both quotes and the colon belong to the tag, so asking for superpixels cannot match
  // superpixels_requested.
  const std::string tag = "\"" + key + "\":";
  const auto at = line.find(tag);
  // The marker differs from what the tests compare against, so a lost field shows up in the
  // failure message. Where a number is needed, std::stoi throws on it and the test fails there.
  if (at == std::string::npos) return "<missing>";
  const std::size_t begin = at + tag.size();
  std::size_t end = begin;
  if (line[begin] == '"') {
    // The search starts behind the opening quote, and the + 1 keeps the closing one, so callers
    // compare against text that has its quotes.
    end = line.find('"', begin + 1) + 1;
  } else if (line[begin] == '{') {
    // The first closing brace ends the value, which is right only while the object holds no object
    // of its own.
    end = line.find('}', begin) + 1;
  } else {
    // A number ends at the comma, or at the brace when it is the last field. In
    // {"width":512,"height":512} the tag for width starts at 1 and is 8 long, so begin is 9, the
    // comma is at 12 and the result is 512.
    end = line.find_first_of(",}", begin);
  }
  return line.substr(begin, end - begin);
}

TEST_F(ToolTest, TheSampleIsSegmentedIntoItsThreePictures) {
  const ToolRun r = runTool({"-o", outDir, "--json", VURO_SAMPLE_IMAGE}, dir);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // jsonField takes the first match in the whole text, so the checks below rely on there being a
  // single line.
  ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  EXPECT_EQ(jsonField(r.out, "input"), std::string("\"") + VURO_SAMPLE_IMAGE + "\"");
  EXPECT_EQ(jsonField(r.out, "width"), "512");
  EXPECT_EQ(jsonField(r.out, "height"), "512");
  EXPECT_EQ(jsonField(r.out, "superpixels_requested"), "400");
  // The requested count is a target, not a promise: for 400 asked, anything from 301 to 499 is
  // accepted. The exact number made is kept, because the label check below needs it.
  const int made = std::stoi(jsonField(r.out, "superpixels"));
  EXPECT_GT(made, 300);
  EXPECT_LT(made, 500);
  const std::string ms = jsonField(r.out, "ms");
  for (const char *stage :
       {"convert", "tiles", "reduce", "connectivity", "total", "read", "write"}) {
    EXPECT_NE(ms.find(std::string("\"") + stage + "\":"), std::string::npos) << stage << ": " << ms;
  }

  EXPECT_EQ(outputs(), (std::set<std::string>{"astronaut_labels.png", "astronaut_mean.png",
                                              "astronaut_overlay.png"}));
  const imageio::test::RawPng labels = readRawPng(outDir / "astronaut_labels.png");
  EXPECT_EQ(labels.colourType, PNG_COLOR_TYPE_GRAY);
  EXPECT_EQ(labels.depth, 16);
  ASSERT_EQ(labels.samples.size(), 512u * 512u);
  // One slot per superpixel. Each label must be below made, which also keeps the index in range,
  // and at the end all slots must be set. Together this proves that the labels are exactly 0 to
  // made - 1 with no gaps.
  std::vector<int> used(static_cast<std::size_t>(made), 0);
  for (uint32_t v : labels.samples) {
    ASSERT_LT(v, static_cast<uint32_t>(made));
    used[v] = 1;
  }
  EXPECT_EQ(std::count(used.begin(), used.end(), 1), made);
  for (const char *picture : {"astronaut_overlay.png", "astronaut_mean.png"}) {
    const imageio::test::RawPng p = readRawPng(outDir / picture);
    EXPECT_EQ(p.colourType, PNG_COLOR_TYPE_RGB) << picture;
    EXPECT_EQ(p.width, 512) << picture;
    EXPECT_EQ(p.height, 512) << picture;
  }
}

TEST_F(ToolTest, TheSummaryNamesSizesCountsAndStages) {
  const ToolRun r = runTool({"-o", outDir, "-k", "100", "-n", "3", VURO_SAMPLE_IMAGE}, dir);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string prefix = std::string(VURO_SAMPLE_IMAGE) + ": 512x512, 100 superpixels asked, ";
  // rfind with position 0 can match only at the start, so this is a test for a prefix. It must
  // hold before sscanf is handed the text that begins prefix.size() characters in.
  ASSERT_EQ(r.out.rfind(prefix, 0), 0u) << r.out;
  int made = 0;
  double convert, tiles, reduce, connectivity, total;
  char end = 0;
  // Seven conversions are the count, five times and one last character. %c does not skip white
  // space, so it catches whatever directly follows the total, which has to be the newline.
  EXPECT_EQ(std::sscanf(r.out.c_str() + prefix.size(),
                        "%d made\n  ms: convert %lf, tiles %lf, reduce %lf, "
                        "connectivity %lf, total %lf%c",
                        &made, &convert, &tiles, &reduce, &connectivity, &total, &end),
            7)
      << r.out;
  EXPECT_EQ(end, '\n');
  EXPECT_GT(made, 50);
  // Only a lower bound, since the total may include time outside the four stages. The 0.01 leaves
  // room for rounding in the printed figures.
  EXPECT_GE(total, convert + tiles + reduce + connectivity - 0.01);
}

TEST_F(ToolTest, LabelsDoNotDependOnTheNumberOfWorkers) {
  // Both runs write astronaut_labels.png, so each needs a folder of its own for the two files to
  // be compared.
  fs::create_directories(dir / "one");
  ASSERT_EQ(runTool({"-j", "1", "-o", dir / "one", VURO_SAMPLE_IMAGE}, dir).exitCode, 0);
  ASSERT_EQ(runTool({"-j", "5", "-o", outDir, VURO_SAMPLE_IMAGE}, dir).exitCode, 0);
  // The samples are compared pixel by pixel, so the numbering of the superpixels must agree too,
  // not just their shapes.
  EXPECT_EQ(readRawPng(dir / "one" / "astronaut_labels.png").samples,
            readRawPng(outDir / "astronaut_labels.png").samples);
}

// -j W bounds the threads that work at once, the library's conversion jobs and the encoding
// of the outputs included: the run's processor time stays within W times its wall-clock
// time (a loaded machine only lowers the ratio). Noise makes the three pictures slow to
// encode, so that encoding them side by side would show.
TEST_F(ToolTest, WorkersBoundTheThreadsThatRunAtOnce) {
  const int w = 1200, h = 900;
  std::vector<uint8_t> rgb(3 * static_cast<std::size_t>(w) * h);
  for (std::size_t i = 0; i < rgb.size(); ++i) {
    // Noise that is the same in every run: bits 24 to 31 of the product become the sample. Index 0
    // gives 0, index 1 gives 158 and index 2 gives 60, so neighbours have little in common.
    rgb[i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
  }
  std::vector<std::string> inputs;
  for (const char *name : {"a.png", "b.png", "c.png"}) {
    imageio::test::makePng(dir / name, w, h, PNG_COLOR_TYPE_RGB, 8, rgb);
    inputs.push_back((dir / name).string());
  }
  const auto seconds = [](const timeval &t) { return t.tv_sec + t.tv_usec * 1e-6; };
  struct Case {
    int workers;
    std::size_t inputs;  // one: a single image on all workers; three: images in flight
  };
  for (const Case c : {Case{1, 1}, Case{1, 3}, Case{2, 3}}) {
    std::vector<std::string> args = {"-j", std::to_string(c.workers), "-k", "300", "-o", outDir};
    args.insert(args.end(), inputs.begin(), inputs.begin() + static_cast<long>(c.inputs));
    rusage before{}, after{};
    // RUSAGE_CHILDREN adds up all children that have ended and been waited for, earlier cases
    // included. Only the difference between the two readings belongs to this run, and the second
    // must be taken after runTool has returned.
    getrusage(RUSAGE_CHILDREN, &before);
    const auto t0 = std::chrono::steady_clock::now();
    const ToolRun r = runTool(args, dir);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    getrusage(RUSAGE_CHILDREN, &after);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const double cpu = seconds(after.ru_utime) - seconds(before.ru_utime) +
                       seconds(after.ru_stime) - seconds(before.ru_stime);
    // The factor 1.1 allows for measuring error. With -j 2 and 3 s of wall-clock time, up to 6.6 s
    // of processor time pass; a third busy thread throughout would come to about 9 s.
    EXPECT_LE(cpu, 1.1 * c.workers * wall)
        << "-j " << c.workers << ", " << c.inputs << " inputs: " << cpu
        << " s of processor time in " << wall << " s";
  }
}

// Images in flight on one worker each convert their colours on their own lanes, also for
// the regions that --json reports: the run starts no pool of threads beside them. The
// thread count is sampled while the run lasts; a pool, once started, lives until the process
// ends, so a sample would find it.
TEST_F(ToolTest, ImagesInFlightStartNoThreadsBeyondTheirLanes) {
  const int w = 200, h = 150;
  std::vector<uint8_t> rgb(3 * static_cast<std::size_t>(w) * h);
  for (std::size_t i = 0; i < rgb.size(); ++i) {
    rgb[i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
  }
  imageio::test::makePng(dir / "in.png", w, h, PNG_COLOR_TYPE_RGB, 8, rgb);
  std::vector<std::string> inputs;
  for (int i = 0; i < 120; ++i) {
    // The links give 120 input names for one encoded picture. The names must differ, because
    // inputs that would write the same outputs are refused, and the number of inputs makes the run
    // last long enough to be sampled.
    const fs::path link = dir / ("in" + std::to_string(i) + ".png");
    fs::create_symlink(dir / "in.png", link);
    inputs.push_back(link);
  }
  for (const char *extra : {"--labels-format=npy", "--json"}) {
    std::vector<std::string> args = {"-j", "3", "-k", "100", extra, "-o", outDir};
    args.insert(args.end(), inputs.begin(), inputs.end());
    const pid_t pid = startTool(args, dir);
    const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::size_t most = 0;
    int samples = 0;
    // Until the program ends; WNOWAIT leaves it to be reaped by finishTool.
    for (siginfo_t info{};
         waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;) {
      // The program can end between the waitid call and the listing of its tasks. With an error
      // code the iterator reports that instead of throwing, and the sample is dropped below.
      std::error_code ec;
      std::size_t n = 0;
      // Linux keeps one entry per live thread in this folder, the main thread included, so the
      // number of entries is the number of threads.
      for (fs::directory_iterator t(tasks, ec), end; !ec && t != end; t.increment(ec)) ++n;
      if (!ec && n > 0) {
        most = std::max(most, n);
        ++samples;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    const ToolRun r = finishTool(pid, dir);
    ASSERT_EQ(r.exitCode, 0) << extra << ": " << r.err;
    // Without this, a run that was never observed would leave most at 0 and pass the bound below.
    EXPECT_GT(samples, 0) << extra;
    EXPECT_LE(most, 3u) << extra << ": threads seen at once in a run of -j 3";
  }
}

TEST_F(ToolTest, ImagesInFlightGiveTheOutputsOfOneAtATimeInInputOrder) {
  // Of different sizes, the first the smallest (later ones exceed what the lanes were
  // planned for), with a broken file among them.
  std::vector<std::string> inputs;
  // The pair of zeros stands for the broken file, which gets index 3. Its place in the middle
  // shows that a failure disturbs neither the images before it nor those after it.
  for (const auto &[w, h] :
       {std::pair{90, 70}, {200, 150}, {64, 64}, {0, 0}, {120, 300}, {90, 71}}) {
    const fs::path path = dir / ("in" + std::to_string(inputs.size()) + ".png");
    if (w == 0) {
      imageio::test::writeBytes(path, {'n', 'o', 'p', 'e'});
    } else {
      std::vector<uint8_t> rgb(3 * static_cast<std::size_t>(w) * h);
      // Flat blocks 17 columns wide and 13 rows high, with the channels 50 apart; sums above 255
      // wrap in the cast. For w = 200, the pixel at column 20, row 13 has number 2620 and gets 40
      // + 70 = 110, then 160 and 210.
      for (std::size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<uint8_t>((i / 3 % w / 17 * 40 + i / 3 / w / 13 * 70 + i % 3 * 50));
      imageio::test::makePng(path, w, h, PNG_COLOR_TYPE_RGB, 8, rgb);
    }
    inputs.push_back(path);
  }
  auto run = [&](const std::vector<std::string> &options, const fs::path &out) {
    fs::create_directories(out);
    std::vector<std::string> args = {"--json", "-k", "60", "-j", "4", "-o", out};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), inputs.begin(), inputs.end());
    return runTool(args, dir);
  };
  // The reference run, with one image at a time. The runs below must repeat its error text, the
  // order of its inputs and its labels, first with the default for --in-flight and then with 3.
  const ToolRun one = run({"--in-flight", "1"}, dir / "one");
  for (const auto &options : {std::vector<std::string>{}, {"--in-flight", "3"}}) {
    const ToolRun many = run(options, outDir);
    // The broken input makes the exit code 1 even though the other five succeed.
    EXPECT_EQ(many.exitCode, 1);
    EXPECT_EQ(many.err, one.err);
    std::istringstream a(one.out), b(many.out);
    std::string la, lb;
    int lines = 0;
    while (std::getline(a, la) && std::getline(b, lb)) {
      EXPECT_EQ(jsonField(la, "input"), jsonField(lb, "input"));
      // If a line has no such field, as may be the case for the broken input, both sides read
      // <missing> and compare equal.
      EXPECT_EQ(jsonField(la, "superpixels"), jsonField(lb, "superpixels"));
      ++lines;
    }
    EXPECT_EQ(lines, 6);
    // Index 3 is left out because the broken file has no labels to compare.
    for (std::size_t i : {0, 1, 2, 4, 5}) {
      const std::string name = "in" + std::to_string(i) + "_labels.png";
      EXPECT_EQ(readRawPng(dir / "one" / name).samples, readRawPng(outDir / name).samples) << name;
    }
  }
}

// The labels of a 32-bit grey TIFF, or nothing when it is not one.
std::vector<int32_t> readLabelTiff(const fs::path &path) {
  std::vector<int32_t> labels;
  TIFF *t = TIFFOpen(path.c_str(), "r");
  if (!t) return labels;
  uint32_t w = 0, h = 0;
  uint16_t bits = 0, channels = 0, format = 0;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  // These tags may be absent from a valid TIFF. The defaulted getter then supplies the standard's
  // value, where the plain one would leave the variable at 0.
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &channels);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &format);
  // The check comes before any row is read: the buffer has 4 bytes per pixel, so a scanline with
  // wider samples or more channels would run past its end. Any other layout returns the empty
  // vector, which fails the caller's size check.
  if (bits == 32 && channels == 1 && format == SAMPLEFORMAT_INT) {
    labels.resize(std::size_t{w} * h);
    for (uint32_t y = 0; y < h; ++y) TIFFReadScanline(t, labels.data() + std::size_t{w} * y, y, 0);
  }
  TIFFClose(t);
  return labels;
}

TEST_F(ToolTest, MoreThan65536SuperpixelsGoTo32BitTiffLabels) {
  const int w = 400, h = 300;
  // The picture has 120000 pixels for 100000 requested superpixels, little more than one pixel
  // each, so the count can pass 65536, the number of values that a 16-bit label can take.
  std::vector<uint8_t> rgb(3 * w * h);
  for (std::size_t i = 0; i < rgb.size(); ++i)
    rgb[i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
  const fs::path in = dir / "noise.png";
  imageio::test::makePng(in, w, h, PNG_COLOR_TYPE_RGB, 8, rgb);
  // Every pixel in every iteration: a subsampled pass leaves seeds of a pixel or two without
  // samples, and some of them end with no pixel.
  const std::vector<std::string> args = {"-k",          "100000", "--min-size", "0",    "-n", "2",
                                         "--subsample", "1",      "-o",         outDir, in};
  // The option goes into a copy, so that the refused run further down can use the same args with
  // --labels-format png in front instead.
  std::vector<std::string> json = {"--json"};
  json.insert(json.end(), args.begin(), args.end());
  const ToolRun r = runTool(json, dir);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const int made = std::stoi(jsonField(r.out, "superpixels"));
  // Checked first because a smaller count would still fit 16 bits, and the rest of the test would
  // then say nothing about the switch to TIFF.
  ASSERT_GT(made, 65536);
  EXPECT_EQ(jsonField(r.out, "labels"), "\"" + (outDir / "noise_labels.tif").string() + "\"");
  const std::vector<int32_t> labels = readLabelTiff(outDir / "noise_labels.tif");
  ASSERT_EQ(labels.size(), std::size_t{w} * h);
  std::vector<char> used(static_cast<std::size_t>(made), 0);
  for (const int32_t label : labels) {
    ASSERT_TRUE(label >= 0 && label < made) << label;
    used[static_cast<std::size_t>(label)] = 1;
  }
  EXPECT_EQ(std::count(used.begin(), used.end(), 1), made);

  // A PNG is refused for them, with the formats that work, and nothing is written.
  fs::remove_all(outDir);
  std::vector<std::string> png = {"--labels-format", "png"};
  png.insert(png.end(), args.begin(), args.end());
  const ToolRun refused = runTool(png, dir);
  // The code is 1 and not 2: the options themselves are valid, and only the number of superpixels
  // made shows that a PNG cannot hold the labels.
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("use --labels-format tiff or npy"), std::string::npos) << refused.err;
  EXPECT_TRUE(outputs().empty());
}

TEST_F(ToolTest, OutputsAreTheOnesAskedForInTheFormatAskedFor) {
  struct Case {
    std::vector<std::string> args;
    std::set<std::string> files;
  };
  const Case cases[] = {
      {{"--outputs", "labels"}, {"astronaut_labels.png"}},
      {{"--outputs", "labels,regions", "--labels-format", "npy"},
       {"astronaut_labels.npy", "astronaut_regions.csv", "astronaut_adjacency.csv"}},
      {{"--outputs", "overlay", "--preview", "--labels-format", "tiff"},
       {"astronaut_overlay.png", "astronaut_preview.png"}},
      {{"--regions", "--labels-format", "tiff"},
       {"astronaut_labels.tif", "astronaut_overlay.png", "astronaut_mean.png",
        "astronaut_regions.csv", "astronaut_adjacency.csv"}},
  };
  for (const Case &c : cases) {
    // outputs() lists all that is in the folder, so files from the case before would count against
    // this one. The last case is not cleared away, and the table read after the loop is its file;
    // a case added at the end must therefore also ask for regions.
    fs::remove_all(outDir);
    std::vector<std::string> args = {"-k", "100", "-o", outDir};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(VURO_SAMPLE_IMAGE);
    const ToolRun r = runTool(args, dir);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(outputs(), c.files) << c.args[1];
  }
  // The regions table has a header and one row per superpixel, the adjacency one row per
  // touching pair.
  std::istringstream table(slurp(outDir / "astronaut_regions.csv"));
  std::string header;
  // Taking the header off first leaves only superpixel rows for the count. With 100 asked, 81 to
  // 119 rows are accepted.
  std::getline(table, header);
  EXPECT_EQ(header.rfind("label,area,centroid_row,centroid_col,", 0), 0u) << header;
  int rows = 0;
  for (std::string l; std::getline(table, l);) ++rows;
  EXPECT_GT(rows, 80);
  EXPECT_LT(rows, 120);
}

TEST_F(ToolTest, InputsThatWouldShareOutputsAreRefusedUpFront) {
  // Two files of the same name in different folders: outputs are named after the file alone, so
  // both would become photo_labels.png and so on.
  for (const char *sub : {"a", "b"}) {
    fs::create_directories(dir / sub);
    fs::copy_file(VURO_SAMPLE_IMAGE, dir / sub / "photo.png");
  }
  const fs::path a = dir / "a" / "photo.png", b = dir / "b" / "photo.png";
  const ToolRun r = runTool({"-k", "50", "-o", outDir, a, b}, dir);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("inputs " + a.string() + " and " + b.string() + " would write the same"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(outputs().empty());
  // The same path given twice is a clash as well, not a duplicate to be dropped quietly.
  EXPECT_EQ(runTool({"-k", "50", "-o", outDir, a, a}, dir).exitCode, 2);

  // Mirrored folders keep them apart, made under a folder that did not exist.
  const fs::path mirror = dir / "new" / "out";
  // The second input is given relative to the current folder and may climb out of it with "..".
  // The program must resolve it to a full path first, or the output could land outside the mirror.
  const fs::path relative = fs::relative(b, fs::current_path());
  const ToolRun kept = runTool(
      {"-k", "50", "--keep-folders", "--outputs", "labels", "-o", mirror, a, relative}, dir);
  ASSERT_EQ(kept.exitCode, 0) << kept.err;
  // relative_path() drops the leading slash. Joining an absolute path with / would discard mirror
  // altogether. An input /x/a/photo.png is thus expected at mirror/x/a/photo_labels.png.
  EXPECT_TRUE(fs::exists(mirror / a.relative_path().parent_path() / "photo_labels.png"));
  EXPECT_TRUE(
      fs::exists(mirror / fs::absolute(relative).lexically_normal().relative_path().parent_path() /
                 "photo_labels.png"));
}

TEST_F(ToolTest, InputListsAndSkippingWhatIsDone) {
  const fs::path a = dir / "a.png", b = dir / "b.png", list = dir / "list.txt";
  fs::copy_file(VURO_SAMPLE_IMAGE, a);
  fs::copy_file(VURO_SAMPLE_IMAGE, b);
  {
    std::ofstream out(list);
    out << a.string() << "\r\n\n" << b.string();  // a CRLF line, an empty one, no final newline
  }
  const ToolRun first = runTool({"--json", "-k", "50", "-o", outDir, "--from", list}, dir);
  ASSERT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(std::count(first.out.begin(), first.out.end(), '\n'), 2) << first.out;
  // Two images with the three default pictures each: labels, overlay and mean.
  EXPECT_EQ(outputs().size(), 6u);

  // An interrupted run: b lost one of its files. Only b is done again.
  fs::remove(outDir / "b_mean.png");
  const ToolRun again =
      runTool({"--json", "--skip-existing", "-k", "50", "-o", outDir, "--from", list}, dir);
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_NE(again.out.find("{\"input\":\"" + a.string() + "\",\"skipped\":true}"),
            std::string::npos)
      << again.out;
  // The first line reports the skipped a, so the search starts behind its newline; on the whole
  // text jsonField would return a's input again.
  EXPECT_EQ(jsonField(again.out.substr(again.out.find('\n') + 1), "input"),
            "\"" + b.string() + "\"");
  EXPECT_EQ(outputs().size(), 6u);

  const ToolRun missing = runTool({"-o", outDir, "--from", (dir / "nolist").string()}, dir);
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_NE(missing.err.find("--from " + (dir / "nolist").string() + ": cannot open"),
            std::string::npos);
}

TEST_F(ToolTest, OneBadInputDoesNotStopTheOthers) {
  const fs::path a = dir / "a.png", corrupt = dir / "corrupt.png", missing = dir / "missing.jpg";
  const fs::path big = dir / "big.png", text = dir / "notes.png", b = dir / "b.jpg";
  fs::copy_file(VURO_SAMPLE_IMAGE, a);
  std::vector<uint8_t> bytes = imageio::test::readBytes(a);
  bytes.resize(bytes.size() / 3);
  // The first third of a real PNG has a valid signature and header, so the failure comes while
  // decoding and is told apart from the unknown format of the text file.
  imageio::test::writeBytes(corrupt, bytes);
  // Only the header claims 100000 by 100000 pixels and no pixel data follows, so the refusal has
  // to come from the stated size.
  imageio::test::writeBytes(big, imageio::test::pngHeaderOnly(100000, 100000));
  imageio::test::writeBytes(text, {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
  std::vector<uint8_t> grey(64 * 48);
  for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<uint8_t>(i % 251);
  imageio::test::makeJpeg(b, 64, 48, 1, grey);

  const ToolRun r =
      runTool({"--json", "-k", "50", "-o", outDir, a, corrupt, missing, big, text, b}, dir);
  EXPECT_EQ(r.exitCode, 1);
  const std::vector<std::string> errors = r.errLines();
  // Stops the test if the count is off, as the four lines are indexed next. They must come in the
  // order of the inputs, each starting with the program's name and the path concerned.
  ASSERT_EQ(errors.size(), 4u) << r.err;
  EXPECT_EQ(errors[0].rfind("vuro-slic: " + corrupt.string() + ": corrupt or truncated PNG", 0), 0u)
      << errors[0];
  EXPECT_EQ(errors[1].rfind("vuro-slic: " + missing.string() + ": cannot open", 0), 0u)
      << errors[1];
  EXPECT_EQ(errors[2].rfind("vuro-slic: " + big.string() + ": image too large", 0), 0u)
      << errors[2];
  EXPECT_EQ(errors[3].rfind("vuro-slic: " + text.string() + ": unknown format", 0), 0u)
      << errors[3];
  // One JSON line per input, failures included, in input order.
  std::istringstream lines(r.out);
  std::vector<std::string> json;
  for (std::string l; std::getline(lines, l);) json.push_back(l);
  ASSERT_EQ(json.size(), 6u) << r.out;
  EXPECT_EQ(jsonField(json[0], "superpixels_requested"), "50");
  for (int i : {1, 2, 3, 4}) EXPECT_NE(json[i].find("\"error\":"), std::string::npos) << json[i];
  EXPECT_EQ(jsonField(json[5], "width"), "64");
  // b.jpg comes after all four broken inputs, so its files show that the run went on. Nothing may
  // be left behind for a failed input.
  EXPECT_EQ(outputs(), (std::set<std::string>{"a_labels.png", "a_mean.png", "a_overlay.png",
                                              "b_labels.png", "b_mean.png", "b_overlay.png"}));
}

TEST_F(ToolTest, AnImageWhoseOutputsCannotAllBeWrittenLeavesNoneOfThem) {
  fs::create_directories(outDir / "astronaut_mean.png");  // a folder where a file must go
  const ToolRun r = runTool({"-k", "50", "-o", outDir, VURO_SAMPLE_IMAGE}, dir);
  EXPECT_EQ(r.exitCode, 1);
  const std::vector<std::string> lines = r.errLines();
  ASSERT_EQ(lines.size(), 1u) << r.err;
  EXPECT_NE(lines[0].find("astronaut_mean.png: cannot write"), std::string::npos) << lines[0];
  // The only entry left is the folder made by the test. The labels and the overlay could have been
  // written, yet must not remain, so a user never finds a partial set.
  EXPECT_EQ(outputs(), std::set<std::string>{"astronaut_mean.png"});
}

TEST_F(ToolTest, NonsensicalCommandLinesAreRefusedAndNameTheOption) {
  struct Case {
    std::vector<std::string> args;
    // A piece of text that the single error line must contain, usually the long name of the option
    // even when the short one was given.
    const char *says;
  };
  const std::string in = VURO_SAMPLE_IMAGE;
  const Case cases[] = {
      {{"-k", "0", in}, "--superpixels"},
      {{"-k", "12x", in}, "invalid value '12x' for --superpixels"},
      {{"--superpixels=99999999999", in}, "--superpixels"},
      {{"-m", "-1", in}, "--compactness"},
      {{"-m", "nan", in}, "--compactness"},
      {{"-n", "0", in}, "--iterations"},
      {{"--min-size", "1.5", in}, "--min-size"},
      {{"-j", "0", in}, "--workers"},
      {{"-j", "257", in},
       "invalid value '257' for --workers: expected a whole number from 1 to 256"},
      {{"--json=1", in}, "option --json takes no value"},
      {{"--help=1", in}, "option --help takes no value"},
      {{"--frobnicate=3", in}, "unknown option --frobnicate"},
      {{"--json", "-qk5", in}, "unknown option -q"},
      {{"--frobnicate", in}, "unknown option --frobnicate"},
      {{"-q", in}, "unknown option -q"},
      {{in, "-k"}, "option -k needs a value"},
      {{}, "no input image"},
      {{"--outputs", "labels,pictures", in}, "--outputs: unknown output 'pictures'"},
      {{"--labels-format", "gif", in}, "--labels-format: unknown format 'gif'"},
      {{"--sigma", "-1", in}, "--sigma"},
      {{"--from", "-", "-"}, "would both read standard input"},
  };
  // A folder cannot be made beneath a regular file, which gives a reliable failure, even for root.
  // The path depends on dir, so this case is added at run time to a copy of the table.
  imageio::test::writeBytes(dir / "a-file", {'x'});
  const std::string underAFile = (dir / "a-file" / "out").string();
  std::vector<Case> all(std::begin(cases), std::end(cases));
  all.push_back({{"-o", underAFile, in}, "cannot make the folder"});
  for (const Case &c : all) {
    std::vector<std::string> args = c.args;
    // A command line that is wrongly accepted would then write into outDir, where the check after
    // the loop finds it. The pair goes in front because the case that ends in -k must keep it
    // last, without a value; appended, -o would be taken as that value.
    if (std::find(args.begin(), args.end(), "-o") == args.end()) {
      args.insert(args.begin(), {"-o", outDir.string()});
    }
    const ToolRun r = runTool(args, dir);
    EXPECT_EQ(r.exitCode, 2) << c.says;
    const std::vector<std::string> lines = r.errLines();
    ASSERT_EQ(lines.size(), 1u) << c.says << ": " << r.err;
    EXPECT_NE(lines[0].find(c.says), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].rfind("vuro-slic: ", 0), 0u) << lines[0];
  }
  EXPECT_TRUE(outputs().empty());
}

// Values at the edges of their ranges are taken: a compactness too small for a normal double
// is still a number from 0 to 1000.
TEST_F(ToolTest, EdgeValuesAreAccepted) {
  for (const std::vector<std::string> &args : {std::vector<std::string>{"-m", "1e-320"},
                                               {"-m", "0"},
                                               {"-m", "1000"},
                                               {"-j", "256"},
                                               {"--min-size", "1"},
                                               {"-n", "1000"}}) {
    std::vector<std::string> all = args;
    // All six runs write the same names into outDir, so each one after the first also has to
    // replace existing files without complaint.
    all.insert(all.end(), {"-k", "30", "-o", outDir.string(), VURO_SAMPLE_IMAGE});
    const ToolRun r = runTool(all, dir);
    EXPECT_EQ(r.exitCode, 0) << args[0] << " " << args[1] << ": " << r.err;
  }
}

TEST_F(ToolTest, AMissingLibraryIsItsOwnExitCode) {
  const ToolRun r =
      runTool({"--library", (dir / "nowhere.so").string(), "-o", outDir, VURO_SAMPLE_IMAGE}, dir);
  // Code 3 keeps a library that fails to load apart from a bad image (1) and a bad command line
  // (2), and no output may appear.
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_NE(r.err.find("nowhere.so"), std::string::npos) << r.err;
  EXPECT_TRUE(outputs().empty());
}

TEST_F(ToolTest, HelpDocumentsEveryOptionAndTheExitCodes) {
  const ToolRun r = runTool({"--help"}, dir);
  EXPECT_EQ(r.exitCode, 0);
  // Each text only has to occur somewhere in the help on standard output; order and layout are
  // free. A new option should be added here too, since nothing else in this test would notice that
  // its help is absent.
  for (const char *s :
       {"--superpixels",   "--compactness", "--iterations",    "--min-size",     "--workers",
        "--output",        "--library",     "--json",          "Exit codes",     "--in-flight",
        "40000000",        "_labels.png",   "_overlay.png",    "_mean.png",      "--outputs",
        "--regions",       "--preview",     "--labels-format", "--keep-folders", "--from",
        "--skip-existing", "--sigma",       "_regions.csv",    "_adjacency.csv"}) {
    EXPECT_NE(r.out.find(s), std::string::npos) << s;
  }
}

}  // namespace
}  // namespace vuro::tools
