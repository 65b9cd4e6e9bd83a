// Products and powers of expressions and variables, reduced by variable type.
//
// The rules only read each variable's type and inverted-partner link. A product reads them for
// every index of its operands under one environment read lock before it builds anything, and the
// rules then consult that snapshot; the terms are inserted as they are formed, in the order of
// the four groups, which gives the same result as gathering each group's list first.
//
// The products of two linear parts (the whole work of a square) skip the term-by-term
// insertion: each result row is built once, meeting every unordered pair of the two parts once,
// and the values come out as the term-by-term insertion leaves them (see LinearProducts).
// Long loops poll the interrupt check (core/interrupt.h); an interrupted product drops its
// partial result and leaves its operands as they were.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <unordered_map>

#include "core/expression.h"
#include "core/expression_internal.h"
#include "core/interrupt.h"
#include "core/u128.h"

namespace om {

namespace {

struct VarInfo {
  bool present = false;
  Vtype vtype = Vtype::Binary;
  bool has_partner = false;
  VarIdx partner;
};

// Type and partner of every index a product may consult, read under one lock. An open-addressed
// table sized by the operands, never by the environment, so a small product costs the same
// beside ten variables or a million.
class VarCache {
 public:
  // Room for about `expected` distinct indices (a count of terms is an over-estimate; no more
  // indices than the environment has handed out can be distinct); it grows past that.
  void begin(const Environment& env, size_t expected) {
    expected = std::min<size_t>(expected, env.next_index());
    size_t cap = kInline;
    while (cap < 2 * expected) cap *= 2;
    if (cap > kInline) heap_.assign(cap, Slot{});
    mask_ = cap - 1;
    env_ = &env;
  }
  void gather(VarIdx idx) {
    Slot* slots = data();
    size_t s = home(idx);
    while (slots[s].used) {
      if (slots[s].idx == idx) return;
      s = (s + 1) & mask_;
    }
    slots[s].used = true;
    slots[s].idx = idx;
    slots[s].info = read(idx);
    if (!slots[s].info.present && !missing_) missing_ = idx;
    if (2 * ++count_ > mask_ + 1) grow();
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
      for (const auto& row : e.quadratic->adj()) {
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
    const Slot* slots = data();
    for (size_t s = home(idx); slots[s].used; s = (s + 1) & mask_)
      if (slots[s].idx == idx) {
        if (!slots[s].info.present) break;
        return slots[s].info;
      }
    detail::missing_variable(idx);
  }

 private:
  struct Slot {
    bool used = false;
    VarIdx idx;
    VarInfo info;
  };
  static constexpr size_t kInline = 8;

  Slot* data() { return heap_.empty() ? inline_ : heap_.data(); }
  const Slot* data() const { return heap_.empty() ? inline_ : heap_.data(); }
  // Fibonacci hashing: consecutive indices spread over the table.
  size_t home(VarIdx idx) const {
    return static_cast<size_t>((uint64_t{idx.v} * 0x9E3779B97F4A7C15ull) >> 32) & mask_;
  }
  void grow() {
    const Slot* old = data();
    std::vector<Slot> bigger(2 * (mask_ + 1));
    const size_t old_cap = mask_ + 1;
    mask_ = bigger.size() - 1;
    for (size_t k = 0; k < old_cap; ++k) {
      if (!old[k].used) continue;
      size_t s = home(old[k].idx);
      while (bigger[s].used) s = (s + 1) & mask_;
      bigger[s] = old[k];
    }
    heap_.swap(bigger);
  }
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
  Slot inline_[kInline];
  std::vector<Slot> heap_;
  size_t mask_ = kInline - 1;
  size_t count_ = 0;
  std::optional<VarIdx> missing_;
};

size_t index_estimate(const Expression& e) {
  size_t n = e.linear.biases.size();
  if (e.quadratic)
    for (const auto& row : e.quadratic->adj()) n += row.neighborhood.size() + 1;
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

// Coefficient products and sums. When both operands are NaN, which payload (and sign) survives
// is the hardware's first operand, and a compiler may order a commutative operation either way;
// these fix it, to the one each step of the products has always kept: sums keep the added
// value's, products the second factor's, except where `times_left` says the first.
inline double times(double x, double y) { return std::isnan(y) ? y + 0.0 : x * y; }
inline double times_left(double x, double y) { return std::isnan(x) ? x + 0.0 : x * y; }
inline double plus(double x, double y) { return std::isnan(y) ? y + 0.0 : x + y; }

// Builds the result of a product: inserts terms as the term-insertion rules say.
class TermSink {
 public:
  explicit TermSink(Expression& result) : r_(result) {}

  void constant(double c) { r_.offset = plus(r_.offset, c); }
  void linear(VarIdx i, double c) { linear_add_term(r_.linear, i, c); }
  void quadratic(VarIdx i, VarIdx j, double c) {
    if (c == 0.0) return;
    if (!r_.quadratic) r_.quadratic.emplace();
    double& slot = quadratic_entry(*r_.quadratic, i, j);
    slot = plus(slot, c);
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
    double& slot = r_.higher_order->entry(key);
    slot = plus(slot, c);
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
      if (is_binary_kind(ia.vtype))
        sink_.linear(a, times(b, f));
      else if (ia.vtype == Vtype::Spin)
        sink_.constant(times(b, f));
      else
        sink_.quadratic(v, v, times(b, f));
      return;
    }
    if (!is_binary_kind(ia.vtype)) {
      sink_.quadratic(v, a, times(b, f));
      return;
    }
    const VarInfo& iv = c_.get(v);
    if (iv.has_partner && iv.partner == a)
      sink_.constant(times(0.0, f));
    else
      sink_.quadratic(v, a, times(b, f));
  }

  // Monomial rule for v and the list `head` followed by `tail` (both in order), coefficient b.
  void monomial(VarIdx v, std::span<const VarIdx> head, std::span<const VarIdx> tail, double b,
                double f) {
    reset();
    if (!add(head) || !add(tail) || !add(std::span<const VarIdx>(&v, 1))) {
      sink_.constant(times(0.0, f));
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
    double c = times_left(b, f);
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
  for (const auto& row : e.quadratic->adj())
    for (const OneVarTerm& t : row.neighborhood.terms())
      out.push_back(PairTerm{row.idx, t.idx, t.bias});
  return out;
}

// Work units of one monomial rule (it builds, sorts and hashes a key) against one product of
// two linear terms, for the interruption polls.
constexpr uint64_t kMonomialWork = 64;

// A result row built in ascending partner order, each partner requested at most once. A fresh
// row appends; a row the earlier groups stored merges its terms in.
class FreshRow {
 public:
  explicit FreshRow(std::vector<OneVarTerm>& out) : out_(out) {}
  double& slot(VarIdx q) {
    out_.push_back(OneVarTerm{q, 0.0});
    return out_.back().bias;
  }
  void finish() {}

 private:
  std::vector<OneVarTerm>& out_;
};

class MergedRow {
 public:
  MergedRow(std::vector<OneVarTerm>& out, const std::vector<OneVarTerm>& old)
      : out_(out), old_(old) {}
  // The stored bias of q, or 0.0 for a new partner.
  double& slot(VarIdx q) {
    while (k_ < old_.size() && old_[k_].idx < q) out_.push_back(old_[k_++]);
    if (k_ < old_.size() && old_[k_].idx == q)
      out_.push_back(old_[k_++]);
    else
      out_.push_back(OneVarTerm{q, 0.0});
    return out_.back().bias;
  }
  void finish() { out_.insert(out_.end(), old_.begin() + static_cast<ptrdiff_t>(k_), old_.end()); }

 private:
  std::vector<OneVarTerm>& out_;
  const std::vector<OneVarTerm>& old_;
  size_t k_ = 0;
};

// Every product of a term a of `la` (A's linear part) and a term b of `lb` (B's): the
// two-variable rule for (a, b), as the loop "for a in la, for b in lb" inserts it, with the same
// values bit for bit, but each result row built once in row order.
//
// What the loop order fixes, and how it is kept:
// - a pair slot {p < q} receives (p from la, q from lb) before (q from la, p from lb); each is
//   added onto the slot (0.0 when new, or what the earlier groups stored) only when not 0.0,
//   and the slot exists only once something was added. The row walk adds both in that order.
// - a linear term receives at most one product here (the diagonal of a binary variable): the
//   order between indices does not matter to the linear part.
// - the constant is a running sum: its products (the diagonal of a spin variable, a variable and
//   its inverted partner) are gathered and added in the loop's order at the end.
// Nothing else of the result changes between the products of the loop.
class LinearProducts {
 public:
  LinearProducts(const VarCache& cache, const std::vector<OneVarTerm>& la,
                 const std::vector<OneVarTerm>& lb)
      : la_(la), lb_(lb), ia_(infos(cache, la)) {
    if (&la != &lb) ib_own_ = infos(cache, lb);
    same_indices_ =
        la.size() == lb.size() &&
        std::equal(la.begin(), la.end(), lb.begin(),
                   [](const OneVarTerm& x, const OneVarTerm& y) { return x.idx == y.idx; });
    for (const LinearInfo& info : ia_) partners_in_a_ = partners_in_a_ || info.has_partner;
  }

  Status run(Expression& r, InterruptPoll& poll) {
    std::vector<TwoVarTerm> old_rows;
    if (r.quadratic) old_rows.swap(r.quadratic->mutable_adj());
    std::vector<TwoVarTerm> rows;
    rows.reserve(old_rows.size() + la_.size() + lb_.size());
    size_t old_pos = 0;
    size_t i = 0;
    size_t j = 0;
    Status status;
    while (status && (i < la_.size() || j < lb_.size())) {
      const VarIdx p = j == lb_.size()   ? la_[i].idx
                       : i == la_.size() ? lb_[j].idx
                                         : std::min(la_[i].idx, lb_[j].idx);
      Row row;
      row.p = p;
      row.in_a = i < la_.size() && la_[i].idx == p;
      row.in_b = j < lb_.size() && lb_[j].idx == p;
      row.pa = i;
      row.pb = j;
      if (row.in_a) ++i;
      if (row.in_b) ++j;
      row.ta = i;  // partners above p: la[i..] and lb[j..]
      row.tb = j;

      while (old_pos < old_rows.size() && old_rows[old_pos].idx < p)
        rows.push_back(std::move(old_rows[old_pos++]));
      const bool had_row = old_pos < old_rows.size() && old_rows[old_pos].idx == p;
      std::vector<OneVarTerm> out;
      const size_t fresh = 1 + std::max(row.in_b ? la_.size() - i : size_t{0},
                                        row.in_a ? lb_.size() - j : size_t{0});
      if (had_row) {
        const std::vector<OneVarTerm>& old = old_rows[old_pos++].neighborhood.terms();
        out.reserve(old.size() + fresh);
        MergedRow builder(out, old);
        walk(row, builder, r);
      } else if (same_indices_ && !partners_in_a_) {
        out.reserve(fresh);
        square_row(row, out, r);
      } else {
        out.reserve(fresh);
        FreshRow builder(out);
        walk(row, builder, r);
      }
      if (had_row || !out.empty()) {
        TwoVarTerm t{p, {}};
        t.neighborhood.mutable_terms().swap(out);
        rows.push_back(std::move(t));
      }
      status = poll.add(1 + (la_.size() - i) + (lb_.size() - j));
    }
    while (old_pos < old_rows.size()) rows.push_back(std::move(old_rows[old_pos++]));
    if (!rows.empty() && !r.quadratic) r.quadratic.emplace();
    if (r.quadratic) r.quadratic->mutable_adj().swap(rows);
    OM_TRY(status);  // the result is partial; the caller drops it

    std::sort(constants_.begin(), constants_.end(),
              [](const ConstantTerm& x, const ConstantTerm& y) {
                return x.a != y.a ? x.a < y.a : x.b < y.b;
              });
    for (const ConstantTerm& t : constants_) r.offset = plus(r.offset, t.c);
    return {};
  }

 private:
  struct LinearInfo {
    Vtype vtype;
    bool has_partner;
    VarIdx partner;
  };
  struct ConstantTerm {
    VarIdx a;
    VarIdx b;
    double c;
  };
  struct Row {
    VarIdx p;
    bool in_a, in_b;
    size_t pa, pb;  // p's positions in la and lb (when in them)
    size_t ta, tb;  // first positions above p
  };

  static std::vector<LinearInfo> infos(const VarCache& cache,
                                       const std::vector<OneVarTerm>& terms) {
    std::vector<LinearInfo> out;
    out.reserve(terms.size());
    for (const OneVarTerm& t : terms) {
      const VarInfo& info = cache.get(t.idx);
      out.push_back(LinearInfo{info.vtype, info.has_partner, info.partner});
    }
    return out;
  }
  const std::vector<LinearInfo>& ib() const { return &la_ == &lb_ ? ia_ : ib_own_; }

  // The product of p with itself, by p's type.
  template <class Builder>
  void diagonal(const Row& row, Builder& out, Expression& r) {
    if (!row.in_a || !row.in_b) return;
    const double c = times(lb_[row.pb].bias, la_[row.pa].bias);
    switch (ib()[row.pb].vtype) {
      case Vtype::Binary:
      case Vtype::InvertedBinary:
        linear_add_term(r.linear, row.p, c);
        break;
      case Vtype::Spin:
        constants_.push_back(ConstantTerm{row.p, row.p, c});
        break;
      default:
        if (c != 0.0) {
          double& slot = out.slot(row.p);
          slot = plus(slot, c);
        }
        break;
    }
  }

  // Row p: the diagonal, then each partner q above p once, with (p from la, q from lb) before
  // (q from la, p from lb).
  template <class Builder>
  void walk(const Row& row, Builder& out, Expression& r) {
    const std::vector<LinearInfo>& ib = this->ib();
    const VarIdx p = row.p;
    diagonal(row, out, r);
    // (a = p, b = q): the rule reads b's type and a's partner; (a = q, b = p): p's type and q's
    // partner. A variable and its inverted partner give the constant 0.0·f.
    const double fa = row.in_a ? la_[row.pa].bias : 0.0;
    const double bp = row.in_b ? lb_[row.pb].bias : 0.0;
    const bool p_has_partner = row.in_a && ia_[row.pa].has_partner;
    const VarIdx p_partner = row.in_a ? ia_[row.pa].partner : VarIdx();
    const bool p_binary = row.in_b && is_binary_kind(ib[row.pb].vtype);
    // One pass over the union of the partners: la[ta..] when p is in lb, lb[tb..] when p is
    // in la.
    const size_t na = row.in_b ? la_.size() : row.ta;
    const size_t nb = row.in_a ? lb_.size() : row.tb;
    size_t ka = row.ta;
    size_t kb = row.tb;
    while (ka < na || kb < nb) {
      const VarIdx q = ka == na   ? lb_[kb].idx
                       : kb == nb ? la_[ka].idx
                                  : std::min(la_[ka].idx, lb_[kb].idx);
      bool use1 = false;
      bool use2 = false;
      double c1 = 0.0;
      double c2 = 0.0;
      if (kb < nb && lb_[kb].idx == q) {
        c1 = times(lb_[kb].bias, fa);
        if (p_has_partner && p_partner == q && is_binary_kind(ib[kb].vtype))
          constants_.push_back(ConstantTerm{p, q, times(0.0, fa)});
        else
          use1 = c1 != 0.0;
        ++kb;
      }
      if (ka < na && la_[ka].idx == q) {
        const double f = la_[ka].bias;
        c2 = times(bp, f);
        if (p_binary && ia_[ka].has_partner && ia_[ka].partner == p)
          constants_.push_back(ConstantTerm{q, p, times(0.0, f)});
        else
          use2 = c2 != 0.0;
        ++ka;
      }
      if (use1 || use2) {
        double& slot = out.slot(q);
        if (use1) slot = plus(slot, c1);
        if (use2) slot = plus(slot, c2);
      }
    }
    out.finish();
  }

  // `walk` for a new row when both parts hold the same indices and no variable of A has an
  // inverted partner (no product is a constant 0.0): every q comes from both parts, and the
  // slot is 0.0, plus the first product when not 0.0, plus the second when not 0.0.
  void square_row(const Row& row, std::vector<OneVarTerm>& out, Expression& r) {
    FreshRow diagonal_slot(out);
    diagonal(row, diagonal_slot, r);
    const double fa = la_[row.pa].bias;
    const double bp = lb_[row.pb].bias;
    const OneVarTerm* a = la_.data();
    const OneVarTerm* b = lb_.data();
    for (size_t k = row.ta, n = la_.size(); k < n; ++k) {
      const double c1 = times(b[k].bias, fa);
      const double c2 = times(bp, a[k].bias);
      const bool use1 = c1 != 0.0;
      const bool use2 = c2 != 0.0;
      if (use1 || use2) {
        double slot = 0.0;
        if (use1) slot = plus(slot, c1);
        if (use2) slot = plus(slot, c2);
        out.push_back(OneVarTerm{a[k].idx, slot});
      }
    }
  }

  const std::vector<OneVarTerm>& la_;
  const std::vector<OneVarTerm>& lb_;
  std::vector<LinearInfo> ia_;
  std::vector<LinearInfo> ib_own_;
  bool same_indices_ = false;
  bool partners_in_a_ = false;
  std::vector<ConstantTerm> constants_;
};

Status product_into(const VarCache& cache, const Expression& A, const Expression& B,
                    Expression& result, InterruptPoll& poll) {
  TermSink sink(result);
  Rules rules(cache, sink);
  const auto& la = A.linear.biases.terms();
  const auto& lb = B.linear.biases.terms();
  const std::vector<PairTerm> qa = pairs_of(A);
  const std::vector<PairTerm> qb = pairs_of(B);
  const std::vector<std::vector<VarIdx>> ka = parsed_keys(A);
  const std::vector<std::vector<VarIdx>> kb = parsed_keys(B);
  auto hbias = [](const Expression& e, size_t k) { return e.higher_order->entries()[k].bias; };
  // Polled once per row of an outer loop, for the inner loop's monomials.
  auto monomials = [&poll](size_t count) { return poll.add(kMonomialWork * count); };

  // 1. A scaled by B's constant.
  const double cb = B.offset;
  sink.constant(times(A.offset, cb));
  for (const OneVarTerm& t : la) sink.linear(t.idx, times(t.bias, cb));
  for (const PairTerm& q : qa) sink.quadratic(q.row, q.partner, times(q.bias, cb));
  for (size_t k = 0; k < ka.size(); ++k)
    sink.higher_order_by_key(A.higher_order->entries()[k].key, times(hbias(A, k), cb));
  OM_TRY(poll.add(la.size() + qa.size() + kMonomialWork * ka.size()));

  // 2. B's linear terms.
  const double ca = A.offset;
  for (const OneVarTerm& t : lb) sink.linear(t.idx, times(t.bias, ca));
  OM_TRY(LinearProducts(cache, la, lb).run(result, poll));
  for (const OneVarTerm& b : lb) {
    for (const PairTerm& q : qa) {
      VarIdx l[2] = {q.row, q.partner};
      rules.monomial(b.idx, l, {}, q.bias, b.bias);
    }
    OM_TRY(monomials(qa.size()));
  }
  for (const OneVarTerm& b : lb) {
    for (size_t k = 0; k < ka.size(); ++k) rules.monomial(b.idx, ka[k], {}, hbias(A, k), b.bias);
    OM_TRY(monomials(ka.size()));
  }

  // 3. B's quadratic entries.
  for (const PairTerm& q : qb) sink.quadratic(q.row, q.partner, times(q.bias, ca));
  for (const OneVarTerm& a : la) {
    for (const PairTerm& q : qb) {
      VarIdx l[2] = {q.row, q.partner};
      rules.monomial(a.idx, l, {}, q.bias, a.bias);
    }
    OM_TRY(monomials(qb.size()));
  }
  for (const PairTerm& q1 : qa) {
    for (const PairTerm& q2 : qb) {
      VarIdx l[3] = {q1.partner, q2.row, q2.partner};
      rules.monomial(q1.row, l, {}, times_left(q2.bias, q1.bias), 1.0);
    }
    OM_TRY(monomials(qb.size()));
  }
  for (const PairTerm& q : qb) {
    for (size_t k = 0; k < ka.size(); ++k)
      rules.monomial(q.row, ka[k], std::span<const VarIdx>(&q.partner, 1),
                     times(hbias(A, k), q.bias), 1.0);
    OM_TRY(monomials(ka.size()));
  }

  // 4. B's higher-order entries.
  for (size_t k = 0; k < kb.size(); ++k)
    sink.higher_order_by_key(B.higher_order->entries()[k].key, times(hbias(B, k), ca));
  for (const OneVarTerm& a : la) {
    for (size_t k = 0; k < kb.size(); ++k) rules.monomial(a.idx, kb[k], {}, hbias(B, k), a.bias);
    OM_TRY(monomials(kb.size()));
  }
  for (const PairTerm& q : qa) {
    for (size_t k = 0; k < kb.size(); ++k)
      rules.monomial(q.row, kb[k], std::span<const VarIdx>(&q.partner, 1),
                     times(hbias(B, k), q.bias), 1.0);
    OM_TRY(monomials(kb.size()));
  }
  for (size_t k1 = 0; k1 < ka.size(); ++k1) {
    std::span<const VarIdx> key1 = ka[k1];
    // An empty key cannot be stored by the product rules; a decoded one would have no last index.
    if (key1.empty()) internal_failure("empty higher-order key in a product");
    VarIdx last = key1.back();
    std::span<const VarIdx> others = key1.first(key1.size() - 1);
    for (size_t k2 = 0; k2 < kb.size(); ++k2)
      rules.monomial(last, kb[k2], others, times(hbias(B, k2), hbias(A, k1)), 1.0);
    OM_TRY(monomials(kb.size()));
  }
  return {};
}

Status mul_variable_into(const VarCache& cache, const Expression& self, VarIdx v,
                         Expression& result) {
  TermSink sink(result);
  Rules rules(cache, sink);
  InterruptPoll poll;
  sink.linear(v, self.offset);
  for (const OneVarTerm& t : self.linear.biases.terms()) rules.pair(v, t.idx, t.bias, 1.0);
  if (self.quadratic)
    for (const auto& row : self.quadratic->adj()) {
      for (const OneVarTerm& t : row.neighborhood.terms()) {
        VarIdx l[2] = {row.idx, t.idx};
        rules.monomial(v, l, {}, t.bias, 1.0);
      }
      OM_TRY(poll.add(kMonomialWork * row.neighborhood.size()));
    }
  if (self.higher_order) {
    std::vector<VarIdx> buf;
    for (const auto& entry : *self.higher_order) {
      parse_higher_order_key_into(entry.key, buf);
      rules.monomial(v, buf, {}, entry.bias, 1.0);
      OM_TRY(poll.add(kMonomialWork));
    }
  }
  return {};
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
    const auto& ra = a.quadratic->adj();
    const auto& rb = b.quadratic->adj();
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
    if (is_binary_kind(r.kind))
      out.push_back(r.idx);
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
  OM_TRY(mul_variable_into(cache, self, v.idx, result));
  self = std::move(result);
  return {};
}

Status expression_product(const Expression& a, const Expression& b, Expression& result) {
  VarCache cache = make_cache(a.envidx, &a, &b, std::nullopt);
  OM_TRY(cache.check_present());
  InterruptPoll poll;
  return product_into(cache, a, b, result, poll);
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
  InterruptPoll poll;
  OM_TRY(product_into(cache, self, other, result, poll));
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
  InterruptPoll poll;
  for (uint64_t step = 0; step < steps; ++step) {
    Expression next(base.envidx);
    OM_TRY(product_into(cache, cur, base, next, poll));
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
