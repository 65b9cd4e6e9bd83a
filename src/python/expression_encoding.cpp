/*
 * Gives PyExpression a byte form. encode and its alias serialize turn the expression into bytes
 * with optional compression, and the class methods decode and deserialize rebuild an expression
 * bound to a given environment. Each pair shares one body, encode_as or decode_as, and differs in
 * the parameter list that names it in errors; each alias also runs under panic_guard. Decoding
 * yields a new standalone expression.
 */
#include "python/expression_encoding.h"

#include <string_view>
#include <utility>

#include "binding/panic.h"
#include "binding/py_exceptions.h"
#include "binding/result.h"
#include "python/encoding_args.h"
#include "python/expression.h"
#include "serializer/expression_message.h"

namespace om::py {
namespace {

constexpr ParamList kEncode{"PyExpression.encode", {{"compress", "True"}, {"level", "3"}}};
constexpr ParamList kSerialize{"PyExpression.serialize", {{"compress", "True"}, {"level", "3"}}};
constexpr ParamList kDecode{"PyExpression.decode", {"data", "env"}};
constexpr ParamList kDeserialize{"PyExpression.deserialize", {"data", "env"}};

constexpr const char* kEncodeDoc =
    "Serialize the expression into a compact binary format.\n\n"
    "Parameters\n----------\n"
    "compress : bool, optional\n    Whether to compress the data. Default is True.\n"
    "level : int, optional\n    Compression level (0\xE2\x80\x93"
    "9). Default is 3.\n\n"
    "Returns\n-------\nbytes\n    Encoded representation of the expression.\n\n"
    "Raises\n------\nIOError\n    If serialization fails.";
constexpr const char* kSerializeDoc =
    "Alias for `encode()`.\n\n"
    "See `encode()` for full documentation.";
constexpr const char* kDecodeDoc =
    "Reconstruct an expression from encoded bytes.\n\n"
    "Parameters\n----------\n"
    "data : bytes\n    Binary blob returned by `encode()`.\n\n"
    "Returns\n-------\nExpression\n    Deserialized expression object.\n\n"
    "Raises\n------\nDecodeError\n    If decoding fails due to corruption or incompatibility.";
constexpr const char* kDeserializeDoc =
    "Alias for `decode()`.\n\n"
    "See `decode()` for full documentation.";

PyRef encode_as(const ParamList<2>& params, PyExpressionObject& self, Args args) {
  EncodeArgs how;
  // compress defaults to True and level to 3; a bad argument leaves an exception set and returns
  // empty.
  if (!parse_encode_args(params, args, how)) return {};
  // A model's objective is encoded under the model's lock, a standalone one under its own.
  Result<pb::Bytes> bytes = self.value.read(
      [&](const Expression& e) { return encode_expression(e, how.compress, how.level); });
  // A failed encode is raised; otherwise the encoded bytes become a Python bytes object.
  if (!bytes) return raise(std::move(bytes).error());
  return py_bytes(*bytes);
}

PyRef expr_encode(PyExpressionObject& self, Args args) { return encode_as(kEncode, self, args); }
PyRef expr_serialize(PyExpressionObject& self, Args args) {
  // This is the same path as encode, run inside panic_guard.
  return panic_guard([&] { return encode_as(kSerialize, self, args); });
}

PyRef decode_as(const ParamList<2>& params, Args args) {
  std::optional<DecodeDataWithEnv> in = read_decode_data_with_env_args(params, args);
  // Missing or malformed `data` or `env` leaves an exception set and returns empty.
  if (!in) return {};
  // `data` stays alive (the argument holds it) while the decode reads it.
  return return_decoded(decode_expression_enveloped(byte_view(in->data), std::move(in->env)),
                        [](Expression e) { return new_py_expression(std::move(e)); });
}

PyRef expr_decode(PyTypeObject*, Args args) { return decode_as(kDecode, args); }
PyRef expr_deserialize(PyTypeObject*, Args args) {
  return panic_guard([&] { return decode_as(kDeserialize, args); });
}

}  // namespace

void add_expression_encoding(ClassOf<ExprContent>& def) {
  // Called from py_expression_class while the class is built; the decode pair are registered as
  // class methods.
  def.method<&expr_encode>(kEncode, kEncodeDoc)
      .method<&expr_serialize>(kSerialize, kSerializeDoc)
      .class_method<&expr_decode>(kDecode, kDecodeDoc)
      .class_method<&expr_deserialize>(kDeserialize, kDeserializeDoc);
}

}  // namespace om::py
