#include "python/model_encoding.h"

#include <string_view>
#include <utility>

#include "binding/panic.h"
#include "binding/py_exceptions.h"
#include "binding/result.h"
#include "python/encoding_args.h"
#include "serializer/envelope.h"
#include "serializer/model_message.h"

namespace om::py {
namespace {

constexpr ParamList kEncode{"PyModel.encode", {{"compress", "True"}, {"level", "3"}}};
constexpr ParamList kSerialize{"PyModel.serialize", {{"compress", "True"}, {"level", "3"}}};
constexpr ParamList kDecode{"PyModel.decode", {"data"}};
constexpr ParamList kDeserialize{"PyModel.deserialize", {"data"}};

constexpr const char* kEncodeDoc =
    "Serialize the model into a compact binary format.\n\n"
    "Parameters\n----------\n"
    "compress : bool, optional\n    Whether to compress the binary output. Default is True.\n"
    "level : int, optional\n    Compression level (0\xE2\x80\x93"
    "9). Default is 3.\n\n"
    "Returns\n-------\nbytes\n    Encoded representation of the model.\n\n"
    "Raises\n------\nIOError\n    If serialization fails.";
constexpr const char* kSerializeDoc =
    "Alias for `encode()`.\n\n"
    "See `encode()` for full documentation.";
constexpr const char* kDecodeDoc =
    "Reconstruct a model from encoded bytes.\n\n"
    "Parameters\n----------\n"
    "data : bytes\n    Binary blob returned by `encode()`.\n\n"
    "Returns\n-------\nModel\n    Deserialized model object.\n\n"
    "Raises\n------\nDecodeError\n    If decoding fails due to corruption or incompatibility.";
constexpr const char* kDeserializeDoc =
    "Alias for `decode()`.\n\n"
    "See `decode()` for full documentation.";

PyRef encode_as(const ParamList<2>& params, PyModelObject& self, Args args) {
  EncodeArgs how;
  if (!parse_encode_args(params, args, how)) return {};
  // The model's read lock for the whole message, envelopes included; the environment's is
  // taken inside it for the environment field. The bytes object is made under the lock, at the
  // exact length, and the message is written straight into it: a bytes object is not tracked
  // by the collector, so making it runs no Python code.
  PyRef out;
  Result<bool> done = [&] {
    auto model = self.value.model.read();
    return encode_model_into(*model, how.compress, how.level, [&](size_t n) -> uint8_t* {
      out = PyRef::steal(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(n)));
      return out ? reinterpret_cast<uint8_t*>(PyBytes_AS_STRING(out.get())) : nullptr;
    });
  }();
  if (!done) return raise(std::move(done).error());
  if (!*done) return {};  // MemoryError raised
  return out;
}

PyRef model_encode(PyModelObject& self, Args args) { return encode_as(kEncode, self, args); }
PyRef model_serialize(PyModelObject& self, Args args) {
  return panic_guard([&] { return encode_as(kSerialize, self, args); });
}

// The class the method is called on is not used: the result is always a PyModel.
PyRef decode_as(const ParamList<1>& params, Args args) {
  auto argv = params.parse(args);
  if (!argv) return {};
  std::string_view data;
  if (!extract_bytes(argv[0], "data", data)) return {};
  // `data` stays alive (the argument holds it) while the decode reads it.
  return return_decoded(decode_model_enveloped(byte_view(data)), [](Model model) {
    return new_py_model(py_model_from_model(std::move(model)));
  });
}

PyRef model_decode(PyTypeObject*, Args args) { return decode_as(kDecode, args); }
PyRef model_deserialize(PyTypeObject*, Args args) {
  return panic_guard([&] { return decode_as(kDeserialize, args); });
}

}  // namespace

void add_model_encoding(ClassOf<PyModelPayload>& def) {
  def.method<&model_encode>(kEncode, kEncodeDoc)
      .method<&model_serialize>(kSerialize, kSerializeDoc)
      .class_method<&model_decode>(kDecode, kDecodeDoc)
      .class_method<&model_deserialize>(kDeserialize, kDeserializeDoc);
}

}  // namespace om::py
