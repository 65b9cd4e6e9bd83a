/*
 * Converts expressions to and from the version-0 expression message, and also reads version 1. On
 * the writing side, build_ser_expression fills a SerExpression with dense linear and active lists,
 * while ExpressionStreamWriter writes the same bytes by hand after a plan pass has measured them.
 * On the reading side, a message is decoded whole or spooled from a stream and passed to
 * assemble_v0 or assemble_v1. Those add the linear terms to an ExpressionBuilder, and
 * finish_expression then adds the quadratic terms, the offset and the higher-order part. Every
 * index a term names is checked against one KnownIndices, which is built once per decode call.
 */
#include "serializer/expression_message.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <utility>

#include "core/expression_builder.h"
#include "core/interrupt.h"
#include "serializer/envelope.h"
#include "serializer/stream_message.h"

namespace om {
namespace {

// Declared noreturn, so callers use it as a bounds check and go on to index the lists right after
// it.
[[noreturn]] void malformed(std::string_view what) {
  internal_failure("malformed SerExpression: " + std::string(what));
}

// A missing variable is an ordinary Decoding failure, not an internal one. For field "active" and
// index 7 the text is "SerExpression.active: variable index 7 is not in the environment".
Failure unknown_index(std::string_view field, uint32_t idx) {
  return fail(ErrorKind::Decoding, "SerExpression." + std::string(field) + ": variable index " +
                                       std::to_string(idx) + " is not in the environment");
}

// The parts both versions share: quadratic and higher-order terms and the constant, added to a
// builder that already holds the linear part. The lists are read front to back (spools too).
template <class Msg>
Result<Expression> finish_expression(const Msg& m, ExpressionBuilder& builder,
                                     const KnownIndices& known) {
  // One poll counts the work of both the quadratic and the higher-order loops, and OM_TRY returns
  // its failure as soon as it reports one.
  InterruptPoll poll;
  if (m.quad_size != 0) {
    // Only rows present in both parallel lists are read. With 3 row indices and 2 lengths, 2 rows
    // are read and the extra index is ignored.
    const size_t rows =
        std::min(m.quad_neighborhood_indices.size(), m.quad_neighborhoods_len.size());
    // Each row's entries follow on from the previous row's in fields 7 and 8.
    uint64_t pos = 0;
    // `pos` runs across rows. With lengths [2, 1], row 0 reads positions 0 and 1 and row 1 reads
    // position 2.
    for (size_t r = 0; r < rows; ++r) {
      const uint32_t row = m.quad_neighborhood_indices[r];
      const uint32_t n = m.quad_neighborhoods_len[r];
      for (uint32_t k = 0; k < n; ++k, ++pos) {
        OM_TRY(poll.add(1));
        // Both parallel lists are bounded before either is read, so a short values list fails the
        // same way as a short partner list.
        if (pos >= m.quad_neighborhoods.size() || pos >= m.quad_neighborhoods_values.size()) {
          malformed(
              "quad_neighborhoods_len runs past the end of quad_neighborhoods or "
              "quad_neighborhoods_values");
        }
        const double bias = m.quad_neighborhoods_values[pos];
        // A zero entry is dropped before its indices are checked, so an unknown partner on a zero
        // bias is not reported.
        if (bias == 0.0) continue;  // NaN is kept
        const uint32_t partner = m.quad_neighborhoods[pos];
        // Both ends are checked before add_quadratic, so the builder is only ever handed indices
        // the environment holds.
        if (!known.contains(row)) return unknown_index("quad_neighborhood_indices", row);
        if (!known.contains(partner)) return unknown_index("quad_neighborhoods", partner);
        builder.add_quadratic(VarIdx(row), VarIdx(partner), bias);
      }
    }
  }
  // The builder holds the linear and quadratic terms only; the offset and the higher-order part
  // are set on its result.
  Expression e = builder.finish();
  e.offset = m.offset;
  // A non-zero size makes the part exist even when no term lands in it.
  if (m.quad_size != 0 && !e.quadratic) e.quadratic.emplace();

  // As with quad_size, a non-zero ho_size creates the part even if no monomial follows.
  if (m.ho_size != 0) {
    HigherOrder& ho = e.higher_order.emplace();
    // Monomials are counted by the shorter of the lengths and the values; any extra entries in the
    // longer list are ignored.
    const size_t monomials = std::min(m.ho_lens.size(), m.ho_values.size());
    std::vector<VarIdx> indices;
    size_t pos = 0;
    for (size_t k = 0; k < monomials; ++k) {
      OM_TRY(poll.add(1));
      const uint32_t n = m.ho_lens[k];
      // A monomial of no index would be the key "", which no operation can read back.
      if (n == 0) malformed("ho_lens holds a monomial of no index");
      // Written as a subtraction so that it cannot overflow. `pos` never passes the list size,
      // because it only advances after this check. With 5 indices, pos 3 and n 3, the check 3 > 2
      // fails.
      if (n > m.ho_indices.size() - pos) malformed("ho_lens runs past the end of ho_indices");
      // The scratch vector is reused across monomials, so it is allocated only as it grows.
      indices.clear();
      for (uint32_t j = 0; j < n; ++j) {
        OM_TRY(poll.add(1));
        const uint32_t idx = m.ho_indices[pos++];
        if (!known.contains(idx)) return unknown_index("ho_indices", idx);
        indices.push_back(VarIdx(idx));
      }
      // Every monomial is kept, a zero bias too.
      double& slot = higher_order_entry(ho, indices);
      // A monomial listed twice is combined into one entry through bias_add, not overwritten.
      slot = bias_add(slot, m.ho_values[k]);
    }
  }
  return e;
}

// The dense linear form: element i of `linear` where `active` holds true.
template <class Msg>
Status add_dense_linear(const Msg& m, ExpressionBuilder& builder, const KnownIndices& known) {
  // Dense lists of a few terms are mostly zeros: Ctrl-C is looked at once per block of them, not
  // per element, which this loop would feel.
  constexpr size_t kBlock = size_t{1} << 16;
  // Elements past the end of the shorter of `active` and `linear` are ignored.
  const size_t n = std::min(m.active.size(), m.linear.size());
  // With 200000 elements the interrupt is checked four times, at 0, 65536, 131072 and 196608.
  for (size_t block = 0; block < n; block += kBlock) {
    OM_TRY(check_interrupt());
    const size_t end = std::min(n, block + kBlock);
    for (size_t i = block; i < end; ++i) {
      // An index is checked only when its term is kept, so inactive or zero slots may lie beyond
      // the environment.
      if (m.active[i] == 0 || m.linear[i] == 0.0) continue;
      const auto idx = static_cast<uint32_t>(i);
      if (!known.contains(idx)) return unknown_index("active", idx);
      builder.add_linear(VarIdx(idx), m.linear[i]);
    }
  }
  return {};
}

}  // namespace

// ---- known indices ----------------------------------------------------------------------------

KnownIndices::KnownIndices(const EnvHandle& env) {
  std::vector<VarIdx> indices;
  {
    // The read lock lasts only while the indices are copied; build then runs with no lock held.
    auto guard = env.read();
    indices = guard->indices();
  }
  build(std::move(indices));
}

KnownIndices::KnownIndices(const Environment& env) { build(env.indices()); }

void KnownIndices::build(std::vector<VarIdx> indices) {
  uint32_t highest = 0;
  for (VarIdx i : indices) highest = std::max(highest, i.v);
  // The number of 64-bit words that reach the highest index. For a highest index of 130 that is 3
  // words.
  const uint64_t words = (uint64_t{highest} >> 6) + 1;
  // A bit per index while that is no more than a few words per variable; a sorted list beyond.
  dense_ = words <= 4 * uint64_t{indices.size()} + 64;
  if (dense_) {
    bits_.assign(static_cast<size_t>(words), 0);
    for (VarIdx i : indices) bits_[i.v >> 6] |= uint64_t{1} << (i.v & 63);
    return;
  }
  sorted_.reserve(indices.size());
  for (VarIdx i : indices) sorted_.push_back(i.v);
  std::sort(sorted_.begin(), sorted_.end());
}

bool KnownIndices::contains(uint32_t idx) const {
  if (dense_) {
    const size_t word = idx >> 6;
    // An index beyond the last word is simply absent, so no bound is needed on the caller's side.
    return word < bits_.size() && (bits_[word] >> (idx & 63) & 1) != 0;
  }
  // The sorted list is searched by binary search, at log n per lookup.
  return std::binary_search(sorted_.begin(), sorted_.end(), idx);
}

// ---- writing ----------------------------------------------------------------------------------

SerExpression build_ser_expression(const Expression& e) {
  SerExpression msg;
  msg.offset = e.offset;
  bool any = false;
  uint32_t highest = 0;
  // Tracks whether any index occurs and the highest one, which sizes `active`.
  auto seen = [&](uint32_t idx) {
    any = true;
    highest = std::max(highest, idx);
  };

  const std::vector<OneVarTerm>& linear = e.linear.biases.terms();
  if (!linear.empty()) {
    // back() is taken as the highest index, so the linear terms must ascend. Terms at 2 and 5 give
    // 6 doubles, with only slots 2 and 5 non-zero.
    msg.linear.assign(size_t{linear.back().idx.v} + 1, 0.0);
    for (const OneVarTerm& t : linear) msg.linear[t.idx.v] = t.bias;
    seen(linear.back().idx.v);
  }

  if (e.quadratic) {
    const std::vector<TwoVarTerm>& rows = e.quadratic->adj();
    // quad_size counts every row, empty ones included, so the decoder recreates the part even when
    // no row is written.
    msg.quad_size = static_cast<uint32_t>(rows.size());
    size_t entries = 0;
    for (const TwoVarTerm& row : rows) entries += row.neighborhood.size();
    // Both value lists are reserved to their exact final length, so the loop below does not
    // reallocate.
    msg.quad_neighborhoods.reserve(entries);
    msg.quad_neighborhoods_values.reserve(entries);
    for (const TwoVarTerm& row : rows) {
      const std::vector<OneVarTerm>& partners = row.neighborhood.terms();
      if (partners.empty()) continue;  // counted in quad_size, not written
      msg.quad_neighborhood_indices.push_back(row.idx.v);
      msg.quad_neighborhoods_len.push_back(static_cast<uint32_t>(partners.size()));
      for (const OneVarTerm& p : partners) {
        msg.quad_neighborhoods.push_back(p.idx.v);
        msg.quad_neighborhoods_values.push_back(p.bias);
      }
      seen(row.idx.v);
      seen(partners.back().idx.v);  // partners ascend
    }
  }

  if (e.higher_order) {
    // ho_size is the number of entries. Every entry is written, whatever its bias.
    msg.ho_size = static_cast<uint32_t>(e.higher_order->size());
    std::vector<VarIdx> indices;
    for (const HigherOrder::Entry& entry : *e.higher_order) {
      // Each key is parsed into the reused `indices`, which are written as a run whose length goes
      // to ho_lens.
      parse_higher_order_key_into(entry.key, indices);
      msg.ho_values.push_back(entry.bias);
      msg.ho_lens.push_back(static_cast<uint32_t>(indices.size()));
      for (VarIdx i : indices) {
        msg.ho_indices.push_back(i.v);
        seen(i.v);
      }
    }
  }

  // With no variable, `active` and num_variables stay empty and zero, and the environment is never
  // read.
  if (!any) return msg;
  // The dense list doubles as the set of indices already seen: one look-up per variable.
  msg.active.assign(size_t{highest} + 1, 0);
  // Rows and partners are marked from the message's lists, which hold only non-empty rows, the
  // same set the stream writer marks.
  for (const OneVarTerm& t : linear) msg.active[t.idx.v] = 1;
  for (size_t k = 0; k < msg.quad_neighborhood_indices.size(); ++k) {
    msg.active[msg.quad_neighborhood_indices[k]] = 1;
  }
  for (uint32_t i : msg.quad_neighborhoods) msg.active[i] = 1;
  for (uint32_t i : msg.ho_indices) msg.active[i] = 1;

  if (!e.envidx) internal_failure("an expression with variables has no environment");
  // The read lock is held until the function returns, across every lookup.
  auto env = e.envidx.read();
  uint32_t counted = 0;
  for (size_t i = 0; i < msg.active.size(); ++i) {
    if (msg.active[i] == 0) continue;
    const Variable* var = env->find(VarIdx(static_cast<uint32_t>(i)));
    if (var == nullptr) {
      internal_failure("variable " + std::to_string(i) +
                       " of an encoded expression is not in its environment");
    }
    // Inverted binary variables stay in `active` but are left out of the count.
    if (var->vtype != Vtype::InvertedBinary) ++counted;
  }
  msg.num_variables = counted;
  return msg;
}

pb::Bytes encode_ser_expression(const SerExpression& msg) { return pb::encode(msg); }

pb::Bytes encode_expression_v0(const Expression& e) {
  return encode_ser_expression(build_ser_expression(e));
}

Result<pb::Bytes> encode_expression(const Expression& e, bool compress,
                                    std::optional<int32_t> level) {
  // The bare version-0 bytes are wrapped in both envelopes. `compress` and `level` are passed
  // through unchanged.
  return encode_enveloped(encode_expression_v0(e), kVersion0, compress, level);
}

// ---- streamed writing -------------------------------------------------------------------------

namespace {

// A packed field costs a one-byte key (field numbers here are at most 13), the length varint and
// the body. An empty field is left out entirely. A body of 300 costs 1 + 2 + 300 = 303.
size_t packed_len(size_t body) { return body == 0 ? 0 : 1 + pb::varint_len(body) + body; }

}  // namespace

// Sizes every field without building the dense lists. The higher-order part is flattened into the
// member lists, which mark and write then read.
void ExpressionStreamWriter::lay_out(const Expression& e) {
  Layout l;
  auto seen = [&](uint32_t idx) {
    l.any = true;
    l.highest = std::max(l.highest, idx);
  };
  const std::vector<OneVarTerm>& linear = e.linear.biases.terms();
  if (!linear.empty()) {
    l.linear_n = size_t{linear.back().idx.v} + 1;
    seen(linear.back().idx.v);
  }
  if (e.quadratic) {
    const std::vector<TwoVarTerm>& rows = e.quadratic->adj();
    l.quad_size = static_cast<uint32_t>(rows.size());
    for (const TwoVarTerm& row : rows) {
      const std::vector<OneVarTerm>& partners = row.neighborhood.terms();
      if (partners.empty()) continue;  // counted in quad_size, not written
      ++l.rows_written;
      l.rows_body += pb::varint_len(row.idx.v);
      // The mask keeps the same low 32 bits that build_ser_expression's uint32 cast keeps, so
      // measured and written lengths agree.
      l.lens_body += pb::varint_len(partners.size() & 0xFFFFFFFFu);
      l.entries += partners.size();
      for (const OneVarTerm& p : partners) l.partners_body += pb::varint_len(p.idx.v);
      seen(row.idx.v);
      seen(partners.back().idx.v);
    }
  }
  // Cleared on each call, because one writer serves many expressions in turn.
  ho_values_.clear();
  ho_indices_.clear();
  ho_lens_.clear();
  if (e.higher_order) {
    l.ho_size = static_cast<uint32_t>(e.higher_order->size());
    for (const HigherOrder::Entry& entry : *e.higher_order) {
      parse_higher_order_key_into(entry.key, key_scratch_);
      ho_values_.push_back(entry.bias);
      ho_lens_.push_back(static_cast<uint32_t>(key_scratch_.size()));
      l.ho_lens_body += pb::varint_len(ho_lens_.back());
      for (VarIdx i : key_scratch_) {
        ho_indices_.push_back(i.v);
        l.ho_idx_body += pb::varint_len(i.v);
        seen(i.v);
      }
    }
  }
  layout_ = l;
}

// marks_ only grows. It is all zero between calls, so marking sets exactly this expression's
// variables.
void ExpressionStreamWriter::mark(const Expression& e) {
  if (!layout_.any) return;
  const size_t n = size_t{layout_.highest} + 1;
  if (marks_.size() < n) marks_.resize(n, 0);
  for (const OneVarTerm& t : e.linear.biases.terms()) marks_[t.idx.v] = 1;
  if (e.quadratic) {
    for (const TwoVarTerm& row : e.quadratic->adj()) {
      const std::vector<OneVarTerm>& partners = row.neighborhood.terms();
      if (partners.empty()) continue;
      marks_[row.idx.v] = 1;
      for (const OneVarTerm& p : partners) marks_[p.idx.v] = 1;
    }
  }
  // Higher-order indices come from the lists lay_out filled, so mark must follow lay_out of the
  // same expression.
  for (uint32_t i : ho_indices_) marks_[i] = 1;
}

void ExpressionStreamWriter::unmark() {
  // Only the first highest + 1 bytes can have been marked, so clearing them restores an all-zero
  // scratch.
  if (layout_.any) std::memset(marks_.data(), 0, size_t{layout_.highest} + 1);
}

// Mirrors write field by field. Any change to one must be made to the other, or write's length
// check fails.
size_t ExpressionStreamWriter::length(const Expression& e, uint32_t num_variables) const {
  const Layout& l = layout_;
  size_t n = 0;
  if (num_variables != 0) n += 1 + pb::varint_len(num_variables);
  if (l.any) n += packed_len(size_t{l.highest} + 1);
  // Written as a negated comparison, so -0.0 is left out like 0.0 while NaN is written. Its cost
  // is 9 bytes: a key and 8 bytes.
  if (!(e.offset == 0.0)) n += 9;
  n += packed_len(8 * l.linear_n);
  if (l.quad_size != 0) n += 1 + pb::varint_len(l.quad_size);
  n += packed_len(l.rows_body) + packed_len(l.partners_body) + packed_len(8 * l.entries) +
       packed_len(l.lens_body);
  if (l.ho_size != 0) n += 1 + pb::varint_len(l.ho_size);
  n += packed_len(8 * ho_values_.size()) + packed_len(l.ho_idx_body) + packed_len(l.ho_lens_body);
  return n;
}

// Marks the variables, counts those that are not inverted binary under one read lock, then clears
// the marks so the next expression starts clean.
ExpressionStreamWriter::Plan ExpressionStreamWriter::plan(const Expression& e) {
  lay_out(e);
  Plan plan;
  if (layout_.any) {
    mark(e);
    if (!e.envidx) internal_failure("an expression with variables has no environment");
    auto env = e.envidx.read();
    uint32_t counted = 0;
    // A size_t counter keeps `i <= highest` finite even when highest is the largest uint32.
    for (size_t i = 0; i <= layout_.highest; ++i) {
      if (marks_[i] == 0) continue;
      const Variable* var = env->find(VarIdx(static_cast<uint32_t>(i)));
      if (var == nullptr) {
        // The scratch is cleared before the failure is raised.
        unmark();
        internal_failure("variable " + std::to_string(i) +
                         " of an encoded expression is not in its environment");
      }
      if (var->vtype != Vtype::InvertedBinary) ++counted;
    }
    unmark();
    plan.num_variables = counted;
  }
  plan.len = length(e, plan.num_variables);
  return plan;
}

void ExpressionStreamWriter::write(const Expression& e, const Plan& plan, ByteSink& sink) {
  const size_t start = sink.written();
  // The layout is recomputed because another plan may have replaced layout_ and the higher-order
  // lists since this expression was planned.
  lay_out(e);
  const Layout& l = layout_;
  if (plan.num_variables != 0) {
    // Keys are the field number shifted left by 3, ORed with the wire type. 0x08 is field 1 as a
    // varint, and the later keys are fields 2 to 13 in order.
    sink.byte(0x08);
    sink.varint(plan.num_variables);
  }
  if (l.any) {
    mark(e);
    sink.delimited_head(0x12, size_t{l.highest} + 1);
    // Each mark is 0 or 1, a one-byte varint, so the scratch bytes are the packed booleans
    // themselves.
    sink.put(marks_.data(), size_t{l.highest} + 1);
    unmark();
  }
  if (!(e.offset == 0.0)) {
    sink.byte(0x19);
    sink.fixed64(std::bit_cast<uint64_t>(e.offset));
  }
  if (l.linear_n != 0) {
    sink.delimited_head(0x22, 8 * l.linear_n);
    size_t next = 0;
    for (const OneVarTerm& t : e.linear.biases.terms()) {
      if (t.idx.v < next) internal_failure("linear terms out of order");
      // Gaps are written as zeros. Terms at 0 and 3 give 8 bytes of bias, 16 zero bytes and 8
      // bytes of bias.
      sink.zeros(8 * (t.idx.v - next));
      sink.fixed64(std::bit_cast<uint64_t>(t.bias));
      next = size_t{t.idx.v} + 1;
    }
  }
  if (l.quad_size != 0) {
    sink.byte(0x28);
    sink.varint(l.quad_size);
  }
  // A written row implies that e.quadratic is set, so fields 6 to 9 are all written or all left
  // out.
  if (l.rows_written != 0) {
    const std::vector<TwoVarTerm>& rows = e.quadratic->adj();
    sink.delimited_head(0x32, l.rows_body);
    for (const TwoVarTerm& row : rows) {
      if (!row.neighborhood.terms().empty()) sink.varint(row.idx.v);
    }
    sink.delimited_head(0x3A, l.partners_body);
    for (const TwoVarTerm& row : rows) {
      for (const OneVarTerm& p : row.neighborhood.terms()) sink.varint(p.idx.v);
    }
    sink.delimited_head(0x42, 8 * l.entries);
    for (const TwoVarTerm& row : rows) {
      for (const OneVarTerm& p : row.neighborhood.terms()) {
        sink.fixed64(std::bit_cast<uint64_t>(p.bias));
      }
    }
    sink.delimited_head(0x4A, l.lens_body);
    for (const TwoVarTerm& row : rows) {
      const size_t n = row.neighborhood.terms().size();
      if (n != 0) sink.varint(n & 0xFFFFFFFFu);
    }
  }
  if (l.ho_size != 0) {
    sink.byte(0x50);
    sink.varint(l.ho_size);
  }
  if (!ho_values_.empty()) {
    sink.delimited_head(0x5A, 8 * ho_values_.size());
    for (double v : ho_values_) sink.fixed64(std::bit_cast<uint64_t>(v));
    // Field 12 is left out when every monomial is empty. Field 13 always has a body, since each
    // length takes at least one byte.
    if (l.ho_idx_body != 0) {
      sink.delimited_head(0x62, l.ho_idx_body);
      for (uint32_t i : ho_indices_) sink.varint(i);
    }
    sink.delimited_head(0x6A, l.ho_lens_body);
    for (uint32_t n : ho_lens_) sink.varint(n);
  }
  // Guards the byte-for-byte agreement between length() and this function.
  if (sink.written() - start != plan.len) {
    internal_failure("streamed expression message differs from its planned length");
  }
}

// ---- reading ----------------------------------------------------------------------------------

namespace {

template <class Msg>
Result<Expression> assemble_v0(const Msg& m, EnvHandle env, const KnownIndices& known) {
  // Version 0 always gives the linear part densely.
  ExpressionBuilder builder(std::move(env));
  OM_TRY(add_dense_linear(m, builder, known));
  return finish_expression(m, builder, known);
}

template <class Msg>
Result<Expression> assemble_v1(const Msg& m, EnvHandle env, const KnownIndices& known) {
  ExpressionBuilder builder(std::move(env));
  // is_new selects sparse (index, bias) pairs over the dense form.
  if (m.is_new) {
    // Pairs in any order; repeated indices add up (a sum of 0.0 keeps its term).
    InterruptPoll poll;
    // Only pairs present in both lists are read.
    const size_t n = std::min(m.linear_indices.size(), m.linear.size());
    for (size_t i = 0; i < n; ++i) {
      OM_TRY(poll.add(1));
      const double bias = m.linear[i];
      if (bias == 0.0) continue;
      const uint32_t idx = m.linear_indices[i];
      if (!known.contains(idx)) return unknown_index("linear_indices", idx);
      builder.add_linear(VarIdx(idx), bias);
    }
  } else {
    OM_TRY(add_dense_linear(m, builder, known));
  }
  return finish_expression(m, builder, known);
}

}  // namespace

Result<Expression> decode_expression_v0(std::span<const uint8_t> data, EnvHandle env,
                                        const KnownIndices& known) {
  // The whole message is decoded into vectors before any term is added.
  OM_ASSIGN_OR_RETURN(SerExpression m, pb::decode<SerExpression>(data));
  return assemble_v0(m, std::move(env), known);
}

Result<Expression> decode_expression_v1(std::span<const uint8_t> data, EnvHandle env,
                                        const KnownIndices& known) {
  OM_ASSIGN_OR_RETURN(SerExpressionV1 m, pb::decode<SerExpressionV1>(data));
  return assemble_v1(m, std::move(env), known);
}

Result<Expression> decode_expression_v0(pb::StreamReader& in, EnvHandle env,
                                        const KnownIndices& known) {
  SerExpressionOf<pb::SpoolLists> m;
  // A failed stream read is returned as the stream's own failure, and no term is assembled.
  if (!pb::read_stream(m, in)) return fail(pb::stream_failure(in));
  return assemble_v0(m, std::move(env), known);
}

Result<Expression> decode_expression_v1(pb::StreamReader& in, EnvHandle env,
                                        const KnownIndices& known) {
  SerExpressionV1Of<pb::SpoolLists> m;
  if (!pb::read_stream(m, in)) return fail(pb::stream_failure(in));
  return assemble_v1(m, std::move(env), known);
}

Result<Expression> decode_expression(std::span<const uint8_t> payload, uint32_t version,
                                     EnvHandle env) {
  // Built before `env` is moved into the decoder, while it is still valid.
  KnownIndices known(env);
  // Only version 1 is told apart; every other value is read as version 0.
  if (version == kVersion1) return decode_expression_v1(payload, std::move(env), known);
  return decode_expression_v0(payload, std::move(env), known);
}

IoResult<Result<Expression>> decode_expression_enveloped(pb::ByteView input, EnvHandle env) {
  // One set of known indices serves whichever path the envelope decoder takes. The lambdas capture
  // it and `env` by reference and hand a copy of `env` to each decoder.
  const KnownIndices known(env);
  return pb::decode_enveloped_stream<Expression>(
      input,
      [&](pb::ByteView message, uint32_t version) {
        if (version == kVersion1) return decode_expression_v1(message, env, known);
        return decode_expression_v0(message, env, known);
      },
      [&](pb::StreamReader& in, uint32_t version) {
        if (version == kVersion1) return decode_expression_v1(in, env, known);
        return decode_expression_v0(in, env, known);
      });
}

}  // namespace om
