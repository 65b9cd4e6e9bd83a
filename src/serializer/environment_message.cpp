#include "serializer/environment_message.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "core/interrupt.h"
#include "serializer/envelope.h"
#include "serializer/stream_message.h"

namespace om {
namespace {

void append_bounds(const Bounds& b, std::vector<uint8_t>& has_lower,
                   std::vector<uint8_t>& has_upper, std::vector<double>& lower,
                   std::vector<double>& upper) {
  has_lower.push_back(b.lower.is_number() ? 1 : 0);
  if (b.lower.is_number()) lower.push_back(b.lower.value());
  has_upper.push_back(b.upper.is_number() ? 1 : 0);
  if (b.upper.is_number()) upper.push_back(b.upper.value());
}

[[noreturn]] void malformed(std::string_view what) {
  internal_failure("malformed SerEnvironment: " + std::string(what));
}

void require_parallel(size_t have, size_t need, std::string_view list, std::string_view of) {
  if (have < need) {
    malformed(std::string(list) + " has fewer entries than " + std::string(of));
  }
}

Bounds default_bounds(Vtype vtype) {
  Result<Bounds> bounds = resolve_bounds(std::nullopt, vtype);
  if (!bounds) internal_failure("default bounds", bounds.error());
  return *bounds;
}

// A decode reads the message in three passes, each front to back over the lists it needs (the
// lists may be spools): the structural checks, in the order the variables are made; the checks
// of the indices, before any name is copied out of the message; then the variables themselves.
// A refusal thus comes in the order a single pass that made every variable first would give,
// without holding what the variables of a refused message would hold.

// The bound lists of one bounded type.
template <class Msg>
struct BoundLists {
  const typename Msg::template List<uint8_t>& has_lower;
  const typename Msg::template List<uint8_t>& has_upper;
  const typename Msg::template List<double>& lower;
  const typename Msg::template List<double>& upper;
  std::string_view prefix;  // "integer" or "real"
};

template <class Msg>
BoundLists<Msg> integer_bounds(const Msg& m) {
  return {m.integer_bounds_has_lower, m.integer_bounds_has_upper, m.integer_bounds_lower,
          m.integer_bounds_upper, "integer"};
}

template <class Msg>
BoundLists<Msg> real_bounds(const Msg& m) {
  return {m.real_bounds_has_lower, m.real_bounds_has_upper, m.real_bounds_lower,
          m.real_bounds_upper, "real"};
}

// The bounds of each variable of a bounded type in turn, handed to `take(k, bounds)`: flag k of
// a has-list true takes the next value of its value list. A list shorter than it must be and a
// bound the type refuses are internal failures.
template <class Msg, class Indices, class Names, class Take>
Status walk_bounded(Vtype vtype, const Indices& indices, const Names& names,
                    const BoundLists<Msg>& b, Take&& take) {
  const std::string p(b.prefix);
  require_parallel(names.size(), indices.size(), p + "_names", p);
  require_parallel(b.has_lower.size(), indices.size(), p + "_bounds_has_lower", p);
  require_parallel(b.has_upper.size(), indices.size(), p + "_bounds_has_upper", p);
  InterruptPoll poll;
  const size_t n = indices.size();
  size_t next_lower = 0, next_upper = 0;
  for (size_t k = 0; k < n; ++k) {
    OM_TRY(poll.add(1));
    LazyBounds given;
    if (b.has_lower[k] != 0) {
      if (next_lower >= b.lower.size()) malformed(p + "_bounds_lower has fewer values than flags");
      given.lower = Bound::number(b.lower[next_lower++]);
    } else {
      given.lower = Bound::unbounded();
    }
    if (b.has_upper[k] != 0) {
      if (next_upper >= b.upper.size()) malformed(p + "_bounds_upper has fewer values than flags");
      given.upper = Bound::number(b.upper[next_upper++]);
    } else {
      given.upper = Bound::unbounded();
    }
    Result<Bounds> bounds = resolve_bounds(given, vtype);
    if (!bounds) {
      internal_failure("bounds of SerEnvironment variable " + std::string(names[k]),
                       bounds.error());
    }
    take(k, *bounds);
  }
  return {};
}

// The structural checks of Spin, Integer and Real, common to both versions.
template <class Msg>
Status check_rest(const Msg& m) {
  require_parallel(m.spin_names.size(), m.spin.size(), "spin_names", "spin");
  auto none = [](size_t, const Bounds&) {};
  OM_TRY(walk_bounded(Vtype::Integer, m.integer, m.integer_names, integer_bounds(m), none));
  return walk_bounded(Vtype::Real, m.real, m.real_names, real_bounds(m), none);
}

// The first `n` elements of a list to `f`, polling Ctrl-C.
template <class List, class F>
Status each_of(const List& list, size_t n, F& f) {
  InterruptPoll poll;
  for (size_t k = 0; k < n; ++k) {
    OM_TRY(poll.add(1));
    f(list[k]);
  }
  return {};
}

std::string far_beyond(std::string_view what, uint32_t value, size_t variables, size_t ghosts) {
  return std::string(what) + " " + std::to_string(value) + " lies far beyond the " +
         std::to_string(variables) + " variables and " + std::to_string(ghosts) +
         " ghost entries of the message";
}

// The checks of the indices that `each(f)` hands to `f`, `count` of them: every index a decode
// stores. Indices an environment of this message may use lie below a limit: an index costs a
// whole record or a ghost entry in any encoding we write, so a few bytes announcing a huge index
// (which a re-encoding would answer with one ghost per missing index, and a dense evaluation with
// one slot each) are refused; the factor and the slack leave room for any order in which a
// writer may have listed its ghosts. A repeated index is refused (the later variable would
// silently replace the earlier one), the lowest one named. A given next index must lie above
// every index, else it would hand out one in use. Holds a bit per index up to the highest or
// four bytes per index, whichever is less.
template <class Each>
Status check_indices(Each&& each, size_t count, size_t ghosts, std::optional<uint32_t> next_idx) {
  constexpr uint64_t kAnnounceFactor = 4;
  constexpr uint64_t kAnnounceSlack = 1024;
  if (count == 0) {
    if (next_idx && *next_idx > kAnnounceFactor * ghosts + kAnnounceSlack) {
      return fail(ErrorKind::Decoding, far_beyond("next index", *next_idx, 0, ghosts));
    }
    return {};
  }
  uint32_t highest = 0;
  auto top = [&](uint32_t idx) { highest = std::max(highest, idx); };
  OM_TRY(each(top));
  const uint64_t limit = kAnnounceFactor * (uint64_t{count} + ghosts) + kAnnounceSlack;
  if (highest >= limit) {
    return fail(ErrorKind::Decoding, far_beyond("variable index", highest, count, ghosts));
  }
  if (next_idx && *next_idx > limit) {
    return fail(ErrorKind::Decoding, far_beyond("next index", *next_idx, count, ghosts));
  }
  std::optional<uint32_t> repeated;
  const uint64_t words = (uint64_t{highest} >> 6) + 1;
  if (words * 8 <= uint64_t{count} * 4 + 4096) {
    std::vector<uint64_t> seen(static_cast<size_t>(words), 0);
    auto mark = [&](uint32_t idx) {
      uint64_t& word = seen[idx >> 6];
      const uint64_t bit = uint64_t{1} << (idx & 63);
      if ((word & bit) != 0 && (!repeated || idx < *repeated)) repeated = idx;
      word |= bit;
    };
    OM_TRY(each(mark));
  } else {
    std::vector<uint32_t> sorted;
    sorted.reserve(count);
    auto keep = [&](uint32_t idx) { sorted.push_back(idx); };
    OM_TRY(each(keep));
    std::sort(sorted.begin(), sorted.end());
    const auto at = std::adjacent_find(sorted.begin(), sorted.end());
    if (at != sorted.end()) repeated = *at;
  }
  if (repeated) {
    return fail(ErrorKind::Decoding, "duplicate variable index " + std::to_string(*repeated));
  }
  if (next_idx && *next_idx <= highest) {
    return fail(ErrorKind::Decoding, "next index " + std::to_string(*next_idx) +
                                         " is not above the highest variable index " +
                                         std::to_string(highest));
  }
  return {};
}

// The variables of one decode, gathered before the environment is built so that nothing exists
// when a refusal comes, and then inserted in ascending index order. Their indices have passed
// check_indices.
class VariableTable {
 public:
  explicit VariableTable(size_t capacity) { entries_.reserve(capacity); }

  void add(uint32_t idx, Variable var) { entries_.push_back(Entry{idx, std::move(var)}); }

  // The environment. A repeated name is refused: the later variable would silently replace the
  // earlier one. Without `next_idx` the next index is the highest index + 1. Cost: a sort of
  // (index, position) keys, none when the variables come in ascending order, and one insertion
  // per variable.
  Result<Environment> build(std::optional<uint32_t> next_idx) && {
    InterruptPoll poll;
    Environment env;
    // Refuses a repeated name with Decoding.
    auto insert = [&](Entry& e) { return env.insert_record(VarIdx(e.idx), std::move(e.var)); };
    const bool ascending =
        std::is_sorted(entries_.begin(), entries_.end(),
                       [](const Entry& a, const Entry& b) { return a.idx < b.idx; });
    if (ascending) {
      for (Entry& e : entries_) {
        OM_TRY(poll.add(1));
        OM_TRY(insert(e));
      }
    } else {
      // The keys sort, not the variables: a key is eight bytes, a variable ten times that.
      std::vector<uint64_t> keys;
      keys.reserve(entries_.size());
      for (size_t pos = 0; pos < entries_.size(); ++pos) {
        keys.push_back(uint64_t{entries_[pos].idx} << 32 | pos);
      }
      std::sort(keys.begin(), keys.end());
      for (uint64_t key : keys) {
        OM_TRY(poll.add(1));
        OM_TRY(insert(entries_[static_cast<uint32_t>(key)]));
      }
    }
    if (next_idx) env.set_next_index(*next_idx);
    return env;
  }

 private:
  struct Entry {
    uint32_t idx;
    Variable var;
  };
  std::vector<Entry> entries_;
};

template <class Indices, class Names>
Status add_plain(VariableTable& table, Vtype vtype, const Indices& indices, const Names& names) {
  const Bounds bounds = default_bounds(vtype);
  InterruptPoll poll;
  const size_t n = indices.size();
  for (size_t k = 0; k < n; ++k) {
    OM_TRY(poll.add(1));
    table.add(indices[k], Variable{bounds, names[k], std::nullopt, vtype});
  }
  return {};
}

// Spin, Integer and Real, common to both versions (checked by check_rest).
template <class Msg>
Status add_rest(VariableTable& table, const Msg& m) {
  OM_TRY(add_plain(table, Vtype::Spin, m.spin, m.spin_names));
  OM_TRY(walk_bounded(
      Vtype::Integer, m.integer, m.integer_names, integer_bounds(m),
      [&](size_t k, const Bounds& bounds) {
        table.add(m.integer[k], Variable{bounds, m.integer_names[k], std::nullopt, Vtype::Integer});
      }));
  return walk_bounded(
      Vtype::Real, m.real, m.real_names, real_bounds(m), [&](size_t k, const Bounds& bounds) {
        table.add(m.real[k], Variable{bounds, m.real_names[k], std::nullopt, Vtype::Real});
      });
}

// The indices of Spin, Integer and Real to `f`.
template <class Msg, class F>
Status each_rest_index(const Msg& m, F& f) {
  OM_TRY(each_of(m.spin, m.spin.size(), f));
  OM_TRY(each_of(m.integer, m.integer.size(), f));
  return each_of(m.real, m.real.size(), f);
}

// Runs of small fields at the top of a streamed message, each a one-byte key of a varint field and
// a one-byte value: what a bomb of one repeated byte is made of (a few kilobytes of zstd frames
// expand to billions of them), read in one loop over the piece at hand as merge_one would read
// them one by one. Anything else ends the run and is left to merge_one.
template <class Msg>
class SmallFields {
 public:
  SmallFields() {
    kind_[1 << 3] = Kind::Skip;  // field 1 is unknown to both versions
    kind_[2 << 3] = Kind::Count;
    const std::pair<uint32_t, pb::Spool<uint32_t> Msg::*> lists[] = {
        {3, &Msg::binary}, {4, &Msg::spin}, {5, &Msg::integer}, {6, &Msg::real}};
    for (const auto& [number, list] : lists) {
      kind_[number << 3] = Kind::Index;
      indices_[number << 3] = list;
    }
    const std::pair<uint32_t, pb::Spool<uint8_t> Msg::*> flag_lists[] = {
        {11, &Msg::integer_bounds_has_lower},
        {12, &Msg::integer_bounds_has_upper},
        {15, &Msg::real_bounds_has_lower}};
    for (const auto& [number, list] : flag_lists) {
      kind_[number << 3] = Kind::Flag;
      flags_[number << 3] = list;
    }
  }

  void read(Msg& m, pb::StreamReader& r) const {
    const pb::ByteView piece = r.contiguous(UINT64_MAX);
    size_t at = 0;
    for (; piece.size() - at >= 2; at += 2) {
      const uint8_t key = piece[at];
      const uint8_t value = piece[at + 1];
      if (value >= 0x80) break;
      const Kind kind = kind_[key];
      if (kind == Kind::None) break;
      if (kind == Kind::Index) {
        (m.*indices_[key]).push_back(value);
      } else if (kind == Kind::Flag) {
        (m.*flags_[key]).push_back(value != 0 ? 1 : 0);
      } else if (kind == Kind::Count) {
        m.varcount = value;
      }
    }
    r.advance(at);
  }

 private:
  enum class Kind : uint8_t { None, Skip, Count, Index, Flag };
  std::array<Kind, 256> kind_{};
  std::array<pb::Spool<uint32_t> Msg::*, 256> indices_{};
  std::array<pb::Spool<uint8_t> Msg::*, 256> flags_{};
};

// pb::read_stream with the runs of small fields read in one loop.
template <class Msg>
bool read_environment(Msg& m, pb::StreamReader& r) {
  static const SmallFields<Msg> small;
  while (r.has_remaining()) {
    small.read(m, r);
    if (!r.has_remaining()) break;
    if (!pb::detail::merge_one(m, r, pb::kRecursionLimit)) return false;
  }
  return r.ended_cleanly();
}

template <class Msg>
Result<Environment> assemble_v0(const Msg& m) {
  require_parallel(m.binary_names.size(), m.binary.size(), "binary_names", "binary");
  require_parallel(m.inverted_binary_names.size(), m.inverted_binary.size(),
                   "inverted_binary_names", "inverted_binary");
  OM_TRY(check_rest(m));
  const size_t count =
      m.binary.size() + m.inverted_binary.size() + m.spin.size() + m.integer.size() + m.real.size();
  // variables_len is only a capacity hint; the lists themselves bound the table.
  OM_TRY(check_indices(
      [&](auto& f) -> Status {
        OM_TRY(each_of(m.binary, m.binary.size(), f));
        OM_TRY(each_of(m.inverted_binary, m.inverted_binary.size(), f));
        return each_rest_index(m, f);
      },
      count, m.ghosts.size(), std::nullopt));

  VariableTable table(count);
  OM_TRY(add_plain(table, Vtype::Binary, m.binary, m.binary_names));
  OM_TRY(add_plain(table, Vtype::InvertedBinary, m.inverted_binary, m.inverted_binary_names));
  OM_TRY(add_rest(table, m));
  OM_ASSIGN_OR_RETURN(Environment env, std::move(table).build(std::nullopt));

  // Each inverted variable is linked to the binary named as it is without its leading "~".
  // Names are unique by now. One without such a binary is refused: every later operation takes
  // an inverted variable to have a partner (its value is read through it).
  InterruptPoll poll;
  for (uint32_t idx : m.inverted_binary) {
    OM_TRY(poll.add(1));
    Variable* inv = *env.variable_by_index_mut(VarIdx(idx));
    std::string_view name = inv->name;
    Variable* partner = nullptr;
    Result<VarIdx> partner_idx = fail(ErrorKind::VariableNotExisting);
    if (!name.empty() && name.front() == '~') {
      partner_idx = env.name_index_lookup(name.substr(1));
      if (partner_idx) partner = *env.variable_by_index_mut(*partner_idx);
    }
    if (partner == nullptr || partner->vtype != Vtype::Binary || partner->inverted) {
      return fail(ErrorKind::Decoding,
                  "inverted binary variable " + inv->name + " has no binary partner");
    }
    partner->inverted = VarIdx(idx);
    inv->inverted = *partner_idx;
  }
  return env;
}

template <class Msg>
Result<Environment> assemble_v1(const Msg& m) {
  require_parallel(m.binary_names.size(), m.binary.size(), "binary_names", "binary");
  const size_t binaries = m.binary.size();
  const bool flagged = !m.binary_is_inverted.empty();
  size_t partners = 0;
  if (flagged) {
    require_parallel(m.binary_is_inverted.size(), binaries, "binary_is_inverted", "binary");
    InterruptPoll poll;
    for (size_t k = 0; k < binaries; ++k) {
      OM_TRY(poll.add(1));
      partners += m.binary_is_inverted[k] != 0 ? 1 : 0;
    }
    if (partners > m.inverted_binary.size()) {
      malformed("binary_is_inverted flags more partners than inverted_binary holds");
    }
  }
  OM_TRY(check_rest(m));
  const size_t count = binaries + partners + m.spin.size() + m.integer.size() + m.real.size();
  OM_TRY(check_indices(
      [&](auto& f) -> Status {
        OM_TRY(each_of(m.binary, binaries, f));
        OM_TRY(each_of(m.inverted_binary, partners, f));
        return each_rest_index(m, f);
      },
      count, 0, m.next_idx));

  VariableTable table(count);
  const Bounds bin_bounds = default_bounds(Vtype::Binary);
  const Bounds inv_bounds = default_bounds(Vtype::InvertedBinary);
  InterruptPoll poll;
  size_t next_partner = 0;
  for (size_t k = 0; k < binaries; ++k) {
    OM_TRY(poll.add(1));
    std::string name = m.binary_names[k];
    const uint32_t idx = m.binary[k];
    if (!flagged || m.binary_is_inverted[k] == 0) {
      table.add(idx, Variable{bin_bounds, std::move(name), std::nullopt, Vtype::Binary});
      continue;
    }
    const uint32_t inv_idx = m.inverted_binary[next_partner++];
    table.add(idx, Variable{bin_bounds, name, VarIdx(inv_idx), Vtype::Binary});
    table.add(inv_idx, Variable{inv_bounds, "~" + name, VarIdx(idx), Vtype::InvertedBinary});
  }
  OM_TRY(add_rest(table, m));
  return std::move(table).build(m.next_idx);
}

}  // namespace

SerEnvironment build_ser_environment(const Environment& env) {
  SerEnvironment msg;
  uint32_t highest = 0;
  uint32_t prev = 0;
  uint32_t count = 0;
  env.for_each([&](VarIdx vidx, const Variable& var) {
    uint32_t i = vidx.v;
    highest = std::max(highest, i);
    // Indices missing since the previous variable, in map order (index 0 is never listed).
    for (uint64_t g = uint64_t{prev} + 1; g < i; ++g) {
      msg.ghosts.push_back(static_cast<uint32_t>(g));
    }
    prev = i;
    ++count;
    switch (var.vtype) {
      case Vtype::Binary:
        msg.binary.push_back(i);
        msg.binary_names.push_back(var.name);
        break;
      case Vtype::InvertedBinary:
        msg.inverted_binary.push_back(i);
        msg.inverted_binary_names.push_back(var.name);
        break;
      case Vtype::Spin:
        msg.spin.push_back(i);
        msg.spin_names.push_back(var.name);
        break;
      case Vtype::Integer:
        msg.integer.push_back(i);
        msg.integer_names.push_back(var.name);
        append_bounds(var.bounds, msg.integer_bounds_has_lower, msg.integer_bounds_has_upper,
                      msg.integer_bounds_lower, msg.integer_bounds_upper);
        break;
      case Vtype::Real:
        msg.real.push_back(i);
        msg.real_names.push_back(var.name);
        append_bounds(var.bounds, msg.real_bounds_has_lower, msg.real_bounds_has_upper,
                      msg.real_bounds_lower, msg.real_bounds_upper);
        break;
    }
  });
  msg.varcount = count;
  msg.variables_len = uint64_t{highest} + 1;
  return msg;
}

pb::Bytes encode_ser_environment(const SerEnvironment& msg) { return pb::encode(msg); }

Result<pb::Bytes> encode_environment(const Environment& env, bool compress,
                                     std::optional<int32_t> level) {
  return encode_enveloped(encode_ser_environment(build_ser_environment(env)), kVersion0, compress,
                          level);
}

Result<Environment> decode_environment_v0(std::span<const uint8_t> data) {
  OM_ASSIGN_OR_RETURN(SerEnvironment m, pb::decode<SerEnvironment>(data));
  return assemble_v0(m);
}

Result<Environment> decode_environment_v1(std::span<const uint8_t> data) {
  OM_ASSIGN_OR_RETURN(SerEnvironmentV1 m, pb::decode<SerEnvironmentV1>(data));
  return assemble_v1(m);
}

Result<Environment> decode_environment_v0(pb::StreamReader& in) {
  SerEnvironmentOf<pb::SpoolLists> m;
  if (!read_environment(m, in)) return fail(pb::stream_failure(in));
  return assemble_v0(m);
}

Result<Environment> decode_environment_v1(pb::StreamReader& in) {
  SerEnvironmentV1Of<pb::SpoolLists> m;
  if (!read_environment(m, in)) return fail(pb::stream_failure(in));
  return assemble_v1(m);
}

Result<Environment> decode_environment(std::span<const uint8_t> payload, uint32_t version) {
  if (version == kVersion0 || version == kLegacyVersion) return decode_environment_v0(payload);
  return decode_environment_v1(payload);
}

IoResult<Result<Environment>> decode_environment_enveloped(pb::ByteView input) {
  return pb::decode_enveloped_stream<Environment>(
      input,
      [](pb::ByteView message, uint32_t version) { return decode_environment(message, version); },
      [](pb::StreamReader& in, uint32_t version) {
        if (version == kVersion0 || version == kLegacyVersion) return decode_environment_v0(in);
        return decode_environment_v1(in);
      });
}

}  // namespace om
