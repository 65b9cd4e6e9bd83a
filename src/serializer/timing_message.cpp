/*
 * Converts solution timings to and from SerTiming, whose instants are doubles of seconds since the
 * epoch. Encoding adds nanoseconds over 1e9 to the whole seconds. Decoding, from a buffer or from
 * a stream, turns each double back into exact seconds and nanoseconds. A value that no instant can
 * hold is an internal failure rather than a decoding error.
 */
#include "serializer/timing_message.h"

#include <cmath>

#include "serializer/stream_message.h"

namespace om {

namespace {

double instant_seconds(const Instant& at) {
  if (at.secs < 0) internal_failure("a timing instant before the Unix epoch cannot be encoded");
  return static_cast<double>(at.secs) + static_cast<double>(at.nanos) / 1e9;
}

}  // namespace

bool seconds_to_instant(double value, Instant& out) {
  if (!std::isfinite(value) || value < 0.0 || value >= 0x1p63) return false;
  int exp = 0;
  const double mant = std::frexp(value, &exp);  // value = mant * 2^exp, mant in [0.5, 1)
  // value = m * 2^e with an integer m of 53 bits.
  const auto m = static_cast<uint64_t>(std::ldexp(mant, 53));
  const int e = exp - 53;
  unsigned __int128 total_ns = 0;
  if (value == 0.0) {
    total_ns = 0;
  } else if (e >= 0) {
    total_ns = (static_cast<unsigned __int128>(m) << e) * 1000000000u;
  } else {
    const int shift = -e;
    const unsigned __int128 p = static_cast<unsigned __int128>(m) * 1000000000u;  // < 2^83
    if (shift >= 100) {
      total_ns = 0;  // far below half a nanosecond
    } else {
      // Rounds p / 2^shift to nearest, ties to even: r is the dropped remainder and half is
      // 2^(shift-1). For 1.5 with shift 52, p = 1500000000 * 2^52 divides exactly, so q =
      // 1500000000 and r = 0.
      const unsigned __int128 q = p >> shift;
      const unsigned __int128 r = p - (q << shift);
      const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
      total_ns = q + ((r > half || (r == half && (q & 1) != 0)) ? 1 : 0);
    }
  }
  const unsigned __int128 secs = total_ns / 1000000000u;
  if (secs >= (static_cast<unsigned __int128>(1) << 63)) return false;
  out.secs = static_cast<int64_t>(secs);
  out.nanos = static_cast<uint32_t>(total_ns % 1000000000u);
  return true;
}

pb::Bytes encode_timing(const Timing& timing) {
  SerTiming m;
  m.start = instant_seconds(timing.start);
  m.end = instant_seconds(timing.end);
  m.qpu = timing.qpu;
  return pb::encode(m);
}

namespace {

Result<Timing> timing_of(const SerTiming& m) {
  Timing t;
  // A double that is valid on the wire but out of range is reported through internal_failure, not
  // returned as an error.
  if (!seconds_to_instant(m.start, t.start) || !seconds_to_instant(m.end, t.end)) {
    internal_failure("SerTiming instant out of range");
  }
  t.qpu = m.qpu;
  return t;
}

}  // namespace

Result<Timing> decode_timing(std::span<const uint8_t> data) {
  OM_ASSIGN_OR_RETURN(SerTiming m, pb::decode<SerTiming>(data));
  return timing_of(m);
}

Result<Timing> decode_timing(pb::StreamReader& in) {
  SerTiming m;
  // The reader's state decides the error: Interrupted after Ctrl-C, otherwise the Decoding error
  // with its stack.
  if (!pb::read_stream(m, in)) return fail(pb::stream_failure(in));
  return timing_of(m);
}

}  // namespace om
