#include "python/collection_encoding.h"

#include <optional>
#include <string_view>
#include <utility>

#include "binding/panic.h"
#include "binding/py_exceptions.h"
#include "binding/result.h"
#include "python/encoding_args.h"
#include "serializer/collection_message.h"
#include "serializer/envelope.h"

namespace om::py {
namespace {

constexpr ParamList kEncode{"PyConstraintCollection.encode",
                            {{"compress", "True"}, {"level", "3"}}};
constexpr ParamList kSerialize{"PyConstraintCollection.serialize",
                               {{"compress", "True"}, {"level", "3"}}};
constexpr ParamList kDecode{"PyConstraintCollection.decode", {"data", "env"}};
constexpr ParamList kDeserialize{"PyConstraintCollection.deserialize", {"data", "env"}};

constexpr const char* kEncodeDoc =
    "Serialize the constraint collection to a binary blob.\n\n"
    "Parameters\n----------\n"
    "compress : bool or None, optional\n    Whether to compress the data. Default is True.\n"
    "level : int or None, optional\n    Compression level (0\xE2\x80\x93"
    "9). Default is 3.\n\n"
    "Returns\n-------\nbytes\n    Encoded representation of the constraint collection.";
constexpr const char* kSerializeDoc =
    "Alias for `encode()`.\n\n"
    "See `encode()` for details.";
constexpr const char* kDeserializeDoc =
    "Alias for `decode()`.\n\n"
    "See `decode()` for usage.";

PyRef encode_as(const ParamList<2>& params, PyConstraintCollectionObject& self, Args args) {
  EncodeArgs how;
  if (!parse_encode_args(params, args, how)) return {};
  // A model's constraints are encoded under the model's lock, a standalone collection under
  // its own. The bytes object is made under that lock, at the exact length, and the message is
  // written straight into it: a bytes object is not tracked by the collector, so making it runs
  // no Python code.
  PyRef out;
  Result<bool> done = self.value.read([&](const ConstraintCollection& cc) {
    return encode_constraint_collection_into(
        cc, how.compress, how.level, [&](size_t n) -> uint8_t* {
          out = PyRef::steal(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(n)));
          return out ? reinterpret_cast<uint8_t*>(PyBytes_AS_STRING(out.get())) : nullptr;
        });
  });
  if (!done) return raise(std::move(done).error());
  if (!*done) return {};  // MemoryError raised
  return out;
}

PyRef cc_encode(PyConstraintCollectionObject& self, Args args) {
  return encode_as(kEncode, self, args);
}
PyRef cc_serialize(PyConstraintCollectionObject& self, Args args) {
  return panic_guard([&] { return encode_as(kSerialize, self, args); });
}

PyRef decode_as(const ParamList<2>& params, Args args) {
  std::optional<DecodeDataWithEnv> in = read_decode_data_with_env_args(params, args);
  if (!in) return {};
  const auto made = [](ConstraintCollection cc) {
    return new_py_constraint_collection(CollectionContent::standalone(std::move(cc)));
  };
  // The version marker is not looked at: there is one collection message. `data` stays alive
  // (the argument holds it) while the decode reads it.
  return return_decoded(decode_constraint_collection_enveloped(byte_view(in->data), in->env), made);
}

PyRef cc_decode(PyTypeObject*, Args args) { return decode_as(kDecode, args); }
PyRef cc_deserialize(PyTypeObject*, Args args) {
  return panic_guard([&] { return decode_as(kDeserialize, args); });
}

}  // namespace

void add_collection_encoding(ClassOf<CollectionContent>& def) {
  def.method<&cc_encode>(kEncode, kEncodeDoc)
      .method<&cc_serialize>(kSerialize, kSerializeDoc)
      .class_method<&cc_decode>(kDecode)
      .class_method<&cc_deserialize>(kDeserialize, kDeserializeDoc);
}

}  // namespace om::py
