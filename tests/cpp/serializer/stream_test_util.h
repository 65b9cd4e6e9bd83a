// Differential checks of streamed decoding: a message read as it streams, cut into pieces of
// every size, with its length known or learnt at the end, and with spools held plainly or
// compressed, must give exactly what the whole-buffer reader gives (the same value, the same
// error text, or the same internal failure).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "codec_test_util.h"
#include "serializer/stream_message.h"

namespace om::testing {

// `data` in pieces whose sizes cycle through `sizes`, then the end (with `fault` if given).
class ChoppedSource final : public pb::ByteSource {
 public:
  ChoppedSource(pb::ByteView data, std::vector<size_t> sizes,
                std::optional<std::string> fault = std::nullopt)
      : data_(data), sizes_(std::move(sizes)), fault_(std::move(fault)) {}
  pb::ByteView next() override {
    if (at_ >= data_.size()) return {};
    const size_t want = sizes_.empty() ? data_.size() : sizes_[turn_++ % sizes_.size()];
    const size_t n = std::min(want == 0 ? size_t{1} : want, data_.size() - at_);
    const pb::ByteView piece = data_.subspan(at_, n);
    at_ += n;
    return piece;
  }
  std::optional<IoError> fault() const override {
    if (fault_) return IoError::with_message(*fault_);
    return std::nullopt;
  }

 private:
  pb::ByteView data_;
  std::vector<size_t> sizes_;
  size_t at_ = 0;
  size_t turn_ = 0;
  std::optional<std::string> fault_;
};

// What a decode gave: the outcome, and for a value its canonical encoding.
struct Decoded {
  Outcome outcome;
  pb::Bytes canonical;
};

template <class T>
Decoded decoded_of(const std::function<Result<T>()>& decode,
                   const std::function<pb::Bytes(const T&)>& canonical) {
  try {
    Result<T> r = decode();
    if (r) return Decoded{Outcome{Outcome::Value, ""}, canonical(*r)};
    return Decoded{Outcome{Outcome::Error, r.error().display()}, {}};
  } catch (const InternalFailure& f) {
    return Decoded{Outcome{Outcome::Internal, f.what()}, {}};
  }
}

inline void expect_same(const Decoded& whole, const Decoded& streamed, const std::string& how) {
  SCOPED_TRACE(how);
  EXPECT_EQ(whole.outcome.kind, streamed.outcome.kind)
      << whole.outcome.text << " | " << streamed.outcome.text;
  EXPECT_EQ(whole.outcome.text, streamed.outcome.text);
  EXPECT_EQ(whole.canonical, streamed.canonical);
}

// The piece sizes every message is streamed in.
inline const std::vector<std::vector<size_t>>& piece_patterns() {
  static const std::vector<std::vector<size_t>> patterns = {{1},           {2},  {3},    {7},
                                                            {1, 9, 2, 30}, {64}, {8192}, {}};
  return patterns;
}

// Checks `message` read whole by `whole` against the stream reader driven by `stream`: in every
// piece pattern, with the length known (a nested message) and learnt at the end (the top of a
// zstd stream), with spools plain and compressed from the first byte. With a fault at the end of
// the source the stream reader must report the fault, whatever the message holds.
template <class T>
void expect_stream_agrees(const pb::Bytes& message,
                          const std::function<Result<T>(pb::ByteView)>& whole,
                          const std::function<Result<T>(pb::StreamReader&)>& stream,
                          const std::function<pb::Bytes(const T&)>& canonical) {
  const Decoded expected = decoded_of<T>([&] { return whole(message); }, canonical);
  for (const auto& sizes : piece_patterns()) {
    for (bool known : {true, false}) {
      for (size_t budget : {size_t{0}, pb::kDecodePlainBudget}) {
        pb::SpoolScope scope(budget);
        ChoppedSource source(message, sizes);
        std::optional<uint64_t> length;
        if (known) length = message.size();
        pb::StreamReader reader(source, length);
        const Decoded got = decoded_of<T>([&] { return stream(reader); }, canonical);
        EXPECT_FALSE(reader.io_fault().has_value());
        expect_same(expected, got,
                    "pieces " + std::to_string(sizes.empty() ? 0 : sizes[0]) + " known " +
                        std::to_string(known) + " budget " + std::to_string(budget));
      }
    }
  }
  ChoppedSource faulty(message, {5}, "Data corruption detected");
  pb::StreamReader reader(faulty, std::nullopt);
  try {
    (void)stream(reader);
  } catch (const InternalFailure&) {
    // A structural refusal may come after the message was read; the fault was seen by then.
  }
  EXPECT_TRUE(reader.io_fault().has_value()) << "the fault at the end must win";
}

// The tunings an encoded input is decoded under: as in use, and narrowed so that a small
// message takes every streamed path (nothing read whole, nested messages read again, spools
// compressed from their first chunk, zstd output in tiny steps).
inline const std::vector<StreamTuning>& narrow_tunings() {
  static const std::vector<StreamTuning> tunings = {
      StreamTuning{},
      StreamTuning{0, 0, 0, 16},
      StreamTuning{0, size_t{1} << 20, 0, 64},
      StreamTuning{0, 0, size_t{1} << 30, 8192},
  };
  return tunings;
}

// `message`, compressed (one frame, or two when `split`) in both envelopes, decoded by
// `enveloped` under every tuning, must give what `whole` gives on the bare message.
template <class T>
void expect_enveloped_agrees(const pb::Bytes& message,
                             const std::function<Result<T>(pb::ByteView)>& whole,
                             const std::function<IoResult<Result<T>>(pb::ByteView)>& enveloped,
                             const std::function<pb::Bytes(const T&)>& canonical,
                             bool split = false) {
  const Decoded expected = decoded_of<T>([&] { return whole(message); }, canonical);
  pb::Bytes frames;
  if (split && message.size() > 1) {
    const size_t half = message.size() / 2;
    frames = zstd_frame(pb::Bytes(message.begin(), message.begin() + half), 1);
    const pb::Bytes second = zstd_frame(pb::Bytes(message.begin() + half, message.end()), 1);
    frames.insert(frames.end(), second.begin(), second.end());
  } else {
    frames = zstd_frame(message, 1);
  }
  pb::Bytes compressed = {0x08, 0x01, 0x12};
  for (uint64_t n = frames.size();; n >>= 7) {
    compressed.push_back(static_cast<uint8_t>(n < 0x80 ? n : (n & 0x7F) | 0x80));
    if (n < 0x80) break;
  }
  compressed.insert(compressed.end(), frames.begin(), frames.end());
  const pb::Bytes input = write_versioned(compressed, 0);
  for (const StreamTuning& tuning : narrow_tunings()) {
    StreamTuningScope scope(tuning);
    bool io_failed = false;
    const Decoded got = decoded_of<T>(
        [&]() -> Result<T> {
          IoResult<Result<T>> r = enveloped(input);
          if (!r) {
            io_failed = true;
            return fail(ErrorKind::Decoding, "I/O: " + r.error().text());
          }
          return std::move(r).value();
        },
        canonical);
    EXPECT_FALSE(io_failed) << got.outcome.text;
    expect_same(expected, got,
                "whole_read " + std::to_string(tuning.whole_read) + " cache " +
                    std::to_string(tuning.region_cache) + " step " +
                    std::to_string(tuning.zstd_step));
  }
}

}  // namespace om::testing
