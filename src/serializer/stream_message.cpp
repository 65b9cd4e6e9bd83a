/*
 * Reads a message again by decompressing its frames from the start. seek skips forward through
 * decompressed pieces and restarts the reader to move back. take hands out the next piece, up to a
 * limit.
 */
#include "serializer/stream_message.h"

#include <algorithm>

namespace om::pb {

bool Rereader::seek(uint64_t offset) {
  if (!reader_ || offset < at_) {
    reader_ = std::make_unique<ZstdReader>(frames_);
    at_ = 0;
  }
  InterruptPoll poll;
  while (at_ < offset) {
    const ByteView piece = reader_->peek();
    if (piece.empty()) return true;  // past the end: take() gives nothing
    const size_t step = static_cast<size_t>(std::min<uint64_t>(piece.size(), offset - at_));
    reader_->consume(step);
    at_ += step;
    // Polling is charged about one unit per 64 bytes skipped, and at least one per piece. After an
    // interrupt, take returns nothing.
    if (!poll.add(step / 64 + 1)) {
      interrupted_ = true;
      return false;
    }
  }
  return true;
}

ByteView Rereader::take(uint64_t max) {
  if (!reader_ || interrupted_) return {};
  ByteView piece = reader_->peek();
  if (piece.size() > max) piece = piece.first(static_cast<size_t>(max));
  reader_->consume(piece.size());
  at_ += piece.size();
  return piece;
}

}  // namespace om::pb
