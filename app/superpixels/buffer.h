// A resizable array that leaves its elements uninitialised and never shrinks its storage.
//
// The loop's big per-pixel arrays are written in full by their first stage (on several
// threads) before anything reads them, so zero-filling them first would only add a
// single-threaded pass over tens of megabytes, page faults included, to every new image
// size. Only trivial element types, whose default initialisation does nothing, belong here.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace vuro::superpixels {

template <class T>
class Buffer {
  static_assert(std::is_trivially_default_constructible_v<T>);

 public:
  void resize(std::size_t n) {
    if (n > capacity_) {
      data_.reset(new T[n]);  // default-initialised: no writes
      capacity_ = n;
    }
    size_ = n;
  }
  // Gives the storage back.
  void release() {
    data_.reset();
    size_ = capacity_ = 0;
  }

  T *data() { return data_.get(); }
  const T *data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T *begin() { return data(); }
  T *end() { return data() + size_; }
  const T *begin() const { return data(); }
  const T *end() const { return data() + size_; }
  T &operator[](std::size_t i) { return data_[i]; }
  const T &operator[](std::size_t i) const { return data_[i]; }

 private:
  std::unique_ptr<T[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// The same for a std::vector: an allocator whose value-initialisation (what resize() does
// to new elements) is default-initialisation, which for trivial types writes nothing. For
// vectors that callers keep using as vectors, such as Result::labels.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
  static_assert(std::is_trivially_default_constructible_v<T>);
  template <class U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <class U>
  UninitialisedAllocator(const UninitialisedAllocator<U> &) noexcept {}

  // Value-initialisation (what resize() asks for) leaves the element as it is; any other
  // construction is the standard one (std::allocator_traits falls back to it).
  template <class U>
  void construct(U *p) noexcept {
    ::new (static_cast<void *>(p)) U;
  }
};

template <class T>
using UninitialisedVector = std::vector<T, UninitialisedAllocator<T>>;

// Equal contents, whichever allocator (either order of the operands).
template <class T>
bool operator==(const UninitialisedVector<T> &a, const std::vector<T> &b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace vuro::superpixels
