#include "hashing/model_canonical.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <numeric>
#include <span>
#include <string>
#include <string_view>

#include "hashing/siphash.h"

namespace om {
namespace {

// ---------------------------------------------------------------------------------------------
// Wire format

enum WireType : uint32_t { kVarint = 0, kFixed64 = 1, kLen = 2 };

constexpr uint64_t varint_size(uint64_t v) {
  // One byte per started group of 7 bits (0 takes one byte).
  return 1 + static_cast<uint64_t>(63 - std::countl_zero(v | 1)) / 7;
}
static_assert(varint_size(0) == 1 && varint_size(127) == 1 && varint_size(128) == 2 &&
              varint_size((uint64_t{1} << 56) - 1) == 8 && varint_size(UINT64_MAX) == 10);
constexpr uint64_t key_of(uint32_t field, WireType wt) { return (uint64_t{field} << 3) | wt; }
constexpr uint64_t key_size(uint32_t field, WireType wt) { return varint_size(key_of(field, wt)); }
// A length-delimited field holding `len` bytes.
constexpr uint64_t len_field_size(uint32_t field, uint64_t len) {
  return key_size(field, kLen) + varint_size(len) + len;
}
constexpr uint64_t varint_field_size(uint32_t field, uint64_t v) {
  return key_size(field, kVarint) + varint_size(v);
}
constexpr uint64_t kDoubleFieldSize = 1 + 8;  // fields below 16 have one-byte keys

// Output of the encoders: a buffer drained into a byte vector or into the hasher, so that the
// hash sees large blocks whatever the size of the single writes.
class ByteStream {
 public:
  virtual ~ByteStream() = default;

  void byte(uint8_t b) {
    if (used_ == kCapacity) drain();
    buf_[used_++] = b;
  }
  void varint(uint64_t v) { commit(put_varint(room(10), v)); }
  void key(uint32_t field, WireType wt) { varint(key_of(field, wt)); }
  void bytes(const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (n != 0) {
      if (used_ == kCapacity) drain();
      const size_t k = std::min(n, kCapacity - used_);
      std::memcpy(buf_ + used_, p, k);
      used_ += k;
      p += k;
      n -= k;
    }
  }
  void zeros(uint64_t n) {
    while (n != 0) {
      if (used_ == kCapacity) drain();
      const size_t k = static_cast<size_t>(std::min<uint64_t>(n, kCapacity - used_));
      std::memset(buf_ + used_, 0, k);
      used_ += k;
      n -= k;
    }
  }
  void u64_le(uint64_t v) { commit(put_u64(room(8), v)); }
  void f64(double d) { commit(put_f64(room(8), d)); }
  void text(std::string_view s) { bytes(s.data(), s.size()); }
  // Key and length of a length-delimited field whose contents follow.
  void len_header(uint32_t field, uint64_t len) {
    key(field, kLen);
    varint(len);
  }

  // Hot loops write through a local pointer (the buffer's bytes may alias any member, so
  // writing through the member would reload and store the position at every byte): `room`
  // gives space for `n` bytes (n <= kCapacity), `commit` takes the end of what was written.
  static constexpr size_t kCapacity = size_t{1} << 14;
  uint8_t* room(size_t n) {
    if (kCapacity - used_ < n) drain();
    return buf_ + used_;
  }
  void commit(uint8_t* end) { used_ = static_cast<size_t>(end - buf_); }
  static uint8_t* put_varint(uint8_t* p, uint64_t v) {
    for (; v >= 0x80; v >>= 7) *p++ = static_cast<uint8_t>(v | 0x80);
    *p++ = static_cast<uint8_t>(v);
    return p;
  }
  static uint8_t* put_f64(uint8_t* p, double d) { return put_u64(p, std::bit_cast<uint64_t>(d)); }
  static uint8_t* put_u64(uint8_t* p, uint64_t v) {
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(p, &v, 8);
    } else {
      for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
    return p + 8;
  }
  // put(p, item) for every item, at most `max_bytes` each, in chunks that fit the buffer.
  template <class Range, class Put>
  void each(const Range& items, size_t max_bytes, Put&& put) {
    const size_t per_chunk = kCapacity / max_bytes;
    auto it = std::begin(items);
    const auto end = std::end(items);
    while (it != end) {
      uint8_t* p = room(per_chunk * max_bytes);
      for (size_t k = 0; k < per_chunk && it != end; ++k, ++it) p = put(p, *it);
      commit(p);
    }
  }

  uint64_t written() const { return drained_ + used_; }
  void flush() { drain(); }

 protected:
  virtual void consume(std::span<const uint8_t> data) = 0;

 private:
  void drain() {
    consume(std::span<const uint8_t>(buf_, used_));
    drained_ += used_;
    used_ = 0;
  }
  uint8_t buf_[kCapacity];
  size_t used_ = 0;
  uint64_t drained_ = 0;
};

class VectorStream final : public ByteStream {
 public:
  explicit VectorStream(uint64_t expected) { out_.reserve(static_cast<size_t>(expected)); }
  std::vector<uint8_t> take() {
    flush();
    return std::move(out_);
  }

 private:
  void consume(std::span<const uint8_t> data) override {
    out_.insert(out_.end(), data.begin(), data.end());
  }
  std::vector<uint8_t> out_;
};

class HashStream final : public ByteStream {
 public:
  uint64_t digest() {
    flush();
    return hasher_.finish();
  }

 private:
  void consume(std::span<const uint8_t> data) override { hasher_.write(data); }
  SipHasher hasher_{0, 0, 1, 3};
};

// A size computed ahead and the bytes then written must agree, or every length prefix after
// the record lies.
void check_written(const ByteStream& out, uint64_t start, uint64_t size, const char* record) {
  if (out.written() - start != size) {
    internal_failure(std::string("canonical ") + record + " encoding differs from its size");
  }
}

// ---------------------------------------------------------------------------------------------
// Expressions

// What the encoding of an expression needs to know before its bytes are written.
struct ExpressionShape {
  uint64_t dense = 0;            // L: 1 + largest index among the variables, 0 without any
  uint64_t rows = 0;             // quadratic rows with at least one entry
  uint64_t entries = 0;          // entries of those rows
  uint64_t row_index_bytes = 0;  // varint bytes of fields 6, 7 and 9
  uint64_t partner_bytes = 0;
  uint64_t row_length_bytes = 0;
  uint64_t monomials = 0;
  uint64_t monomial_indices = 0;
  uint64_t monomial_index_bytes = 0;  // varint bytes of fields 12 and 13
  uint64_t monomial_length_bytes = 0;
};

// The variable count needs the environment; the rest of the shape is read from the terms.
struct ExpressionPlan {
  uint64_t num_variables = 0;
  uint64_t size = 0;
};

ExpressionShape expression_shape(const Expression& e, std::vector<VarIdx>& scratch) {
  ExpressionShape s;
  bool any = false;
  uint32_t max = 0;
  const auto see = [&](VarIdx i) {
    if (!any || i.v > max) max = i.v;
    any = true;
  };
  const auto& linear = e.linear.biases.terms();
  if (!linear.empty()) see(linear.back().idx);
  if (e.quadratic) {
    for (const TwoVarTerm& row : e.quadratic->adj()) {
      const auto& partners = row.neighborhood.terms();
      if (partners.empty()) continue;
      see(row.idx);
      see(partners.back().idx);
      ++s.rows;
      s.entries += partners.size();
      s.row_index_bytes += varint_size(row.idx.v);
      s.row_length_bytes += varint_size(partners.size());
      for (const OneVarTerm& t : partners) s.partner_bytes += varint_size(t.idx.v);
    }
  }
  if (e.higher_order) {
    for (const auto& entry : *e.higher_order) {
      parse_higher_order_key_into(entry.key, scratch);
      ++s.monomials;
      s.monomial_indices += scratch.size();
      s.monomial_length_bytes += varint_size(scratch.size());
      for (VarIdx i : scratch) {
        see(i);
        s.monomial_index_bytes += varint_size(i.v);
      }
    }
  }
  s.dense = any ? uint64_t{max} + 1 : 0;
  return s;
}

uint64_t expression_size(const Expression& e, const ExpressionShape& s, uint64_t num_variables) {
  uint64_t size = 0;
  if (num_variables != 0) size += varint_field_size(1, num_variables);
  if (s.dense != 0) size += len_field_size(2, s.dense) + len_field_size(4, 8 * s.dense);
  if (e.offset != 0.0) size += kDoubleFieldSize;  // NaN is written, -0.0 is not
  if (e.quadratic && s.dense != 0) size += varint_field_size(5, s.dense);
  if (s.rows != 0) {
    size += len_field_size(6, s.row_index_bytes) + len_field_size(7, s.partner_bytes) +
            len_field_size(8, 8 * s.entries) + len_field_size(9, s.row_length_bytes);
  }
  if (s.monomials != 0) {
    size += varint_field_size(10, s.monomials) + len_field_size(11, 8 * s.monomials) +
            len_field_size(13, s.monomial_length_bytes);
    if (s.monomial_indices != 0) size += len_field_size(12, s.monomial_index_bytes);
  }
  return size;
}

class ExpressionEncoder {
 public:
  // Looks up the variables' types under the expression environment's read lock: the caller
  // holds no lock of that environment.
  // `shape_out`, when given, keeps the shape for `write` (it costs a pass over the terms).
  Result<ExpressionPlan> plan(const Expression& e, ExpressionShape* shape_out = nullptr) {
    const ExpressionShape s = expression_shape(e, indices_);
    if (shape_out != nullptr) *shape_out = s;
    ExpressionPlan p;
    if (s.dense != 0) {
      OM_ASSIGN_OR_RETURN(auto visible, expression_visible_variables(e));
      p.num_variables = visible->size();
    }
    p.size = expression_size(e, s, p.num_variables);
    return p;
  }

  // Writes the record's contents (p.size bytes). No lock is taken.
  void write(ByteStream& out, const Expression& e, const ExpressionPlan& p,
             const ExpressionShape* known = nullptr) {
    const uint64_t start = out.written();
    const ExpressionShape s = known != nullptr ? *known : expression_shape(e, indices_);
    const auto& linear = e.linear.biases.terms();

    if (p.num_variables != 0) {
      out.key(1, kVarint);
      out.varint(p.num_variables);
    }
    if (s.dense != 0) {
      out.len_header(2, s.dense);
      write_active(out, e, s);
    }
    if (e.offset != 0.0) {
      out.key(3, kFixed64);
      out.f64(e.offset);
    }
    if (s.dense != 0) {
      out.len_header(4, 8 * s.dense);
      uint64_t next = 0;
      for (const OneVarTerm& t : linear) {
        if (t.idx.v != next) out.zeros(8 * (t.idx.v - next));
        out.f64(t.bias);
        next = uint64_t{t.idx.v} + 1;
      }
      out.zeros(8 * (s.dense - next));
    }
    if (e.quadratic && s.dense != 0) {
      out.key(5, kVarint);
      out.varint(s.dense);
    }
    if (s.rows != 0) write_quadratic(out, *e.quadratic, s);
    if (s.monomials != 0) write_higher_order(out, *e.higher_order, s);
    check_written(out, start, p.size, "expression");
  }

 private:
  // The active flags of [0, L): from a bitmap when it is small beside the terms, else from the
  // sorted distinct indices, so that a large index among few terms costs no dense memory.
  void write_active(ByteStream& out, const Expression& e, const ExpressionShape& s) {
    const auto& linear = e.linear.biases.terms();
    if (s.rows == 0 && s.monomials == 0) {
      // Linear terms alone are already distinct and ascending.
      uint64_t next = 0;
      for (const OneVarTerm& t : linear) {
        out.zeros(t.idx.v - next);
        out.byte(1);
        next = uint64_t{t.idx.v} + 1;
      }
      out.zeros(s.dense - next);
      return;
    }
    const uint64_t terms = linear.size() + 2 * s.entries + s.monomial_indices;
    const uint64_t words = (s.dense + 63) / 64;
    if (words <= std::max<uint64_t>(terms, 1024)) {
      bits_.assign(static_cast<size_t>(words), 0);
      for_each_index(e, [&](VarIdx i) { bits_[i.v / 64] |= uint64_t{1} << (i.v % 64); });
      uint8_t block[64];
      for (uint64_t w = 0; w < words; ++w) {
        const uint64_t n = std::min<uint64_t>(64, s.dense - 64 * w);
        const uint64_t word = bits_[static_cast<size_t>(w)];
        if (word == 0) {
          out.zeros(n);
          continue;
        }
        for (uint64_t b = 0; b < n; ++b) block[b] = static_cast<uint8_t>((word >> b) & 1);
        out.bytes(block, static_cast<size_t>(n));
      }
      return;
    }
    sorted_.clear();
    sorted_.reserve(static_cast<size_t>(terms));
    for_each_index(e, [&](VarIdx i) { sorted_.push_back(i.v); });
    std::sort(sorted_.begin(), sorted_.end());
    sorted_.erase(std::unique(sorted_.begin(), sorted_.end()), sorted_.end());
    uint64_t next = 0;
    for (uint32_t i : sorted_) {
      out.zeros(i - next);
      out.byte(1);
      next = uint64_t{i} + 1;
    }
    out.zeros(s.dense - next);
  }

  // Every variable occurrence of the expression (repeats included).
  template <class Fn>
  void for_each_index(const Expression& e, Fn&& fn) {
    for (const OneVarTerm& t : e.linear.biases.terms()) fn(t.idx);
    if (e.quadratic) {
      for (const TwoVarTerm& row : e.quadratic->adj()) {
        const auto& partners = row.neighborhood.terms();
        if (partners.empty()) continue;
        fn(row.idx);
        for (const OneVarTerm& t : partners) fn(t.idx);
      }
    }
    if (e.higher_order) {
      for (const auto& entry : *e.higher_order) {
        parse_higher_order_key_into(entry.key, indices_);
        for (VarIdx i : indices_) fn(i);
      }
    }
  }

  static void write_quadratic(ByteStream& out, const Quadratic& q, const ExpressionShape& s) {
    out.len_header(6, s.row_index_bytes);
    for (const TwoVarTerm& row : q.adj()) {
      if (!row.neighborhood.empty()) out.varint(row.idx.v);
    }
    out.len_header(7, s.partner_bytes);
    for (const TwoVarTerm& row : q.adj()) {
      out.each(row.neighborhood.terms(), 5,
               [](uint8_t* p, const OneVarTerm& t) { return ByteStream::put_varint(p, t.idx.v); });
    }
    out.len_header(8, 8 * s.entries);
    for (const TwoVarTerm& row : q.adj()) {
      out.each(row.neighborhood.terms(), 8,
               [](uint8_t* p, const OneVarTerm& t) { return ByteStream::put_f64(p, t.bias); });
    }
    out.len_header(9, s.row_length_bytes);
    for (const TwoVarTerm& row : q.adj()) {
      const size_t n = row.neighborhood.size();
      if (n != 0) out.varint(n);
    }
  }

  // Monomials in lexicographic order of their index sequences (a prefix first), whatever
  // order the map keeps them in.
  void write_higher_order(ByteStream& out, const HigherOrder& ho, const ExpressionShape& s) {
    flat_.clear();
    starts_.clear();
    for (const auto& entry : ho) {
      starts_.push_back(flat_.size());
      parse_higher_order_key_into(entry.key, indices_);
      flat_.insert(flat_.end(), indices_.begin(), indices_.end());
    }
    starts_.push_back(flat_.size());
    order_.resize(ho.size());
    std::iota(order_.begin(), order_.end(), size_t{0});
    const auto seq = [&](size_t m) {
      return std::span<const VarIdx>(flat_.data() + starts_[m], starts_[m + 1] - starts_[m]);
    };
    std::sort(order_.begin(), order_.end(), [&](size_t a, size_t b) {
      const auto x = seq(a);
      const auto y = seq(b);
      return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
    });
    const auto entries = ho.entries();
    out.key(10, kVarint);
    out.varint(s.monomials);
    out.len_header(11, 8 * s.monomials);
    for (size_t m : order_) out.f64(entries[m].bias);
    if (s.monomial_indices != 0) {
      out.len_header(12, s.monomial_index_bytes);
      for (size_t m : order_) {
        for (VarIdx i : seq(m)) out.varint(i.v);
      }
    }
    out.len_header(13, s.monomial_length_bytes);
    for (size_t m : order_) out.varint(seq(m).size());
  }

  std::vector<VarIdx> indices_;
  std::vector<uint64_t> bits_;
  std::vector<uint32_t> sorted_;
  std::vector<VarIdx> flat_;
  std::vector<size_t> starts_;
  std::vector<size_t> order_;
};

// ---------------------------------------------------------------------------------------------
// Constraint collections

uint8_t comparator_code(Comparator c) {
  switch (c) {
    case Comparator::Le:
      return 0;
    case Comparator::Eq:
      return 1;
    case Comparator::Ge:
      return 2;
  }
  internal_failure("comparator out of range");
}

// One plan per left side, in collection order, and the record's size.
struct CollectionPlan {
  std::vector<ExpressionPlan> lhs;
  uint64_t size = 0;
};

Result<CollectionPlan> plan_collection(const ConstraintCollection& cc, ExpressionEncoder& enc) {
  CollectionPlan p;
  p.lhs.reserve(cc.size());
  for (const auto& entry : cc) {
    OM_ASSIGN_OR_RETURN(ExpressionPlan lhs, enc.plan(entry.constraint.lhs));
    p.size += len_field_size(1, lhs.size) + len_field_size(4, entry.constraint.name.size());
    p.lhs.push_back(lhs);
  }
  const uint64_t k = cc.size();
  if (k != 0) p.size += len_field_size(2, 8 * k) + len_field_size(3, k);  // codes are one byte
  return p;
}

void write_collection(ByteStream& out, const ConstraintCollection& cc, const CollectionPlan& p,
                      ExpressionEncoder& enc) {
  const uint64_t start = out.written();
  size_t i = 0;
  for (const auto& entry : cc) {
    out.len_header(1, p.lhs[i].size);
    enc.write(out, entry.constraint.lhs, p.lhs[i]);
    ++i;
  }
  const uint64_t k = cc.size();
  if (k != 0) {
    out.len_header(2, 8 * k);
    for (const auto& entry : cc) out.f64(entry.constraint.rhs);
    out.len_header(3, k);
    for (const auto& entry : cc) out.byte(comparator_code(entry.constraint.comparator));
  }
  for (const auto& entry : cc) {
    out.len_header(4, entry.constraint.name.size());
    out.text(entry.constraint.name);
  }
  check_written(out, start, p.size, "constraint collection");
}

// ---------------------------------------------------------------------------------------------
// Environments

// The variables of one type that the record lists, by ascending index. Valid while the
// environment's read lock is held.
struct KindList {
  std::vector<uint32_t> positions;
  std::vector<const Variable*> vars;
  uint64_t position_bytes = 0;
  uint64_t lowers = 0;  // numeric sides, Integer and Real only
  uint64_t uppers = 0;
};

struct EnvironmentPlan {
  uint64_t count = 0;
  // Binary, Spin, Integer, Real: their positions, names and (for the last two) bounds fields.
  KindList kinds[4];
  uint64_t size = 0;
};

EnvironmentPlan plan_environment(const Environment& env) {
  EnvironmentPlan p;
  std::vector<VarIdx> order = env.indices();
  std::sort(order.begin(), order.end());
  p.count = order.size();
  for (size_t pos = 0; pos < order.size(); ++pos) {
    const Variable* var = env.find(order[pos]);
    if (var == nullptr) internal_failure("environment lists an index it does not hold");
    int k = -1;
    switch (var->vtype) {
      case Vtype::Binary:
        k = 0;
        break;
      case Vtype::Spin:
        k = 1;
        break;
      case Vtype::Integer:
        k = 2;
        break;
      case Vtype::Real:
        k = 3;
        break;
      case Vtype::InvertedBinary:
        continue;  // only counted, and takes up its position
    }
    KindList& list = p.kinds[k];
    list.positions.push_back(static_cast<uint32_t>(pos));
    list.vars.push_back(var);
    list.position_bytes += varint_size(pos);
    list.lowers += var->bounds.lower.is_number() ? 1 : 0;
    list.uppers += var->bounds.upper.is_number() ? 1 : 0;
  }
  if (p.count != 0) p.size += varint_field_size(2, p.count);
  for (uint32_t k = 0; k < 4; ++k) {
    const KindList& list = p.kinds[k];
    if (!list.positions.empty()) p.size += len_field_size(3 + k, list.position_bytes);
    for (const Variable* var : list.vars) p.size += len_field_size(7 + k, var->name.size());
  }
  for (uint32_t k = 2; k < 4; ++k) {
    const KindList& list = p.kinds[k];
    const uint32_t base = k == 2 ? 11 : 15;
    const uint64_t n = list.vars.size();
    if (n != 0) p.size += len_field_size(base, n) + len_field_size(base + 1, n);
    if (list.lowers != 0) p.size += len_field_size(base + 2, 8 * list.lowers);
    if (list.uppers != 0) p.size += len_field_size(base + 3, 8 * list.uppers);
  }
  return p;
}

void write_environment(ByteStream& out, const EnvironmentPlan& p) {
  const uint64_t start = out.written();
  if (p.count != 0) {
    out.key(2, kVarint);
    out.varint(p.count);
  }
  for (uint32_t k = 0; k < 4; ++k) {
    const KindList& list = p.kinds[k];
    if (list.positions.empty()) continue;
    out.len_header(3 + k, list.position_bytes);
    for (uint32_t pos : list.positions) out.varint(pos);
  }
  for (uint32_t k = 0; k < 4; ++k) {
    for (const Variable* var : p.kinds[k].vars) {
      out.len_header(7 + k, var->name.size());
      out.text(var->name);
    }
  }
  for (uint32_t k = 2; k < 4; ++k) {
    const KindList& list = p.kinds[k];
    const uint32_t base = k == 2 ? 11 : 15;
    const uint64_t n = list.vars.size();
    if (n != 0) {
      out.len_header(base, n);
      for (const Variable* var : list.vars) out.byte(var->bounds.lower.is_number() ? 1 : 0);
      out.len_header(base + 1, n);
      for (const Variable* var : list.vars) out.byte(var->bounds.upper.is_number() ? 1 : 0);
    }
    if (list.lowers != 0) {
      out.len_header(base + 2, 8 * list.lowers);
      for (const Variable* var : list.vars) {
        if (var->bounds.lower.is_number()) out.f64(var->bounds.lower.value());
      }
    }
    if (list.uppers != 0) {
      out.len_header(base + 3, 8 * list.uppers);
      for (const Variable* var : list.vars) {
        if (var->bounds.upper.is_number()) out.f64(var->bounds.upper.value());
      }
    }
  }
  check_written(out, start, p.size, "environment");
}

// ---------------------------------------------------------------------------------------------
// Models

// Streams the CanonicalModel of `m` into `out`, after its length as 8 little-endian bytes when
// `length_prefix` (the hashed message); with no stream, only sizes it. The expression plans are
// made first, each under its own environment's lock; the model's environment is then held
// read-locked from the planning of its record to the end, so that its size and its bytes agree.
Result<uint64_t> encode_model(const Model& m, ByteStream* out, bool length_prefix) {
  if (!m.environment) internal_failure("model without environment");
  ExpressionEncoder enc;
  // The objective is usually the large expression: its shape is kept rather than read twice.
  ExpressionShape objective_shape;
  OM_ASSIGN_OR_RETURN(const ExpressionPlan objective, enc.plan(m.objective, &objective_shape));
  OM_ASSIGN_OR_RETURN(const CollectionPlan constraints, plan_collection(m.constraints, enc));
  const auto env = m.environment.read();
  const EnvironmentPlan environment = plan_environment(*env);
  const std::string_view sense = sense_text(m.sense);

  uint64_t size = len_field_size(5, sense.size());
  if (objective.size != 0) size += len_field_size(1, objective.size);
  if (constraints.size != 0) size += len_field_size(2, constraints.size);
  if (environment.size != 0) size += len_field_size(3, environment.size);
  if (!m.name.empty()) size += len_field_size(4, m.name.size());
  if (out == nullptr) return size;

  if (length_prefix) out->u64_le(size);
  const uint64_t start = out->written();
  if (objective.size != 0) {
    out->len_header(1, objective.size);
    enc.write(*out, m.objective, objective, &objective_shape);
  }
  if (constraints.size != 0) {
    out->len_header(2, constraints.size);
    write_collection(*out, m.constraints, constraints, enc);
  }
  if (environment.size != 0) {
    out->len_header(3, environment.size);
    write_environment(*out, environment);
  }
  if (!m.name.empty()) {
    out->len_header(4, m.name.size());
    out->text(m.name);
  }
  out->len_header(5, sense.size());
  out->text(sense);
  check_written(*out, start, size, "model");
  return size;
}

}  // namespace

void write_varint(uint64_t value, std::vector<uint8_t>& out) {
  for (; value >= 0x80; value >>= 7) out.push_back(static_cast<uint8_t>(value | 0x80));
  out.push_back(static_cast<uint8_t>(value));
}

Result<uint64_t> model_hash(const Model& model) {
  HashStream out;
  OM_TRY(encode_model(model, &out, /*length_prefix=*/true));
  return out.digest();
}

Result<uint64_t> model_hash(const ModelHandle& model) {
  auto guard = model.read();
  return model_hash(*guard);
}

int64_t hash_slot_value(uint64_t hash) {
  const auto v = static_cast<int64_t>(hash);
  return v == -1 ? -2 : v;
}

Result<std::vector<uint8_t>> encode_model_canonical(const Model& model) {
  // The size is known only once the plans are made; the vector grows as it goes.
  VectorStream out(0);
  OM_TRY(encode_model(model, &out, /*length_prefix=*/false));
  return out.take();
}

Result<uint64_t> model_canonical_size(const Model& model) {
  return encode_model(model, nullptr, /*length_prefix=*/false);
}

Result<std::vector<uint8_t>> encode_expression_canonical(const Expression& e) {
  ExpressionEncoder enc;
  ExpressionShape shape;
  OM_ASSIGN_OR_RETURN(const ExpressionPlan plan, enc.plan(e, &shape));
  VectorStream out(plan.size);
  enc.write(out, e, plan, &shape);
  return out.take();
}

Result<std::vector<uint8_t>> encode_constraints_canonical(const ConstraintCollection& constraints) {
  ExpressionEncoder enc;
  OM_ASSIGN_OR_RETURN(const CollectionPlan plan, plan_collection(constraints, enc));
  VectorStream out(plan.size);
  write_collection(out, constraints, plan, enc);
  return out.take();
}

std::vector<uint8_t> encode_environment_canonical(const EnvHandle& env) {
  const auto guard = env.read();
  const EnvironmentPlan plan = plan_environment(*guard);
  VectorStream out(plan.size);
  write_environment(out, plan);
  return out.take();
}

}  // namespace om
