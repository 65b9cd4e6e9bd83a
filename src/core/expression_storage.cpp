// Expression term storage: the sorted rows of linear and quadratic terms with their waiting
// additions, the higher-order map and its keys, and the counts derived from them.
#include "core/expression_storage.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "core/expression_internal.h"

namespace om {

// ---------------------------------------------------------------------------------------------
// Neighborhood / Linear

namespace {

// First position whose idx is not below `idx`. Sequences over consecutive indices (dense rows,
// variables summed in creation order) are common: the position idx - front is tried first.
template <class Vec>
auto lower_bound_idx(Vec& v, VarIdx idx) {
  if (!v.empty()) {
    size_t guess = static_cast<uint32_t>(idx.v - v.front().idx.v);
    if (guess < v.size() && v[guess].idx == idx) return v.begin() + static_cast<ptrdiff_t>(guess);
  }
  return std::lower_bound(v.begin(), v.end(), idx,
                          [](const auto& t, VarIdx i) { return t.idx < i; });
}

// Content stamps are drawn from one counter, so a value never returns once dropped.
std::atomic<uint64_t> g_next_stamp{0};

uint64_t stamp_of(std::atomic<uint64_t>& stamp) {
  uint64_t current = stamp.load(std::memory_order_acquire);
  if (current != 0) return current;
  const uint64_t fresh = g_next_stamp.fetch_add(1, std::memory_order_relaxed) + 1;
  if (stamp.compare_exchange_strong(current, fresh, std::memory_order_acq_rel)) return fresh;
  return current;  // another reader drew one first
}

}  // namespace

uint64_t Neighborhood::content_stamp() const { return stamp_of(stamp_); }

Neighborhood::Neighborhood(Neighborhood&& other) noexcept
    : terms_(std::move(other.terms_)), pending_(std::move(other.pending_)) {
  other.stamp_.store(0, std::memory_order_relaxed);
}

Neighborhood& Neighborhood::operator=(Neighborhood&& other) noexcept {
  if (this != &other) {
    terms_ = std::move(other.terms_);
    pending_ = std::move(other.pending_);
    other.stamp_.store(0, std::memory_order_relaxed);
  }
  stamp_.store(0, std::memory_order_relaxed);
  return *this;
}

const OneVarTerm* Neighborhood::find_in(const std::vector<OneVarTerm>& terms, VarIdx idx) {
  auto it = lower_bound_idx(terms, idx);
  return (it != terms.end() && it->idx == idx) ? &*it : nullptr;
}

const OneVarTerm* Neighborhood::find(VarIdx idx) const { return find_in(terms(), idx); }

OneVarTerm* Neighborhood::find(VarIdx idx) {
  auto& terms = mutable_terms();
  auto it = lower_bound_idx(terms, idx);
  return (it != terms.end() && it->idx == idx) ? &*it : nullptr;
}

Neighborhood& Neighborhood::operator=(const Neighborhood& other) {
  if (this != &other) {
    terms_ = other.terms();
    pending_.reset();
  }
  stamp_.store(0, std::memory_order_relaxed);
  return *this;
}

void Neighborhood::add(VarIdx idx, double bias) {
  stamp_.store(0, std::memory_order_relaxed);
  const bool waiting = pending_ && !pending_->adds.empty();
  if (terms_.empty() || terms_.back().idx < idx) {
    if (!waiting || pending_->max < idx) {
      terms_.push_back(OneVarTerm{idx, bias_add(0.0, bias)});
      return;
    }
  } else if (!waiting && terms_.back().idx == idx) {
    terms_.back().bias = bias_add(terms_.back().bias, bias);
    return;
  }
  if (!pending_) pending_ = std::make_unique<Pending>();
  Pending& p = *pending_;
  if (!waiting || p.max < idx) p.max = idx;
  p.adds.push_back(OneVarTerm{idx, bias});
  p.waiting.store(true, std::memory_order_relaxed);
  // Merging once the buffer outgrows the stored terms keeps its memory proportional to the
  // terms and the total merge work O(n log n). The term is recorded: a merge that runs out of
  // memory (it changes nothing then) is left to the next read.
  if (p.adds.size() >= std::max<size_t>(terms_.size(), 4096)) {
    try {
      settle();
    } catch (const std::bad_alloc&) {
    }
  }
}

// Stable by index, so each index's additions keep their order; each term then receives them one
// after another onto its stored bias (0.0 for a new term), exactly as in-place additions would.
void Neighborhood::settle() const {
  Pending& p = *pending_;
  std::lock_guard<std::mutex> lock(p.mutex);
  if (!p.waiting.load(std::memory_order_relaxed)) return;  // another reader merged meanwhile
  auto& adds = p.adds;
  std::stable_sort(adds.begin(), adds.end(),
                   [](const OneVarTerm& a, const OneVarTerm& b) { return a.idx < b.idx; });
  std::vector<OneVarTerm> merged;
  merged.reserve(terms_.size() + adds.size());
  size_t i = 0;
  for (size_t k = 0; k < adds.size();) {
    const VarIdx idx = adds[k].idx;
    while (i < terms_.size() && terms_[i].idx < idx) merged.push_back(terms_[i++]);
    OneVarTerm t{idx, 0.0};
    if (i < terms_.size() && terms_[i].idx == idx) t = terms_[i++];
    for (; k < adds.size() && adds[k].idx == idx; ++k) t.bias = bias_add(t.bias, adds[k].bias);
    merged.push_back(t);
  }
  merged.insert(merged.end(), terms_.begin() + static_cast<ptrdiff_t>(i), terms_.end());
  terms_.swap(merged);
  adds.clear();
  p.waiting.store(false, std::memory_order_release);
}

namespace detail {

// The slot of idx in a sorted term sequence, inserted with 0.0 when missing. The common case of
// an index above every stored one is a push_back.
double& neighborhood_slot(std::vector<OneVarTerm>& terms, VarIdx idx) {
  if (terms.empty() || terms.back().idx < idx) {
    terms.push_back(OneVarTerm{idx, 0.0});
    return terms.back().bias;
  }
  auto it = lower_bound_idx(terms, idx);
  if (it != terms.end() && it->idx == idx) return it->bias;
  return terms.insert(it, OneVarTerm{idx, 0.0})->bias;
}

}  // namespace detail

void linear_add_term(Linear& linear, VarIdx idx, double bias) {
  if (bias == 0.0) return;
  linear.biases.add(idx, bias);
}

double linear_get(const Linear& linear, VarIdx idx) {
  const OneVarTerm* t = linear.biases.find(idx);
  return t ? t->bias : 0.0;
}

// ---------------------------------------------------------------------------------------------
// Quadratic

void Quadratic::add(VarIdx row, VarIdx partner, double bias) {
  const bool waiting = pending_ && !pending_->adds.empty();
  // The last row (or a new one above it) takes the pair at once unless a waiting pair may
  // belong to it: each pair's additions must stay in the order made.
  if (!waiting || pending_->max < row) {
    if (rows_.empty() || rows_.back().idx < row) {
      rows_.push_back(TwoVarTerm{row, {}});
      rows_.back().neighborhood.add(partner, bias);
      return;
    }
    if (rows_.back().idx == row) {
      rows_.back().neighborhood.add(partner, bias);
      return;
    }
  }
  if (!pending_) pending_ = std::make_unique<Pending>();
  Pending& p = *pending_;
  if (!waiting) {
    p.limit = std::max<size_t>(rows_.size(), 4096);
    p.max = row;
  } else if (p.max < row) {
    p.max = row;
  }
  p.adds.push_back(PairAdd{row, partner, bias});
  p.waiting.store(true, std::memory_order_relaxed);
  if (p.adds.size() < p.limit) return;
  // Merging once the buffer outgrows the stored pairs keeps its memory proportional to them
  // and the total merge work O(n log n). The count walks the rows, so it is taken only when
  // the buffer has grown past the rows.
  size_t stored = 0;
  for (const TwoVarTerm& r : rows_) stored += r.neighborhood.size_bound();
  if (p.adds.size() < stored) {
    p.limit = stored;
    return;
  }
  // The pair is recorded: a merge that runs out of memory is left to the next read, which
  // reports it, rather than failing an addition that took place.
  try {
    settle();
  } catch (const std::bad_alloc&) {
  }
}

namespace {

// Stable sort of waiting pairs by row: least significant byte first, skipping bytes that all
// rows share (rows of one expression rarely span more than two), so a few linear passes instead
// of a comparison sort's log n ones.
template <class PairAdd>
void stable_sort_by_row(std::vector<PairAdd>& adds) {
  if (adds.size() < 64) {
    std::stable_sort(adds.begin(), adds.end(),
                     [](const PairAdd& a, const PairAdd& b) { return a.row < b.row; });
    return;
  }
  std::vector<PairAdd> out(adds.size());
  for (unsigned shift = 0; shift < 32; shift += 8) {
    size_t start[257] = {};
    for (const PairAdd& a : adds) ++start[((a.row.v >> shift) & 0xFF) + 1];
    if (std::find(start + 1, start + 257, adds.size()) != start + 257) continue;  // one value
    for (size_t b = 1; b < 257; ++b) start[b] += start[b - 1];
    for (const PairAdd& a : adds) out[start[(a.row.v >> shift) & 0xFF]++] = a;
    adds.swap(out);
  }
}

}  // namespace

// Stable by row, so each pair's additions keep their order; each row then receives its pairs
// through its neighborhood's own addition, which keeps that order too. Missing rows are inserted
// (a few) or merged into the row sequence in one pass.
void Quadratic::settle() const {
  Pending& p = *pending_;
  std::lock_guard<std::mutex> lock(p.mutex);
  if (!p.waiting.load(std::memory_order_relaxed)) return;  // another reader merged meanwhile
  auto& adds = p.adds;
  stable_sort_by_row(adds);
  // Rows are searched, not walked: a merge forced by a write between a few additions costs
  // O(k log n) unless it creates rows.
  auto find_from = [&](size_t from, VarIdx row) {
    return static_cast<size_t>(
        std::lower_bound(rows_.begin() + static_cast<ptrdiff_t>(from), rows_.end(), row,
                         [](const TwoVarTerm& r, VarIdx i) { return r.idx < i; }) -
        rows_.begin());
  };
  size_t missing = 0;
  for (size_t k = 0, i = 0; k < adds.size(); ++k) {
    if (k != 0 && adds[k].row == adds[k - 1].row) continue;
    i = find_from(i, adds[k].row);
    if (i == rows_.size() || rows_[i].idx != adds[k].row) ++missing;
  }
  if (missing != 0 && missing <= 4) {
    for (size_t k = 0, i = 0; k < adds.size(); ++k) {
      if (k != 0 && adds[k].row == adds[k - 1].row) continue;
      i = find_from(i, adds[k].row);
      if (i == rows_.size() || rows_[i].idx != adds[k].row)
        rows_.insert(rows_.begin() + static_cast<ptrdiff_t>(i), TwoVarTerm{adds[k].row, {}});
    }
  } else if (missing != 0) {
    std::vector<TwoVarTerm> merged;
    merged.reserve(rows_.size() + missing);
    size_t i = 0;
    for (size_t k = 0; k < adds.size(); ++k) {
      if (k != 0 && adds[k].row == adds[k - 1].row) continue;
      while (i < rows_.size() && rows_[i].idx < adds[k].row)
        merged.push_back(std::move(rows_[i++]));
      if (i < rows_.size() && rows_[i].idx == adds[k].row)
        merged.push_back(std::move(rows_[i++]));
      else
        merged.push_back(TwoVarTerm{adds[k].row, {}});
    }
    while (i < rows_.size()) merged.push_back(std::move(rows_[i++]));
    rows_.swap(merged);
  }
  size_t k = 0;
  try {
    for (size_t i = 0; k < adds.size(); ++k) {
      if (k == 0 || adds[k].row != adds[k - 1].row) i = find_from(i, adds[k].row);
      rows_[i].neighborhood.add(adds[k].partner, adds[k].bias);  // every row is present now
    }
  } catch (...) {
    // Out of memory midway: the pairs handed over leave the buffer, so none applies twice.
    adds.erase(adds.begin(), adds.begin() + static_cast<ptrdiff_t>(k));
    throw;
  }
  std::vector<PairAdd>().swap(adds);  // the buffer may be as large as the pairs: let it go
  p.waiting.store(false, std::memory_order_release);
}

double& quadratic_entry(Quadratic& quadratic, VarIdx i, VarIdx j) {
  VarIdx row = std::min(i, j);
  VarIdx partner = std::max(i, j);
  auto& adj = quadratic.mutable_adj();
  TwoVarTerm* r;
  if (adj.empty() || adj.back().idx < row) {
    adj.push_back(TwoVarTerm{row, {}});
    r = &adj.back();
  } else if (adj.back().idx == row) {
    r = &adj.back();
  } else {
    auto it = lower_bound_idx(adj, row);
    if (it == adj.end() || it->idx != row) it = adj.insert(it, TwoVarTerm{row, {}});
    r = &*it;
  }
  return detail::neighborhood_slot(r->neighborhood.mutable_terms(), partner);
}

double quadratic_get(const Quadratic& quadratic, VarIdx i, VarIdx j) {
  VarIdx row = std::min(i, j);
  VarIdx partner = std::max(i, j);
  const auto& adj = quadratic.adj();
  auto it = lower_bound_idx(adj, row);
  if (it == adj.end() || it->idx != row) return 0.0;
  const OneVarTerm* t = it->neighborhood.find(partner);
  return t ? t->bias : 0.0;
}

// ---------------------------------------------------------------------------------------------
// HigherOrder: insertion-ordered entries plus an open-addressed index of positions.

namespace {

size_t hash_key(std::string_view key) { return std::hash<std::string_view>{}(key); }

}  // namespace

HigherOrder::HigherOrder(const HigherOrder& other)
    : entries_(other.entries_), hashes_(other.hashes_), table_(other.table_) {}

HigherOrder::HigherOrder(HigherOrder&& other) noexcept
    : entries_(std::move(other.entries_)),
      hashes_(std::move(other.hashes_)),
      table_(std::move(other.table_)) {
  other.stamp_.store(0, std::memory_order_relaxed);
}

HigherOrder& HigherOrder::operator=(const HigherOrder& other) {
  if (this != &other) {
    entries_ = other.entries_;
    hashes_ = other.hashes_;
    table_ = other.table_;
  }
  stamp_.store(0, std::memory_order_relaxed);
  return *this;
}

HigherOrder& HigherOrder::operator=(HigherOrder&& other) noexcept {
  if (this != &other) {
    entries_ = std::move(other.entries_);
    hashes_ = std::move(other.hashes_);
    table_ = std::move(other.table_);
    other.stamp_.store(0, std::memory_order_relaxed);
  }
  stamp_.store(0, std::memory_order_relaxed);
  return *this;
}

uint64_t HigherOrder::content_stamp() const { return stamp_of(stamp_); }

size_t HigherOrder::probe(std::string_view key, size_t hash) const {
  size_t mask = table_.size() - 1;
  size_t slot = hash & mask;
  while (true) {
    uint32_t pos = table_[slot];
    if (pos == 0) return slot;
    const size_t p = pos - 1;
    if (hashes_[p] == hash && entries_[p].key == key) return slot;
    slot = (slot + 1) & mask;
  }
}

void HigherOrder::rehash(size_t buckets) {
  table_.assign(buckets, 0);
  size_t mask = buckets - 1;
  for (size_t p = 0; p < entries_.size(); ++p) {
    size_t slot = hashes_[p] & mask;
    while (table_[slot] != 0) slot = (slot + 1) & mask;
    table_[slot] = static_cast<uint32_t>(p + 1);
  }
}

const double* HigherOrder::find(std::string_view key) const {
  if (entries_.empty()) return nullptr;
  uint32_t pos = table_[probe(key, hash_key(key))];
  return pos == 0 ? nullptr : &entries_[pos - 1].bias;
}

double* HigherOrder::find(std::string_view key) {
  return const_cast<double*>(static_cast<const HigherOrder*>(this)->find(key));
}

double& HigherOrder::entry(std::string_view key) {
  size_t hash = hash_key(key);
  if (!table_.empty()) {
    size_t slot = probe(key, hash);
    if (table_[slot] != 0) return entries_[table_[slot] - 1].bias;
  }
  return insert_new(std::string(key), hash);
}

double& HigherOrder::entry_moved(std::string&& key) {
  size_t hash = hash_key(key);
  if (!table_.empty()) {
    size_t slot = probe(key, hash);
    if (table_[slot] != 0) return entries_[table_[slot] - 1].bias;
  }
  return insert_new(std::move(key), hash);
}

double& HigherOrder::insert_new(std::string&& key, size_t hash) {
  // Positions are stored as 32-bit values; a map that large cannot be indexed.
  if (entries_.size() >= UINT32_MAX - 1) throw std::bad_alloc();
  // Keep the load factor at or below one half.
  if ((entries_.size() + 1) * 2 > table_.size()) {
    size_t buckets = table_.empty() ? 8 : table_.size() * 2;
    entries_.reserve(buckets / 2);
    hashes_.reserve(buckets / 2);
    rehash(buckets);
  }
  stamp_.store(0, std::memory_order_relaxed);
  size_t slot = probe(key, hash);
  entries_.push_back(Entry{std::move(key), 0.0});
  hashes_.push_back(hash);
  table_[slot] = static_cast<uint32_t>(entries_.size());
  return entries_.back().bias;
}

void HigherOrder::clear() {
  stamp_.store(0, std::memory_order_relaxed);
  std::vector<Entry>().swap(entries_);
  std::vector<size_t>().swap(hashes_);
  std::vector<uint32_t>().swap(table_);
}

void HigherOrder::reserve(size_t n) {
  if (n <= entries_.capacity() && n * 2 <= table_.size()) return;
  // Geometric growth, so that repeated small reservations stay amortised.
  n = std::max(n, entries_.capacity() * 2);
  size_t buckets = 8;
  while (buckets < n * 2) buckets *= 2;
  entries_.reserve(n);
  hashes_.reserve(n);
  if (buckets > table_.size()) rehash(buckets);
}

void higher_order_key_into(std::span<VarIdx> indices, std::string& out) {
  std::sort(indices.begin(), indices.end());
  out.clear();
  char buf[16];
  for (size_t k = 0; k < indices.size(); ++k) {
    if (k != 0) out += '-';
    auto res = std::to_chars(buf, buf + sizeof buf, indices[k].v);
    out.append(buf, res.ptr);
  }
}

std::string higher_order_key(std::span<const VarIdx> indices) {
  std::vector<VarIdx> sorted(indices.begin(), indices.end());
  std::string key;
  higher_order_key_into(sorted, key);
  return key;
}

double& higher_order_entry(HigherOrder& ho, std::span<const VarIdx> indices) {
  return ho.entry(higher_order_key(indices));
}

double& higher_order_entry_by_key(HigherOrder& ho, std::string_view key) { return ho.entry(key); }

double higher_order_get(const HigherOrder& ho, std::span<const VarIdx> indices) {
  if (ho.empty()) return 0.0;
  const double* b = ho.find(higher_order_key(indices));
  return b ? *b : 0.0;
}

namespace {

bool parse_key(std::string_view key, std::vector<VarIdx>& out) {
  out.clear();
  const char* p = key.data();
  const char* end = p + key.size();
  while (true) {
    const char* dash = std::find(p, end, '-');
    if (dash == p) return false;  // empty piece
    uint32_t v = 0;
    auto res = std::from_chars(p, dash, v);
    if (res.ec != std::errc() || res.ptr != dash) return false;
    out.push_back(VarIdx(v));
    if (dash == end) return true;
    p = dash + 1;
  }
}

}  // namespace

void parse_higher_order_key_into(std::string_view key, std::vector<VarIdx>& out) {
  if (!parse_key(key, out))
    internal_failure("malformed higher-order key \"" + std::string(key) + "\"");
}

std::vector<VarIdx> parse_higher_order_key(std::string_view key) {
  std::vector<VarIdx> out;
  parse_higher_order_key_into(key, out);
  return out;
}

std::optional<std::vector<VarIdx>> try_parse_higher_order_key(std::string_view key) {
  std::vector<VarIdx> out;
  if (!parse_key(key, out)) return std::nullopt;
  return out;
}

void higher_order_scale(HigherOrder& ho, double factor) {
  if (factor == 0.0) {
    ho.clear();
    return;
  }
  for (size_t p = 0; p < ho.size(); ++p) ho.bias_at(p) *= factor;
}

bool higher_order_sum_test(const HigherOrder& ho) {
  double sum = 0.0;
  for (const auto& e : ho) sum += e.bias;
  return !(sum == 0.0);
}

// ---------------------------------------------------------------------------------------------
// Copies and counts

Expression clone_expression(const Expression& e) { return e; }

namespace {

// Number of indices in a key: one more than its dashes.
size_t key_length(std::string_view key) {
  return static_cast<size_t>(std::count(key.begin(), key.end(), '-')) + 1;
}

}  // namespace

bool expression_has_quadratic(const Expression& e) {
  if (!e.quadratic) return false;
  for (const auto& row : e.quadratic->adj())
    if (!row.neighborhood.empty()) return true;
  return false;
}

bool expression_has_higher_order(const Expression& e) {
  if (!e.higher_order) return false;
  for (const auto& entry : *e.higher_order)
    if (!(entry.bias == 0.0)) return true;
  return false;
}

uint64_t expression_degree(const Expression& e) {
  if (expression_has_higher_order(e)) {
    uint64_t degree = 0;
    std::vector<VarIdx> buf;
    for (const auto& entry : *e.higher_order) {
      parse_higher_order_key_into(entry.key, buf);  // keys are checked, not just counted
      degree = std::max<uint64_t>(degree, key_length(entry.key));
    }
    return degree;
  }
  if (expression_has_quadratic(e)) return 2;
  return e.linear.biases.empty() ? 0 : 1;
}

bool expression_is_constant(const Expression& e) { return expression_degree(e) == 0; }

uint64_t expression_term_count(const Expression& e) {
  uint64_t n = e.linear.biases.size();
  if (e.quadratic) {
    for (const TwoVarTerm& row : e.quadratic->adj()) n += row.neighborhood.size();
  }
  if (e.higher_order) n += e.higher_order->size();
  return n;
}

}  // namespace om
