// SerTiming: the timing of a solution (start and end as seconds since the Unix epoch in doubles,
// the QPU time with explicit presence). Written inside both solution messages.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "core/solution.h"
#include "serializer/message.h"
#include "serializer/stream_reader.h"

namespace om {

struct SerTiming {
  static constexpr std::string_view kName = "SerTiming";
  double start = 0.0;
  double end = 0.0;
  std::optional<double> qpu;
  template <class M, class F>
  static void fields(M& m, F&& f) {
    f(1, "start", pb::float64, m.start);
    f(2, "end", pb::float64, m.end);
    f(3, "qpu", pb::float64, m.qpu);
  }
};

// The message bytes (9 bytes per written field). An instant before the epoch is an internal
// failure: the message cannot carry it.
pb::Bytes encode_timing(const Timing& timing);
// Wire faults are Decoding errors ("SerTiming" and the field); a start or end that is negative,
// not finite or at or above 2^63 seconds is an internal failure. Instants are rounded to the
// nearest nanosecond (ties to even).
Result<Timing> decode_timing(std::span<const uint8_t> data);
// The same reading the message from a stream (stream_message.h): the same timing or error.
Result<Timing> decode_timing(pb::StreamReader& in);

// The exact value of a non-negative finite double below 2^63 as whole seconds and nanoseconds,
// rounded to the nanosecond, ties to even (exposed for tests). False outside that range.
bool seconds_to_instant(double value, Instant& out);

}  // namespace om
