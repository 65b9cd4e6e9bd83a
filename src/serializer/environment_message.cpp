#include "serializer/environment_message.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "serializer/envelope.h"

namespace om {
namespace {

void append_bounds(const Bounds& b, std::vector<uint8_t>& has_lower, std::vector<uint8_t>& has_upper,
                   std::vector<double>& lower, std::vector<double>& upper) {
  has_lower.push_back(b.lower.is_number() ? 1 : 0);
  if (b.lower.is_number()) lower.push_back(b.lower.value());
  has_upper.push_back(b.upper.is_number() ? 1 : 0);
  if (b.upper.is_number()) upper.push_back(b.upper.value());
}

[[noreturn]] void malformed(std::string_view what) {
  internal_failure("malformed SerEnvironment: " + std::string(what));
}

// The variables of one decode, gathered before the environment is built so that nothing exists
// when a refusal comes. Names are indexed by views into the entries, which are reserved up front
// for every variable the message can hold and so never move.
class VariableTable {
 public:
  explicit VariableTable(size_t capacity) {
    entries_.reserve(capacity);
    indices_.reserve(capacity);
    names_.reserve(capacity);
  }

  // A repeated index or name is refused: the later entry would silently replace the earlier one.
  Result<size_t> add(uint32_t idx, Variable var) {
    if (!indices_.insert(idx).second) {
      return fail(ErrorKind::Decoding, "duplicate variable index " + std::to_string(idx));
    }
    if (names_.count(var.name) != 0) {
      return fail(ErrorKind::Decoding, "duplicate variable name " + var.name);
    }
    if (entries_.size() == entries_.capacity()) malformed("more variables than counted");
    entries_.push_back(Entry{idx, std::move(var)});
    names_.emplace(entries_.back().var.name, entries_.size() - 1);
    return entries_.size() - 1;
  }

  std::optional<size_t> find_name(std::string_view name) const {
    auto it = names_.find(name);
    if (it == names_.end()) return std::nullopt;
    return it->second;
  }
  Variable& at(size_t pos) { return entries_[pos].var; }
  uint32_t index_at(size_t pos) const { return entries_[pos].idx; }

  // The environment, variables in ascending index order. Without `next_idx` the next index is the
  // highest index + 1; a given one must be above every index, else it would hand out one in use.
  Result<Environment> build(std::optional<uint32_t> next_idx) && {
    std::sort(entries_.begin(), entries_.end(),
              [](const Entry& a, const Entry& b) { return a.idx < b.idx; });
    if (next_idx && !entries_.empty() && *next_idx <= entries_.back().idx) {
      return fail(ErrorKind::Decoding, "next index " + std::to_string(*next_idx) +
                                           " is not above the highest variable index " +
                                           std::to_string(entries_.back().idx));
    }
    names_.clear();  // its views die with the entries
    Environment env;
    for (Entry& e : entries_) OM_TRY(env.insert_record(VarIdx(e.idx), std::move(e.var)));
    if (next_idx) env.set_next_index(*next_idx);
    return env;
  }

 private:
  struct Entry {
    uint32_t idx;
    Variable var;
  };
  std::vector<Entry> entries_;
  std::unordered_set<uint32_t> indices_;
  std::unordered_map<std::string_view, size_t> names_;
};

void require_parallel(size_t have, size_t need, std::string_view list, std::string_view of) {
  if (have < need) {
    malformed(std::string(list) + " has fewer entries than " + std::string(of));
  }
}

Status add_plain(VariableTable& table, Vtype vtype, const std::vector<uint32_t>& indices,
                 const std::vector<std::string>& names, std::string_view names_field,
                 std::string_view index_field) {
  require_parallel(names.size(), indices.size(), names_field, index_field);
  Result<Bounds> bounds = resolve_bounds(std::nullopt, vtype);
  if (!bounds) internal_failure("default bounds", bounds.error());
  for (size_t k = 0; k < indices.size(); ++k) {
    OM_TRY(table.add(indices[k], Variable{*bounds, names[k], std::nullopt, vtype}));
  }
  return {};
}

struct BoundLists {
  const std::vector<uint8_t>& has_lower;
  const std::vector<uint8_t>& has_upper;
  const std::vector<double>& lower;
  const std::vector<double>& upper;
  std::string_view prefix;  // "integer" or "real"
};

Status add_bounded(VariableTable& table, Vtype vtype, const std::vector<uint32_t>& indices,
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
    OM_TRY(table.add(indices[k], Variable{*bounds, names[k], std::nullopt, vtype}));
  }
  return {};
}

// Spin, Integer and Real, common to both versions.
Status add_rest(VariableTable& table, const SerEnvironmentCommon& m) {
  OM_TRY(add_plain(table, Vtype::Spin, m.spin, m.spin_names, "spin_names", "spin"));
  OM_TRY(add_bounded(table, Vtype::Integer, m.integer, m.integer_names,
                     BoundLists{m.integer_bounds_has_lower, m.integer_bounds_has_upper,
                                m.integer_bounds_lower, m.integer_bounds_upper, "integer"}));
  OM_TRY(add_bounded(table, Vtype::Real, m.real, m.real_names,
                     BoundLists{m.real_bounds_has_lower, m.real_bounds_has_upper,
                                m.real_bounds_lower, m.real_bounds_upper, "real"}));
  return {};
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
    for (uint64_t g = uint64_t{prev} + 1; g < i; ++g) msg.ghosts.push_back(static_cast<uint32_t>(g));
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
  OM_TRY(add_plain(table, Vtype::Binary, m.binary, m.binary_names, "binary_names", "binary"));

  require_parallel(m.inverted_binary_names.size(), m.inverted_binary.size(),
                   "inverted_binary_names", "inverted_binary");
  Result<Bounds> inv_bounds = resolve_bounds(std::nullopt, Vtype::InvertedBinary);
  if (!inv_bounds) internal_failure("default bounds", inv_bounds.error());
  for (size_t k = 0; k < m.inverted_binary.size(); ++k) {
    const std::string& name = m.inverted_binary_names[k];
    uint32_t idx = m.inverted_binary[k];
    // The partner is the binary named without the leading "~". Only a binary is linked: a link
    // to another inverted variable would leave links that do not point back at each other.
    std::optional<size_t> partner;
    if (!name.empty() && name.front() == '~') {
      partner = table.find_name(std::string_view(name).substr(1));
      if (partner && table.at(*partner).vtype != Vtype::Binary) partner.reset();
    }
    std::optional<VarIdx> link;
    if (partner) link = VarIdx(table.index_at(*partner));
    OM_TRY(table.add(idx, Variable{*inv_bounds, name, link, Vtype::InvertedBinary}));
    if (partner) table.at(*partner).inverted = VarIdx(idx);
  }
  OM_TRY(add_rest(table, m));
  return std::move(table).build(std::nullopt);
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
    OM_ASSIGN_OR_RETURN(size_t pos,
                        table.add(m.binary[k], Variable{*bin_bounds, name, std::nullopt,
                                                        Vtype::Binary}));
    if (m.binary_is_inverted.empty() || m.binary_is_inverted[k] == 0) continue;
    uint32_t inv_idx = m.inverted_binary[next_partner++];
    OM_TRY(table.add(inv_idx, Variable{*inv_bounds, "~" + name, VarIdx(m.binary[k]),
                                       Vtype::InvertedBinary}));
    table.at(pos).inverted = VarIdx(inv_idx);
  }
  OM_TRY(add_rest(table, m));
  return std::move(table).build(m.next_idx);
}

Result<Environment> decode_environment(std::span<const uint8_t> payload, uint32_t version) {
  if (version == kVersion0 || version == kLegacyVersion) return decode_environment_v0(payload);
  return decode_environment_v1(payload);
}

}  // namespace om
