// A growable array in fixed blocks: appending never moves an element, so growth copies nothing
// and peak memory stays near the elements' own size (a doubling vector touches twice its size at
// every growth and frees the old block). Access by position is two loads, the block table being
// small enough to stay in cache. No lock of its own: whoever owns it locks.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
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
      : blocks_(std::move(o.blocks_)),
        size_(std::exchange(o.size_, 0)),
        regions_(std::move(o.regions_)),
        spare_(std::exchange(o.spare_, nullptr)),
        spare_blocks_(std::exchange(o.spare_blocks_, 0)) {}
  ChunkedVector& operator=(const ChunkedVector& o) {
    if (this != &o) *this = ChunkedVector(o);
    return *this;
  }
  ChunkedVector& operator=(ChunkedVector&& o) noexcept {
    if (this != &o) {
      clear();
      blocks_ = std::move(o.blocks_);
      regions_ = std::move(o.regions_);
      spare_ = std::exchange(o.spare_, nullptr);
      spare_blocks_ = std::exchange(o.spare_blocks_, 0);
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
    if ((size_ >> kBlockBits) == blocks_.size()) add_block();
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
    if ((size_ >> kBlockBits) == blocks_.size()) add_block();
    T* p = ::new (static_cast<void*>(at_raw(size_))) T(std::forward<Make>(make)());
    ++size_;
    return *p;
  }

  // Allocates the blocks for `n` elements, so that appends up to there cannot fail.
  void reserve(size_t n) {
    while (blocks_.size() * kBlockSize < n) add_block();
  }

  void clear() {
    if constexpr (!std::is_trivially_destructible_v<T>) {
      for (size_t i = 0; i < size_; ++i) at_raw(i)->~T();
    }
    size_ = 0;
    blocks_.clear();
    regions_.clear();
    spare_ = nullptr;
    spare_blocks_ = 0;
  }

 private:
  static constexpr size_t kMask = kBlockSize - 1;
  // Raw storage: elements are constructed on append, so untouched pages stay untouched.
  struct Block {
    alignas(T) unsigned char bytes[sizeof(T) * kBlockSize];
  };

  // The first blocks come one by one, so that a small array stays small; later ones come in
  // groups, and a group of 2 MiB or more asks for transparent huge pages: a large array is
  // written front to back once, and with small pages every 4 KiB of it would cost a fault.
  static constexpr size_t kSingleBlocks = 8;
  static constexpr size_t kGroupBlocks = 32;
  static constexpr size_t kHugePage = size_t{2} << 20;

  struct FreeRegion {
    void operator()(void* p) const { std::free(p); }
  };

  // Appends one block; on an exception (memory) nothing changed.
  void add_block() {
    blocks_.reserve(blocks_.size() + 1);
    if (spare_blocks_ == 0) {
      const size_t count = blocks_.size() < kSingleBlocks ? 1 : kGroupBlocks;
      const size_t bytes = count * sizeof(Block);
      const bool huge = bytes >= kHugePage;
      const size_t align = huge ? kHugePage : std::max(alignof(Block), sizeof(void*));
      regions_.reserve(regions_.size() + 1);
      void* p = std::aligned_alloc(align, (bytes + align - 1) / align * align);
      if (p == nullptr) throw std::bad_alloc();
      if (huge) madvise(p, bytes, MADV_HUGEPAGE);  // a hint: refused, the blocks work as well
      regions_.emplace_back(p);
      spare_ = static_cast<Block*>(p);  // raw storage: no page touched yet
      spare_blocks_ = count;
    }
    blocks_.push_back(spare_++);
    --spare_blocks_;
  }

  T* at_raw(size_t pos) const {
    unsigned char* bytes = blocks_[pos >> kBlockBits]->bytes + (pos & kMask) * sizeof(T);
    return std::launder(reinterpret_cast<T*>(bytes));
  }

  // Every access reads the first two: they stay side by side, the growth state after them.
  std::vector<Block*> blocks_;  // into regions_
  size_t size_ = 0;
  std::vector<std::unique_ptr<void, FreeRegion>> regions_;
  Block* spare_ = nullptr;  // the next unused block of the last region
  size_t spare_blocks_ = 0;
};

}  // namespace om
