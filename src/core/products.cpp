// Products and powers of expressions and variables, reduced by variable type.
//
// The rules only read each variable's type and inverted-partner link. A product reads them for
// every index of its operands under one environment read lock before it builds anything, and the
// rules then consult that snapshot; the terms are inserted as they are formed, in the order of
// the four groups, which gives the same result as gathering each group's list first.
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <unordered_map>

#include "core/expression.h"
#include "core/expression_internal.h"
#include "core/u128.h"

namespace om {

namespace {

struct VarInfo {
  bool present = false;
  Vtype vtype = Vtype::Binary;
  bool has_partner = false;
  VarIdx partner;
};

// Type and partner of every index a product may consult, read under one lock.
class VarCache {
 public:
  // Sizes the dense table from the environment's index range when the operands are not much
  // sparser than it; other indices go to a hash map.
  void begin(const Environment& env, size_t expected_indices) {
    uint64_t bound = env.next_index();
    if (bound <= 4 * static_cast<uint64_t>(expected_indices) + 4096) {
      dense_.assign(static_cast<size_t>(bound), VarInfo{});
      gathered_.assign(static_cast<size_t>(bound), false);
    }
    env_ = &env;
  }
  void gather(VarIdx idx) {
    if (idx.v < dense_.size()) {
      if (gathered_[idx.v]) return;
      gathered_[idx.v] = true;
      dense_[idx.v] = read(idx);
      if (!dense_[idx.v].present && !missing_) missing_ = idx;
    } else if (sparse_.find(idx.v) == sparse_.end()) {
      VarInfo info = read(idx);
      if (!info.present && !missing_) missing_ = idx;
      sparse_.emplace(idx.v, info);
    }
  }
  // A variable removed from the environment (by a model substitution) fails the whole product
  // before anything is computed.
  Status check_present() const {
    if (missing_) return fail(ErrorKind::VariableNotExisting, std::to_string(missing_->v));
    return {};
  }
  void gather_expression(const Expression& e) {
    for (const OneVarTerm& t : e.linear.biases.terms()) gather(t.idx);
    if (e.quadratic)
      for (const auto& row : e.quadratic->adj) {
        if (!row.neighborhood.empty()) gather(row.idx);
        for (const OneVarTerm& t : row.neighborhood.terms()) gather(t.idx);
      }
    if (e.higher_order) {
      std::vector<VarIdx> buf;
      for (const auto& entry : *e.higher_order) {
        parse_higher_order_key_into(entry.key, buf);
        for (VarIdx i : buf) gather(i);
      }
    }
  }
  void end() { env_ = nullptr; }

  // A missing variable is an internal failure at the point a rule consults it.
  const VarInfo& get(VarIdx idx) const {
    const VarInfo* info = nullptr;
    if (idx.v < dense_.size()) {
      info = &dense_[idx.v];
    } else {
      auto it = sparse_.find(idx.v);
      if (it != sparse_.end()) info = &it->second;
    }
    if (info == nullptr || !info->present) detail::missing_variable(idx);
    return *info;
  }

 private:
  VarInfo read(VarIdx idx) const {
    VarInfo info;
    if (const Variable* var = env_->find(idx)) {
      info.present = true;
      info.vtype = var->vtype;
      if (var->inverted) {
        info.has_partner = true;
        info.partner = *var->inverted;
      }
    }
    return info;
  }

  const Environment* env_ = nullptr;
  std::vector<VarInfo> dense_;
  std::vector<bool> gathered_;
  std::unordered_map<uint32_t, VarInfo> sparse_;
  std::optional<VarIdx> missing_;
};

size_t index_estimate(const Expression& e) {
  size_t n = e.linear.biases.size();
  if (e.quadratic)
    for (const auto& row : e.quadratic->adj) n += row.neighborhood.size() + 1;
  if (e.higher_order) n += 3 * e.higher_order->size();
  return n;
}

VarCache make_cache(const EnvHandle& env, const Expression* a, const Expression* b,
                    std::optional<VarIdx> extra) {
  VarCache cache;
  auto guard = env.read();
  cache.begin(*guard, (a ? index_estimate(*a) : 0) + (b ? index_estimate(*b) : 0) + 1);
  if (a) cache.gather_expression(*a);
  if (b) cache.gather_expression(*b);
  if (extra) cache.gather(*extra);
  cache.end();
  return cache;
}

bool is_binary_kind(Vtype t) { return t == Vtype::Binary || t == Vtype::InvertedBinary; }

// Builds the result of a product: inserts terms as the term-insertion rules say.
class TermSink {
 public:
  explicit TermSink(Expression& result) : r_(result) {}

  void constant(double c) { r_.offset += c; }
  void linear(VarIdx i, double c) { linear_add_term(r_.linear, i, c); }
  void quadratic(VarIdx i, VarIdx j, double c) {
    if (c == 0.0) return;
    if (!r_.quadratic) r_.quadratic.emplace();
    quadratic_entry(*r_.quadratic, i, j) += c;
  }
  // `indices` in any order; sorted in place.
  void higher_order(std::span<VarIdx> indices, double c) {
    if (!r_.higher_order && c == 0.0) return;
    higher_order_key_into(indices, key_);
    higher_order_by_key(key_, c);
  }
  void higher_order_by_key(std::string_view key, double c) {
    if (!r_.higher_order) {
      if (c == 0.0) return;
      r_.higher_order.emplace();
    }
    r_.higher_order->entry(key) += c;
  }
  void term(const Term& t) {
    switch (t.kind) {
      case Term::Kind::Constant:
        constant(t.coefficient);
        break;
      case Term::Kind::Linear:
        linear(t.first, t.coefficient);
        break;
      case Term::Kind::Quadratic:
        quadratic(t.first, t.second, t.coefficient);
        break;
      case Term::Kind::HigherOrder: {
        scratch_.assign(t.indices.begin(), t.indices.end());
        higher_order(scratch_, t.coefficient);
        break;
      }
    }
  }

 private:
  Expression& r_;
  std::string key_;
  std::vector<VarIdx> scratch_;
};

// The rules against a snapshot of variable data. Each rule's result goes straight to the sink
// with its coefficient multiplied by `f` (1.0 where the rule's term is taken as it is, which
// leaves every value unchanged).
class Rules {
 public:
  Rules(const VarCache& cache, TermSink& sink) : c_(cache), sink_(sink) {}

  // Two-variable rule for v and the term (a, b).
  void pair(VarIdx v, VarIdx a, double b, double f) {
    const VarInfo& ia = c_.get(a);
    if (a == v) {
      if (is_binary_kind(ia.vtype)) sink_.linear(a, b * f);
      else if (ia.vtype == Vtype::Spin) sink_.constant(b * f);
      else sink_.quadratic(v, v, b * f);
      return;
    }
    if (!is_binary_kind(ia.vtype)) {
      sink_.quadratic(v, a, b * f);
      return;
    }
    const VarInfo& iv = c_.get(v);
    if (iv.has_partner && iv.partner == a) sink_.constant(0.0 * f);
    else sink_.quadratic(v, a, b * f);
  }

  // Monomial rule for v and the list `head` followed by `tail` (both in order), coefficient b.
  void monomial(VarIdx v, std::span<const VarIdx> head, std::span<const VarIdx> tail, double b,
                double f) {
    reset();
    if (!add(head) || !add(tail) || !add(std::span<const VarIdx>(&v, 1))) {
      sink_.constant(0.0 * f);
      return;
    }
    out_.clear();
    for (size_t k = 0; k < t_idx_.size(); ++k) {
      Vtype kind = t_kind_[k];
      uint64_t count = t_count_[k];
      if (is_binary_kind(kind)) {
        out_.push_back(t_idx_[k]);
      } else if (kind == Vtype::Spin) {
        if (count % 2 == 1) out_.push_back(t_idx_[k]);
      } else {
        out_.insert(out_.end(), count, t_idx_[k]);
      }
    }
    double c = b * f;
    switch (out_.size()) {
      case 0:
        sink_.constant(c);
        break;
      case 1:
        sink_.linear(out_[0], c);
        break;
      case 2:
        sink_.quadratic(out_[0], out_[1], c);
        break;
      default:
        sink_.higher_order(out_, c);
        break;
    }
  }

 private:
  void reset() {
    t_idx_.clear();
    t_count_.clear();
    t_kind_.clear();
    pos_.clear();
  }
  // Position of idx in the table, or npos. Linear search while small.
  size_t position(VarIdx idx) const {
    if (t_idx_.size() <= kSmall) {
      for (size_t k = 0; k < t_idx_.size(); ++k)
        if (t_idx_[k] == idx) return k;
      return npos;
    }
    auto it = pos_.find(idx.v);
    return it == pos_.end() ? npos : it->second;
  }
  // Walks indices into the table; false when an index meets its inverted partner.
  bool add(std::span<const VarIdx> indices) {
    for (VarIdx idx : indices) {
      const VarInfo& info = c_.get(idx);
      if (info.has_partner && !t_idx_.empty() && position(info.partner) != npos) return false;
      size_t p = position(idx);
      if (p == npos) {
        p = t_idx_.size();
        t_idx_.push_back(idx);
        t_count_.push_back(0);
        t_kind_.push_back(info.vtype);
        if (t_idx_.size() == kSmall + 1) {
          for (size_t k = 0; k < t_idx_.size(); ++k) pos_.emplace(t_idx_[k].v, k);
        } else if (t_idx_.size() > kSmall + 1) {
          pos_.emplace(idx.v, p);
        }
      }
      ++t_count_[p];
    }
    return true;
  }

  static constexpr size_t kSmall = 16;
  static constexpr size_t npos = static_cast<size_t>(-1);
  const VarCache& c_;
  TermSink& sink_;
  std::vector<VarIdx> t_idx_;
  std::vector<uint64_t> t_count_;
  std::vector<Vtype> t_kind_;
  std::unordered_map<uint32_t, size_t> pos_;
  std::vector<VarIdx> out_;
};

// Parsed keys of a higher-order part, in its iteration order.
std::vector<std::vector<VarIdx>> parsed_keys(const Expression& e) {
  std::vector<std::vector<VarIdx>> keys;
  if (!e.higher_order) return keys;
  keys.reserve(e.higher_order->size());
  for (const auto& entry : *e.higher_order) keys.push_back(parse_higher_order_key(entry.key));
  return keys;
}

struct PairTerm {
  VarIdx row;
  VarIdx partner;
  double bias;
};

std::vector<PairTerm> pairs_of(const Expression& e) {
  std::vector<PairTerm> out;
  if (!e.quadratic) return out;
  for (const auto& row : e.quadratic->adj)
    for (const OneVarTerm& t : row.neighborhood.terms())
      out.push_back(PairTerm{row.idx, t.idx, t.bias});
  return out;
}

void product_into(const VarCache& cache, const Expression& A, const Expression& B,
                  Expression& result) {
  TermSink sink(result);
  Rules rules(cache, sink);
  const auto& la = A.linear.biases.terms();
  const auto& lb = B.linear.biases.terms();
  const std::vector<PairTerm> qa = pairs_of(A);
  const std::vector<PairTerm> qb = pairs_of(B);
  const std::vector<std::vector<VarIdx>> ka = parsed_keys(A);
  const std::vector<std::vector<VarIdx>> kb = parsed_keys(B);
  auto hbias = [](const Expression& e, size_t k) { return e.higher_order->entries()[k].bias; };
  std::vector<VarIdx> buf;

  // 1. A scaled by B's constant.
  const double cb = B.offset;
  sink.constant(A.offset * cb);
  for (const OneVarTerm& t : la) sink.linear(t.idx, t.bias * cb);
  for (const PairTerm& q : qa) sink.quadratic(q.row, q.partner, q.bias * cb);
  for (size_t k = 0; k < ka.size(); ++k)
    sink.higher_order_by_key(A.higher_order->entries()[k].key, hbias(A, k) * cb);

  // 2. B's linear terms.
  const double ca = A.offset;
  for (const OneVarTerm& t : lb) sink.linear(t.idx, t.bias * ca);
  for (const OneVarTerm& a : la)
    for (const OneVarTerm& b : lb) rules.pair(a.idx, b.idx, b.bias, a.bias);
  for (const OneVarTerm& b : lb)
    for (const PairTerm& q : qa) {
      VarIdx l[2] = {q.row, q.partner};
      rules.monomial(b.idx, l, {}, q.bias, b.bias);
    }
  for (const OneVarTerm& b : lb)
    for (size_t k = 0; k < ka.size(); ++k) rules.monomial(b.idx, ka[k], {}, hbias(A, k), b.bias);

  // 3. B's quadratic entries.
  for (const PairTerm& q : qb) sink.quadratic(q.row, q.partner, q.bias * ca);
  for (const OneVarTerm& a : la)
    for (const PairTerm& q : qb) {
      VarIdx l[2] = {q.row, q.partner};
      rules.monomial(a.idx, l, {}, q.bias, a.bias);
    }
  for (const PairTerm& q1 : qa)
    for (const PairTerm& q2 : qb) {
      VarIdx l[3] = {q1.partner, q2.row, q2.partner};
      rules.monomial(q1.row, l, {}, q2.bias * q1.bias, 1.0);
    }
  for (const PairTerm& q : qb)
    for (size_t k = 0; k < ka.size(); ++k)
      rules.monomial(q.row, ka[k], std::span<const VarIdx>(&q.partner, 1), hbias(A, k) * q.bias,
                     1.0);

  // 4. B's higher-order entries.
  for (size_t k = 0; k < kb.size(); ++k)
    sink.higher_order_by_key(B.higher_order->entries()[k].key, hbias(B, k) * ca);
  for (const OneVarTerm& a : la)
    for (size_t k = 0; k < kb.size(); ++k) rules.monomial(a.idx, kb[k], {}, hbias(B, k), a.bias);
  for (const PairTerm& q : qa)
    for (size_t k = 0; k < kb.size(); ++k)
      rules.monomial(q.row, kb[k], std::span<const VarIdx>(&q.partner, 1), hbias(B, k) * q.bias,
                     1.0);
  for (size_t k1 = 0; k1 < ka.size(); ++k1) {
    std::span<const VarIdx> key1 = ka[k1];
    // An empty key cannot be stored by the product rules; a decoded one would have no last index.
    if (key1.empty()) internal_failure("empty higher-order key in a product");
    VarIdx last = key1.back();
    std::span<const VarIdx> others = key1.first(key1.size() - 1);
    for (size_t k2 = 0; k2 < kb.size(); ++k2)
      rules.monomial(last, kb[k2], others, hbias(B, k2) * hbias(A, k1), 1.0);
  }
}

void mul_variable_into(const VarCache& cache, const Expression& self, VarIdx v,
                       Expression& result) {
  TermSink sink(result);
  Rules rules(cache, sink);
  sink.linear(v, self.offset);
  for (const OneVarTerm& t : self.linear.biases.terms()) rules.pair(v, t.idx, t.bias, 1.0);
  if (self.quadratic)
    for (const auto& row : self.quadratic->adj)
      for (const OneVarTerm& t : row.neighborhood.terms()) {
        VarIdx l[2] = {row.idx, t.idx};
        rules.monomial(v, l, {}, t.bias, 1.0);
      }
  if (self.higher_order) {
    std::vector<VarIdx> buf;
    for (const auto& entry : *self.higher_order) {
      parse_higher_order_key_into(entry.key, buf);
      rules.monomial(v, buf, {}, entry.bias, 1.0);
    }
  }
}

// Bit-for-bit equality of the stored form (iteration order included): two equal values give
// equal products, which lets long powers stop once they repeat.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool same_terms(const std::vector<OneVarTerm>& a, const std::vector<OneVarTerm>& b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k)
    if (a[k].idx != b[k].idx || !same_bits(a[k].bias, b[k].bias)) return false;
  return true;
}

bool identical(const Expression& a, const Expression& b) {
  if (!same_bits(a.offset, b.offset) ||
      !same_terms(a.linear.biases.terms(), b.linear.biases.terms()))
    return false;
  if (a.quadratic.has_value() != b.quadratic.has_value()) return false;
  if (a.quadratic) {
    const auto& ra = a.quadratic->adj;
    const auto& rb = b.quadratic->adj;
    if (ra.size() != rb.size()) return false;
    for (size_t k = 0; k < ra.size(); ++k)
      if (ra[k].idx != rb[k].idx ||
          !same_terms(ra[k].neighborhood.terms(), rb[k].neighborhood.terms()))
        return false;
  }
  if (a.higher_order.has_value() != b.higher_order.has_value()) return false;
  if (a.higher_order) {
    auto ea = a.higher_order->entries();
    auto eb = b.higher_order->entries();
    if (ea.size() != eb.size()) return false;
    for (size_t k = 0; k < ea.size(); ++k)
      if (ea[k].key != eb[k].key || !same_bits(ea[k].bias, eb[k].bias)) return false;
  }
  return true;
}

// x^n (n >= 2) for an integer or real variable x, as n − 1 products by x leave it: the pair
// (x, x) for n = 2, else one monomial repeating x n times; every coefficient 1.0, constant 0.0.
Expression repeated_variable_power(const EnvHandle& env, VarIdx x, uint64_t n) {
  Expression r(env);
  if (n == 2) {
    r.quadratic.emplace();
    quadratic_entry(*r.quadratic, x, x) = 1.0;
    return r;
  }
  std::string one = std::to_string(x.v);
  const uint64_t piece = one.size() + 1;
  std::string key;
  // The key holds n indices and n − 1 dashes; a size beyond what a string can hold cannot be
  // allocated.
  if (n > (static_cast<uint64_t>(key.max_size()) + 1) / piece) throw std::bad_alloc();
  const size_t size = static_cast<size_t>(n * piece - 1);
  key.reserve(size);
  key = one;
  one.insert(one.begin(), '-');
  // Double the repeated text while that fits, then finish piecewise.
  while (key.size() + key.size() + 1 <= size) {
    key += '-';
    key.append(key, 0, key.size() - 1);
  }
  while (key.size() < size) key += one;
  r.higher_order.emplace();
  r.higher_order->entry_moved(std::move(key)) = 1.0;
  return r;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void expression_insert_term(Expression& e, const Term& term) {
  TermSink sink(e);
  sink.term(term);
}

void expression_insert_terms(Expression& e, std::vector<Term>&& terms) {
  TermSink sink(e);
  for (const Term& t : terms) sink.term(t);
  terms.clear();
}

Term variable_pair_term(const VarRef& v, VarIdx a, double b) {
  VarCache cache;
  {
    auto guard = v.env.read();
    cache.begin(*guard, 2);
    cache.gather(a);
    cache.gather(v.idx);
  }
  const VarInfo& ia = cache.get(a);
  Term t;
  t.coefficient = b;
  t.kind = Term::Kind::Quadratic;
  t.first = v.idx;
  t.second = a;
  if (a == v.idx) {
    if (is_binary_kind(ia.vtype)) {
      t.kind = Term::Kind::Linear;
    } else if (ia.vtype == Vtype::Spin) {
      t.kind = Term::Kind::Constant;
    }
  } else if (is_binary_kind(ia.vtype)) {
    const VarInfo& iv = cache.get(v.idx);
    if (iv.has_partner && iv.partner == a) {
      t.kind = Term::Kind::Constant;
      t.coefficient = 0.0;
    }
  }
  return t;
}

Term monomial_mul_variable(const VarRef& v, std::vector<VarIdx> list, double b) {
  VarCache cache;
  {
    auto guard = v.env.read();
    cache.begin(*guard, list.size() + 1);
    for (VarIdx i : list) cache.gather(i);
    cache.gather(v.idx);
  }
  // Walk once more by hand to keep the produced order (the sink would sort a monomial).
  struct Row {
    VarIdx idx;
    uint64_t count;
    Vtype kind;
  };
  std::vector<Row> table;
  list.push_back(v.idx);
  for (VarIdx idx : list) {
    const VarInfo& info = cache.get(idx);
    auto find = [&](VarIdx x) {
      return std::find_if(table.begin(), table.end(), [&](const Row& r) { return r.idx == x; });
    };
    if (info.has_partner && !table.empty() && find(info.partner) != table.end()) {
      Term t;
      t.kind = Term::Kind::Constant;
      t.coefficient = 0.0;
      return t;
    }
    auto it = find(idx);
    if (it == table.end()) it = table.insert(table.end(), Row{idx, 0, info.vtype});
    ++it->count;
  }
  std::vector<VarIdx> out;
  for (const Row& r : table) {
    if (is_binary_kind(r.kind)) out.push_back(r.idx);
    else if (r.kind == Vtype::Spin) {
      if (r.count % 2 == 1) out.push_back(r.idx);
    } else {
      out.insert(out.end(), r.count, r.idx);
    }
  }
  Term t;
  t.coefficient = b;
  switch (out.size()) {
    case 0:
      t.kind = Term::Kind::Constant;
      break;
    case 1:
      t.kind = Term::Kind::Linear;
      t.first = out[0];
      break;
    case 2:
      t.kind = Term::Kind::Quadratic;
      t.first = out[0];
      t.second = out[1];
      break;
    default:
      t.kind = Term::Kind::HigherOrder;
      t.indices = std::move(out);
      break;
  }
  return t;
}

Status expression_mul_variable(Expression& self, const VarRef& v) {
  OM_TRY(check_same_environment(self.envidx, v.env));
  VarCache cache;
  {
    auto guard = v.env.read();
    if (guard->find(v.idx) == nullptr)
      return fail(ErrorKind::VariableNotExisting, std::to_string(v.idx.v));
    cache.begin(*guard, index_estimate(self) + 1);
    cache.gather_expression(self);
    cache.gather(v.idx);
  }
  OM_TRY(cache.check_present());
  Expression result(self.envidx);
  mul_variable_into(cache, self, v.idx, result);
  self = std::move(result);
  return {};
}

Status expression_product(const Expression& a, const Expression& b, Expression& result) {
  VarCache cache = make_cache(a.envidx, &a, &b, std::nullopt);
  OM_TRY(cache.check_present());
  product_into(cache, a, b, result);
  return {};
}

Status expression_mul_assign(Expression& self, const Expression& other) {
  if (&self == &other) {
    Expression copy = other;
    return expression_mul_assign(self, copy);
  }
  OM_TRY(check_same_environment(self.envidx, other.envidx));
  VarCache cache = make_cache(self.envidx, &self, &other, std::nullopt);
  OM_TRY(cache.check_present());
  Expression result(self.envidx);
  product_into(cache, self, other, result);
  self = std::move(result);
  return {};
}

Status expression_pow_assign(Expression& self, uint64_t n) {
  if (n == 0) {
    Expression one(self.envidx);
    one.offset = 1.0;
    self = std::move(one);
    return {};
  }
  if (n == 1) return {};
  const Expression base = self;
  // The power of one integer or real variable in closed form (huge exponents end at once).
  if (base.offset == 0.0 && base.linear.biases.size() == 1 &&
      same_bits(base.linear.biases.terms()[0].bias, 1.0) && !expression_has_quadratic(base) &&
      (!base.higher_order || base.higher_order->empty())) {
    VarIdx x = base.linear.biases.terms()[0].idx;
    bool repeats = false;
    {
      auto guard = base.envidx.read();
      const Variable* var = guard->find(x);
      repeats = var && (var->vtype == Vtype::Integer || var->vtype == Vtype::Real);
    }
    if (repeats) {
      self = repeated_variable_power(base.envidx, x, n);
      return {};
    }
  }
  // Every later factor names only indices of the base: one snapshot serves all n − 1 products.
  VarCache cache = make_cache(base.envidx, &base, nullptr, std::nullopt);
  OM_TRY(cache.check_present());
  // Once a step repeats the value of one or two steps before, the rest of the sequence is
  // periodic and its last value is known. `self` keeps its value until the power is complete
  // (an allocation failure midway leaves it unchanged).
  Expression cur = base;
  std::optional<Expression> prev2;
  std::optional<Expression> prev1;
  const uint64_t steps = n - 1;
  const bool watch = steps > 8;
  for (uint64_t step = 0; step < steps; ++step) {
    Expression next(base.envidx);
    product_into(cache, cur, base, next);
    if (watch) {
      prev2 = std::move(prev1);
      prev1 = std::move(cur);
    }
    cur = std::move(next);
    const uint64_t remaining = steps - step - 1;
    if (!watch || remaining == 0) continue;
    if (identical(cur, *prev1)) break;
    if (prev2 && identical(cur, *prev2)) {
      if (remaining % 2 == 1) cur = std::move(*prev1);
      break;
    }
  }
  self = std::move(cur);
  return {};
}

Result<Expression> variable_pow(const VarRef& v, uint64_t n) {
  Vtype vtype;
  {
    auto guard = v.env.read();
    const Variable* var = guard->find(v.idx);
    if (var == nullptr) return fail(ErrorKind::VariableNotExisting, std::to_string(v.idx.v));
    vtype = var->vtype;
  }
  Expression r(v.env);
  if (n == 0) {
    r.offset = 1.0;
    return r;
  }
  // n − 1 products by v: binary kinds stay v, spin alternates between v and 1, integer and real
  // variables repeat.
  if (n == 1 || is_binary_kind(vtype) || (vtype == Vtype::Spin && n % 2 == 1)) {
    linear_add_term(r.linear, v.idx, 1.0);
    return r;
  }
  if (vtype == Vtype::Spin) {
    r.offset = 1.0;
    return r;
  }
  return repeated_variable_power(v.env, v.idx, n);
}

Result<Expression> variable_mul_variable(const VarRef& a, const VarRef& b) {
  OM_TRY(check_same_environment(a.env, b.env));
  OM_ASSIGN_OR_RETURN(Expression e, variable_expression(a));
  OM_TRY(expression_mul_variable(e, b));
  return e;
}

}  // namespace om
