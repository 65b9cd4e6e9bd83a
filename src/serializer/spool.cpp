/*
 * Keeps spooled bytes in fixed-size chunks. Appends fill an open chunk that grows as needed. A
 * full chunk is sealed plainly while the thread's current SpoolScope has budget, and compressed
 * otherwise. Reads decompress one sealed chunk at a time into a cache held by each store. Scopes
 * form a per-thread stack through t_scope and outer_.
 */
#include "serializer/spool.h"

#include <zstd.h>

#include <algorithm>
#include <new>
#include <utility>

namespace om::pb {
namespace {

// Innermost live scope of this thread. When it is null, take always succeeds and every chunk stays
// plain.
thread_local SpoolScope* t_scope = nullptr;

// Compressed chunks are read back once or twice. Level 3, not the faster 1: level 1 leaves runs
// of a repeated eight-byte element (a list of equal lengths or values) at 3% of their size where
// level 3 shrinks them to a few dozen bytes, and such runs are what a bomb expands to.
constexpr int kSpoolLevel = 3;

// Per-thread zstd contexts, each made on first use, plus one output buffer sized by
// ZSTD_compressBound(kChunk) that every compression on the thread reuses.
struct Contexts {
  ZSTD_CCtx* cctx = nullptr;
  ZSTD_DCtx* dctx = nullptr;
  std::unique_ptr<uint8_t[]> frame;  // room for one compressed chunk, reused
  ~Contexts() {
    ZSTD_freeCCtx(cctx);
    ZSTD_freeDCtx(dctx);
  }
};

Contexts& contexts() {
  thread_local Contexts c;
  return c;
}

ZSTD_CCtx* compressor() {
  Contexts& c = contexts();
  if (c.cctx == nullptr) {
    c.cctx = ZSTD_createCCtx();
    if (c.cctx == nullptr) throw std::bad_alloc();
  }
  return c.cctx;
}

ZSTD_DCtx* decompressor() {
  Contexts& c = contexts();
  if (c.dctx == nullptr) {
    c.dctx = ZSTD_createDCtx();
    if (c.dctx == nullptr) throw std::bad_alloc();
  }
  return c.dctx;
}

}  // namespace

// The destructor restores outer_ unconditionally, so scopes on a thread must end in the reverse
// order of their creation.
SpoolScope::SpoolScope(size_t plain_budget) : left_(plain_budget), outer_(t_scope) {
  t_scope = this;
}

SpoolScope::~SpoolScope() { t_scope = outer_; }

SpoolScope* SpoolScope::current() { return t_scope; }

// A request larger than what is left fails without taking any part of it.
bool SpoolScope::take(SpoolScope* scope, size_t n) {
  if (scope == nullptr) return true;
  if (scope->left_ < n) return false;
  scope->left_ -= n;
  return true;
}

void SpoolScope::give(SpoolScope* scope, size_t n) {
  if (scope != nullptr) scope->left_ += n;
}

ChunkStore::~ChunkStore() { release(); }

ChunkStore::ChunkStore(ChunkStore&& other) noexcept { *this = std::move(other); }

// release() gives this store's counted bytes back before taking over other's. Other is left empty
// with nothing counted, so destroying it gives nothing back twice.
ChunkStore& ChunkStore::operator=(ChunkStore&& other) noexcept {
  if (this == &other) return *this;
  release();
  sealed_ = std::move(other.sealed_);
  open_ = std::move(other.open_);
  open_size_ = std::exchange(other.open_size_, 0);
  open_capacity_ = std::exchange(other.open_capacity_, 0);
  scope_ = std::exchange(other.scope_, nullptr);
  counted_ = std::exchange(other.counted_, 0);
  cache_ = std::move(other.cache_);
  cached_ = std::exchange(other.cached_, SIZE_MAX);
  other.sealed_.clear();
  return *this;
}

void ChunkStore::release() {
  // A scope outlives the stores of its decode; a store made outside any scope counted nothing.
  if (counted_ != 0 && scope_ == SpoolScope::current()) SpoolScope::give(scope_, counted_);
  // Zeroed even when the bytes were not given back, so a second release never gives them again.
  counted_ = 0;
  sealed_.clear();
  open_.reset();
  open_size_ = open_capacity_ = 0;
  cache_.reset();
  cached_ = SIZE_MAX;
}

void ChunkStore::clear() {
  release();
  // Forgetting the scope lets the next seal charge whichever scope is current then.
  scope_ = nullptr;
}

void ChunkStore::append_slow(const uint8_t* data, size_t n) {
  while (n != 0) {
    // A full chunk is sealed before more is copied, so every sealed chunk holds exactly kChunk
    // bytes, which view_at's offset arithmetic relies on.
    if (open_size_ == kChunk) seal();
    if (open_size_ == open_capacity_) {
      // The open chunk grows by doubling up to kChunk, so a short string costs little.
      const size_t want = std::min(kChunk, std::max<size_t>(open_capacity_ * 2, 256));
      const size_t need = std::min(kChunk, open_size_ + n);
      // For example, capacity 0 with a 10-byte append gives want 256, need 10, cap 256. Size 1000,
      // capacity 1024 and 5000 pending bytes give want 2048, need 6000, cap 6000.
      const size_t cap = std::max(want, need);
      std::unique_ptr<uint8_t[]> grown(new uint8_t[cap]);
      if (open_size_ != 0) std::memcpy(grown.get(), open_.get(), open_size_);
      open_ = std::move(grown);
      open_capacity_ = cap;
    }
    const size_t take = std::min(n, open_capacity_ - open_size_);
    std::memcpy(open_.get() + open_size_, data, take);
    open_size_ += take;
    data += take;
    n -= take;
  }
}

void ChunkStore::seal() {
  // The scope is fixed at the first seal after construction or clear(). Later chunks are charged
  // to it even if another scope has become current.
  if (scope_ == nullptr) scope_ = SpoolScope::current();
  Sealed s;
  if (SpoolScope::take(scope_, kChunk)) {
    counted_ += kChunk;
    s.data = std::move(open_);
    s.stored = static_cast<uint32_t>(kChunk);
  } else {
    // Over budget: compress into the thread's shared frame, then copy only the compressed bytes
    // into the chunk's own allocation.
    const size_t bound = ZSTD_compressBound(kChunk);
    std::unique_ptr<uint8_t[]>& frame = contexts().frame;
    if (!frame) frame.reset(new uint8_t[bound]);
    const size_t got =
        ZSTD_compressCCtx(compressor(), frame.get(), bound, open_.get(), kChunk, kSpoolLevel);
    if (ZSTD_isError(got)) internal_failure("a spooled chunk could not be compressed");
    s.data.reset(new uint8_t[got]);
    std::memcpy(s.data.get(), frame.get(), got);
    s.stored = static_cast<uint32_t>(got);
    s.compressed = true;
    open_.reset();
  }
  sealed_.push_back(std::move(s));
  open_size_ = 0;
  open_capacity_ = 0;
}

ByteView ChunkStore::view_at(uint64_t offset) const {
  // With kChunk 262144, offset 600000 maps to chunk 2, byte 75712.
  const size_t chunk = static_cast<size_t>(offset / kChunk);
  const size_t within = static_cast<size_t>(offset % kChunk);
  if (chunk == sealed_.size()) {
    if (within >= open_size_) internal_failure("spool read past its end");
    return {open_.get() + within, open_size_ - within};
  }
  if (chunk > sealed_.size()) internal_failure("spool read past its end");
  const Sealed& s = sealed_[chunk];
  if (!s.compressed) return {s.data.get() + within, kChunk - within};
  // Only one decompressed chunk is cached, so reads that alternate between two compressed chunks
  // decompress on every switch and overwrite earlier views.
  if (cached_ != chunk) {
    if (!cache_) cache_.reset(new uint8_t[kChunk]);
    const size_t got =
        ZSTD_decompressDCtx(decompressor(), cache_.get(), kChunk, s.data.get(), s.stored);
    if (ZSTD_isError(got) || got != kChunk) {
      internal_failure("a spooled chunk could not be decompressed");
    }
    cached_ = chunk;
  }
  return {cache_.get() + within, kChunk - within};
}

// Each view reaches at most the end of one chunk, so a range that spans chunks is copied from
// several views.
void ChunkStore::copy_out(uint64_t offset, size_t n, void* out) const {
  auto* dest = static_cast<uint8_t*>(out);
  while (n != 0) {
    const ByteView at = view_at(offset);
    const size_t take = std::min(n, at.size());
    std::memcpy(dest, at.data(), take);
    dest += take;
    offset += take;
    n -= take;
  }
}

std::string LazyBytes::str() const {
  std::string out(static_cast<size_t>(store_.size()), '\0');
  if (!out.empty()) store_.copy_out(0, out.size(), out.data());
  return out;
}

Bytes LazyBytes::bytes() const {
  Bytes out(static_cast<size_t>(store_.size()));
  if (!out.empty()) store_.copy_out(0, out.size(), out.data());
  return out;
}

// Adds lengths forward from the remembered cursor; an index before the cursor restarts at element
// 0. With lengths 3, 5, 2 and i 2, it returns 8 and leaves the cursor at 2.
uint64_t RepeatedBytes::begin_of(size_t i) const {
  if (i < cursor_) {
    cursor_ = 0;
    cursor_at_ = 0;
  }
  for (; cursor_ < i; ++cursor_) cursor_at_ += lengths_[cursor_];
  return cursor_at_;
}

std::string RepeatedBytes::str(size_t i) const {
  const uint64_t begin = begin_of(i);
  std::string out(static_cast<size_t>(lengths_[i]), '\0');
  if (!out.empty()) content_.copy_out(begin, out.size(), out.data());
  return out;
}

}  // namespace om::pb
