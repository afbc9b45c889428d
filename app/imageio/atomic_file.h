// A file that appears under its name only when it is complete: written to a temporary name
// in the same folder, renamed over the final name on commit (rename is atomic within one
// file system), removed if the writer gives up or throws. A program that is stopped by a
// signal calls removeUnfinished() from its handler, so an interrupted run leaves no partial
// output behind either.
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

  // Removes the temporary file of every AtomicFile not yet committed or discarded. Uses
  // only async-signal-safe calls, for a handler of a signal that ends the program.
  static void removeUnfinished() noexcept;

 private:
  void discard();
  std::string path_;
  std::string temp_;
  FILE *file_ = nullptr;
  int slot_ = -1;  // in the table that removeUnfinished() reads
};

}  // namespace vuro::imageio
