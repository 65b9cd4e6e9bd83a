// The expression message: an expression's constant and its linear, quadratic and higher-order
// terms over variable indices (no environment, no names). Version 0 is written and read; version
// 1, which may give the linear part sparsely, is only read. The bare version-0 message also
// stands, without envelopes, for the left-hand sides of a constraint collection and for a
// model's objective.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/environment.h"
#include "core/expression.h"
#include "serializer/byte_sink.h"
#include "serializer/message.h"
#include "serializer/spool.h"
#include "serializer/stream_reader.h"

namespace om {

template <class L>
struct SerExpressionCommonOf {
  template <class T>
  using List = typename L::template List<T>;
  uint32_t num_variables = 0;  // written, never read
  List<uint8_t> active;        // dense: index i is a variable of the expression
  double offset = 0.0;
  List<double> linear;     // dense biases (version 1: parallel to linear_indices)
  uint32_t quad_size = 0;  // rows of the quadratic part; 0: no quadratic part
  List<uint32_t> quad_neighborhood_indices;
  List<uint32_t> quad_neighborhoods;
  List<double> quad_neighborhoods_values;
  List<uint32_t> quad_neighborhoods_len;
  uint32_t ho_size = 0;  // monomials; 0: no higher-order part
  List<double> ho_values;
  List<uint32_t> ho_indices;
  List<uint32_t> ho_lens;

  // Fields 1 to 13; only the name of field 4 differs between the versions.
  template <class M, class F>
  static void common_fields(M& m, F& f, std::string_view linear_name) {
    f(1, "num_variables", pb::uint32, m.num_variables);
    f(2, "active", pb::boolean, m.active);
    f(3, "offset", pb::float64, m.offset);
    f(4, linear_name, pb::float64, m.linear);
    f(5, "quad_size", pb::uint32, m.quad_size);
    f(6, "quad_neighborhood_indices", pb::uint32, m.quad_neighborhood_indices);
    f(7, "quad_neighborhoods", pb::uint32, m.quad_neighborhoods);
    f(8, "quad_neighborhoods_values", pb::float64, m.quad_neighborhoods_values);
    f(9, "quad_neighborhoods_len", pb::uint32, m.quad_neighborhoods_len);
    f(10, "ho_size", pb::uint32, m.ho_size);
    f(11, "ho_values", pb::float64, m.ho_values);
    f(12, "ho_indices", pb::uint32, m.ho_indices);
    f(13, "ho_lens", pb::uint32, m.ho_lens);
  }
};
using SerExpressionCommon = SerExpressionCommonOf<pb::VectorLists>;

template <class L>
struct SerExpressionOf : SerExpressionCommonOf<L> {
  static constexpr std::string_view kName = "SerExpression";
  template <class M, class F>
  static void fields(M& m, F&& f) {
    SerExpressionCommonOf<L>::common_fields(m, f, "linear");
  }
};
using SerExpression = SerExpressionOf<pb::VectorLists>;

// The version that may carry the linear part as (index, bias) pairs.
template <class L>
struct SerExpressionV1Of : SerExpressionCommonOf<L> {
  static constexpr std::string_view kName = "SerExpression";
  typename L::template List<uint32_t> linear_indices;
  bool is_new = false;  // true: linear part from linear_indices and linear_values
  template <class M, class F>
  static void fields(M& m, F&& f) {
    SerExpressionCommonOf<L>::common_fields(m, f, "linear_values");
    f(14, "linear_indices", pb::uint32, m.linear_indices);
    f(19, "is_new", pb::boolean, m.is_new);
  }
};
using SerExpressionV1 = SerExpressionV1Of<pb::VectorLists>;

// The variable indices an environment held when it was read. Decoders check every index that a
// decoded term names against it, so that a decoded expression never refers to a variable its
// environment lacks. One read lock of the environment to build; lookups take no lock. A bit per
// index when the indices are dense enough, else a sorted list.
class KnownIndices {
 public:
  explicit KnownIndices(const EnvHandle& env);
  explicit KnownIndices(const Environment& env);  // the caller holds its lock or owns it alone
  bool contains(uint32_t idx) const;

 private:
  void build(std::vector<VarIdx> indices);
  std::vector<uint64_t> bits_;
  std::vector<uint32_t> sorted_;
  bool dense_ = true;
};

// The version-0 message of an expression. Takes the read lock of the expression's environment
// once (the caller holds the lock of the cell that owns the expression: cell before
// environment). Every variable of the expression is marked active, inverted binary ones
// included, so that their linear terms survive decoding; `num_variables` leaves those out. A
// variable its environment no longer holds is an internal failure. One pass over the terms; the
// dense lists are as long as the largest index they hold.
SerExpression build_ser_expression(const Expression& e);
// Its bytes, in one allocation of their exact length. Cannot fail.
pb::Bytes encode_ser_expression(const SerExpression& msg);
// Both: the bare message, no envelopes.
pb::Bytes encode_expression_v0(const Expression& e);
// The full encoding: the version-0 message in both envelopes (version 0). Fails only with the
// Compression kind.
Result<pb::Bytes> encode_expression(const Expression& e, bool compress,
                                    std::optional<int32_t> level);

// The version-0 message of expressions written straight into a sink, with the bytes that
// build_ser_expression and encode_ser_expression give, but without building its dense lists
// (which a constraint on a high index makes as long as the index). Two passes: `plan` measures
// and counts the variables (taking the environment's read lock once, as the builder does), then
// `write` writes exactly that length. One writer serves many expressions in turn; its scratch
// (one byte per index up to the highest written) is reused.
class ExpressionStreamWriter {
 public:
  struct Plan {
    size_t len = 0;
    uint32_t num_variables = 0;
  };
  Plan plan(const Expression& e);
  // The expression must be the one planned, unchanged; a length that comes out different is an
  // internal failure.
  void write(const Expression& e, const Plan& plan, ByteSink& sink);

 private:
  struct Layout {
    bool any = false;
    uint32_t highest = 0;
    size_t linear_n = 0;
    uint32_t quad_size = 0;
    size_t rows_written = 0, entries = 0, rows_body = 0, partners_body = 0, lens_body = 0;
    uint32_t ho_size = 0;
    size_t ho_idx_body = 0, ho_lens_body = 0;
  };
  void lay_out(const Expression& e);
  void mark(const Expression& e);
  void unmark();
  size_t length(const Expression& e, uint32_t num_variables) const;
  Layout layout_;
  std::vector<uint8_t> marks_;
  std::vector<double> ho_values_;
  std::vector<uint32_t> ho_indices_;
  std::vector<uint32_t> ho_lens_;
  std::vector<VarIdx> key_scratch_;
};

// An expression on `env` from a bare message. Wire faults are Decoding errors naming the message
// and field; so is a term naming an index that `known` (the indices of `env`) lacks, with the
// index in the text. Quadratic positions or higher-order index runs past the ends of their lists,
// and a monomial of no index, are internal failures. Only terms whose bias is not 0.0 are
// restored, except higher-order ones (a zero bias keeps its monomial). Cost: linear in the
// message (out-of-order terms: n log n); nothing is allocated beyond what the message holds.
Result<Expression> decode_expression_v0(std::span<const uint8_t> data, EnvHandle env,
                                        const KnownIndices& known);
Result<Expression> decode_expression_v1(std::span<const uint8_t> data, EnvHandle env,
                                        const KnownIndices& known);
// By the version marker of the envelope readers: 1 reads version 1, anything else version 0.
// Takes the known indices of `env` itself.
Result<Expression> decode_expression(std::span<const uint8_t> payload, uint32_t version,
                                     EnvHandle env);
// The same reading the message from a stream (stream_message.h): the same expression or error.
Result<Expression> decode_expression_v0(pb::StreamReader& in, EnvHandle env,
                                        const KnownIndices& known);
Result<Expression> decode_expression_v1(pb::StreamReader& in, EnvHandle env,
                                        const KnownIndices& known);
// The full decoding of an encoded input: both envelopes, then the message by its version, read
// as it is decompressed when it is large. The I/O error is a fault of the compressed layer.
IoResult<Result<Expression>> decode_expression_enveloped(pb::ByteView input, EnvHandle env);

}  // namespace om
