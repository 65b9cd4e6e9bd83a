#include "serializer/environment_message.h"

#include <algorithm>
#include <utility>

#include "serializer/envelope.h"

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

// The variables of one decode, gathered before the environment is built so that nothing exists
// when a refusal comes, and then inserted in ascending index order.
class VariableTable {
 public:
  explicit VariableTable(size_t capacity) { entries_.reserve(capacity); }

  void add(uint32_t idx, Variable var) { entries_.push_back(Entry{idx, std::move(var)}); }
  size_t size() const { return entries_.size(); }
  Variable& at(size_t pos) { return entries_[pos].var; }

  // The environment. A repeated index or name is refused: the later entry would silently replace
  // the earlier one. Without `next_idx` the next index is the highest index + 1; a given one must
  // be above every index, else it would hand out one in use. Cost: a sort and one insertion per
  // variable.
  Result<Environment> build(std::optional<uint32_t> next_idx, size_t ghosts) && {
    std::sort(entries_.begin(), entries_.end(),
              [](const Entry& a, const Entry& b) { return a.idx < b.idx; });
    const uint64_t limit = announce_limit(entries_.size(), ghosts);
    if (!entries_.empty() && entries_.back().idx >= limit) {
      return fail(ErrorKind::Decoding, far_beyond("variable index", entries_.back().idx, ghosts));
    }
    if (next_idx && *next_idx > limit) {
      return fail(ErrorKind::Decoding, far_beyond("next index", *next_idx, ghosts));
    }
    for (size_t k = 1; k < entries_.size(); ++k) {
      if (entries_[k].idx == entries_[k - 1].idx) {
        return fail(ErrorKind::Decoding,
                    "duplicate variable index " + std::to_string(entries_[k].idx));
      }
    }
    if (next_idx && !entries_.empty() && *next_idx <= entries_.back().idx) {
      return fail(ErrorKind::Decoding, "next index " + std::to_string(*next_idx) +
                                           " is not above the highest variable index " +
                                           std::to_string(entries_.back().idx));
    }
    Environment env;
    // Refuses a repeated name with Decoding.
    for (Entry& e : entries_) OM_TRY(env.insert_record(VarIdx(e.idx), std::move(e.var)));
    if (next_idx) env.set_next_index(*next_idx);
    return env;
  }

  // Indices an environment of this message may use: every index below the limit. An index costs
  // a whole record or a ghost entry in any encoding we write, so a few bytes announcing a huge
  // index (which a re-encoding would answer with one ghost per missing index, and a dense
  // evaluation with one slot each) are refused; the factor and the slack leave room for any
  // order in which a writer may have listed its ghosts.
  uint64_t announce_limit(size_t variables, size_t ghosts) const {
    return kAnnounceFactor * (uint64_t{variables} + ghosts) + kAnnounceSlack;
  }
  std::string far_beyond(std::string_view what, uint32_t value, size_t ghosts) const {
    return std::string(what) + " " + std::to_string(value) + " lies far beyond the " +
           std::to_string(entries_.size()) + " variables and " + std::to_string(ghosts) +
           " ghost entries of the message";
  }
  static constexpr uint64_t kAnnounceFactor = 4;
  static constexpr uint64_t kAnnounceSlack = 1024;

 private:
  struct Entry {
    uint32_t idx;
    Variable var;
  };
  std::vector<Entry> entries_;
};

void require_parallel(size_t have, size_t need, std::string_view list, std::string_view of) {
  if (have < need) {
    malformed(std::string(list) + " has fewer entries than " + std::string(of));
  }
}

void add_plain(VariableTable& table, Vtype vtype, const std::vector<uint32_t>& indices,
               const std::vector<std::string>& names, std::string_view names_field,
               std::string_view index_field) {
  require_parallel(names.size(), indices.size(), names_field, index_field);
  Result<Bounds> bounds = resolve_bounds(std::nullopt, vtype);
  if (!bounds) internal_failure("default bounds", bounds.error());
  for (size_t k = 0; k < indices.size(); ++k) {
    table.add(indices[k], Variable{*bounds, names[k], std::nullopt, vtype});
  }
}

struct BoundLists {
  const std::vector<uint8_t>& has_lower;
  const std::vector<uint8_t>& has_upper;
  const std::vector<double>& lower;
  const std::vector<double>& upper;
  std::string_view prefix;  // "integer" or "real"
};

void add_bounded(VariableTable& table, Vtype vtype, const std::vector<uint32_t>& indices,
                 const std::vector<std::string>& names, const BoundLists& b) {
  std::string p(b.prefix);
  require_parallel(names.size(), indices.size(), p + "_names", p);
  require_parallel(b.has_lower.size(), indices.size(), p + "_bounds_has_lower", p);
  require_parallel(b.has_upper.size(), indices.size(), p + "_bounds_has_upper", p);
  size_t next_lower = 0, next_upper = 0;
  for (size_t k = 0; k < indices.size(); ++k) {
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
    if (!bounds) internal_failure("bounds of SerEnvironment variable " + names[k], bounds.error());
    table.add(indices[k], Variable{*bounds, names[k], std::nullopt, vtype});
  }
}

// Spin, Integer and Real, common to both versions.
void add_rest(VariableTable& table, const SerEnvironmentCommon& m) {
  add_plain(table, Vtype::Spin, m.spin, m.spin_names, "spin_names", "spin");
  add_bounded(table, Vtype::Integer, m.integer, m.integer_names,
              BoundLists{m.integer_bounds_has_lower, m.integer_bounds_has_upper,
                         m.integer_bounds_lower, m.integer_bounds_upper, "integer"});
  add_bounded(table, Vtype::Real, m.real, m.real_names,
              BoundLists{m.real_bounds_has_lower, m.real_bounds_has_upper, m.real_bounds_lower,
                         m.real_bounds_upper, "real"});
}

// How many variables the lists can make: an index without its name makes none, so a long index
// run reserves nothing beyond what the names behind it fill.
size_t common_capacity(const SerEnvironmentCommon& m) {
  return std::min(m.binary.size(), m.binary_names.size()) +
         std::min(m.spin.size(), m.spin_names.size()) +
         std::min(m.integer.size(), m.integer_names.size()) +
         std::min(m.real.size(), m.real_names.size());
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
  // variables_len is only a capacity hint; the lists themselves bound the table.
  VariableTable table(common_capacity(m) +
                      std::min(m.inverted_binary.size(), m.inverted_binary_names.size()));
  add_plain(table, Vtype::Binary, m.binary, m.binary_names, "binary_names", "binary");
  add_plain(table, Vtype::InvertedBinary, m.inverted_binary, m.inverted_binary_names,
            "inverted_binary_names", "inverted_binary");
  add_rest(table, m);
  OM_ASSIGN_OR_RETURN(Environment env, std::move(table).build(std::nullopt, m.ghosts.size()));

  // Each inverted variable is linked to the binary named as it is without its leading "~".
  // Names are unique by now. One without such a binary is refused: every later operation takes
  // an inverted variable to have a partner (its value is read through it).
  for (uint32_t idx : m.inverted_binary) {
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

Result<Environment> decode_environment_v1(std::span<const uint8_t> data) {
  OM_ASSIGN_OR_RETURN(SerEnvironmentV1 m, pb::decode<SerEnvironmentV1>(data));
  require_parallel(m.binary_names.size(), m.binary.size(), "binary_names", "binary");
  size_t partners = 0;
  if (!m.binary_is_inverted.empty()) {
    require_parallel(m.binary_is_inverted.size(), m.binary.size(), "binary_is_inverted", "binary");
    for (size_t k = 0; k < m.binary.size(); ++k) partners += m.binary_is_inverted[k] != 0 ? 1 : 0;
    if (partners > m.inverted_binary.size()) {
      malformed("binary_is_inverted flags more partners than inverted_binary holds");
    }
  }
  VariableTable table(common_capacity(m) + partners);
  Result<Bounds> bin_bounds = resolve_bounds(std::nullopt, Vtype::Binary);
  if (!bin_bounds) internal_failure("default bounds", bin_bounds.error());
  Result<Bounds> inv_bounds = resolve_bounds(std::nullopt, Vtype::InvertedBinary);
  if (!inv_bounds) internal_failure("default bounds", inv_bounds.error());
  size_t next_partner = 0;
  for (size_t k = 0; k < m.binary.size(); ++k) {
    const std::string& name = m.binary_names[k];
    size_t pos = table.size();
    table.add(m.binary[k], Variable{*bin_bounds, name, std::nullopt, Vtype::Binary});
    if (m.binary_is_inverted.empty() || m.binary_is_inverted[k] == 0) continue;
    uint32_t inv_idx = m.inverted_binary[next_partner++];
    table.add(inv_idx,
              Variable{*inv_bounds, "~" + name, VarIdx(m.binary[k]), Vtype::InvertedBinary});
    table.at(pos).inverted = VarIdx(inv_idx);
  }
  add_rest(table, m);
  return std::move(table).build(m.next_idx, 0);
}

Result<Environment> decode_environment(std::span<const uint8_t> payload, uint32_t version) {
  if (version == kVersion0 || version == kLegacyVersion) return decode_environment_v0(payload);
  return decode_environment_v1(payload);
}

}  // namespace om
