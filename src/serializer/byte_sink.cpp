/*
 * Encoded bytes are written through a window of [pos_, end_) that each subclass refills in drain.
 * put and zeros copy in window-sized steps and call drain whenever the window is full.
 * MemorySink's window is the whole message, so needing a drain, or finishing with room left,
 * signals a length mismatch. ZstdSink compresses each full window into a growing frame. Any zstd
 * error is kept in failed_ and reported by finish, while later drains still reset the window so
 * writing can continue.
 */
#include "serializer/byte_sink.h"

#include <zstd.h>

#include <algorithm>
#include <new>

namespace om {
namespace {

constexpr size_t kCompressOutChunk = 32 * 1024;

IoError zstd_failure(size_t code) { return IoError::with_message(ZSTD_getErrorName(code)); }

}  // namespace

// Guarantees n contiguous free bytes after a single drain; a window smaller than n is an internal
// failure.
void ByteSink::make_room(size_t n) {
  drain();
  if (static_cast<size_t>(end_ - pos_) < n) internal_failure("byte sink window too small");
}

void ByteSink::put(const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (n != 0) {
    if (pos_ == end_) drain();
    const size_t step = std::min(n, static_cast<size_t>(end_ - pos_));
    std::memcpy(pos_, p, step);
    pos_ += step;
    p += step;
    n -= step;
  }
}

void ByteSink::zeros(size_t n) {
  while (n != 0) {
    if (pos_ == end_) drain();
    const size_t step = std::min(n, static_cast<size_t>(end_ - pos_));
    std::memset(pos_, 0, step);
    pos_ += step;
    n -= step;
  }
}

void MemorySink::drain() { internal_failure("encoded message longer than its computed length"); }

void MemorySink::finish() const {
  if (pos_ != end_) internal_failure("encoded message shorter than its computed length");
}

ZstdSink::ZstdSink(int32_t level) {
  cctx_ = ZSTD_createCCtx();
  if (cctx_ == nullptr) throw std::bad_alloc();
  // Only the level is set: no checksum, no pledged size, an empty dictionary.
  size_t rc = ZSTD_CCtx_setParameter(cctx_, ZSTD_c_compressionLevel, level);
  if (!ZSTD_isError(rc)) rc = ZSTD_CCtx_loadDictionary(cctx_, nullptr, 0);
  // Setup errors are stored rather than thrown, and finish reports them.
  if (ZSTD_isError(rc)) failed_ = zstd_failure(rc);
  window_.resize(kWindow);
  set_window(window_.data(), window_.data() + window_.size());
}

ZstdSink::~ZstdSink() { ZSTD_freeCCtx(cctx_); }

void ZstdSink::drain() {
  // `n` counts the bytes written since the last drain, and drained_ keeps adding them even after a
  // failure.
  const size_t n = static_cast<size_t>(pos_ - begin_);
  drained_ += n;
  set_window(window_.data(), window_.data() + window_.size());
  if (failed_) return;
  uint8_t chunk[kCompressOutChunk];
  ZSTD_inBuffer in{window_.data(), n, 0};
  // The loop continues until zstd has taken all the input, because a single call can stop once the
  // 32 KiB output chunk fills.
  while (in.pos < in.size) {
    ZSTD_outBuffer ob{chunk, sizeof chunk, 0};
    const size_t rc = ZSTD_compressStream2(cctx_, &ob, &in, ZSTD_e_continue);
    if (ZSTD_isError(rc)) {
      failed_ = zstd_failure(rc);
      return;
    }
    frame_.insert(frame_.end(), chunk, chunk + ob.pos);
  }
}

IoResult<pb::Bytes> ZstdSink::finish() {
  drain();
  if (failed_) return *failed_;
  uint8_t chunk[kCompressOutChunk];
  for (;;) {
    ZSTD_outBuffer ob{chunk, sizeof chunk, 0};
    ZSTD_inBuffer none{nullptr, 0, 0};
    const size_t rc = ZSTD_compressStream2(cctx_, &ob, &none, ZSTD_e_end);
    if (ZSTD_isError(rc)) return zstd_failure(rc);
    frame_.insert(frame_.end(), chunk, chunk + ob.pos);
    // A return code of 0 means the frame is fully flushed; otherwise output remains and the loop
    // runs again.
    if (rc == 0) break;
  }
  // The window's memory is released because the sink accepts no more input after finish.
  pb::Bytes().swap(window_);
  return std::move(frame_);
}

}  // namespace om
