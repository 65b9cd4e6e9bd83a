// An open-addressing hash index from keys kept elsewhere (names, variable indices) to 32-bit
// positions in the owner's record array. The table holds a 32-bit hash tag and a position per
// entry, no keys: a lookup compares tags first and asks the caller to compare the key only on a
// tag match, so the keys are stored once, in the records. Growth doubles the table from the
// stored tags without hashing any key again. No lock of its own: whoever owns it locks.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.h"

namespace om {

// Large tables ask for transparent huge pages: every lookup lands on a random entry, and with
// small pages most of those would miss the TLB as well as the cache.
template <class T>
struct HugePageAllocator {
  using value_type = T;
  static constexpr size_t kHugePage = size_t{2} << 20;
  HugePageAllocator() = default;
  template <class U>
  HugePageAllocator(const HugePageAllocator<U>&) {}  // NOLINT(google-explicit-constructor)
  T* allocate(size_t n) {
    const size_t bytes = n * sizeof(T);
    if (bytes < kHugePage) return std::allocator<T>().allocate(n);
    void* p = std::aligned_alloc(kHugePage, (bytes + kHugePage - 1) / kHugePage * kHugePage);
    if (p == nullptr) throw std::bad_alloc();
    madvise(p, bytes, MADV_HUGEPAGE);  // a hint: refused, the table works as well
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t n) {
    if (n * sizeof(T) < kHugePage) {
      std::allocator<T>().deallocate(p, n);
    } else {
      std::free(p);
    }
  }
  friend bool operator==(const HugePageAllocator&, const HugePageAllocator&) { return true; }
};

class HashIndex {
 public:
  // Never a stored position: marks an empty entry and "not found".
  static constexpr uint32_t kNone = UINT32_MAX;

  size_t size() const { return size_; }
  size_t capacity() const { return table_.size(); }

  // The position stored under `tag` for which `matches(position)` holds, else kNone.
  // Expected O(1): the table is at most three quarters full.
  template <class Match>
  uint32_t find(uint32_t tag, Match&& matches) const {
    if (table_.empty()) return kNone;
    const size_t mask = table_.size() - 1;
    for (size_t i = home(tag);; i = (i + 1) & mask) {
      const Entry& e = table_[i];
      if (e.pos == kNone) return kNone;
      if (e.tag == tag && matches(e.pos)) return e.pos;
    }
  }

  // Adds an entry; the caller has checked that its key is absent. `pos` must not be kNone
  // (internal failure). Amortised O(1): the table doubles past three quarters full.
  void insert(uint32_t tag, uint32_t pos) {
    if (pos == kNone) internal_failure("hash index position out of range");
    if ((size_ + 1) * 4 > table_.size() * 3) grow();
    place(tag, pos);
    ++size_;
  }

  // `insert` unless an entry for which `matches(position)` holds is stored under `tag`: returns
  // that entry's position, or kNone once `pos` is inserted. One walk of the probe run does both
  // (the run a lookup walks ends where the insert places). Amortised O(1), as `insert`.
  template <class Match>
  uint32_t insert_unique(uint32_t tag, uint32_t pos, Match&& matches) {
    if (pos == kNone) internal_failure("hash index position out of range");
    if ((size_ + 1) * 4 > table_.size() * 3) grow();
    const size_t mask = table_.size() - 1;
    size_t i = home(tag);
    for (;; i = (i + 1) & mask) {
      const Entry& e = table_[i];
      if (e.pos == kNone) break;
      if (e.tag == tag && matches(e.pos)) return e.pos;
    }
    table_[i] = Entry{tag, pos};
    ++size_;
    return kNone;
  }

  // Removes the entry found as by `find`; false when there is none. Later entries of the probe
  // run shift back, so no tombstones build up.
  template <class Match>
  bool erase(uint32_t tag, Match&& matches) {
    if (table_.empty()) return false;
    const size_t mask = table_.size() - 1;
    size_t i = home(tag);
    for (;; i = (i + 1) & mask) {
      const Entry& e = table_[i];
      if (e.pos == kNone) return false;
      if (e.tag == tag && matches(e.pos)) break;
    }
    // Backward shift: an entry may fill the hole when its home lies at or before the hole
    // along its probe run (cyclically).
    for (size_t j = (i + 1) & mask;; j = (j + 1) & mask) {
      const Entry& e = table_[j];
      if (e.pos == kNone) break;
      const size_t h = home(e.tag);
      const bool stays = i <= j ? (i < h && h <= j) : (i < h || h <= j);
      if (!stays) {
        table_[i] = e;
        i = j;
      }
    }
    table_[i] = Entry{0, kNone};
    --size_;
    return true;
  }

  // Rewrites every stored position through `map` (after the owner compacts its records);
  // the tags, and so the layout, stay. `map` must not return kNone.
  template <class Map>
  void remap(Map&& map) {
    for (Entry& e : table_) {
      if (e.pos == kNone) continue;
      e.pos = map(e.pos);
      if (e.pos == kNone) internal_failure("hash index remapped to no position");
    }
  }

  // Starts loading the home entry of `tag`, for a find or insert soon after.
  void prefetch(uint32_t tag) const {
    if (!table_.empty()) __builtin_prefetch(&table_[home(tag)]);
  }

  // Room for `n` entries without growing: one step to the final size (doubling there would
  // fill and re-place every table on the way).
  void reserve(size_t n) {
    if (n * 4 <= table_.size() * 3) return;
    unsigned bits = std::max(bits_, kMinBits);
    while (n * 4 > (size_t{3} << bits)) ++bits;
    rehash(bits);
  }

  // Back to the table that inserting the stored entries one by one would have grown (none for
  // no entry), after a reservation that was not used up. O(capacity) when it shrinks, nothing
  // otherwise; when the smaller table cannot be allocated the larger one stays, which works as
  // well.
  void shrink_to_fit() {
    if (size_ == 0) {
      clear();
      return;
    }
    unsigned bits = kMinBits;
    while (size_ * 4 > (size_t{3} << bits)) ++bits;
    if (bits >= bits_) return;
    try {
      rehash(bits);
    } catch (const std::bad_alloc&) {
    }
  }

  void clear() {
    table_ = {};
    bits_ = 0;
    size_ = 0;
  }

  // Tags: well-mixed 32 bits; the home slot is taken from the high bits.
  static uint32_t name_tag(std::string_view name) {
    const uint64_t h = std::hash<std::string_view>{}(name);
    return static_cast<uint32_t>(h >> 32) ^ static_cast<uint32_t>(h);
  }
  // Fibonacci hashing: dense runs of indices spread evenly, and so do strided ones (a
  // decoder may hand in any index).
  static uint32_t index_tag(uint32_t idx) {
    return static_cast<uint32_t>((uint64_t{idx} * 0x9E3779B97F4A7C15ull) >> 32);
  }

 private:
  struct Entry {
    uint32_t tag;
    uint32_t pos;
  };
  static constexpr unsigned kMinBits = 4;

  size_t home(uint32_t tag) const { return tag >> (32 - bits_); }

  void place(uint32_t tag, uint32_t pos) {
    const size_t mask = table_.size() - 1;
    size_t i = home(tag);
    while (table_[i].pos != kNone) i = (i + 1) & mask;
    table_[i] = Entry{tag, pos};
  }

  // Homes come from the top `bits_` bits of a 32-bit tag, so the table stops at 2^32 entries
  // (3 * 2^30 keys, far beyond what memory holds for the records).
  void grow() { rehash(table_.empty() ? kMinBits : bits_ + 1); }

  // Re-places every entry in a table of 2^bits entries, which must hold them. On a memory
  // failure nothing changed.
  void rehash(unsigned bits) {
    if (bits > 32) internal_failure("hash index full");
    if (size_ * 4 > (size_t{3} << bits)) internal_failure("hash index rehashed below its size");
    Table old = std::exchange(table_, Table(size_t{1} << bits, Entry{0, kNone}));
    bits_ = bits;
    for (const Entry& e : old) {
      if (e.pos != kNone) place(e.tag, e.pos);
    }
  }

  using Table = std::vector<Entry, HugePageAllocator<Entry>>;
  Table table_;
  unsigned bits_ = 0;
  size_t size_ = 0;
};

}  // namespace om
