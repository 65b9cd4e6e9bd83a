// The byte form of PySolution: encode / serialize (version 1 in both envelopes) and the class
// methods decode / deserialize (version 1, version 0, or input without a version envelope).
#include <optional>
#include <string_view>

#include "binding/args.h"
#include "binding/panic.h"
#include "binding/py_exceptions.h"
#include "binding/result.h"
#include "python/convert.h"
#include "python/encoding_args.h"
#include "python/solution.h"
#include "python/solution_constructors.h"
#include "serializer/solution_message.h"

namespace om::py {

namespace {

constexpr ParamList kEncode{"PySolution.encode", {{"compress", "True"}, {"level", "3"}}};
constexpr ParamList kSerialize{"PySolution.serialize", {{"compress", "True"}, {"level", "3"}}};
constexpr ParamList kDecode{"PySolution.decode", {"data"}};
constexpr ParamList kDeserialize{"PySolution.deserialize", {"data"}};

constexpr const char* kEncodeDoc =
    "Encode the solution into bytes.\n\n"
    "Parameters\n----------\n"
    "compress : bool, optional\n    Whether to compress the result. Default is `True`.\n"
    "level : int, optional\n    Compression level (e.g., from 0 to 9). Default is `3`.\n\n"
    "Returns\n-------\nbytes\n    The encoded representation of the solution.";
constexpr const char* kSerializeDoc =
    "Alias for `encode()`.\n\nSee `encode()` for full usage details.";
constexpr const char* kDecodeDoc =
    "Reconstruct a solution from the bytes returned by `encode()`.\n\n"
    "Parameters\n----------\ndata : bytes\n    The encoded solution.\n\n"
    "Returns\n-------\nPySolution\n    The decoded solution.";
constexpr const char* kDeserializeDoc =
    "Alias for `decode()`.\n\nSee `decode()` for full usage details.";

// The parameter list is passed in so that argument errors name the method actually called. The
// read lock is held only inside the lambda and is released before the bytes object is built.
PyRef encode_as(const ParamList<2>& params, PySolutionObject& self, Args args) {
  EncodeArgs options;
  if (!parse_encode_args(params, args, options)) return {};
  Result<pb::Bytes> bytes = [&] {
    auto s = self.value.read();
    return encode_solution(*s, options.compress, options.level);
  }();
  if (!bytes) return raise(std::move(bytes).error());
  return py_bytes(*bytes);
}

// encode and serialize differ only in the name their parameter list carries.
PyRef solution_encode(PySolutionObject& self, Args args) { return encode_as(kEncode, self, args); }
PyRef solution_serialize(PySolutionObject& self, Args args) {
  return encode_as(kSerialize, self, args);
}

// decode_solution_enveloped handles the version envelope. On success, return_decoded wraps the
// Solution in a new PySolution.
PyRef decode_as(const ParamList<1>& params, Args args) {
  auto argv = params.parse(args);
  if (!argv) return {};
  std::string_view data;
  if (!extract_bytes(argv[0], "data", data)) return {};
  // `data` stays alive (the argument holds it) while the decode reads it.
  return return_decoded(decode_solution_enveloped(byte_view(data)),
                        [](Solution s) { return new_py_solution(std::move(s)); });
}

// The class argument is ignored, so the result is always built by new_py_solution.
PyRef solution_decode(PyTypeObject*, Args args) { return decode_as(kDecode, args); }
PyRef solution_deserialize(PyTypeObject*, Args args) { return decode_as(kDeserialize, args); }

}  // namespace

// Registers the two encoders as instance methods and the two decoders as class methods.
void add_solution_encoding(ClassOf<SolutionHandle>& def) {
  def.method<&solution_encode>(kEncode, kEncodeDoc)
      .method<&solution_serialize>(kSerialize, kSerializeDoc)
      .class_method<&solution_decode>(kDecode, kDecodeDoc)
      .class_method<&solution_deserialize>(kDeserialize, kDeserializeDoc);
}

}  // namespace om::py
