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

// The peak resident memory, in MB, of a child process that reads `bytes` as an image; and
// whether it read a picture (1), refused it with ImageError (0) or failed otherwise (-1).
struct ChildRead {
  long peakMb = -1;
  int outcome = -1;
};
inline ChildRead readInChild(const std::vector<uint8_t> &bytes) {
  const pid_t pid = fork();
  if (pid == 0) {
    FILE *f = fmemopen(const_cast<uint8_t *>(bytes.data()), bytes.size(), "rb");
    int code = 2;
    try {
      readImage(f, "input");
      code = 1;
    } catch (const ImageError &) {
      code = 0;
    } catch (...) {
    }
    _exit(code);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  ChildRead r;
  r.peakMb = usage.ru_maxrss / 1024;
  if (WIFEXITED(status) && WEXITSTATUS(status) < 2) r.outcome = WEXITSTATUS(status);
  return r;
}

}  // namespace vuro::imageio::test
