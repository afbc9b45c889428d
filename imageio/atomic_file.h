// A file that appears under its name only when it is complete: written to a temporary name
// in the same folder, renamed over the final name on commit (rename is atomic within one
// file system), removed if the writer gives up or throws. A failed or interrupted run thus
// never leaves a partial output behind.
#pragma once

#include <cstdio>
#include <string>

namespace vuro::imageio {

class AtomicFile {
 public:
  explicit AtomicFile(const std::string &path);  // throws ImageError
  ~AtomicFile();
  AtomicFile(const AtomicFile &) = delete;
  AtomicFile &operator=(const AtomicFile &) = delete;

  FILE *stream() const { return file_; }
  // Flushes, closes and renames; throws ImageError on any failure (and removes the file).
  void commit();

 private:
  void discard();
  std::string path_;
  std::string temp_;
  FILE *file_ = nullptr;
};

}  // namespace vuro::imageio
