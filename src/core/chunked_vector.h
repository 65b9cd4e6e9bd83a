// A growable array in fixed blocks: appending never moves an element, so growth copies nothing
// and peak memory stays near the elements' own size (a doubling vector touches twice its size at
// every growth and frees the old block). Access by position is two loads, the block table being
// small enough to stay in cache. No lock of its own: whoever owns it locks.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace om {

template <class T, unsigned kBlockBits = 12>
class ChunkedVector {
 public:
  static constexpr size_t kBlockSize = size_t{1} << kBlockBits;

  ChunkedVector() = default;
  ChunkedVector(const ChunkedVector& o) {
    for (size_t i = 0; i < o.size_; ++i) emplace_back(o[i]);
  }
  ChunkedVector(ChunkedVector&& o) noexcept
      : blocks_(std::move(o.blocks_)), size_(std::exchange(o.size_, 0)) {}
  ChunkedVector& operator=(const ChunkedVector& o) {
    if (this != &o) *this = ChunkedVector(o);
    return *this;
  }
  ChunkedVector& operator=(ChunkedVector&& o) noexcept {
    if (this != &o) {
      clear();
      blocks_ = std::move(o.blocks_);
      size_ = std::exchange(o.size_, 0);
    }
    return *this;
  }
  ~ChunkedVector() { clear(); }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Unchecked, as std::vector's: pos < size().
  T& operator[](size_t pos) { return *at_raw(pos); }
  const T& operator[](size_t pos) const { return *at_raw(pos); }
  T& back() { return *at_raw(size_ - 1); }

  // Amortised O(1), one block allocation every kBlockSize elements. On an exception (memory,
  // or from T's constructor) nothing changed.
  template <class... Args>
  T& emplace_back(Args&&... args) {
    if ((size_ >> kBlockBits) == blocks_.size()) {
      std::unique_ptr<Block> block(new Block);  // default-initialised: no page touched yet
      blocks_.push_back(std::move(block));      // strong guarantee: `block` survives a throw
    }
    T* p;
    // Braces for an aggregate: clang before 16 has no parenthesised aggregate initialisation.
    if constexpr (std::is_constructible_v<T, Args&&...>) {
      p = ::new (static_cast<void*>(at_raw(size_))) T(std::forward<Args>(args)...);
    } else {
      p = ::new (static_cast<void*>(at_raw(size_))) T{std::forward<Args>(args)...};
    }
    ++size_;
    return *p;
  }

  // Appends the element `make()` returns, built in place (no temporary moved in). As
  // emplace_back otherwise.
  template <class Make>
  T& append_made(Make&& make) {
    if ((size_ >> kBlockBits) == blocks_.size()) {
      std::unique_ptr<Block> block(new Block);
      blocks_.push_back(std::move(block));
    }
    T* p = ::new (static_cast<void*>(at_raw(size_))) T(std::forward<Make>(make)());
    ++size_;
    return *p;
  }

  // Allocates the blocks for `n` elements, so that appends up to there cannot fail.
  void reserve(size_t n) {
    while (blocks_.size() * kBlockSize < n) {
      std::unique_ptr<Block> block(new Block);
      blocks_.push_back(std::move(block));
    }
  }

  // Frees the blocks past the last element (those a `reserve` left unused). Never moves an
  // element.
  void shrink_to_fit() noexcept {
    const size_t used = (size_ + kMask) >> kBlockBits;
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(used), blocks_.end());
  }

  // The number of elements the allocated blocks hold.
  size_t capacity() const { return blocks_.size() * kBlockSize; }

  void clear() {
    if constexpr (!std::is_trivially_destructible_v<T>) {
      for (size_t i = 0; i < size_; ++i) at_raw(i)->~T();
    }
    size_ = 0;
    blocks_.clear();
  }

 private:
  static constexpr size_t kMask = kBlockSize - 1;
  // Raw storage: elements are constructed on append, so untouched pages stay untouched. Each
  // block comes from the allocator alone. Blocks grouped in 2 MiB regions with a huge-page hint
  // took a fifth off a million-element fill on average, but with the kernel's default
  // "madvise" defrag policy a first touch now and then waits for compaction (up to twice as
  // slow): a steady cost was chosen.
  struct Block {
    alignas(T) unsigned char bytes[sizeof(T) * kBlockSize];
  };

  T* at_raw(size_t pos) const {
    unsigned char* bytes = blocks_[pos >> kBlockBits]->bytes + (pos & kMask) * sizeof(T);
    return std::launder(reinterpret_cast<T*>(bytes));
  }

  std::vector<std::unique_ptr<Block>> blocks_;
  size_t size_ = 0;
};

}  // namespace om
