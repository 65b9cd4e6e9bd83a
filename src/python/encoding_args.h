// What every `encode`/`serialize` and `decode`/`deserialize` method shares: the `compress` and
// `level` arguments, the environment argument of the decoders that need one (an environment or
// the bytes of an encoded one), removing the envelopes from `data`, and the bytes result.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "binding/args.h"
#include "binding/pyref.h"
#include "binding/result.h"
#include "core/environment.h"
#include "python/convert.h"
#include "serializer/envelope.h"

namespace om::py {

struct EncodeArgs {
  bool compress = true;
  std::optional<int32_t> level = kDefaultCompressionLevel;
};

// `compress`: absent -> true, None -> no compression, else a bool (or NumPy bool); `level`:
// absent -> 3, None -> no level (the envelope's default, 3), else a 32-bit int. False with the
// argument error (and its note) raised.
bool parse_encode_args(const ParamList<2>& params, Args args, EncodeArgs& out);

// The `env` argument of a decoder: an environment (`Env`, or an object holding one in `_env`),
// or a bytes object holding an encoded environment (`Bytes`, kept alive by the reference).
using DecodeEnvData = std::variant<EnvHandle, PyRef>;

// False with TypeError "failed to extract enum DecodeEnvData ('Env | Bytes')" and each form's
// reason, noted with `param`.
bool extract_decode_env_data(PyObject* obj, const char* param, DecodeEnvData& out);

// The environment to decode against: `Env` itself, or a new environment (new identifier) decoded
// from `Bytes`. Nullopt with OSError (damaged compression) or the decoder's exception raised.
std::optional<EnvHandle> resolve_decode_env(const DecodeEnvData& data);

// `data` without its envelopes; nullopt with OSError raised when its compressed layer is damaged.
// A version envelope of 2 or more is an internal failure ("unkown version").
std::optional<VersionedPayload> unwrap_encoded(std::string_view data);
// The same without copying: the message views `data` (which must outlive it) unless it was
// decompressed.
std::optional<EnvelopedView> unwrap_encoded_view(std::string_view data);

// The arguments (data, env) of a decoder that takes an environment: `data` is checked before
// `env`, and the environment is resolved before `data` is read, so a bad environment is reported
// even when `data` is bad too. Nullopt with the exception raised.
struct DecodeWithEnv {
  VersionedPayload message;
  EnvHandle env;
};
std::optional<DecodeWithEnv> read_decode_with_env_args(const ParamList<2>& params, Args args);
// The same with `data` left unread (its envelopes not yet removed); the argument holds it.
struct DecodeDataWithEnv {
  std::string_view data;
  EnvHandle env;
};
std::optional<DecodeDataWithEnv> read_decode_data_with_env_args(const ParamList<2>& params,
                                                                Args args);

// A new bytes object with the contents.
PyRef py_bytes(const pb::Bytes& data);

// The bytes of a `data` argument as the decoders read them.
inline pb::ByteView byte_view(std::string_view data) {
  return {reinterpret_cast<const uint8_t*>(data.data()), data.size()};
}

// The object a decode of an encoded input gave, made by `make`, or null with its exception
// raised: OSError for a fault of the compressed layer, else the decoder's error.
template <class T, class Make>
PyRef return_decoded(IoResult<Result<T>> decoded, Make&& make) {
  if (!decoded) {
    raise_io_error(decoded.error());
    return {};
  }
  return return_result(std::move(decoded).value(), std::forward<Make>(make));
}

}  // namespace om::py
