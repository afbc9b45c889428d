// A resizable array that leaves its elements uninitialised and never shrinks its storage.
//
// The loop's big per-pixel arrays are written in full by their first stage (on several
// threads) before anything reads them, so zero-filling them first would only add a
// single-threaded pass over tens of megabytes, page faults included, to every new image
// size. Only trivial element types, whose default initialisation does nothing, belong here.
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>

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

}  // namespace vuro::superpixels
