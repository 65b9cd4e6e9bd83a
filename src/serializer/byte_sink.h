// Where streamed message writers put their bytes: a window of memory that they fill and that the
// sink hands on when it is full. A memory sink is one fixed window of the exact encoded length
// (the destination itself, so nothing is copied twice); a zstd sink compresses each full window
// into one growing frame, so a message never exists whole when it is compressed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "serializer/io_error.h"
#include "serializer/wire.h"

struct ZSTD_CCtx_s;

namespace om {

class ByteSink {
 public:
  ByteSink(const ByteSink&) = delete;
  ByteSink& operator=(const ByteSink&) = delete;

  void byte(uint8_t b) {
    ensure(1);
    *pos_++ = b;
  }
  void varint(uint64_t v) {
    ensure(pb::varint_len(v));
    while (v >= 0x80) {
      *pos_++ = static_cast<uint8_t>(v | 0x80);
      v >>= 7;
    }
    *pos_++ = static_cast<uint8_t>(v);
  }
  void fixed64(uint64_t v) {
    ensure(8);
    for (int i = 0; i < 8; ++i) *pos_++ = static_cast<uint8_t>(v >> (8 * i));
  }
  void put(const void* data, size_t n);
  void zeros(size_t n);
  // Key and length of a length-delimited field (single-byte key).
  void delimited_head(uint8_t key, size_t len) {
    byte(key);
    varint(len);
  }
  // Bytes written so far.
  size_t written() const { return drained_ + static_cast<size_t>(pos_ - begin_); }

 protected:
  ByteSink() = default;
  ~ByteSink() = default;
  void set_window(uint8_t* begin, uint8_t* end) {
    begin_ = pos_ = begin;
    end_ = end;
  }
  // Hands on [begin_, pos_) and opens a new window. A sink that cannot take more fails.
  virtual void drain() = 0;
  uint8_t* begin_ = nullptr;
  uint8_t* pos_ = nullptr;
  uint8_t* end_ = nullptr;
  size_t drained_ = 0;

 private:
  void ensure(size_t n) {
    if (static_cast<size_t>(end_ - pos_) < n) make_room(n);
  }
  void make_room(size_t n);
};

// A fixed destination of the exact encoded length; writing past it, or finishing short of it,
// is an internal failure (a length computation went wrong).
class MemorySink final : public ByteSink {
 public:
  MemorySink(uint8_t* dest, size_t len) { set_window(dest, dest + len); }
  void finish() const;

 private:
  void drain() override;
};

// One zstd frame at a level, fed window by window exactly as a single call over the whole
// message would feed it (zstd cuts blocks by input position, not by call), so the frame is the
// one that compressing the message whole gives.
class ZstdSink final : public ByteSink {
 public:
  explicit ZstdSink(int32_t level);
  ~ZstdSink();
  // Ends the frame: the frame, or the first zstd failure.
  IoResult<pb::Bytes> finish();

 private:
  void drain() override;
  static constexpr size_t kWindow = size_t{1} << 17;
  ZSTD_CCtx_s* cctx_ = nullptr;
  std::optional<IoError> failed_;
  pb::Bytes frame_;
  pb::Bytes window_;
};

}  // namespace om
