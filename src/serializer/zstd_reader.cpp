/*
 * Decompresses a run of zstd frames on demand into one buffer of zstd_step bytes. peek() refills
 * the buffer through fill() once it is used up, consume() moves through it, and append, skip,
 * varint and drain are built on that pair. Input goes to zstd in steps of ZSTD_DStreamInSize
 * bytes, tracked across calls by offset_, in_pos_ and in_size_. A zstd error is kept in failed_
 * and ends all reading, while frame_done_ turns an unfinished last frame into "incomplete frame".
 */
#include "serializer/zstd_reader.h"

#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "serializer/stream_tuning.h"

namespace om {

ZstdReader::ZstdReader(pb::ByteView frames) : input_(frames) {
  dctx_ = ZSTD_createDCtx();
  if (dctx_ == nullptr) throw std::bad_alloc();
  // An empty dictionary, as the writers use.
  const size_t rc = ZSTD_DCtx_loadDictionary(dctx_, nullptr, 0);
  // A failed load is only recorded. fill() then returns false at once, so every read sees an empty
  // stream and fault() reports this error.
  if (ZSTD_isError(rc)) failed_ = IoError::with_message(ZSTD_getErrorName(rc));
  // The step size is part of which error a damaged frame gives (stream_tuning.h).
  capacity_ = stream_tuning().zstd_step;
  buf_.reset(new uint8_t[capacity_]);
}

ZstdReader::~ZstdReader() { ZSTD_freeDCtx(dctx_); }

bool ZstdReader::fill() {
  // The buffer is emptied before anything else, so a false return leaves available() at zero and
  // peek() returns an empty view.
  pos_ = end_ = 0;
  if (failed_ || ended_) return false;
  const size_t in_step = ZSTD_DStreamInSize();
  for (;;) {
    if (in_size_ == 0) {
      if (offset_ >= input_.size()) {
        ended_ = true;
        return false;
      }
      in_pos_ = 0;
      in_size_ = std::min(in_step, input_.size() - offset_);
    }
    ZSTD_inBuffer in{input_.data() + offset_, in_size_, in_pos_};
    ZSTD_outBuffer out{buf_.get(), capacity_, 0};
    const size_t before = in.pos;
    const size_t rc = ZSTD_decompressStream(dctx_, &out, &in);
    if (ZSTD_isError(rc)) {
      failed_ = IoError::with_message(ZSTD_getErrorName(rc));
      return false;
    }
    in_pos_ = in.pos;
    // An rc of 0 means zstd finished a frame. A call that moves neither input nor output leaves
    // frame_done_ as it was, so an idle call after a frame's end does not clear it.
    if (rc == 0) {
      frame_done_ = true;
    } else if (in.pos != before || out.pos != 0) {
      frame_done_ = false;
    }
    // A step is done once it is consumed and zstd has nothing more to flush, or when no
    // progress is possible (what is left of the step is then passed over).
    if ((in.pos == in.size && out.pos < out.size) || (in.pos == before && out.pos == 0)) {
      offset_ += in_size_;
      in_size_ = 0;
    }
    if (out.pos != 0) {
      end_ = out.pos;
      return true;
    }
  }
}

pb::ByteView ZstdReader::peek() {
  if (available() == 0) fill();
  return {buf_.get() + pos_, available()};
}

std::optional<IoError> ZstdReader::fault() const {
  if (failed_) return failed_;
  if (!frame_done_) return IoError::with_message("incomplete frame");
  return std::nullopt;
}

std::optional<IoError> ZstdReader::drain(const std::function<void(pb::ByteView)>& take) {
  for (pb::ByteView piece = peek(); !piece.empty(); piece = peek()) {
    take(piece);
    consume(piece.size());
  }
  return fault();
}

bool ZstdReader::append(size_t n, pb::Bytes& out) {
  while (n != 0) {
    const pb::ByteView piece = peek();
    if (piece.empty()) return false;
    const size_t take = std::min(n, piece.size());
    out.insert(out.end(), piece.data(), piece.data() + take);
    consume(take);
    n -= take;
  }
  return true;
}

bool ZstdReader::skip(size_t n) {
  while (n != 0) {
    const pb::ByteView piece = peek();
    if (piece.empty()) return false;
    const size_t take = std::min(n, piece.size());
    consume(take);
    n -= take;
  }
  return true;
}

bool ZstdReader::varint(uint64_t& out, pb::Bytes* raw) {
  uint64_t value = 0;
  for (int i = 0; i < 10; ++i) {
    const pb::ByteView piece = peek();
    if (piece.empty()) return false;
    const uint8_t b = piece[0];
    consume(1);
    if (raw != nullptr) raw->push_back(b);
    // The tenth byte holds only bit 63, so any value above 1 there would overflow 64 bits.
    // Example: bytes 0xAC 0x02 give 0x2C | 0x02 << 7 = 300.
    if (i == 9 && b > 1) return false;
    value |= uint64_t{static_cast<uint8_t>(b & 0x7F)} << (7 * i);
    if (b < 0x80) {
      out = value;
      return true;
    }
  }
  return false;
}

bool ZstdReader::at_clean_end() { return peek().empty() && !fault(); }

}  // namespace om
