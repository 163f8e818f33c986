#pragma once
// Storage for the long lists of a big tree's walk: it grows by whole
// blocks, so growing never copies what is already there and a tree's
// paths are held once, never for a moment one and a half times.

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace ordalis {

// Append-only text storage. Each copy stays valid, unmoved, for as long
// as the arena.
class TextArena {
 public:
  // A copy of `text` with a NUL after it.
  std::string_view add(std::string_view text) {
    const size_t need = text.size() + 1;
    if (left_ < need) {
      const size_t n = std::max(kBlock, need);
      blocks_.emplace_back(new char[n]);
      next_ = blocks_.back().get();
      left_ = n;
    }
    char* at = next_;
    if (!text.empty()) std::memcpy(at, text.data(), text.size());
    at[text.size()] = '\0';
    next_ += need;
    left_ -= need;
    return {at, text.size()};
  }

 private:
  static constexpr size_t kBlock = 1 << 20;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  size_t left_ = 0;
};

// A vector that grows by blocks of 4096 elements. Elements never move.
template <class T>
class BlockVector {
 public:
  void push_back(T value) {
    if ((size_ & kMask) == 0) blocks_.emplace_back(new T[kPerBlock]);
    blocks_.back()[size_ & kMask] = std::move(value);
    ++size_;
  }
  T& operator[](size_t i) { return blocks_[i >> kShift][i & kMask]; }
  const T& operator[](size_t i) const { return blocks_[i >> kShift][i & kMask]; }
  T& back() { return (*this)[size_ - 1]; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  static constexpr size_t kShift = 12;
  static constexpr size_t kPerBlock = size_t{1} << kShift;
  static constexpr size_t kMask = kPerBlock - 1;
  std::vector<std::unique_ptr<T[]>> blocks_;
  size_t size_ = 0;
};

}  // namespace ordalis
