// The output of a run of zstd frames, read front to back in pieces, so that a large message can
// be parsed without ever being decompressed whole. Whole-run decompression is this reader drained,
// so both give the same bytes and the same faults: a zstd error (its error name), or a run that
// does not end on a complete frame, or holds none ("incomplete frame").
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "serializer/io_error.h"
#include "serializer/message.h"

struct ZSTD_DCtx_s;

namespace om {

class ZstdReader {
 public:
  explicit ZstdReader(pb::ByteView frames);
  ~ZstdReader();
  ZstdReader(const ZstdReader&) = delete;
  ZstdReader& operator=(const ZstdReader&) = delete;

  // The next `n` bytes appended to `out`, which grows with what really arrives (never by `n`
  // alone); false when the stream ends first or fails.
  bool append(size_t n, pb::Bytes& out);
  bool skip(size_t n);
  // One Protocol Buffers varint of at most ten bytes, its bytes also appended to `raw` when it
  // is given. False on a longer or overflowing one (the message reader refuses those too).
  bool varint(uint64_t& out, pb::Bytes* raw = nullptr);
  // True when no byte is left: the input is used up and its last frame is complete. False when
  // bytes are left or the stream failed.
  bool at_clean_end();

  // The bytes not yet taken, refilled when empty: empty at the end of the run or on a fault.
  pb::ByteView peek();
  void consume(size_t n) { pos_ += n; }
  // Once the run is used up: the fault, if there was one (a run that ends inside a frame is one).
  std::optional<IoError> fault() const;
  // Every byte left handed to `take` piece by piece, then the fault, as fault() gives it.
  std::optional<IoError> drain(const std::function<void(pb::ByteView)>& take);

 private:
  bool fill();
  size_t available() const { return end_ - pos_; }

  pb::ByteView input_;
  size_t offset_ = 0;  // input handed to zstd so far
  size_t in_pos_ = 0;  // consumed within the current input step
  size_t in_size_ = 0;
  ZSTD_DCtx_s* dctx_ = nullptr;
  std::unique_ptr<uint8_t[]> buf_;
  size_t capacity_ = 0;
  size_t pos_ = 0;
  size_t end_ = 0;
  bool frame_done_ = false;
  bool ended_ = false;
  std::optional<IoError> failed_;
};

}  // namespace om
