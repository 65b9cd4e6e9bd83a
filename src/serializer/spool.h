// What a decode reading its message as it streams out of zstd keeps of the message until the
// object is built: lists, strings and nested messages, appended front to back and read back in
// order. A few kilobytes of zstd frames can expand to gigabytes of content that the object never
// uses (a dense list of zeros, the elements past the shortest of several parallel lists, a field
// that a later occurrence replaces), so nothing is held in proportion to the expanded size: the
// content is kept plainly while the decode's budget lasts, then in chunks compressed again, and
// costs memory in proportion to how well it compresses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "serializer/message.h"
#include "serializer/stream_tuning.h"

namespace om::pb {

// The plain bytes the spools of one decode may hold; installed for the decode's thread while the
// scope lives (scopes nest: an inner one replaces the outer one until it ends). Without a scope
// spools hold everything plainly.
class SpoolScope {
 public:
  explicit SpoolScope(size_t plain_budget);
  ~SpoolScope();
  SpoolScope(const SpoolScope&) = delete;
  SpoolScope& operator=(const SpoolScope&) = delete;

  // True and counted when `n` more plain bytes fit.
  static bool take(SpoolScope* scope, size_t n);
  static void give(SpoolScope* scope, size_t n);
  static SpoolScope* current();

 private:
  size_t left_;
  SpoolScope* outer_;
};

// The plain budget of a decode (stream_tuning.h): with the staging and read buffers of the spools
// that are open at once, what a decode holds beyond the object it builds stays within a few tens
// of megabytes.
inline const size_t kDecodePlainBudget = StreamTuning{}.plain_budget;

// Bytes in chunks of kChunk: the last one open and plain, the others plain (within budget) or
// compressed. Reading at an offset decompresses the chunk that holds it, once for a run of reads
// in the same chunk. Not thread-safe (one decode, one thread).
class ChunkStore {
 public:
  static constexpr size_t kChunk = size_t{256} << 10;

  ChunkStore() = default;
  ~ChunkStore();
  ChunkStore(ChunkStore&& other) noexcept;
  ChunkStore& operator=(ChunkStore&& other) noexcept;
  ChunkStore(const ChunkStore&) = delete;
  ChunkStore& operator=(const ChunkStore&) = delete;

  uint64_t size() const { return sealed_bytes() + open_size_; }
  bool empty() const { return size() == 0; }

  void append(const void* data, size_t n) {
    if (n == 0) return;
    if (n <= open_capacity_ - open_size_) {
      std::memcpy(open_.get() + open_size_, data, n);
      open_size_ += n;
      return;
    }
    append_slow(static_cast<const uint8_t*>(data), n);
  }
  void clear();

  // The bytes from `offset` to the end of the chunk that holds it (never empty below size()).
  // Valid until the next read of another chunk or the next change.
  ByteView view_at(uint64_t offset) const;
  // `n` bytes from `offset` copied out (offset + n <= size()).
  void copy_out(uint64_t offset, size_t n, void* out) const;

 private:
  struct Sealed {
    std::unique_ptr<uint8_t[]> data;
    uint32_t stored = 0;  // bytes in `data`
    bool compressed = false;
  };
  uint64_t sealed_bytes() const { return uint64_t{sealed_.size()} * kChunk; }
  void append_slow(const uint8_t* data, size_t n);
  void seal();
  void release();

  std::vector<Sealed> sealed_;
  std::unique_ptr<uint8_t[]> open_;
  size_t open_size_ = 0;
  size_t open_capacity_ = 0;
  SpoolScope* scope_ = nullptr;  // where the plain chunks' bytes were counted
  size_t counted_ = 0;
  mutable std::unique_ptr<uint8_t[]> cache_;
  mutable size_t cached_ = SIZE_MAX;  // index of the sealed chunk in cache_
};

// A list of trivially copyable elements. kChunk is a multiple of every element size used, so no
// element straddles two chunks.
template <class T>
class Spool {
  static_assert(std::is_trivially_copyable_v<T> && ChunkStore::kChunk % sizeof(T) == 0);

 public:
  using value_type = T;

  size_t size() const { return static_cast<size_t>(store_.size() / sizeof(T)); }
  bool empty() const { return store_.empty(); }
  void push_back(T v) { store_.append(&v, sizeof(T)); }
  void append(const T* p, size_t n) { store_.append(p, n * sizeof(T)); }
  void clear() { store_.clear(); }
  // In order is cheap; a jump to another chunk decompresses it.
  T operator[](size_t i) const {
    T v;
    const ByteView at = store_.view_at(uint64_t{i} * sizeof(T));
    std::memcpy(&v, at.data(), sizeof(T));
    return v;
  }

  class const_iterator {
   public:
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    const_iterator() = default;
    const_iterator(const Spool* s, size_t i) : s_(s), i_(i) {}
    T operator*() const { return (*s_)[i_]; }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++i_;
      return old;
    }
    bool operator==(const const_iterator& o) const { return i_ == o.i_; }

   private:
    const Spool* s_ = nullptr;
    size_t i_ = 0;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

  const ChunkStore& store() const { return store_; }

 private:
  ChunkStore store_;
};

// The bytes of one singular bytes or string field: each occurrence replaces the one before.
class LazyBytes {
 public:
  bool present() const { return present_; }
  uint64_t size() const { return store_.size(); }
  bool empty() const { return store_.empty(); }
  void start() {
    store_.clear();
    present_ = true;
  }
  void mark_present() { present_ = true; }
  void append(ByteView piece) { store_.append(piece.data(), piece.size()); }
  ChunkStore& store_for_append() { return store_; }
  // The content as a string or bytes (the caller has decided it is wanted whole).
  std::string str() const;
  Bytes bytes() const;
  const ChunkStore& store() const { return store_; }

 private:
  ChunkStore store_;
  bool present_ = false;
};

// The elements of a repeated bytes or string field, back to back, and the length of each (which
// for a run of like elements compresses to nothing, where their ends would not). Reading them in
// order is cheap; a jump back counts the lengths again from the start.
class RepeatedBytes {
 public:
  size_t size() const { return lengths_.size(); }
  bool empty() const { return lengths_.empty(); }
  void append(ByteView piece) { content_.append(piece.data(), piece.size()); }
  ChunkStore& content_for_append() { return content_; }
  void end_element() {
    lengths_.push_back(content_.size() - ended_);
    ended_ = content_.size();
  }
  uint64_t begin_of(size_t i) const;
  uint64_t end_of(size_t i) const { return begin_of(i) + lengths_[i]; }
  std::string str(size_t i) const;
  // Element i as a string; sequential reads are cheap.
  std::string operator[](size_t i) const { return str(i); }
  const ChunkStore& content() const { return content_; }

 private:
  ChunkStore content_;
  Spool<uint64_t> lengths_;
  uint64_t ended_ = 0;
  mutable size_t cursor_ = 0;       // an element whose start is known
  mutable uint64_t cursor_at_ = 0;  // its start
};

// The elements of a repeated bytes field counted, their content passed over (read again later
// where it is needed, one element at a time).
class CountedBytes {
 public:
  size_t size() const { return count_; }
  void count() { ++count_; }

 private:
  size_t count_ = 0;
};

// A singular bytes field holding a message that is decoded later, on its own: where its last
// occurrence lies in the message being read, and its bytes when there are few of them (the
// region_cache of stream_tuning.h); a larger one is read again from the message when it is
// decoded (Rereader).
class Region {
 public:
  bool present() const { return present_; }
  uint64_t offset() const { return offset_; }
  uint64_t length() const { return length_; }
  bool cached() const { return cached_; }
  ByteView bytes() const { return cache_; }
  void start(uint64_t offset, uint64_t length) {
    present_ = true;
    offset_ = offset;
    length_ = length;
    cached_ = length <= stream_tuning().region_cache;
    cache_.clear();
    if (cached_)
      cache_.reserve(static_cast<size_t>(length));
    else
      Bytes().swap(cache_);
  }
  void append(ByteView piece) { cache_.insert(cache_.end(), piece.begin(), piece.end()); }

 private:
  bool present_ = false;
  bool cached_ = false;
  uint64_t offset_ = 0;
  uint64_t length_ = 0;
  Bytes cache_;
};

// A Region whose message, when it is too large to keep, is also given a first reading in place
// (`read(reader)` on a reader of its own over the field's bytes), so that a later pass need not
// go over it twice; that reading's failure is kept for the time its message is decoded.
template <class First>
class EagerRegion : public Region {
 public:
  First first;
  bool first_ok = false;
  bool first_interrupted = false;
  DecodeError first_error;
};

// A singular nested message kept as its bytes: a repeated occurrence merges into the one before,
// which for these rules is the same as reading the occurrences' bytes one after the other. Each
// occurrence is checked as M when it is read, so reading the bytes again later cannot fail.
template <class M>
class MessageBytes : public LazyBytes {
 public:
  using message_type = M;
};

// The elements of a repeated nested message, each kept as its bytes and checked as M when read.
template <class M>
class RepeatedMessages : public RepeatedBytes {
 public:
  using message_type = M;
};

// Where a message struct keeps what it reads: vectors and strings when the message is read from
// a buffer (and written), spools and spooled texts when it is read as it streams (nested
// messages then kept as their bytes).
struct VectorLists {
  template <class T>
  using List = std::vector<T>;
  using Text = std::string;
  using Texts = std::vector<std::string>;
  template <class M>
  using Messages = std::vector<M>;
};
struct SpoolLists {
  template <class T>
  using List = Spool<T>;
  using Text = LazyBytes;
  using Texts = RepeatedBytes;
  template <class M>
  using Messages = RepeatedMessages<M>;
};

namespace detail {

template <class T>
struct is_spool : std::false_type {};
template <class T>
struct is_spool<Spool<T>> : std::true_type {};
template <class T>
struct is_message_bytes : std::false_type {};
template <class M>
struct is_message_bytes<MessageBytes<M>> : std::true_type {};
template <class T>
struct is_repeated_messages : std::false_type {};
template <class M>
struct is_repeated_messages<RepeatedMessages<M>> : std::true_type {};

}  // namespace detail

}  // namespace om::pb
