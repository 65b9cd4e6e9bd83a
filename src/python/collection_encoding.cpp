#include "python/collection_encoding.h"

#include <string_view>
#include <utility>

#include "binding/panic.h"
#include "binding/py_exceptions.h"
#include "binding/result.h"
#include "python/encoding_args.h"
#include "serializer/collection_message.h"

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
  // its own; the lock is let go before the bytes object is made.
  Result<pb::Bytes> bytes = self.value.read([&](const ConstraintCollection& cc) {
    return encode_constraint_collection(cc, how.compress, how.level);
  });
  if (!bytes) return raise(std::move(bytes).error());
  return py_bytes(*bytes);
}

PyRef cc_encode(PyConstraintCollectionObject& self, Args args) {
  return encode_as(kEncode, self, args);
}
PyRef cc_serialize(PyConstraintCollectionObject& self, Args args) {
  return panic_guard([&] { return encode_as(kSerialize, self, args); });
}

PyRef decode_as(const ParamList<2>& params, Args args) {
  std::optional<DecodeWithEnv> in = read_decode_with_env_args(params, args);
  if (!in) return {};
  // The version marker is not looked at: there is one collection message.
  return return_result(
      decode_constraint_collection(in->message.payload, in->env), [](ConstraintCollection cc) {
        return new_py_constraint_collection(CollectionContent::standalone(std::move(cc)));
      });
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
