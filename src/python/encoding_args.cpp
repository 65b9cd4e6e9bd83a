/*
 * Turns the Python arguments of the encode and decode methods into serializer inputs, and maps
 * serializer failures to Python exceptions. Encoders use `parse_encode_args`. Decoders call
 * `read_decode_data_with_env_args`, which extracts `data`, then `env`, then resolves the
 * environment, decoding it from bytes when bytes were given. `read_decode_with_env_args` then
 * strips the envelopes. Every failure returns false, nullopt or a null reference with the
 * exception already set.
 */
#include "python/encoding_args.h"

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "binding/py_exceptions.h"
#include "binding/sequence.h"
#include "python/convert.h"
#include "serializer/environment_message.h"

namespace om::py {

bool parse_encode_args(const ParamList<2>& params, Args args, EncodeArgs& out) {
  auto argv = params.parse(args);
  if (!argv) return false;
  // Resetting first means an absent argument keeps the struct defaults (compress true, default
  // level) rather than whatever `out` held before.
  out = EncodeArgs{};
  if (argv[0] == Py_None) {
    out.compress = false;
  } else if (argv[0] != nullptr && !extract_bool(argv[0], "compress", out.compress)) {
    return false;
  }
  if (argv[1] == Py_None) {
    // None clears the level and leaves the choice to the envelope. An absent argument keeps the
    // default.
    out.level.reset();
  } else if (argv[1] != nullptr) {
    int32_t value = 0;
    if (!extract_i32(argv[1], "level", value)) return false;
    out.level = value;
  }
  return true;
}

bool extract_decode_env_data(PyObject* obj, const char* param, DecodeEnvData& out) {
  // The environment form is tried first without raising, so a bytes object is considered only when
  // the value holds no environment.
  if (auto env = try_extract_environment(obj)) {
    out = std::move(*env);
    return true;
  }
  if (PyBytes_Check(obj)) {
    // The reference keeps the bytes object alive until `resolve_decode_env` decodes it.
    out = PyRef::borrow(obj);
    return true;
  }
  // Both forms' reasons go into one combined enum error. The environment reason is built directly,
  // while the bytes reason is taken from the exception that `raise_not_instance` just set.
  std::string env_reason = "TypeError: " + std::string(kExpectedEnvironmentText);
  raise_not_instance(obj, "bytes");
  std::string bytes_reason = take_error_reason();
  raise_enum_failure("DecodeEnvData", {"Env", "Bytes"}, {env_reason, bytes_reason}, param);
  return false;
}

std::optional<VersionedPayload> unwrap_encoded(std::string_view data) {
  auto payload = decode_enveloped(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
  if (!payload) {
    raise_io_error(payload.error());
    return std::nullopt;
  }
  return std::move(payload).value();
}

std::optional<EnvelopedView> unwrap_encoded_view(std::string_view data) {
  auto payload = decode_enveloped_view(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
  if (!payload) {
    raise_io_error(payload.error());
    return std::nullopt;
  }
  return std::move(payload).value();
}

std::optional<EnvHandle> resolve_decode_env(const DecodeEnvData& data) {
  if (const auto* env = std::get_if<EnvHandle>(&data)) return *env;
  PyObject* bytes = std::get<PyRef>(data).get();
  // The bytes object is held by the argument while the decode reads it.
  IoResult<Result<Environment>> env = decode_environment_enveloped(byte_view(
      std::string_view(PyBytes_AS_STRING(bytes), static_cast<size_t>(PyBytes_GET_SIZE(bytes)))));
  // The outer result is the compressed-layer check, raised as OSError. The inner result is the
  // decoder's own error, raised through `raise`.
  if (!env) {
    raise_io_error(env.error());
    return std::nullopt;
  }
  if (!env.value()) {
    raise(std::move(env).value().error());
    return std::nullopt;
  }
  return EnvHandle::make(std::move(env).value().value());
}

PyRef py_bytes(const pb::Bytes& data) {
  return PyRef::steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(data.data()),
                                                static_cast<Py_ssize_t>(data.size())));
}

std::optional<DecodeDataWithEnv> read_decode_data_with_env_args(const ParamList<2>& params,
                                                                Args args) {
  auto argv = params.parse(args);
  if (!argv) return std::nullopt;
  // `data` views the argument's bytes buffer, so it is valid only while the call's arguments are
  // held.
  std::string_view data;
  if (!extract_bytes(argv[0], "data", data)) return std::nullopt;
  DecodeEnvData env_arg;
  if (!extract_decode_env_data(argv[1], "env", env_arg)) return std::nullopt;
  std::optional<EnvHandle> env = resolve_decode_env(env_arg);
  if (!env) return std::nullopt;
  return DecodeDataWithEnv{data, std::move(*env)};
}

std::optional<DecodeWithEnv> read_decode_with_env_args(const ParamList<2>& params, Args args) {
  std::optional<DecodeDataWithEnv> in = read_decode_data_with_env_args(params, args);
  if (!in) return std::nullopt;
  // Envelopes are removed only after the environment has resolved, so an environment error is
  // reported before any data error.
  std::optional<VersionedPayload> message = unwrap_encoded(in->data);
  if (!message) return std::nullopt;
  return DecodeWithEnv{std::move(*message), std::move(in->env)};
}

}  // namespace om::py
