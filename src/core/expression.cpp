// Expression term storage, the derived counts, the walks and the equality tests.
#include "core/expression.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>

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
    // The subtraction wraps modulo 2^32, so an idx below the front gives a huge guess that fails
    // the size test and falls through to the search. For example, with front 10 and idx 13 the
    // guess is position 3, which holds 13 in a gap-free run.
    size_t guess = static_cast<uint32_t>(idx.v - v.front().idx.v);
    // Only an exact hit is taken; a wrong guess costs one comparison before the binary search,
    // which needs the sequence sorted ascending by idx.
    if (guess < v.size() && v[guess].idx == idx) return v.begin() + static_cast<ptrdiff_t>(guess);
  }
  return std::lower_bound(v.begin(), v.end(), idx,
                          [](const auto& t, VarIdx i) { return t.idx < i; });
}

// Content stamps are drawn from one counter, so a value never returns once dropped.
std::atomic<uint64_t> g_next_stamp{0};

// A stamp of 0 means none has been drawn yet. The first reader draws counter + 1 (never 0) and
// publishes it by compare-exchange. A reader that loses the race gets the winner's value, which
// the failed exchange left in `current`, so every reader of unchanged content sees one stamp.
uint64_t stamp_of(std::atomic<uint64_t>& stamp) {
  uint64_t current = stamp.load(std::memory_order_acquire);
  if (current != 0) return current;
  const uint64_t fresh = g_next_stamp.fetch_add(1, std::memory_order_relaxed) + 1;
  if (stamp.compare_exchange_strong(current, fresh, std::memory_order_acq_rel)) return fresh;
  return current;  // another reader drew one first
}

}  // namespace

// Const, yet it may write the mutable stamp. add and the assignments store 0, so the next read
// after such a change draws a value no earlier content had.
uint64_t Neighborhood::content_stamp() const { return stamp_of(stamp_); }

Neighborhood::Neighborhood(Neighborhood&& other) noexcept
    : terms_(std::move(other.terms_)), pending_(std::move(other.pending_)) {
  // The moved-from neighborhood gave its terms away, so its stamp is cleared; otherwise its
  // emptied content could still claim the old stamp.
  other.stamp_.store(0, std::memory_order_relaxed);
}

Neighborhood& Neighborhood::operator=(Neighborhood&& other) noexcept {
  if (this != &other) {
    terms_ = std::move(other.terms_);
    pending_ = std::move(other.pending_);
    other.stamp_.store(0, std::memory_order_relaxed);
  }
  // Cleared even on self-move, so this object never keeps a stamp that describes other content.
  stamp_.store(0, std::memory_order_relaxed);
  return *this;
}

// Shared by both find overloads: null when idx is absent, otherwise a pointer into the given
// vector, valid until that vector is next changed.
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

// Copies other's terms through terms() and discards this object's own buffered additions, since
// the copied terms replace everything they would have applied to.
Neighborhood& Neighborhood::operator=(const Neighborhood& other) {
  if (this != &other) {
    terms_ = other.terms();
    pending_.reset();
  }
  stamp_.store(0, std::memory_order_relaxed);
  return *this;
}

// Fast paths apply the bias in place; anything else is buffered and merged later. An addition goes
// to the buffer whenever an earlier buffered one could be for the same index, because
// floating-point sums depend on the order in which the additions are applied.
void Neighborhood::add(VarIdx idx, double bias) {
  stamp_.store(0, std::memory_order_relaxed);
  const bool waiting = pending_ && !pending_->adds.empty();
  if (terms_.empty() || terms_.back().idx < idx) {
    if (!waiting || pending_->max < idx) {
      // bias_add(0.0, bias) rather than bias, so a new term holds exactly what settle produces
      // when it starts a missing term from 0.0.
      terms_.push_back(OneVarTerm{idx, bias_add(0.0, bias)});
      return;
    }
  } else if (!waiting && terms_.back().idx == idx) {
    terms_.back().bias = bias_add(terms_.back().bias, bias);
    return;
  }
  // The buffer is allocated only on the first out-of-order addition.
  if (!pending_) pending_ = std::make_unique<Pending>();
  Pending& p = *pending_;
  // After a merge the old max is stale (the buffer is empty), so it restarts from this index;
  // otherwise it tracks the largest buffered index for the fast-path test above.
  if (!waiting || p.max < idx) p.max = idx;
  p.adds.push_back(OneVarTerm{idx, bias});
  // Lets settle tell, under its mutex, whether another reader already merged the buffer.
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
  // Called only while a buffer exists. Const because readers merge through mutable state; the
  // mutex serialises readers that merge at the same time.
  Pending& p = *pending_;
  std::lock_guard<std::mutex> lock(p.mutex);
  if (!p.waiting.load(std::memory_order_relaxed)) return;  // another reader merged meanwhile
  auto& adds = p.adds;
  std::stable_sort(adds.begin(), adds.end(),
                   [](const OneVarTerm& a, const OneVarTerm& b) { return a.idx < b.idx; });
  std::vector<OneVarTerm> merged;
  merged.reserve(terms_.size() + adds.size());
  size_t i = 0;
  // Each distinct buffered index copies the stored terms below it, takes over its stored term if
  // there is one, then applies its additions in the order they were made. For example, terms {1:2,
  // 4:1} with additions (4,0.5), (2,3), (4,1) sort to (2,3), (4,0.5), (4,1) and give {1:2, 2:3,
  // 4:2.5}.
  for (size_t k = 0; k < adds.size();) {
    const VarIdx idx = adds[k].idx;
    while (i < terms_.size() && terms_[i].idx < idx) merged.push_back(terms_[i++]);
    OneVarTerm t{idx, 0.0};
    if (i < terms_.size() && terms_[i].idx == idx) t = terms_[i++];
    for (; k < adds.size() && adds[k].idx == idx; ++k) t.bias = bias_add(t.bias, adds[k].bias);
    merged.push_back(t);
  }
  // Stored terms above the largest buffered index follow unchanged.
  merged.insert(merged.end(), terms_.begin() + static_cast<ptrdiff_t>(i), terms_.end());
  // terms_ changes only after the whole merge is built. If reserve or push_back throws bad_alloc,
  // the terms and the buffer (only reordered, stably) stay as they were for the next try.
  terms_.swap(merged);
  adds.clear();
  p.waiting.store(false, std::memory_order_release);
}

namespace detail {

// The slot of idx in a sorted term sequence, inserted with 0.0 when missing. The common case of
// an index above every stored one is a push_back.
double& neighborhood_slot(std::vector<OneVarTerm>& terms, VarIdx idx) {
  // The returned reference lasts only until the next insertion into `terms`, which may reallocate.
  if (terms.empty() || terms.back().idx < idx) {
    terms.push_back(OneVarTerm{idx, 0.0});
    return terms.back().bias;
  }
  auto it = lower_bound_idx(terms, idx);
  if (it != terms.end() && it->idx == idx) return it->bias;
  // Inserting in the middle keeps the order by idx but shifts the tail, at O(n) cost.
  return terms.insert(it, OneVarTerm{idx, 0.0})->bias;
}

}  // namespace detail

// A zero bias creates no term; -0.0 compares equal to 0.0 and is dropped too.
void linear_add_term(Linear& linear, VarIdx idx, double bias) {
  if (bias == 0.0) return;
  linear.biases.add(idx, bias);
}

// An absent index reads as 0.0.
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
    // A row above every stored one is created with its first pair.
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
  // Rows below the last one, or any pair while earlier pairs wait, are buffered so that settle
  // applies them in order.
  if (!pending_) pending_ = std::make_unique<Pending>();
  Pending& p = *pending_;
  // First buffered pair since the last merge: the merge threshold restarts at max(rows, 4096) and
  // max restarts at this row.
  if (!waiting) {
    p.limit = std::max<size_t>(rows_.size(), 4096);
    p.max = row;
  } else if (p.max < row) {
    p.max = row;
  }
  p.adds.push_back(PairAdd{row, partner, bias});
  p.waiting.store(true, std::memory_order_relaxed);
  // Below the threshold nothing is counted, so most buffered additions cost one push_back.
  if (p.adds.size() < p.limit) return;
  // Merging once the buffer outgrows the stored pairs keeps its memory proportional to them
  // and the total merge work O(n log n). The count walks the rows, so it is taken only when
  // the buffer has grown past the rows.
  size_t stored = 0;
  for (const TwoVarTerm& r : rows_) stored += r.neighborhood.size_bound();
  // Raising the limit to the stored count means the rows are walked again only after that many
  // more pairs. For example, 10000 stored pairs and a limit of 4096 lead to the next check at
  // 10000 buffered pairs.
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
  // Short buffers do not repay the per-byte counting passes.
  if (adds.size() < 64) {
    std::stable_sort(adds.begin(), adds.end(),
                     [](const PairAdd& a, const PairAdd& b) { return a.row < b.row; });
    return;
  }
  std::vector<PairAdd> out(adds.size());
  // Four passes over the 32-bit row value, from the least significant byte up. Each pass scatters
  // entries in input order, so it is stable and keeps the order of earlier passes.
  for (unsigned shift = 0; shift < 32; shift += 8) {
    // start[b + 1] counts byte value b; after the prefix sum below, start[b] is the first output
    // position for value b.
    size_t start[257] = {};
    for (const PairAdd& a : adds) ++start[((a.row.v >> shift) & 0xFF) + 1];
    // A count equal to the whole size means every row shares this byte, and the pass is skipped.
    // For example, rows all below 65536 have zero upper bytes and need only the two low passes.
    if (std::find(start + 1, start + 257, adds.size()) != start + 257) continue;  // one value
    for (size_t b = 1; b < 257; ++b) start[b] += start[b - 1];
    for (const PairAdd& a : adds) out[start[(a.row.v >> shift) & 0xFF]++] = a;
    // adds now holds this pass's order; the old contents in `out` are overwritten by the next
    // pass.
    adds.swap(out);
  }
}

}  // namespace

// Stable by row, so each pair's additions keep their order; each row then receives its pairs
// through its neighborhood's own addition, which keeps that order too. Missing rows are inserted
// (a few) or merged into the row sequence in one pass.
void Quadratic::settle() const {
  // Runs only while a buffer exists; the mutex and the waiting flag work as in
  // Neighborhood::settle.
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
  // First pass: count the distinct buffered rows with no stored row, to choose between single
  // insertions and a rebuild.
  size_t missing = 0;
  for (size_t k = 0, i = 0; k < adds.size(); ++k) {
    if (k != 0 && adds[k].row == adds[k - 1].row) continue;
    i = find_from(i, adds[k].row);
    if (i == rows_.size() || rows_[i].idx != adds[k].row) ++missing;
  }
  // Each insertion shifts the rows after it, so single insertions are used only for up to four
  // missing rows; more rows are rebuilt by one merge that moves the existing rows.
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
      if (i < rows_.size() && rows_[i].idx == adds[k].row) merged.push_back(std::move(rows_[i++]));
      else merged.push_back(TwoVarTerm{adds[k].row, {}});
    }
    while (i < rows_.size()) merged.push_back(std::move(rows_[i++]));
    rows_.swap(merged);
  }
  // k lives outside the try so the handler knows how many pairs were handed over.
  size_t k = 0;
  try {
    for (size_t i = 0; k < adds.size(); ++k) {
      if (k == 0 || adds[k].row != adds[k - 1].row) i = find_from(i, adds[k].row);
      // The pair goes through the row's own Neighborhood::add, which may in turn buffer it there;
      // the ascending search relies on the buffer sorted by row.
      rows_[i].neighborhood.add(adds[k].partner, adds[k].bias);  // every row is present now
    }
  } catch (...) {
    // Out of memory midway: the pairs handed over leave the buffer, so none applies twice.
    adds.erase(adds.begin(), adds.begin() + static_cast<ptrdiff_t>(k));
    throw;
  }
  // Swapping with an empty vector releases the capacity, which clear() would keep.
  std::vector<PairAdd>().swap(adds);  // the buffer may be as large as the pairs: let it go
  p.waiting.store(false, std::memory_order_release);
}

// The pair is normalised to (smaller, larger), so (7, 3) and (3, 7) reach row 3, partner 7. It
// writes the row storage directly, creating row and slot with 0.0 when missing; the reference
// lasts until the next insertion into that row or the rows.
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

// Uses the same (smaller, larger) normalisation as quadratic_entry; a missing row or partner reads
// as 0.0.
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

// Entries, hashes and table are copied; other's stamp is not carried over.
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

// Linear probing over a power-of-two table whose slots hold position + 1, with 0 for empty. It
// returns the key's slot, or the empty slot where it would go. The loop ends because the load
// factor stays at or below one half, so an empty slot always exists. It needs a non-empty table.
size_t HigherOrder::probe(std::string_view key, size_t hash) const {
  size_t mask = table_.size() - 1;
  size_t slot = hash & mask;
  while (true) {
    uint32_t pos = table_[slot];
    if (pos == 0) return slot;
    const size_t p = pos - 1;
    // The stored hash is compared first, so most mismatched slots cost no string comparison.
    if (hashes_[p] == hash && entries_[p].key == key) return slot;
    slot = (slot + 1) & mask;
  }
}

// Rebuilds the table from the stored hashes without rehashing keys; keys are distinct, so no match
// test is needed.
void HigherOrder::rehash(size_t buckets) {
  table_.assign(buckets, 0);
  size_t mask = buckets - 1;
  for (size_t p = 0; p < entries_.size(); ++p) {
    size_t slot = hashes_[p] & mask;
    while (table_[slot] != 0) slot = (slot + 1) & mask;
    table_[slot] = static_cast<uint32_t>(p + 1);
  }
}

// The empty check also covers a table that was never allocated, where probe would have no slot to
// return.
const double* HigherOrder::find(std::string_view key) const {
  if (entries_.empty()) return nullptr;
  uint32_t pos = table_[probe(key, hash_key(key))];
  return pos == 0 ? nullptr : &entries_[pos - 1].bias;
}

double* HigherOrder::find(std::string_view key) {
  return const_cast<double*>(static_cast<const HigherOrder*>(this)->find(key));
}

// Returns the bias of `key`, inserting it with 0.0 when missing. The reference lasts until the
// next insertion, which may reallocate the entries.
double& HigherOrder::entry(std::string_view key) {
  size_t hash = hash_key(key);
  if (!table_.empty()) {
    size_t slot = probe(key, hash);
    if (table_[slot] != 0) return entries_[table_[slot] - 1].bias;
  }
  return insert_new(std::string(key), hash);
}

// Same as entry, but the key string is moved in only when an insertion actually happens.
double& HigherOrder::entry_moved(std::string&& key) {
  size_t hash = hash_key(key);
  if (!table_.empty()) {
    size_t slot = probe(key, hash);
    if (table_[slot] != 0) return entries_[table_[slot] - 1].bias;
  }
  return insert_new(std::move(key), hash);
}

// Needs `key` absent and `hash` equal to hash_key(key).
double& HigherOrder::insert_new(std::string&& key, size_t hash) {
  // Positions are stored as 32-bit values; a map that large cannot be indexed.
  if (entries_.size() >= UINT32_MAX - 1) throw std::bad_alloc();
  // Keep the load factor at or below one half.
  if ((entries_.size() + 1) * 2 > table_.size()) {
    size_t buckets = table_.empty() ? 8 : table_.size() * 2;
    // Entries and hashes are reserved to the new table's capacity at half load, so they grow in
    // step with the table.
    entries_.reserve(buckets / 2);
    hashes_.reserve(buckets / 2);
    rehash(buckets);
  }
  stamp_.store(0, std::memory_order_relaxed);
  // Probing again after a possible rehash gives the empty slot for this absent key.
  size_t slot = probe(key, hash);
  entries_.push_back(Entry{std::move(key), 0.0});
  hashes_.push_back(hash);
  // The stored value is the new entry's position + 1.
  table_[slot] = static_cast<uint32_t>(entries_.size());
  return entries_.back().bias;
}

// Swapping with empty vectors releases the memory as well as the contents.
void HigherOrder::clear() {
  stamp_.store(0, std::memory_order_relaxed);
  std::vector<Entry>().swap(entries_);
  std::vector<size_t>().swap(hashes_);
  std::vector<uint32_t>().swap(table_);
}

void HigherOrder::reserve(size_t n) {
  // Nothing to do when both the entries and the table already take n at half load.
  if (n <= entries_.capacity() && n * 2 <= table_.size()) return;
  // Geometric growth, so that repeated small reservations stay amortised.
  n = std::max(n, entries_.capacity() * 2);
  // The smallest power of two from 8 up that holds n at half load. For example, n = 100 on an
  // empty map gives 256 buckets.
  size_t buckets = 8;
  while (buckets < n * 2) buckets *= 2;
  entries_.reserve(n);
  hashes_.reserve(n);
  if (buckets > table_.size()) rehash(buckets);
}

// Sorts the caller's span in place, then writes the indices in decimal joined by '-'. For example,
// {7, 2, 10} gives "2-7-10"; repeats are kept, so {3, 3, 5} gives "3-3-5". Sixteen characters hold
// any 32-bit decimal.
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

// Copies first because the input span is const and the sort works in place.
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

// An empty map is answered without building the key.
double higher_order_get(const HigherOrder& ho, std::span<const VarIdx> indices) {
  if (ho.empty()) return 0.0;
  const double* b = ho.find(higher_order_key(indices));
  return b ? *b : 0.0;
}

namespace {

// Splits at each '-'; every piece must be a non-empty decimal that from_chars reads fully into 32
// bits. An empty key, a leading or trailing dash, or two dashes in a row all hit the empty-piece
// test.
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

// A malformed key is reported through internal_failure, with the key in the message.
void parse_higher_order_key_into(std::string_view key, std::vector<VarIdx>& out) {
  if (!parse_key(key, out))
    internal_failure("malformed higher-order key \"" + std::string(key) + "\"");
}

std::vector<VarIdx> parse_higher_order_key(std::string_view key) {
  std::vector<VarIdx> out;
  parse_higher_order_key_into(key, out);
  return out;
}

// The same parse, with nullopt instead of internal_failure for a malformed key.
std::optional<std::vector<VarIdx>> try_parse_higher_order_key(std::string_view key) {
  std::vector<VarIdx> out;
  if (!parse_key(key, out)) return std::nullopt;
  return out;
}

// A zero factor (including -0.0) empties the map, removing its keys instead of keeping entries
// with zero bias.
void higher_order_scale(HigherOrder& ho, double factor) {
  if (factor == 0.0) {
    ho.clear();
    return;
  }
  for (size_t p = 0; p < ho.size(); ++p) ho.bias_at(p) *= factor;
}

// True when the biases do not sum to zero. Cancelling biases such as 2 and -2 give false; a NaN
// sum gives true, since NaN == 0.0 is false.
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
  // For example, "2-7-10" has two dashes and so three indices.
  return static_cast<size_t>(std::count(key.begin(), key.end(), '-')) + 1;
}

}  // namespace

// A row counts once its neighborhood holds any term, even a zero-bias one.
bool expression_has_quadratic(const Expression& e) {
  if (!e.quadratic) return false;
  for (const auto& row : e.quadratic->adj())
    if (!row.neighborhood.empty()) return true;
  return false;
}

// Only a nonzero bias counts here (NaN included), so a map holding only zero biases is not
// higher-order.
bool expression_has_higher_order(const Expression& e) {
  if (!e.higher_order) return false;
  for (const auto& entry : *e.higher_order)
    if (!(entry.bias == 0.0)) return true;
  return false;
}

// Once any higher-order bias is nonzero, every key counts, zero-bias ones included. For example,
// "1-2-3" with bias 0 and "4-5" with bias 1 give degree 3.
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
  // Reached also by a quadratic part whose rows are all empty.
  return e.linear.biases.empty() ? 0 : 1;
}

bool expression_is_constant(const Expression& e) { return expression_degree(e) == 0; }

// Counts stored entries, zero biases included, per linear term, per pair and per monomial.
uint64_t expression_term_count(const Expression& e) {
  uint64_t n = e.linear.biases.size();
  if (e.quadratic) {
    for (const TwoVarTerm& row : e.quadratic->adj()) n += row.neighborhood.size();
  }
  if (e.higher_order) n += e.higher_order->size();
  return n;
}

// ---------------------------------------------------------------------------------------------
// The variable-list cache

struct VariableListCache::Entry {
  // The term storage as listed: see append_shape.
  std::vector<uint64_t> shape;
  // The environment as read; only consulted when the expression has variables.
  EnvHandle env;
  bool has_variables = false;
  // The environment's next_index as read when the list was built; the cached list is used only
  // while this and `live` both still match.
  uint32_t next_index = 0;
  // num_variables as read when the list was built.
  uint64_t live = 0;
  // The listed indices in listing order, without inverted binaries.
  std::vector<VarIdx> visible;
};

// Assignment drops the cached list instead of copying it, so the assigned expression lists its
// variables again on demand.
VariableListCache& VariableListCache::operator=(const VariableListCache&) noexcept {
  set(nullptr);
  return *this;
}

// A spin flag guards only the shared_ptr copy. The returned pointer keeps the entry alive even if
// another thread replaces it.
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
  // The shape is a list of numbers. A lone linear part gives [s_lin, 0, 0]; rows 3 and 8 give
  // [s_lin, 3, 3, s3, 8, s8, s_ho]. The 1 + size keeps present-but-empty (1) apart from absent
  // (0).
  out.push_back(e.linear.biases.content_stamp());
  if (e.quadratic) {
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

// Checks the same sequence append_shape would write, without building it; the final size test
// rejects a longer cached shape.
bool shape_matches(const Expression& e, const std::vector<uint64_t>& shape) {
  size_t k = 0;
  auto next = [&](uint64_t v) { return k < shape.size() && shape[k++] == v; };
  if (!next(e.linear.biases.content_stamp())) return false;
  if (e.quadratic) {
    if (!next(1 + e.quadratic->adj().size())) return false;
    for (const TwoVarTerm& row : e.quadratic->adj())
      if (!next(row.idx.v) || !next(row.neighborhood.content_stamp())) return false;
  } else if (!next(0)) {
    return false;
  }
  return next(e.higher_order ? e.higher_order->content_stamp() : 0) && k == shape.size();
}

// The visible variables, from the cache when still valid; null with `gone` set when a variable
// is no longer in the environment (never cached).
std::shared_ptr<const std::vector<VarIdx>> visible_variables(const Expression& e, VarIdx& gone) {
  using Entry = VariableListCache::Entry;
  if (std::shared_ptr<const Entry> cached = e.variables_cache.get();
      cached && shape_matches(e, cached->shape)) {
    // Without variables the environment cannot change the answer.
    if (!cached->has_variables) return {cached, &cached->visible};
    // The environment must be the same cell, with next_index and the live count both as they were
    // when the list was built.
    if (cached->env.same_cell(e.envidx)) {
      auto env = e.envidx.read();
      if (env->next_index() == cached->next_index && env->num_variables() == cached->live)
        return {cached, &cached->visible};
    }
  }
  auto entry = std::make_shared<Entry>();
  append_shape(e, entry->shape);
  // The listing order is first appearance across linear terms, pairs and monomials
  // (ExpressionVariables).
  const std::vector<VarIdx> indices = expression_variable_indices(e);
  if (!indices.empty()) {
    // Terms that name variables need an environment to look them up.
    if (!e.envidx) internal_failure("expression terms without an environment");
    entry->has_variables = true;
    entry->env = e.envidx;
    entry->visible.reserve(indices.size());
    // One read lock covers the counters and every lookup, so the list matches the counters stored
    // with it.
    auto env = e.envidx.read();
    entry->next_index = env->next_index();
    entry->live = env->num_variables();
    for (VarIdx idx : indices) {
      const Variable* var = env->find(idx);
      if (var == nullptr) {
        // Nothing is cached, so every call lists again while the variable is missing.
        gone = idx;
        return nullptr;
      }
      if (var->vtype != Vtype::InvertedBinary) entry->visible.push_back(idx);
    }
  }
  std::shared_ptr<const Entry> done = std::move(entry);
  // Concurrent callers may each build an entry; the last one stored stays cached, and each caller
  // keeps its own through the returned pointer.
  e.variables_cache.set(done);
  // Aliasing constructor: points at `visible` while sharing ownership of the whole entry.
  return {done, &done->visible};
}

}  // namespace

Result<std::shared_ptr<const std::vector<VarIdx>>> expression_visible_variables(
    const Expression& e) {
  VarIdx gone;
  std::shared_ptr<const std::vector<VarIdx>> vars = visible_variables(e, gone);
  // The missing index is reported as decimal text.
  if (!vars) return fail(ErrorKind::VariableNotExisting, std::to_string(gone.v));
  return vars;
}

uint64_t expression_num_variables(const Expression& e) {
  VarIdx gone;
  std::shared_ptr<const std::vector<VarIdx>> vars = visible_variables(e, gone);
  // Here a missing variable is an internal failure, not a returned error.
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
  // For each stored pair it yields the row index and then the partner. For example, row 2 with
  // partners {5, 9} yields 2, 5, 2, 9. Empty rows yield nothing. Once exhausted, q_ is cleared so
  // later calls end at once.
  if (q_ == nullptr) return std::nullopt;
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
        // Slot: the product with a fixed multiplier, shifted right by 20 and masked to the table
        // size.
        size_t slot = (static_cast<size_t>(v) * 0x9E3779B97F4A7C15ull >> 20) & mask;
        while (seen_[slot] != 0) slot = (slot + 1) & mask;
        seen_[slot] = v;
      }
  }
  // idx + 1 would wrap to 0, the empty marker, so this one index is tracked by a flag.
  if (idx.v == UINT32_MAX) {
    if (seen_max_) return false;
    seen_max_ = true;
    return true;
  }
  uint32_t v = idx.v + 1;
  size_t mask = seen_.size() - 1;
  size_t slot = (static_cast<size_t>(v) * 0x9E3779B97F4A7C15ull >> 20) & mask;
  while (seen_[slot] != 0) {
    if (seen_[slot] == v) return false;
    slot = (slot + 1) & mask;
  }
  seen_[slot] = v;
  ++seen_count_;
  return true;
}

// Yields every stored index, repeats included, in stage order: linear terms, then each pair's row
// and partner, then each monomial's parsed indices in insertion order; stage 3 ends the walk.
// Zero-bias terms are included.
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
        // The key is parsed into a reused buffer, and its indices are yielded one per call.
        parse_higher_order_key_into(e_->higher_order->entries()[pos_++].key, key_indices_);
        key_pos_ = 0;
        break;
      }
      default:
        return std::nullopt;
    }
  }
}

// Keeps first appearances only, which gives the listing order the evaluation functions follow.
std::optional<VarIdx> ExpressionVariables::next() {
  while (auto idx = candidate())
    if (insert_seen(*idx)) return idx;
  return std::nullopt;
}

// Takes a read lock per index and releases it before returning; inverted binaries are skipped, and
// a missing variable is an internal failure.
std::optional<VarRef> ExpressionVariableRefs::next() {
  while (auto idx = inner_.next()) {
    Vtype vtype;
    {
      auto env = e_->envidx.read();
      const Variable* var = env->find(*idx);
      if (var == nullptr) detail::missing_variable(*idx);
      vtype = var->vtype;
    }
    if (vtype != Vtype::InvertedBinary) return VarRef{e_->envidx, *idx};
  }
  return std::nullopt;
}

// Yields the nonzero terms (NaN counts as nonzero) in this order: linear, pairs as (row, partner),
// monomials with parsed indices, then the offset as a term without variables. Each stage resets
// the cursors it reuses.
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
              parse_higher_order_key_into(entry.key, buf_);
              // record copies buf_ into VarRefs at once, so the next call can reuse the buffer.
              return record(buf_, entry.bias);
            }
          }
        }
        stage_ = 3;
        break;
      }
      case 3:
        // Moves past the offset before returning it, so the offset is reported once.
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
    // One bit per Vtype value seen, so each type is yielded once, in order of first appearance;
    // this holds only for Vtype values below 8.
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

// One read lock covers all lookups, which record a keep flag per index; the refs are built after
// the lock is released, with the exact count reserved.
std::vector<VarRef> expression_variable_refs(const Expression& e) {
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

// Distinct types of the visible variables in order of first appearance, under one read lock for
// the whole walk.
std::vector<Vtype> expression_vtypes(const Expression& e) {
  std::vector<VarIdx> indices = expression_variable_indices(e);
  std::vector<Vtype> out;
  if (indices.empty()) return out;
  uint8_t seen = 0;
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

// A copy of the stored linear terms, zero biases included.
std::vector<OneVarTerm> expression_linear_terms(const Expression& e) {
  return e.linear.biases.terms();
}

// Rows ascending, and partners ascending within each row, as stored; zero biases included.
std::vector<PairBias> expression_quadratic_terms(const Expression& e) {
  std::vector<PairBias> out;
  if (!e.quadratic) return out;
  size_t n = 0;
  for (const TwoVarTerm& row : e.quadratic->adj()) n += row.neighborhood.size();
  out.reserve(n);
  for (const TwoVarTerm& row : e.quadratic->adj())
    for (const OneVarTerm& t : row.neighborhood.terms()) out.push_back({row.idx, t.idx, t.bias});
  return out;
}

// Keys parsed to index lists, in insertion order.
std::vector<MonomialBias> expression_higher_order_terms(const Expression& e) {
  std::vector<MonomialBias> out;
  if (!e.higher_order) return out;
  out.reserve(e.higher_order->size());
  for (const auto& entry : *e.higher_order)
    out.push_back({parse_higher_order_key(entry.key), entry.bias});
  return out;
}

double expression_quadratic_bias(const Expression& e, VarIdx i, VarIdx j) {
  return e.quadratic ? quadratic_get(*e.quadratic, i, j) : 0.0;
}

double expression_higher_order_bias(const Expression& e, std::span<const VarIdx> indices) {
  return e.higher_order ? higher_order_get(*e.higher_order, indices) : 0.0;
}

void expression_for_each_term(const Expression& e,
                              const std::function<void(std::span<const VarIdx>, double)>& fn,
                              bool include_zero) {
  // Every term is passed on; the callback always asks to continue.
  detail::walk_terms(
      e,
      [&](std::span<const VarIdx> idx, double bias) {
        fn(idx, bias);
        return true;
      },
      include_zero);
}

// ---------------------------------------------------------------------------------------------
// Equality

bool higher_order_equal(const HigherOrder& p, const HigherOrder& q) {
  // An absent key reads as 0.0, so a zero-bias entry equals a missing one. Comparisons are written
  // as !(==), so a NaN bias never matches.
  auto read = [](const HigherOrder& m, std::string_view key) {
    const double* b = m.find(key);
    return b ? *b : 0.0;
  };
  // Both directions, so a key present in only one map is checked as well.
  for (const auto& e : p)
    if (!(e.bias == read(q, e.key))) return false;
  for (const auto& e : q)
    if (!(read(p, e.key) == e.bias)) return false;
  return true;
}

namespace {

// Every stored pair of `a` must equal b's value at the same pair, read through quadratic_get's
// (smaller, larger) normalisation; an absent pair reads as 0.0.
bool quadratic_covered(const Quadratic& a, const Quadratic& b) {
  for (const auto& row : a.adj())
    for (const OneVarTerm& t : row.neighborhood.terms())
      if (!(t.bias == quadratic_get(b, row.idx, t.idx))) return false;
  return true;
}

}  // namespace

bool expression_is_equal(const Expression& a, const Expression& b) {
  // Different environment cells still count as one environment when their environment_id agrees.
  if (!a.envidx.same_cell(b.envidx) && environment_id(a.envidx) != environment_id(b.envidx))
    return false;
  // A gone variable makes this an internal failure.
  if (expression_num_variables(a) != expression_num_variables(b)) return false;
  const auto& la = a.linear.biases.terms();
  const auto& lb = b.linear.biases.terms();
  // Linear terms are compared position by position, so a stored zero-bias term differs from an
  // absent one here, unlike in the quadratic and higher-order parts. The offset is not compared.
  if (la.size() != lb.size()) return false;
  for (size_t k = 0; k < la.size(); ++k)
    if (la[k].idx != lb[k].idx || !(la[k].bias == lb[k].bias)) return false;
  if (a.quadratic.has_value() != b.quadratic.has_value()) return false;
  if (a.quadratic && !(quadratic_covered(*a.quadratic, *b.quadratic) &&
                       quadratic_covered(*b.quadratic, *a.quadratic)))
    return false;
  if (a.higher_order.has_value() != b.higher_order.has_value()) return false;
  return !a.higher_order || higher_order_equal(*a.higher_order, *b.higher_order);
}

// The cheap offset test comes first.
bool expression_is_equal_with_offset(const Expression& a, const Expression& b) {
  return a.offset == b.offset && expression_is_equal(a, b);
}

// One direction only: each term of `a` the walk reaches must match b's coefficient for the same
// variables, matched by name across environments. Extra terms in `b` go unchecked.
bool expression_equal_contents(const Expression& a, const Expression& b) {
  // Gather the indices of a's non-zero terms, translate them to b's indices by name (a's lock,
  // then b's, never both), then compare without locks. A name a cannot read is an internal
  // failure only where the walk reaches it, as with lookups made term by term.
  std::vector<VarIdx> needed;
  detail::walk_terms(a, [&](std::span<const VarIdx> idx, double) {
    needed.insert(needed.end(), idx.begin(), idx.end());
    return true;
  });
  // Sorted and deduplicated, so translate can find each index by binary search.
  std::sort(needed.begin(), needed.end());
  needed.erase(std::unique(needed.begin(), needed.end()), needed.end());

  // Per needed index: the partner index in b, or a marker.
  enum class Match : uint8_t { Found, MissingInB, MissingInA };
  struct Mapped {
    Match match;
    VarIdx idx;
  };
  // Every slot starts as MissingInA, which is what an index that a's environment does not hold
  // keeps.
  std::vector<Mapped> mapped(needed.size(), Mapped{Match::MissingInA, VarIdx()});
  if (!needed.empty()) {
    // In a shared environment an index that exists maps to itself; no names are needed.
    if (a.envidx.same_cell(b.envidx)) {
      auto env = a.envidx.read();
      for (size_t k = 0; k < needed.size(); ++k)
        if (env->find(needed[k]) != nullptr) mapped[k] = Mapped{Match::Found, needed[k]};
    } else {
      std::vector<std::optional<std::string>> names(needed.size());
      {
        auto env = a.envidx.read();
        for (size_t k = 0; k < needed.size(); ++k)
          if (const Variable* var = env->find(needed[k])) names[k] = var->name;
      }
      auto env = b.envidx.read();
      for (size_t k = 0; k < needed.size(); ++k) {
        if (!names[k]) continue;
        auto found = env->name_index_lookup(*names[k]);
        // A name that b's environment lacks is marked, and any term using it makes the contents
        // unequal.
        mapped[k] = found ? Mapped{Match::Found, *found} : Mapped{Match::MissingInB, VarIdx()};
      }
    }
  }
  // Every index the walk reaches was gathered into `needed`, so the position found is its own.
  auto translate = [&](VarIdx idx) -> const Mapped& {
    auto it = std::lower_bound(needed.begin(), needed.end(), idx);
    const Mapped& m = mapped[static_cast<size_t>(it - needed.begin())];
    if (m.match == Match::MissingInA) detail::missing_variable(idx);
    return m;
  };

  std::vector<VarIdx> bidx;
  return detail::walk_terms(a, [&](std::span<const VarIdx> idx, double coef) {
    bidx.clear();
    for (VarIdx i : idx) {
      const Mapped& m = translate(i);
      // A variable missing in b makes this term unequal, and the callback returns false.
      if (m.match == Match::MissingInB) return false;
      bidx.push_back(m.idx);
    }
    double other;
    // Picks b's part by the term's variable count: the offset for 0, linear for 1, quadratic for
    // 2, higher-order above that. A part that b lacks reads as 0.0.
    switch (idx.size()) {
      case 0:
        other = b.offset;
        break;
      case 1:
        other = linear_get(b.linear, bidx[0]);
        break;
      case 2:
        other = b.quadratic ? quadratic_get(*b.quadratic, bidx[0], bidx[1]) : 0.0;
        break;
      default:
        other = b.higher_order ? higher_order_get(*b.higher_order, bidx) : 0.0;
        break;
    }
    // Exact equality, so a NaN coefficient never matches.
    return other == coef;
  });
}

bool expression_equal_contents_both(const Expression& a, const Expression& b) {
  // Both directions are needed for equality. For example, a = {x:1} and b = {x:1, y:2} pass a-in-b
  // but fail b-in-a.
  return expression_equal_contents(a, b) && expression_equal_contents(b, a);
}

}  // namespace om
