// Reading an image in a child process, to see its peak memory: a reader that takes
// gigabytes for a small file shows it here whatever allocator it uses.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "imageio/read_image.h"

namespace vuro::imageio::test {

// How much a child process's resident memory grew, in MB, at its peak, while it read
// `bytes` as an image (growth, not the peak itself: the child starts with whatever the test
// process holds); and whether it read a picture (1), refused it with ImageError (0) or
// failed otherwise (-1).
struct ChildRead {
  long peakMb = -1;
  int outcome = -1;
};

inline long residentKb() {
  long pages = 0, resident = 0;
  if (FILE *f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

inline ChildRead readInChild(const std::vector<uint8_t> &bytes) {
  int report[2];
  if (pipe(report) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    FILE *f = fmemopen(const_cast<uint8_t *>(bytes.data()), bytes.size(), "rb");
    const long before = residentKb();
    int code = 2;
    try {
      readImage(f, "input");
      code = 1;
    } catch (const ImageError &) {
      code = 0;
    } catch (...) {
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const long grewKb = usage.ru_maxrss - before;
    if (write(report[1], &grewKb, sizeof grewKb) != sizeof grewKb) code = 2;
    _exit(code);
  }
  close(report[1]);
  long grewKb = -1;
  if (read(report[0], &grewKb, sizeof grewKb) != sizeof grewKb) grewKb = -1;
  close(report[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ChildRead r;
  r.peakMb = grewKb < 0 ? -1 : grewKb / 1024;
  if (WIFEXITED(status) && WEXITSTATUS(status) < 2) r.outcome = WEXITSTATUS(status);
  return r;
}

}  // namespace vuro::imageio::test
