// Temporary file, rename on commit, removal otherwise; see atomic_file.h.
#include "imageio/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "imageio/image.h"

namespace vuro::imageio {

namespace {

// ".vuro-PID-N.tmp" in NAME's folder: hidden, on the same file system as the final name,
// unique among concurrent writers (O_EXCL settles any clash), and short whatever NAME is.
std::string tempName(const std::string &path, unsigned attempt) {
  static std::atomic<unsigned> counter{0};
  const auto slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  return dir + ".vuro-" + std::to_string(getpid()) + "-" +
         std::to_string(counter.fetch_add(1) + attempt) + ".tmp";
}

// Temporary names of the files being written, readable from a signal handler: fixed
// storage, lock-free flags, no allocation. A file that finds no free slot is written all
// the same, only not cleaned up after a signal.
constexpr int kSlots = 16;
constexpr std::size_t kPathBytes = 4096;
struct Slot {
  std::atomic<bool> taken{false};
  std::atomic<bool> live{false};
  char path[kPathBytes];
};
Slot g_slots[kSlots];
static_assert(std::atomic<bool>::is_always_lock_free);

int claimSlot(const std::string &path) {
  if (path.size() >= kPathBytes) return -1;
  for (int i = 0; i < kSlots; ++i) {
    bool expected = false;
    if (g_slots[i].taken.compare_exchange_strong(expected, true)) {
      std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
      g_slots[i].live.store(true, std::memory_order_release);
      return i;
    }
  }
  return -1;
}

void releaseSlot(int &slot) {
  if (slot < 0) return;
  g_slots[slot].live.store(false, std::memory_order_release);
  g_slots[slot].taken.store(false, std::memory_order_release);
  slot = -1;
}

}  // namespace

void AtomicFile::removeUnfinished() noexcept {
  for (Slot &s : g_slots) {
    if (s.live.load(std::memory_order_acquire)) unlink(s.path);
  }
}

AtomicFile::AtomicFile(const std::string &path) : path_(path) {
  int fd = -1;
  for (unsigned attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temp_ = tempName(path, attempt);
    // Listed before it exists, so that a signal arriving at any moment from here on finds it.
    slot_ = claimSlot(temp_);
    // 0666: the umask then gives outputs the usual permissions.
    fd = open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    const int e = errno;
    if (fd < 0) releaseSlot(slot_);
    errno = e;
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) throw ImageError(path + ": cannot create: " + std::strerror(errno));
  pending_ = true;
  file_ = fdopen(fd, "wb");
  if (!file_) {
    const int e = errno;
    ::close(fd);
    unlink(temp_.c_str());
    releaseSlot(slot_);
    throw ImageError(path + ": cannot create: " + std::strerror(e));
  }
}

AtomicFile::~AtomicFile() {
  discard();
}

void AtomicFile::discard() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  if (pending_) unlink(temp_.c_str());
  pending_ = false;
  releaseSlot(slot_);
}

void AtomicFile::fail(int error) {
  discard();
  throw ImageError(path_ + ": cannot write: " + std::strerror(error));
}

void AtomicFile::close() {
  if (closed_) return;
  closed_ = true;
  const bool flushed = std::fflush(file_) == 0 && !std::ferror(file_);
  const int e = errno;
  if (!flushed) fail(e != 0 ? e : EIO);
  FILE *f = file_;
  file_ = nullptr;
  if (std::fclose(f) != 0) fail(errno);
}

void AtomicFile::commitAll(std::span<AtomicFile *const> files) {
  for (AtomicFile *f : files) f->close();
  // One file alone is first renamed only where its name is free, which needs no look: the
  // look takes the folder's lock, which every file being created or renamed there holds, so
  // with several lanes writing into one folder it waited for them. A name that exists gets
  // the look as in a set of files (a link to a folder is refused as the folder).
  if (files.size() == 1) {
    AtomicFile &f = *files[0];
    if (renameat2(AT_FDCWD, f.temp_.c_str(), AT_FDCWD, f.path_.c_str(), RENAME_NOREPLACE) == 0) {
      f.pending_ = false;
      releaseSlot(f.slot_);
      return;
    }
    // EINVAL: a file system that cannot rename so; the look and rename below then do.
    if (errno != EEXIST && errno != EINVAL) f.fail(errno);
  }
  for (AtomicFile *f : files) {
    struct stat st {};
    if (stat(f->path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) f->fail(EISDIR);
  }
  for (AtomicFile *f : files) f->commit();
}

void AtomicFile::commit() {
  close();
  if (std::rename(temp_.c_str(), path_.c_str()) != 0) fail(errno);
  pending_ = false;
  releaseSlot(slot_);
}

}  // namespace vuro::imageio
