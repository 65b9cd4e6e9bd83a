// The decode of a compressed input, read as it streams, against the whole-buffer decode of the
// same message: the same object (by its canonical bytes), the same error text, or the same
// internal failure, never one where the other has none.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "fuzz_common.h"
#include "serializer/envelope.h"
#include "serializer/io_error.h"
#include "serializer/stream_tuning.h"

namespace om::fuzz {

struct Outcome {
  enum Kind { Value, Error, Internal, Io } kind = Value;
  std::string text;  // error or failure text, or the value's canonical bytes
  bool operator==(const Outcome&) const = default;
};

template <class T>
Outcome outcome_of(const std::function<IoResult<Result<T>>()>& decode,
                   const std::function<pb::Bytes(const T&)>& canonical) {
  try {
    IoResult<Result<T>> r = decode();
    if (!r) return {Outcome::Io, r.error().text()};
    if (!r.value()) return {Outcome::Error, r.value().error().display()};
    const pb::Bytes bytes = canonical(*r.value());
    return {Outcome::Value, std::string(bytes.begin(), bytes.end())};
  } catch (const InternalFailure& f) {
    return {Outcome::Internal, f.what()};
  }
}

// `message` decoded whole by `whole`, and compressed in both envelopes then decoded by
// `enveloped` under a tuning that sends it down every streamed path: the outcomes must be equal.
template <class T>
void check_streamed_agrees(Input message, const std::function<Result<T>(Input)>& whole,
                           const std::function<IoResult<Result<T>>(Input)>& enveloped,
                           const std::function<pb::Bytes(const T&)>& canonical,
                           uint32_t version = kVersion0) {
  const Outcome expected =
      outcome_of<T>([&]() -> IoResult<Result<T>> { return whole(message); }, canonical);
  const pb::Bytes input =
      encode_enveloped(pb::Bytes(message.begin(), message.end()), version, true, 1).value();
  for (const StreamTuning& tuning : {StreamTuning{0, 0, 0, 16}, StreamTuning{0, 64, 4096, 8192}}) {
    StreamTuningScope scope(tuning);
    const Outcome got = outcome_of<T>([&] { return enveloped(input); }, canonical);
    if (!(got == expected)) {
      violated("streamed reading differs from the whole reading: [" + expected.text.substr(0, 200) +
               "] against [" + got.text.substr(0, 200) + "]");
    }
  }
}

}  // namespace om::fuzz
