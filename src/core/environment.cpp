#include "core/environment.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "core/sqids.h"

namespace om {

namespace {

constexpr bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A table: every variable creation tests each byte of its name.
constexpr std::array<bool, 256> kNameChars = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) {
    t[c] = is_ascii_alpha(static_cast<char>(c)) || (c >= '0' && c <= '9') || c == '_' || c == ',' ||
           c == '(' || c == ')';
  }
  return t;
}();

inline bool is_name_char(char c) { return kNameChars[static_cast<unsigned char>(c)]; }

// Name index entries a batch addition starts loading ahead of the one it places: enough to hide
// the memory latency of an index far larger than the cache.
constexpr uint32_t kIndexAhead = 32;

Failure not_existing(VarIdx idx) {
  return fail(ErrorKind::VariableNotExisting, std::to_string(idx.v));
}

// Integral: the number minus its truncation is zero (NaN and the infinities are not).
bool integral_side(const Bound& b) {
  return b.is_unbounded() || b.value() - std::trunc(b.value()) == 0.0;
}

}  // namespace

std::string_view vtype_text(Vtype vtype) {
  switch (vtype) {
    case Vtype::Binary:
      return "Binary";
    case Vtype::InvertedBinary:
      return "InvertedBinary";
    case Vtype::Spin:
      return "Spin";
    case Vtype::Integer:
      return "Integer";
    case Vtype::Real:
      return "Real";
  }
  internal_failure("vtype out of range: " + std::to_string(static_cast<int>(vtype)));
}

u128 new_environment_id() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      internal_failure(std::string("the OS random source failed: ") + std::strerror(errno));
    }
    got += static_cast<size_t>(n);
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  u128 id = 0;
  for (unsigned char b : bytes) id = (id << 8) | b;
  return id;
}

Status check_variable_name(std::string_view name) {
  if (name.empty() || !is_ascii_alpha(name.front())) {
    return fail(OrvaneModelError::named(ErrorKind::VariableNameInvalid, std::string(name),
                                        std::string(kNameMustStartAlpha)));
  }
  // Any byte of a multi-byte UTF-8 character is >= 0x80 and so refused, as the character is.
  if (!std::all_of(name.begin(), name.end(), is_name_char)) {
    return fail(OrvaneModelError::named(ErrorKind::VariableNameInvalid, std::string(name),
                                        std::string(kNameBadCharacter)));
  }
  return {};
}

// The name rule is a test of the first character (an ASCII letter) and a test of each
// character alone (a letter, a digit, "_", ",", "(" or ")"). An element name is the base, then
// components c1 ... ck of decimal digits, the delimiter between two of them. With a non-empty
// base, every element's first character is the base's, and its characters are the base's, the
// digits (all allowed) and, when k >= 2, the delimiter's: so each element passes if and only if
// the base starts with a letter, every character of the base is allowed and, when k >= 2, every
// character of the delimiter is. That holds for all elements or for none. With the empty base,
// an element starts with a digit (k >= 1) or is empty (k = 0): none passes.
bool element_names_valid(std::string_view base, std::string_view delimiter, size_t ndim) {
  const auto allowed = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), is_name_char);
  };
  return !base.empty() && is_ascii_alpha(base.front()) && allowed(base) &&
         (ndim < 2 || allowed(delimiter));
}

ElementNames::ElementNames(std::string_view base, std::string_view delimiter,
                           std::vector<uint64_t> dims)
    : delimiter_(delimiter),
      dims_(std::move(dims)),
      index_(dims_.size(), 0),
      starts_(dims_.size(), base.size()),
      name_(base),
      valid_(element_names_valid(base, delimiter, dims_.size())) {
  rewrite_from(0);
}

void ElementNames::fill(NameBatch& batch, size_t count) {
  batch.clear();
  for (size_t k = 0; k < count; ++k) {
    batch.add(name_);
    advance();
  }
  // Proved for every element name at once: the additions skip the per-name check.
  if (valid_) batch.mark_checked();
}

void ElementNames::advance() {
  if (index_.empty()) return;
  const size_t last = index_.size() - 1;
  if (index_[last] + 1 < dims_[last]) {
    // The common step: the last component counts up in place, digit by digit.
    ++index_[last];
    const size_t first_digit = starts_[last] + (last > 0 ? delimiter_.size() : 0);
    size_t i = name_.size();
    while (i > first_digit && name_[i - 1] == '9') name_[--i] = '0';
    if (i > first_digit) {
      ++name_[i - 1];
    } else {
      rewrite_from(last);  // all nines: one digit more
    }
    return;
  }
  for (size_t i = index_.size(); i-- > 0;) {
    if (++index_[i] < dims_[i]) {
      rewrite_from(i);
      return;
    }
    index_[i] = 0;
  }
  rewrite_from(0);  // past the last element: the first again
}

void ElementNames::rewrite_from(size_t first) {
  if (first < starts_.size()) name_.resize(starts_[first]);
  for (size_t i = first; i < index_.size(); ++i) {
    starts_[i] = name_.size();
    if (i > 0) name_.append(delimiter_);
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, index_[i]).ptr;
    name_.append(digits, end);
  }
}

Result<Bounds> resolve_bounds(const std::optional<LazyBounds>& bounds, Vtype vtype) {
  Bounds out{Bound::number(0.0), Bound::number(1.0)};
  if (!bounds) {
    switch (vtype) {
      case Vtype::Binary:
      case Vtype::InvertedBinary:
        break;
      case Vtype::Spin:
        out.lower = Bound::number(-1.0);
        break;
      case Vtype::Integer:
      case Vtype::Real:
        out.upper = Bound::unbounded();
        break;
    }
  } else {
    if (vtype == Vtype::Binary || vtype == Vtype::Spin) {
      return fail(ErrorKind::InvalidBounds,
                  "cannot set bounds for vtype " + std::string(vtype_text(vtype)));
    }
    out.lower = bounds->lower.value_or(Bound::number(0.0));
    out.upper = bounds->upper.value_or(vtype == Vtype::InvertedBinary ? Bound::number(1.0)
                                                                      : Bound::unbounded());
  }
  if (vtype == Vtype::Integer) {
    bool lower_ok = integral_side(out.lower);
    bool upper_ok = integral_side(out.upper);
    if (!lower_ok || !upper_ok) {
      const char* which = !lower_ok && !upper_ok ? "lower and upper"
                          : !lower_ok            ? "lower"
                                                 : "upper";
      return fail(ErrorKind::InvalidBounds,
                  std::string("Invalid ") + which + " bound for integer variable.");
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Environment value

Environment::Environment() : id_(new_environment_id()) {}
Environment::Environment(u128 id) : id_(id) {}

uint64_t Environment::num_variables() const { return live_; }

uint32_t Environment::position_of(std::string_view name, uint32_t tag) const {
  return by_name_.find(tag, [&](uint32_t pos) { return slots_[pos].var.name == name; });
}

uint32_t Environment::position_of(VarIdx idx) const {
  if (in_place_) return idx.v < slots_.size() && slots_[idx.v].live ? idx.v : HashIndex::kNone;
  return by_index_.find(HashIndex::index_tag(idx.v),
                        [&](uint32_t pos) { return slots_[pos].idx == idx; });
}

Result<VarIdx> Environment::name_index_lookup(std::string_view name) const {
  const uint32_t pos = position_of(name, HashIndex::name_tag(name));
  if (pos == HashIndex::kNone) return fail(ErrorKind::VariableNotExisting, std::string(name));
  return slots_[pos].idx;
}

const Variable* Environment::find(VarIdx idx) const {
  const uint32_t pos = position_of(idx);
  if (pos == HashIndex::kNone) return nullptr;
  const Slot& slot = slots_[pos];
  return slot.live ? &slot.var : nullptr;
}

bool Environment::contains(VarIdx idx) const { return find(idx) != nullptr; }

Result<const Variable*> Environment::variable_by_index(VarIdx idx) const {
  const Variable* v = find(idx);
  if (v == nullptr) return not_existing(idx);
  return v;
}

Result<Variable*> Environment::variable_by_index_mut(VarIdx idx) {
  const Variable* v = find(idx);
  if (v == nullptr) return not_existing(idx);
  return const_cast<Variable*>(v);
}

std::vector<VarIdx> Environment::indices() const {
  std::vector<VarIdx> out;
  out.reserve(live_);
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].live) out.push_back(slots_[i].idx);
  }
  return out;
}

void Environment::for_each(const std::function<void(VarIdx, const Variable&)>& fn) const {
  for (size_t i = 0; i < slots_.size(); ++i) {
    const Slot& s = slots_[i];
    if (s.live) fn(s.idx, s.var);
  }
}

Status Environment::check_index_left() const {
  if (next_index_ == kExhausted) {
    return fail(ErrorKind::IndexOutOfBounds,
                "every variable index of this environment has been handed out (indices are "
                "never reused)");
  }
  return {};
}

void Environment::push_record(VarIdx idx, Variable&& record, uint32_t name_tag) {
  // Positions are 32-bit. Tombstones are swept before they could push past that; live
  // records have distinct indices, so they alone always fit.
  if (slots_.size() >= HashIndex::kNone) compact();
  if (slots_.size() >= HashIndex::kNone) internal_failure("variable record positions exhausted");
  const auto pos = static_cast<uint32_t>(slots_.size());
  // Everything that may fail (memory) comes first; the index inserts then cannot.
  if (in_place_ && idx.v != pos) index_positions();
  by_name_.reserve(by_name_.size() + 1);
  if (!in_place_) by_index_.reserve(by_index_.size() + 1);
  slots_.emplace_back(std::move(record), true, idx);
  by_name_.insert(name_tag, pos);
  if (!in_place_) by_index_.insert(HashIndex::index_tag(idx.v), pos);
  ++live_;
}

VarIdx Environment::append(Variable&& record, uint32_t name_tag) {
  VarIdx idx(next_index_);
  push_record(idx, std::move(record), name_tag);
  ++next_index_;
  return idx;
}

Result<VarIdx> Environment::add_variable(std::string_view name, Vtype vtype,
                                         const std::optional<LazyBounds>& bounds) {
  // A partner-less inverted variable would break evaluation later; only inversion makes them.
  if (vtype == Vtype::InvertedBinary) {
    return fail(ErrorKind::UnsupportedOperation, std::string(kNoDirectInvertedBinary));
  }
  OM_TRY(check_variable_name(name));
  const uint32_t tag = HashIndex::name_tag(name);
  if (position_of(name, tag) != HashIndex::kNone) {
    return fail(ErrorKind::VariableExists, std::string(name));
  }
  OM_ASSIGN_OR_RETURN(Bounds resolved, resolve_bounds(bounds, vtype));
  OM_TRY(check_index_left());
  return append(Variable{resolved, std::string(name), std::nullopt, vtype}, tag);
}

bool Environment::remove_variable(VarIdx idx) {
  const uint32_t pos = position_of(idx);
  if (pos == HashIndex::kNone) return false;
  Slot& slot = slots_[pos];
  if (!slot.live) internal_failure("removed variable slot still indexed");
  const std::string& name = slot.var.name;
  if (!by_name_.erase(HashIndex::name_tag(name), [&](uint32_t p) { return p == pos; })) {
    internal_failure("variable record missing from the name index: " + name);
  }
  if (!in_place_) {
    by_index_.erase(HashIndex::index_tag(idx.v), [&](uint32_t p) { return p == pos; });
  }
  slot.live = false;
  slot.var.name = std::string();  // its memory goes now; the record waits for the sweep
  --live_;
  // Tombstones keep removal O(1) and the order intact; sweep them once they dominate.
  if (slots_.size() > 64 && live_ * 2 < slots_.size()) compact();
  return true;
}

void Environment::compact() {
  // Old position -> new; only live records are indexed, so only their entries are looked up.
  std::vector<uint32_t> moved(slots_.size(), HashIndex::kNone);
  uint32_t next = 0;
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].live) moved[i] = next++;
  }
  // Records move off the positions equal to their indices: index them by index first.
  HashIndex fresh;
  if (in_place_) {
    fresh.reserve(live_);
    for (size_t i = 0; i < slots_.size(); ++i) {
      if (slots_[i].live) fresh.insert(HashIndex::index_tag(slots_[i].idx.v), moved[i]);
    }
  }
  ChunkedVector<Slot> kept;
  kept.reserve(live_);
  // Cannot fail from here on: the stored hashes stay, only positions change.
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].live) kept.emplace_back(std::move(slots_[i]));
  }
  slots_ = std::move(kept);
  auto to_new = [&](uint32_t pos) { return moved[pos]; };
  by_name_.remap(to_new);
  if (in_place_) {
    by_index_ = std::move(fresh);
    in_place_ = false;
  } else {
    by_index_.remap(to_new);
  }
}

void Environment::index_positions() {
  HashIndex fresh;
  fresh.reserve(live_ + 1);
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].live) {
      fresh.insert(HashIndex::index_tag(slots_[i].idx.v), static_cast<uint32_t>(i));
    }
  }
  by_index_ = std::move(fresh);
  in_place_ = false;
}

Status Environment::insert_record(VarIdx idx, Variable record) {
  if (position_of(idx) != HashIndex::kNone) {
    return fail(ErrorKind::Decoding, "duplicate variable index " + std::to_string(idx.v));
  }
  const uint32_t tag = HashIndex::name_tag(record.name);
  if (position_of(record.name, tag) != HashIndex::kNone) {
    return fail(ErrorKind::Decoding, "duplicate variable name " + record.name);
  }
  push_record(idx, std::move(record), tag);
  if (idx.v >= next_index_) next_index_ = idx.v == kExhausted ? kExhausted : idx.v + 1;
  return {};
}

void Environment::set_next_index(uint32_t next) { next_index_ = std::max(next_index_, next); }

Environment Environment::clone_with_new_id() const {
  Environment copy(*this);
  copy.id_ = new_environment_id();
  if (copy.live_ != copy.slots_.size()) copy.compact();
  return copy;
}

// ---------------------------------------------------------------------------------------------
// Operations on handles

u128 environment_id(const EnvHandle& env) { return env.read()->id(); }

uint64_t environment_num_variables(const EnvHandle& env) { return env.read()->num_variables(); }

std::vector<VarRef> environment_variables(const EnvHandle& env) {
  std::vector<VarIdx> idxs = env.read()->indices();
  std::vector<VarRef> out;
  out.reserve(idxs.size());
  for (VarIdx i : idxs) out.push_back(VarRef{env, i});
  return out;
}

Result<VarRef> environment_get_variable(const EnvHandle& env, std::string_view name) {
  OM_ASSIGN_OR_RETURN(VarIdx idx, env.read()->name_index_lookup(name));
  return VarRef{env, idx};
}

Result<Vtype> variable_vtype(const VarRef& var) {
  auto g = var.env.read();
  OM_ASSIGN_OR_RETURN(const Variable* v, g->variable_by_index(var.idx));
  return v->vtype;
}

Result<std::string> variable_name(const VarRef& var) {
  auto g = var.env.read();
  OM_ASSIGN_OR_RETURN(const Variable* v, g->variable_by_index(var.idx));
  return v->name;
}

Result<Bounds> variable_bounds(const VarRef& var) {
  auto g = var.env.read();
  OM_ASSIGN_OR_RETURN(const Variable* v, g->variable_by_index(var.idx));
  return v->bounds;
}

bool environment_equal_contents(const EnvHandle& a, const EnvHandle& b) {
  return read_both(a, b, [](const Environment& first, const Environment& second) {
    if (second.num_variables() != first.num_variables()) return false;
    bool equal = true;
    first.for_each([&](VarIdx, const Variable& v) {
      if (!equal) return;
      auto idx = second.name_index_lookup(v.name);
      if (!idx) {
        equal = false;
        return;
      }
      const Variable* other = second.find(*idx);
      if (other == nullptr) internal_failure("name index entry without a record: " + v.name);
      // Bound equality is float equality: NaN never matches, 0.0 matches -0.0.
      equal = other->vtype == v.vtype && other->bounds == v.bounds;
    });
    return equal;
  });
}

EnvHandle environment_deep_clone(const EnvHandle& env) {
  Environment copy = env.read()->clone_with_new_id();
  return EnvHandle::make(std::move(copy));
}

void sort_names_by_index(const EnvHandle& env, std::vector<std::string>& names) {
  std::vector<std::pair<uint32_t, size_t>> keys;
  keys.reserve(names.size());
  {
    auto g = env.read();
    for (size_t i = 0; i < names.size(); ++i) {
      auto idx = g->name_index_lookup(names[i]);
      if (!idx) internal_failure("sort_names_by_index", idx.error());
      keys.emplace_back(idx->v, i);
    }
  }
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<std::string> sorted;
  sorted.reserve(names.size());
  for (const auto& k : keys) sorted.push_back(std::move(names[k.second]));
  names = std::move(sorted);
}

Result<VarRef> add_variable_locked(const EnvHandle& env, std::string_view name, Vtype vtype,
                                   const std::optional<LazyBounds>& bounds) {
  OM_ASSIGN_OR_RETURN(VarIdx idx, env.write()->add_variable(name, vtype, bounds));
  return VarRef{env, idx};
}

Result<VarRef> add_variable_locked(EnvHandle&& env, std::string_view name, Vtype vtype,
                                   const std::optional<LazyBounds>& bounds) {
  OM_ASSIGN_OR_RETURN(VarIdx idx, env.write()->add_variable(name, vtype, bounds));
  return VarRef{std::move(env), idx};
}

Result<VarRef> environment_add_variable_with_fallback(const EnvHandle& env, std::string_view name,
                                                      Vtype vtype,
                                                      const std::optional<LazyBounds>& bounds) {
  OM_ASSIGN_OR_RETURN(VarIdx idx, env.write()->add_variable_with_fallback(name, vtype, bounds));
  return VarRef{env, idx};
}

Result<VarIdx> Environment::add_variable_with_fallback(std::string_view name, Vtype vtype,
                                                       const std::optional<LazyBounds>& bounds) {
  Result<VarIdx> first = add_variable(name, vtype, bounds);
  if (first) return first;
  if (first.error().kind() != ErrorKind::VariableExists) return first;
  auto holder = name_index_lookup(name);
  if (!holder) internal_failure("fallback name lookup", holder.error());
  std::string fallback(name);
  fallback += '_';
  fallback += sqids_encode_one(holder->v);
  return add_variable(fallback, vtype, bounds);
}

Status Environment::add_variables(const NameBatch& names, Vtype vtype,
                                  const std::optional<LazyBounds>& bounds, size_t& added) {
  added = 0;
  const size_t n = names.size();
  const Result<Bounds> resolved = resolve_bounds(bounds, vtype);
  // A type or bounds that every element fails on, or a batch that would reach the end of the
  // index space or of the record positions mid-way: one addition at a time, which stops where
  // the one-by-one additions stop.
  const bool room =
      n <= size_t{kExhausted - next_index_} && slots_.size() + n <= size_t{HashIndex::kNone};
  if (vtype == Vtype::InvertedBinary || !resolved || !room) {
    for (size_t k = 0; k < n; ++k) {
      OM_TRY(add_variable(names[k], vtype, bounds));
      ++added;
    }
    return {};
  }
  // Elements from the first invalid name on are not added.
  size_t limit = names.checked() ? n : 0;
  while (limit < n && check_variable_name(names[limit])) ++limit;

  // Everything that may fail (memory) comes first.
  const auto base = static_cast<uint32_t>(slots_.size());  // the position of element 0
  if (in_place_ && next_index_ != base && limit > 0) index_positions();
  by_name_.reserve(by_name_.size() + limit);
  if (!in_place_) by_index_.reserve(by_index_.size() + limit);
  slots_.reserve(slots_.size() + limit);
  std::vector<uint32_t> tags(limit);
  for (size_t k = 0; k < limit; ++k) tags[k] = HashIndex::name_tag(names[k]);

  // Each element in batch order is indexed unless its name is taken, before the batch or by an
  // earlier element: there one-by-one additions stop. One walk of the index both looks the name
  // up and places it. The entries refer to records appended only afterwards (the index and the
  // records each written in one pass run faster than interleaved): their names are read from
  // the batch.
  size_t stop = 0;
  bool taken = false;
  for (; stop < limit; ++stop) {
    if (stop + kIndexAhead < limit) by_name_.prefetch(tags[stop + kIndexAhead]);
    const std::string_view name = names[stop];
    const uint32_t hit =
        by_name_.insert_unique(tags[stop], base + static_cast<uint32_t>(stop), [&](uint32_t pos) {
          return pos >= base ? names[pos - base] == name : slots_[pos].var.name == name;
        });
    if (hit != HashIndex::kNone) {
      taken = true;
      break;
    }
  }
  // The records, and the index by index when it is kept.
  size_t pushed = 0;
  auto commit = [&] {
    if (!in_place_) {
      for (size_t k = 0; k < pushed; ++k) {
        by_index_.insert(HashIndex::index_tag(next_index_ + static_cast<uint32_t>(k)),
                         base + static_cast<uint32_t>(k));
      }
    }
    live_ += pushed;
    next_index_ += static_cast<uint32_t>(pushed);
    added = pushed;
  };
  try {
    for (; pushed < stop; ++pushed) {
      slots_.append_made([&] {
        return Slot{Variable{*resolved, std::string(names[pushed]), std::nullopt, vtype}, true,
                    VarIdx(next_index_ + static_cast<uint32_t>(pushed))};
      });
    }
  } catch (...) {
    // A name's memory ran out: the records before it stay, as one-by-one additions leave them,
    // and the entries of the others go.
    for (size_t k = pushed; k < stop; ++k) {
      const auto pos = base + static_cast<uint32_t>(k);
      by_name_.erase(tags[k], [&](uint32_t p) { return p == pos; });
    }
    commit();
    throw;
  }
  commit();
  if (taken) return fail(ErrorKind::VariableExists, std::string(names[stop]));
  if (limit < n) return check_variable_name(names[limit]);
  return {};
}

void Environment::reserve_more(size_t n) {
  slots_.reserve(slots_.size() + n);
  by_name_.reserve(by_name_.size() + n);
  if (!in_place_) by_index_.reserve(by_index_.size() + n);
}

void Environment::release_spare() {
  slots_.shrink_to_fit();
  by_name_.shrink_to_fit();
  by_index_.shrink_to_fit();
}

Environment::Room Environment::room() const {
  return Room{slots_.capacity(), by_name_.capacity(), by_index_.capacity()};
}

Result<VarIdx> Environment::invert_binary(VarIdx idx) {
  const uint32_t pos = position_of(idx);
  if (pos == HashIndex::kNone || !slots_[pos].live) return not_existing(idx);
  const Variable& v = slots_[pos].var;
  if (v.vtype != Vtype::Binary) {
    return fail(ErrorKind::InvalidInversion,
                "vtype " + std::string(vtype_text(v.vtype)) + " cannot be inverted");
  }
  if (v.inverted) return *v.inverted;
  std::string partner_name = "~" + v.name;
  const uint32_t tag = HashIndex::name_tag(partner_name);
  if (position_of(partner_name, tag) != HashIndex::kNone)
    return fail(ErrorKind::VariableExists, std::move(partner_name));
  OM_ASSIGN_OR_RETURN(Bounds bounds, resolve_bounds(std::nullopt, Vtype::InvertedBinary));
  OM_TRY(check_index_left());
  VarIdx partner =
      append(Variable{bounds, std::move(partner_name), idx, Vtype::InvertedBinary}, tag);
  // Looked up again: the append may have moved or compacted the records.
  slots_[position_of(idx)].var.inverted = partner;
  return partner;
}

Result<VarRef> variable_invert(const VarRef& var) {
  Vtype vtype;
  std::optional<VarIdx> link;
  std::string name;
  {
    auto g = var.env.read();
    OM_ASSIGN_OR_RETURN(const Variable* v, g->variable_by_index(var.idx));
    vtype = v->vtype;
    link = v->inverted;
    if (vtype == Vtype::InvertedBinary && !link) name = v->name;
  }
  switch (vtype) {
    case Vtype::Spin:
    case Vtype::Integer:
    case Vtype::Real:
      return fail(ErrorKind::UnsupportedOperation, "not");
    case Vtype::InvertedBinary:
      if (link) return VarRef{var.env, *link};
      // Only decoded data can hold one: the add operations refuse the type.
      return fail(ErrorKind::InvalidInversion,
                  "InvertedBinary variable " + name + " has no partner to invert to");
    case Vtype::Binary:
      break;
  }
  if (link) return VarRef{var.env, *link};
  // The write lock is taken only now that the read lock is released; the creation tests
  // existence, type and link again since another thread may have acted in between.
  OM_ASSIGN_OR_RETURN(VarIdx partner, var.env.write()->invert_binary(var.idx));
  return VarRef{var.env, partner};
}

// ---------------------------------------------------------------------------------------------
// Lookups shared by the classes that take environments and samples

bool environment_value_equal(const EnvHandle& a, const EnvHandle& b) {
  if (a.same_cell(b)) return true;
  return read_both(a, b, [](const Environment& g, const Environment& other) {
    if (g.id() != other.id() || g.num_variables() != other.num_variables() ||
        g.next_index() != other.next_index()) {
      return false;
    }
    bool equal = true;
    other.for_each([&](VarIdx idx, const Variable& v) {
      if (!equal) return;
      const Variable* w = g.find(idx);
      equal = w != nullptr && w->name == v.name && w->vtype == v.vtype && w->bounds == v.bounds &&
              w->inverted == v.inverted;
    });
    return equal;
  });
}

Status check_environment_value_equal(const EnvHandle& a, const EnvHandle& b) {
  if (!environment_value_equal(a, b)) return fail(ErrorKind::DifferentEnvironments);
  return {};
}

void SampleByName::reserve(size_t n) {
  entries_.reserve(n);
  size_t buckets = 8;
  while (buckets < 2 * n) buckets *= 2;
  if (buckets > slots_.size()) rehash(buckets);
}

size_t SampleByName::probe(std::string_view name, size_t hash) const {
  const size_t mask = slots_.size() - 1;
  size_t i = hash & mask;
  while (slots_[i] != 0) {
    const Entry& e = entries_[slots_[i] - 1];
    if (e.hash == hash && e.name == name) return i;
    i = (i + 1) & mask;
  }
  return i;
}

void SampleByName::rehash(size_t buckets) {
  slots_.assign(buckets, 0);
  const size_t mask = buckets - 1;
  for (size_t p = 0; p < entries_.size(); ++p) {
    size_t i = entries_[p].hash & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = static_cast<uint32_t>(p + 1);
  }
}

void SampleByName::add(std::string_view name, double value) {
  // Positions are stored as 32-bit values; a sample that large cannot be indexed.
  if (entries_.size() >= UINT32_MAX - 1) throw std::bad_alloc();
  if ((entries_.size() + 1) * 2 > slots_.size()) rehash(slots_.empty() ? 8 : slots_.size() * 2);
  const size_t hash = std::hash<std::string_view>{}(name);
  const size_t i = probe(name, hash);
  if (slots_[i] != 0) {
    entries_[slots_[i] - 1].value = value;  // the later entry wins
    return;
  }
  entries_.push_back(Entry{name, hash, value});
  slots_[i] = static_cast<uint32_t>(entries_.size());
}

std::optional<double> SampleByName::find(std::string_view name) const {
  if (slots_.empty()) return std::nullopt;
  const uint32_t slot = slots_[probe(name, std::hash<std::string_view>{}(name))];
  if (slot == 0) return std::nullopt;
  return entries_[slot - 1].value;
}

}  // namespace om
