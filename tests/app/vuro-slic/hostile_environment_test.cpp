// The built vuro-slic program where the world works against it: a file size limit, a full
// standard output, signals in the middle of writing, an inherited ignored hang-up, a limit on
// threads, names at the file system's limit, input from standard input. Whatever happens, a
// run reports each failure with its reason, never leaves a temporary file behind, and never
// destroys the outputs of an earlier run.
#include <pwd.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/app/imageio/test_files.h"
#include "tests/app/vuro-slic/tool_run.h"

namespace vuro::tools {
namespace {

namespace fs = std::filesystem;
using imageio::test::readBytes;

class HostileEnvironment : public ToolFixture {
 protected:
  HostileEnvironment() : ToolFixture("env-") {}
  const std::string sample = VURO_SAMPLE_IMAGE;

  static std::set<std::string> picturesOf(const std::string &name) {
    return {name + "_labels.png", name + "_mean.png", name + "_overlay.png"};
  }
  std::vector<std::vector<uint8_t>> contents(const std::string &name) const {
    std::vector<std::vector<uint8_t>> c;
    for (const std::string &f : picturesOf(name)) c.push_back(readBytes(outDir / f));
    return c;
  }
  // A large noisy picture, so that writing its outputs takes a while.
  fs::path bigInput() const {
    const int w = 2400, h = 1800;
    std::vector<uint8_t> rgb(3 * static_cast<std::size_t>(w) * h);
    for (std::size_t i = 0; i < rgb.size(); ++i) {
      rgb[i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
    }
    const fs::path p = dir / "big.png";
    imageio::test::makePng(p, w, h, PNG_COLOR_TYPE_RGB, 8, rgb);
    return p;
  }
};

// Past the file size limit, a write fails with EFBIG instead of SIGXFSZ ending the run: the
// failure is reported with its reason, later inputs are still processed, and an earlier
// run's outputs of the failed image stay whole.
TEST_F(HostileEnvironment, AFileSizeLimitFailsOneImageAndKeepsTheEarlierOutputs) {
  const fs::path second = dir / "second.png";
  imageio::test::makePng(second, 8, 8, PNG_COLOR_TYPE_RGB, 8, std::vector<uint8_t>(192, 90));
  ASSERT_EQ(runTool({"-k", "300", "-o", outDir, sample}, dir).exitCode, 0);
  const auto before = contents("astronaut");
  // The label map (45 kB) fits under 100 kB, the overlay (500 kB) does not.
  const ToolRun r = runTool({"-k", "50", "-o", outDir, sample, second}, dir, [] {
    const rlimit limit{100 * 1024, 100 * 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
  });
  EXPECT_EQ(r.exitCode, 1) << r.err;
  ASSERT_EQ(r.errLines().size(), 1u) << r.err;
  EXPECT_NE(r.err.find("astronaut_overlay.png: cannot write: File too large"), std::string::npos)
      << r.err;
  EXPECT_EQ(contents("astronaut"), before);
  std::set<std::string> expected = picturesOf("astronaut");
  expected.merge(picturesOf("second"));
  EXPECT_EQ(outputs(), expected);  // no temporaries
}

TEST_F(HostileEnvironment, AFullStandardOutputFailsTheRun) {
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"--json", "-k", "50", "-o", outDir, sample},
        std::vector<std::string>{"--help"}}) {
    const ToolRun r = runTool(args, dir, [] {
      const int full = open("/dev/full", O_WRONLY);
      dup2(full, STDOUT_FILENO);
    });
    EXPECT_EQ(r.exitCode, 1) << args[0];
    EXPECT_NE(r.err.find("vuro-slic: standard output: cannot write: No space left on device"),
              std::string::npos)
        << r.err;
  }
}

// Each signal arrives while the outputs are being written: the run ends by that signal, and
// the temporaries are gone.
TEST_F(HostileEnvironment, ASignalWhileWritingLeavesNoTemporaries) {
  const fs::path in = bigInput();
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGALRM, SIGXCPU}) {
    const pid_t pid = startTool({"-k", "20000", "-n", "1", "-o", outDir, in}, dir);
    bool sawTemporary = false;
    for (int i = 0; i < 200000 && !sawTemporary; ++i) {
      for (const auto &e : fs::directory_iterator(outDir)) {
        sawTemporary |= e.path().filename().string().rfind(".vuro-", 0) == 0;
      }
      if (!sawTemporary) usleep(100);
    }
    kill(pid, sig);
    const ToolRun r = finishTool(pid, dir);
    EXPECT_TRUE(sawTemporary) << "signal " << sig;
    EXPECT_EQ(r.exitCode, 128 + sig) << "signal " << sig << ": " << r.err;
    EXPECT_TRUE(outputs().empty()) << "signal " << sig << ": " << *outputs().begin();
    for (const auto &e : fs::directory_iterator(outDir)) fs::remove(e.path());
  }
}

// Run under nohup, or after trap '' HUP: the hang-up stays ignored.
TEST_F(HostileEnvironment, AnInheritedIgnoredHangUpStaysIgnored) {
  const pid_t pid = startTool({"-k", "20000", "-n", "2", "-o", outDir, bigInput()}, dir,
                              [] { std::signal(SIGHUP, SIG_IGN); });
  usleep(200000);
  kill(pid, SIGHUP);
  const ToolRun r = finishTool(pid, dir);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(outputs(), picturesOf("big"));
}

TEST_F(HostileEnvironment, AnOutputNameAtTheFileSystemsLimitIsWritten) {
  // NAME_overlay.png takes 255 bytes, the most a file name may have here.
  const std::string name(255 - std::string("_overlay.png").size(), 'n');
  const fs::path in = dir / (name + ".png");
  fs::copy_file(sample, in);
  const ToolRun r = runTool({"-k", "50", "-o", outDir, in}, dir);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(outputs(), picturesOf(name));
}

TEST_F(HostileEnvironment, DashReadsStandardInput) {
  const std::string input = sample;
  const ToolRun r = runTool({"--json", "-k", "50", "-o", outDir, "-"}, dir, [&input] {
    const int fd = open(input.c_str(), O_RDONLY);
    dup2(fd, STDIN_FILENO);
  });
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("\"input\":\"-\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"width\":512"), std::string::npos) << r.out;
  EXPECT_EQ(outputs(), picturesOf("stdin"));
}

// A process limit as a container's pids limit sets it: the run uses the threads it can start
// (at least its own) and gives the same labels as an unlimited one. The limit binds only an
// unprivileged user, so the run switches to "nobody" when the test runs as root.
TEST_F(HostileEnvironment, AThreadLimitSlowsARunButNeverStopsIt) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root, to run the program as an unprivileged user under a process "
                    "limit (the limit counts every process of the user, which this test "
                    "cannot know for its own)";
  }
  const passwd *nobody = getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user 'nobody' to run the program as";
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  fs::permissions(dir, fs::perms::all);
  fs::permissions(outDir, fs::perms::all);
  // The build may sit in a folder that other users cannot enter (a home folder).
  const std::string program = VURO_SLIC_PROGRAM;
  const pid_t probe = fork();
  if (probe == 0) {
    const bool reach = setgid(gid) == 0 && setuid(uid) == 0 && access(program.c_str(), X_OK) == 0 &&
                       access(sample.c_str(), R_OK) == 0 && access(outDir.c_str(), W_OK) == 0;
    _exit(reach ? 0 : 1);
  }
  int probed = 0;
  waitpid(probe, &probed, 0);
  if (!WIFEXITED(probed) || WEXITSTATUS(probed) != 0) {
    GTEST_SKIP() << "the user 'nobody' cannot run " << program << " on " << sample;
  }
  fs::create_directories(dir / "free");
  ASSERT_EQ(runTool({"-k", "200", "-o", dir / "free", sample}, dir).exitCode, 0);
  const std::string expected = slurp(dir / "free" / "astronaut_labels.png");
  for (rlim_t tasks : {2, 3, 5, 8, 13, 20, 30}) {
    const ToolRun r = runTool({"-k", "200", "-o", outDir, sample}, dir, [=] {
      const rlimit limit{tasks, tasks};
      if (setgid(gid) != 0 || setuid(uid) != 0 || setrlimit(RLIMIT_NPROC, &limit) != 0) _exit(99);
    });
    ASSERT_NE(r.exitCode, 99) << "could not become nobody under a process limit";
    EXPECT_EQ(r.exitCode, 0) << tasks << " tasks: " << r.err;
    EXPECT_EQ(slurp(outDir / "astronaut_labels.png"), expected) << tasks << " tasks";
    for (const auto &e : fs::directory_iterator(outDir)) fs::remove(e.path());
  }
}

}  // namespace
}  // namespace vuro::tools
