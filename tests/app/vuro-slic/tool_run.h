// Running the built vuro-slic program as a child process and collecting what it printed,
// optionally with something changed in the child before the program starts (a limit, a
// signal disposition, another user, standard streams).
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/imageio/test_files.h"

namespace vuro::tools {

struct ToolRun {
  int exitCode = -1;  // 128 + signal when a signal ended it; -1 when it had to be killed
  std::string out, err;

  std::vector<std::string> errLines() const {
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
};

inline std::string slurp(const std::filesystem::path &p) {
  const std::vector<uint8_t> b = imageio::test::readBytes(p);
  return {b.begin(), b.end()};
}

// Starts the program with `args`, standard output and error to files in `scratch`; `inChild`
// runs in the child just before the program replaces it (only async-signal-safe work there:
// set a limit, a signal disposition, a user, redirect a descriptor).
inline pid_t startTool(const std::vector<std::string> &args, const std::filesystem::path &scratch,
                       const std::function<void()> &inChild = {}) {
  std::vector<std::string> all = {VURO_SLIC_PROGRAM};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string out = (scratch / "stdout.txt").string(),
                    err = (scratch / "stderr.txt").string();
  const pid_t pid = fork();
  if (pid == 0) {
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    dup2(o, STDOUT_FILENO);
    dup2(e, STDERR_FILENO);
    close(o);
    close(e);
    if (inChild) inChild();
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Waits for a started program, at most `limit`: a program that hangs is killed and its
// exitCode is -1.
inline ToolRun finishTool(pid_t pid, const std::filesystem::path &scratch,
                          std::chrono::seconds limit = std::chrono::seconds(120)) {
  ToolRun r;
  int status = 0;
  const auto until = std::chrono::steady_clock::now() + limit;
  pid_t done = 0;
  while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (done == pid) {
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  } else {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  r.out = slurp(scratch / "stdout.txt");
  r.err = slurp(scratch / "stderr.txt");
  std::filesystem::remove(scratch / "stdout.txt");
  std::filesystem::remove(scratch / "stderr.txt");
  return r;
}

inline ToolRun runTool(const std::vector<std::string> &args, const std::filesystem::path &scratch,
                       const std::function<void()> &inChild = {}) {
  return finishTool(startTool(args, scratch, inChild), scratch);
}

// A scratch folder per test, with an output folder in it; `prefix` tells the suites apart.
class ToolFixture : public ::testing::Test {
 protected:
  explicit ToolFixture(const std::string &prefix)
      : dir(imageio::test::scratchDir(
            prefix + ::testing::UnitTest::GetInstance()->current_test_info()->name())),
        outDir(dir / "out") {}
  void SetUp() override { std::filesystem::create_directories(outDir); }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // The names in the output folder.
  std::set<std::string> outputs() const {
    std::set<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(outDir)) {
      names.insert(e.path().filename());
    }
    return names;
  }

  std::filesystem::path dir, outDir;
};

}  // namespace vuro::tools
