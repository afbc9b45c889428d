// A file that appears under its name only when it is complete: written to a temporary name
// in the same folder, renamed over the final name on commit (rename is atomic within one
// file system), removed if the writer gives up or throws. A program that is stopped by a
// signal calls removeUnfinished() from its handler, so an interrupted run leaves no partial
// output behind either.
//
// Several files that belong together (the pictures of one image) are each written and
// closed first, and committed only when all of them closed without an error: a failure then
// removes only temporaries, and whatever the names held before stays as it was.
//
// The temporary name is short and fixed in form (".vuro-PID-N.tmp"), so any final name that
// the file system allows can be written.
#pragma once

#include <cstdio>
#include <span>
#include <string>

namespace vuro::imageio {

class AtomicFile {
 public:
  explicit AtomicFile(const std::string &path);  // throws ImageError
  ~AtomicFile();
  AtomicFile(const AtomicFile &) = delete;
  AtomicFile &operator=(const AtomicFile &) = delete;

  const std::string &path() const { return path_; }
  FILE *stream() const { return file_; }
  // Flushes and closes the temporary; throws ImageError naming the error (and removes the
  // temporary). The final name is not touched yet.
  void close();
  // Closes if still open, then renames over the final name; throws ImageError on any failure
  // (and removes the temporary).
  void commit();

  // Closes all, then commits all when every one closed without an error and no final name
  // is a folder (the one case where a rename fails that creating the temporary did not
  // rule out already); otherwise throws the first failure, and no final name is touched.
  static void commitAll(std::span<AtomicFile *const> files);

  // Removes the temporary file of every AtomicFile not yet committed or discarded. Uses
  // only async-signal-safe calls, for a handler of a signal that ends the program.
  static void removeUnfinished() noexcept;

 private:
  void discard();
  [[noreturn]] void fail(int error);
  std::string path_;
  std::string temp_;
  FILE *file_ = nullptr;
  bool closed_ = false;
  bool pending_ = false;  // the temporary exists
  int slot_ = -1;         // in the table that removeUnfinished() reads
};

// One file written on its own: write(out) fills a temporary, committed when it returns.
template <class Write>
void writeAtomically(const std::string &path, Write &&write) {
  AtomicFile out(path);
  write(out);
  out.commit();
}

}  // namespace vuro::imageio
