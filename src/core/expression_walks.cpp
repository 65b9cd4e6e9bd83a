// The walks over an expression's terms and variables, and the cached list of the variables
// its environment still holds.
#include "core/expression_walks.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/expression_internal.h"

namespace om {

// ---------------------------------------------------------------------------------------------
// The variable-list cache

struct VariableListCache::Entry {
  // The term storage as listed: see append_shape.
  std::vector<uint64_t> shape;
  // The environment as read; only consulted when the expression has variables.
  EnvHandle env;
  // When no index was listed the entry stays valid on its shape alone: neither the environment nor
  // the counters below are consulted for it.
  bool has_variables = false;
  // `next_index` and `live` are the environment's counters read under the same read lock as the
  // lookups; reuse requires both to be unchanged, so any variable added or removed since then
  // forces a new listing.
  uint32_t next_index = 0;
  uint64_t live = 0;
  // The listed indices in walk order, minus the variables of type InvertedBinary.
  std::vector<VarIdx> visible;
};

// Assignment never takes the source's entry: the target's entry is dropped and the expression
// refills on first use.
VariableListCache& VariableListCache::operator=(const VariableListCache&) noexcept {
  set(nullptr);
  return *this;
}

// The flag is held only for the pointer copy; the returned copy keeps the entry alive even if
// another reader replaces it right after.
std::shared_ptr<const VariableListCache::Entry> VariableListCache::get() const {
  while (busy_.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
  std::shared_ptr<const Entry> entry = entry_;
  busy_.store(false, std::memory_order_release);
  return entry;
}

void VariableListCache::set(std::shared_ptr<const Entry> entry) const {
  while (busy_.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
  entry_.swap(entry);
  busy_.store(false, std::memory_order_release);
  // The replaced entry is released here, outside the flag.
}

namespace {

// What decides the index set: the linear part's stamp, the rows (index and stamp) of the
// quadratic part, the higher-order map's stamp; 0 for an absent part (stamps are never 0).
void append_shape(const Expression& e, std::vector<uint64_t>& out) {
  out.push_back(e.linear.biases.content_stamp());
  if (e.quadratic) {
    // Row count plus one, so a present but empty quadratic part (1) differs from an absent one
    // (0). Example: linear stamp L, rows 3 and 7 with stamps A and B, no higher-order part gives
    // [L, 3, 3, A, 7, B, 0].
    out.push_back(1 + e.quadratic->adj().size());
    for (const TwoVarTerm& row : e.quadratic->adj()) {
      out.push_back(row.idx.v);
      out.push_back(row.neighborhood.content_stamp());
    }
  } else {
    out.push_back(0);
  }
  out.push_back(e.higher_order ? e.higher_order->content_stamp() : 0);
}

bool shape_matches(const Expression& e, const std::vector<uint64_t>& shape) {
  size_t k = 0;
  // Compares the shape element by element in the same order append_shape wrote it; a shape that
  // runs out fails instead of reading past its end.
  auto next = [&](uint64_t v) { return k < shape.size() && shape[k++] == v; };
  if (!next(e.linear.biases.content_stamp())) return false;
  if (e.quadratic) {
    if (!next(1 + e.quadratic->adj().size())) return false;
    for (const TwoVarTerm& row : e.quadratic->adj())
      if (!next(row.idx.v) || !next(row.neighborhood.content_stamp())) return false;
  } else if (!next(0)) {
    return false;
  }
  // The length check rejects a stored shape with extra trailing elements, e.g. one recorded when
  // there were more rows.
  return next(e.higher_order ? e.higher_order->content_stamp() : 0) && k == shape.size();
}

// The visible variables, from the cache when still valid; null with `gone` set when a variable
// is no longer in the environment (never cached).
std::shared_ptr<const std::vector<VarIdx>> visible_variables(const Expression& e, VarIdx& gone) {
  using Entry = VariableListCache::Entry;
  if (std::shared_ptr<const Entry> cached = e.variables_cache.get();
      cached && shape_matches(e, cached->shape)) {
    // Aliasing pointer: it points at `visible` but owns the whole entry, so the list outlives a
    // later replacement of the cache.
    if (!cached->has_variables) return {cached, &cached->visible};
    // The handle must still name the cell that was read at fill time; counters of another
    // environment would prove nothing.
    if (cached->env.same_cell(e.envidx)) {
      auto env = e.envidx.read();
      if (env->next_index() == cached->next_index && env->num_variables() == cached->live)
        return {cached, &cached->visible};
    }
  }
  auto entry = std::make_shared<Entry>();
  // The shape is recorded from the same term storage the listing below reads, both under the
  // caller's lock.
  append_shape(e, entry->shape);
  const std::vector<VarIdx> indices = expression_variable_indices(e);
  if (!indices.empty()) {
    // Terms without an environment cannot be checked against it, so this is an internal failure,
    // not an error result.
    if (!e.envidx) internal_failure("expression terms without an environment");
    entry->has_variables = true;
    entry->env = e.envidx;
    entry->visible.reserve(indices.size());
    auto env = e.envidx.read();
    entry->next_index = env->next_index();
    entry->live = env->num_variables();
    for (VarIdx idx : indices) {
      const Variable* var = env->find(idx);
      if (var == nullptr) {
        // The entry is not stored, so every call lists again until the variable is back or the
        // terms change.
        gone = idx;
        return nullptr;
      }
      // InvertedBinary variables count as present but are left out of the visible list.
      if (var->vtype != Vtype::InvertedBinary) entry->visible.push_back(idx);
    }
  }
  std::shared_ptr<const Entry> done = std::move(entry);
  // Concurrent readers may each fill an entry; whichever sets last wins, and both describe the
  // same contents.
  e.variables_cache.set(done);
  return {done, &done->visible};
}

}  // namespace

Result<std::shared_ptr<const std::vector<VarIdx>>> expression_visible_variables(
    const Expression& e) {
  VarIdx gone;
  std::shared_ptr<const std::vector<VarIdx>> vars = visible_variables(e, gone);
  // The error carries the missing index as decimal text.
  if (!vars) return fail(ErrorKind::VariableNotExisting, std::to_string(gone.v));
  return vars;
}

uint64_t expression_num_variables(const Expression& e) {
  VarIdx gone;
  std::shared_ptr<const std::vector<VarIdx>> vars = visible_variables(e, gone);
  // missing_variable never returns, so `vars` is non-null on the next line.
  if (!vars) detail::missing_variable(gone);
  return vars->size();
}

namespace detail {

[[noreturn]] void missing_variable(VarIdx idx) {
  internal_failure("variable index " + std::to_string(idx.v) +
                   " of an expression is not in its environment");
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Walks

std::optional<VarIdx> QuadraticPairIndices::next() {
  // Null when the quadratic part is absent or the walk has ended.
  if (q_ == nullptr) return std::nullopt;
  // Each stored pair yields two indices, row first, then partner. Example: row 2 with partners 2
  // and 5 yields 2, 2, 2, 5. Rows with an empty neighborhood yield nothing and are stepped over.
  while (row_ < q_->adj().size()) {
    const TwoVarTerm& r = q_->adj()[row_];
    if (col_ < r.neighborhood.size()) {
      if (!partner_next_) {
        partner_next_ = true;
        return r.idx;
      }
      partner_next_ = false;
      return r.neighborhood.terms()[col_++].idx;
    }
    ++row_;
    col_ = 0;
  }
  // Clearing `q_` makes later calls end at once without reading the rows again.
  q_ = nullptr;
  return std::nullopt;
}

ExpressionVariables::ExpressionVariables(const Expression& e)
    : e_(&e), pairs_(e.quadratic ? &*e.quadratic : nullptr) {}

bool ExpressionVariables::insert_seen(VarIdx idx) {
  // Open-addressed set of idx + 1 (0 = empty); the index 2^32 - 1 is kept apart.
  if ((seen_count_ + 1) * 2 > seen_.size()) {
    std::vector<uint32_t> old = std::move(seen_);
    seen_.assign(old.empty() ? 16 : old.size() * 2, 0);
    for (uint32_t v : old)
      if (v != 0) {
        size_t mask = seen_.size() - 1;
        size_t slot = (static_cast<size_t>(v) * 0x9E3779B97F4A7C15ull >> 20) & mask;
        while (seen_[slot] != 0) slot = (slot + 1) & mask;
        seen_[slot] = v;
      }
  }
  // idx + 1 would wrap to 0, the empty marker, so this one index is tracked by the `seen_max_`
  // flag instead.
  if (idx.v == UINT32_MAX) {
    if (seen_max_) return false;
    seen_max_ = true;
    return true;
  }
  uint32_t v = idx.v + 1;
  size_t mask = seen_.size() - 1;
  size_t slot = (static_cast<size_t>(v) * 0x9E3779B97F4A7C15ull >> 20) & mask;
  // Linear probing; it ends because at least half the slots are empty.
  while (seen_[slot] != 0) {
    if (seen_[slot] == v) return false;
    slot = (slot + 1) & mask;
  }
  seen_[slot] = v;
  ++seen_count_;
  return true;
}

// Yields indices with repeats, stage by stage: stored linear terms (biases not looked at), pair
// indices, then the indices of each parsed higher-order key; stage 3 ends.
std::optional<VarIdx> ExpressionVariables::candidate() {
  while (true) {
    switch (stage_) {
      case 0:
        if (pos_ < e_->linear.biases.size()) return e_->linear.biases.terms()[pos_++].idx;
        stage_ = 1;
        break;
      case 1:
        if (auto idx = pairs_.next()) return idx;
        stage_ = 2;
        // `pos_` is reused as the position in the higher-order entries.
        pos_ = 0;
        key_pos_ = 0;
        key_indices_.clear();
        break;
      case 2: {
        if (key_pos_ < key_indices_.size()) return key_indices_[key_pos_++];
        if (!e_->higher_order || pos_ >= e_->higher_order->size()) {
          stage_ = 3;
          break;
        }
        // The parsed key's indices are returned one per call from `key_indices_` before the next
        // entry is parsed.
        parse_higher_order_key_into(e_->higher_order->entries()[pos_++].key, key_indices_);
        key_pos_ = 0;
        break;
      }
      default:
        return std::nullopt;
    }
  }
}

std::optional<VarIdx> ExpressionVariables::next() {
  // Keeps only first occurrences, so indices come in first-seen order: linear ascending, then
  // pairs, then higher-order keys.
  while (auto idx = candidate())
    if (insert_seen(*idx)) return idx;
  return std::nullopt;
}

std::optional<VarRef> ExpressionVariableRefs::next() {
  while (auto idx = inner_.next()) {
    Vtype vtype;
    {
      // The read lock is taken per variable and released before returning.
      auto env = e_->envidx.read();
      const Variable* var = env->find(*idx);
      if (var == nullptr) detail::missing_variable(*idx);
      vtype = var->vtype;
    }
    if (vtype != Vtype::InvertedBinary) return VarRef{e_->envidx, *idx};
  }
  return std::nullopt;
}

// Yields only terms whose bias is not 0.0 (either sign); NaN passes, since `NaN == 0.0` is false.
// Order: linear, pairs, higher-order, then the offset as a record with no variables.
std::optional<TermRecord> ExpressionTerms::next() {
  const Expression& e = *e_;
  auto record = [&](std::span<const VarIdx> idx, double bias) {
    TermRecord r;
    r.vars.reserve(idx.size());
    for (VarIdx i : idx) r.vars.push_back(VarRef{e.envidx, i});
    r.coefficient = bias;
    return r;
  };
  while (true) {
    switch (stage_) {
      case 0: {
        const auto& terms = e.linear.biases.terms();
        while (a_ < terms.size()) {
          const OneVarTerm& t = terms[a_++];
          if (!(t.bias == 0.0)) return record(std::span<const VarIdx>(&t.idx, 1), t.bias);
        }
        stage_ = 1;
        a_ = 0;
        b_ = 0;
        break;
      }
      case 1: {
        if (e.quadratic) {
          const auto& adj = e.quadratic->adj();
          while (a_ < adj.size()) {
            const auto& row = adj[a_];
            while (b_ < row.neighborhood.size()) {
              const OneVarTerm& t = row.neighborhood.terms()[b_++];
              if (!(t.bias == 0.0)) {
                VarIdx pair[2] = {row.idx, t.idx};
                return record(pair, t.bias);
              }
            }
            ++a_;
            b_ = 0;
          }
        }
        stage_ = 2;
        a_ = 0;
        break;
      }
      case 2: {
        if (e.higher_order) {
          while (a_ < e.higher_order->size()) {
            const auto& entry = e.higher_order->entries()[a_++];
            if (!(entry.bias == 0.0)) {
              // `buf_` is reused per entry; the record copies the indices into VarRefs, so its
              // contents may change afterwards.
              parse_higher_order_key_into(entry.key, buf_);
              return record(buf_, entry.bias);
            }
          }
        }
        stage_ = 3;
        break;
      }
      case 3:
        // The stage moves on before the offset is returned, so the offset comes only once.
        stage_ = 4;
        if (!(e.offset == 0.0)) return record({}, e.offset);
        break;
      default:
        return std::nullopt;
    }
  }
}

std::optional<Vtype> ExpressionVtypes::next() {
  while (auto ref = refs_.next()) {
    Vtype vtype;
    {
      auto env = ref->env.read();
      const Variable* var = env->find(ref->idx);
      if (var == nullptr) detail::missing_variable(ref->idx);
      vtype = var->vtype;
    }
    // Each Vtype value takes one bit of `seen_`, so values must stay below 8; types come in
    // first-seen order.
    uint8_t bit = static_cast<uint8_t>(1u << static_cast<unsigned>(vtype));
    if ((seen_ & bit) == 0) {
      seen_ |= bit;
      return vtype;
    }
  }
  return std::nullopt;
}

std::vector<VarIdx> expression_variable_indices(const Expression& e) {
  std::vector<VarIdx> out;
  ExpressionVariables walk(e);
  while (auto idx = walk.next()) out.push_back(*idx);
  return out;
}

std::vector<VarRef> expression_variable_refs(const Expression& e) {
  // Includes InvertedBinary variables; they are filtered below.
  std::vector<VarIdx> indices = expression_variable_indices(e);
  std::vector<VarRef> out;
  if (indices.empty()) return out;
  std::vector<bool> keep(indices.size());
  size_t n = 0;
  {
    auto env = e.envidx.read();
    for (size_t k = 0; k < indices.size(); ++k) {
      const Variable* var = env->find(indices[k]);
      if (var == nullptr) detail::missing_variable(indices[k]);
      keep[k] = var->vtype != Vtype::InvertedBinary;
      n += keep[k] ? 1 : 0;
    }
  }
  out.reserve(n);
  for (size_t k = 0; k < indices.size(); ++k)
    if (keep[k]) out.push_back(VarRef{e.envidx, indices[k]});
  return out;
}

std::vector<Vtype> expression_vtypes(const Expression& e) {
  std::vector<VarIdx> indices = expression_variable_indices(e);
  std::vector<Vtype> out;
  if (indices.empty()) return out;
  uint8_t seen = 0;
  // One read lock covers all lookups; the result matches ExpressionVtypes' order.
  auto env = e.envidx.read();
  for (VarIdx idx : indices) {
    const Variable* var = env->find(idx);
    if (var == nullptr) detail::missing_variable(idx);
    if (var->vtype == Vtype::InvertedBinary) continue;
    uint8_t bit = static_cast<uint8_t>(1u << static_cast<unsigned>(var->vtype));
    if ((seen & bit) == 0) {
      seen |= bit;
      out.push_back(var->vtype);
    }
  }
  return out;
}

std::vector<TermRecord> expression_term_records(const Expression& e) {
  std::vector<TermRecord> out;
  ExpressionTerms walk(e);
  while (auto r = walk.next()) out.push_back(std::move(*r));
  return out;
}

std::vector<OneVarTerm> expression_linear_terms(const Expression& e) {
  // A copy of the merged terms, zero biases included, unlike expression_term_records.
  return e.linear.biases.terms();
}

std::vector<PairBias> expression_quadratic_terms(const Expression& e) {
  std::vector<PairBias> out;
  if (!e.quadratic) return out;
  size_t n = 0;
  // Counts the pairs first to reserve exactly; zero-bias pairs are included.
  for (const TwoVarTerm& row : e.quadratic->adj()) n += row.neighborhood.size();
  out.reserve(n);
  for (const TwoVarTerm& row : e.quadratic->adj())
    for (const OneVarTerm& t : row.neighborhood.terms()) out.push_back({row.idx, t.idx, t.bias});
  return out;
}

std::vector<MonomialBias> expression_higher_order_terms(const Expression& e) {
  std::vector<MonomialBias> out;
  if (!e.higher_order) return out;
  out.reserve(e.higher_order->size());
  for (const auto& entry : *e.higher_order)
    out.push_back({parse_higher_order_key(entry.key), entry.bias});
  return out;
}

double expression_quadratic_bias(const Expression& e, VarIdx i, VarIdx j) {
  // An absent part reads as 0.0, like a missing pair.
  return e.quadratic ? quadratic_get(*e.quadratic, i, j) : 0.0;
}

double expression_higher_order_bias(const Expression& e, std::span<const VarIdx> indices) {
  return e.higher_order ? higher_order_get(*e.higher_order, indices) : 0.0;
}

void expression_for_each_term(const Expression& e,
                              const std::function<void(std::span<const VarIdx>, double)>& fn,
                              bool include_zero) {
  // The adapter returns true after every call, so `fn` has no way to influence the walk through
  // its result.
  detail::walk_terms(
      e,
      [&](std::span<const VarIdx> idx, double bias) {
        fn(idx, bias);
        return true;
      },
      include_zero);
}

}  // namespace om
