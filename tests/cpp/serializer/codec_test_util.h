// Helpers of the object codec tests (expressions, collections, models): environments with named
// variables, short expression builders, and decoding that reports what went wrong.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "../core/expression_test_util.h"
#include "core/constraint.h"
#include "serializer/envelope.h"
#include "serializer/environment_message.h"
#include "serializer_test_util.h"

namespace om::testing {

// n binary variables x0 .. x{n-1} (indices 0 .. n-1) in a new environment.
inline EnvHandle binaries(int n) {
  EnvHandle env = EnvHandle::make();
  for (int i = 0; i < n; ++i) add_var(env, "x" + std::to_string(i), Vtype::Binary);
  return env;
}

inline VarRef ref(const EnvHandle& env, uint32_t idx) { return VarRef{env, VarIdx(idx)}; }

// c · x_i, c · x_i · x_j and c · x_i · x_j · x_k.
inline Expression lin(const EnvHandle& env, uint32_t i, double c) {
  return scaled(var(ref(env, i)), c);
}
inline Expression quad(const EnvHandle& env, uint32_t i, uint32_t j, double c) {
  return scaled(mul(var(ref(env, i)), var(ref(env, j))), c);
}
inline Expression cubic(const EnvHandle& env, uint32_t i, uint32_t j, uint32_t k, double c) {
  return scaled(mul(mul(var(ref(env, i)), var(ref(env, j))), var(ref(env, k))), c);
}

// One zstd frame of `message` (compression of bytes in memory cannot fail).
inline pb::Bytes zstd_frame(const pb::Bytes& message, int32_t level = 3) {
  auto frame = zstd_compress(message, level);
  if (!frame) throw std::runtime_error("zstd failed");
  return std::move(frame).value();
}

// A new environment (new identifier) from another's version-0 message.
inline EnvHandle copy_through_bytes(const EnvHandle& env) {
  pb::Bytes bytes;
  {
    auto guard = env.read();
    bytes = encode_ser_environment(build_ser_environment(*guard));
  }
  return EnvHandle::make(ok(decode_environment_v0(bytes)));
}

// The outcome of a decode that may fail in any of the three ways a decoder can: a value, an
// error value, or an internal failure (thrown, caught by the panic boundary in the module).
struct Outcome {
  enum Kind { Value, Error, Internal } kind;
  std::string text;  // the error's display text or the failure's text
};

template <class T>
Outcome outcome_of(const std::function<Result<T>()>& decode) {
  try {
    Result<T> r = decode();
    if (r) return Outcome{Outcome::Value, ""};
    return Outcome{Outcome::Error, r.error().display()};
  } catch (const InternalFailure& f) {
    return Outcome{Outcome::Internal, f.what()};
  }
}

// One damaged copy of `base`: a few bytes changed, sometimes cut short or grown.
inline pb::Bytes mutate(const pb::Bytes& base, XorShift& next) {
  pb::Bytes m = base;
  for (uint64_t k = next() % 3 + 1; k > 0; --k) {
    switch (next() % 6) {
      case 0:
        m.resize(m.empty() ? 0 : next() % m.size());
        break;
      case 1:
        m.insert(m.begin() + static_cast<std::ptrdiff_t>(m.empty() ? 0 : next() % m.size()),
                 static_cast<uint8_t>(next()));
        break;
      default:
        if (!m.empty()) m[next() % m.size()] ^= static_cast<uint8_t>(next() | 1);
    }
  }
  return m;
}

// Every byte position set to a few telling values (varint continuation, top values, zero).
inline std::vector<pb::Bytes> byte_by_byte(const pb::Bytes& base) {
  std::vector<pb::Bytes> out;
  for (size_t pos = 0; pos < base.size(); ++pos) {
    for (uint8_t value : {0x00, 0x01, 0x02, 0x7F, 0x80, 0xFF}) {
      if (base[pos] == value) continue;
      pb::Bytes m = base;
      m[pos] = value;
      out.push_back(std::move(m));
    }
  }
  return out;
}

}  // namespace om::testing
