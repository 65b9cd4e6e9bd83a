// What a decoded environment must satisfy, whichever way it was decoded, and the seeds both
// environment targets start from.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "core/environment.h"
#include "core/evaluation.h"
#include "core/expression.h"
#include "fuzz_common.h"
#include "serializer/envelope.h"
#include "serializer/environment_message.h"

namespace om::fuzz {

// One line per variable in ascending index order, partner links included.
inline std::string describe(const Environment& env) {
  std::vector<std::pair<uint32_t, std::string>> rows;
  env.for_each([&](VarIdx i, const Variable& v) {
    std::string row = std::to_string(i.v) + " " + v.name + " " + std::string(vtype_text(v.vtype));
    if (v.inverted) row += " ~" + std::to_string(v.inverted->v);
    rows.emplace_back(i.v, std::move(row));
  });
  std::sort(rows.begin(), rows.end());
  std::string out;
  for (auto& [i, row] : rows) out += row + "\n";
  return out;
}

// A decoded environment of `input_size` bytes: links point back, its re-encoding stays within a
// fixed multiple of the input, decodes to the same variables and re-encodes to the same bytes, and
// every later operation answers with a value or an error, never an internal failure.
inline void check_decoded_environment(Environment decoded, size_t input_size) {
  decoded.for_each([&](VarIdx i, const Variable& v) {
    if (v.vtype != Vtype::InvertedBinary && v.vtype != Vtype::Binary) {
      check(!v.inverted, "a link on a variable that is neither binary nor inverted");
      return;
    }
    if (v.vtype == Vtype::InvertedBinary) check(v.inverted.has_value(), "inverted without partner");
    if (!v.inverted) return;
    const Variable* partner = decoded.find(*v.inverted);
    check(partner != nullptr, "link to a missing variable");
    check(partner->vtype != v.vtype, "link between variables of one type");
    check(partner->inverted && *partner->inverted == i, "link that does not point back");
  });

  const pb::Bytes again = encode_ser_environment(build_ser_environment(decoded));
  check(again.size() <= 64 * input_size + 65536, "re-encoding of " + std::to_string(again.size()) +
                                                     " bytes from " + std::to_string(input_size) +
                                                     " input bytes");
  Result<Environment> round = decode_environment_v0(again);
  check(round.has_value(), "re-encoding does not decode");
  check(describe(*round) == describe(decoded), "re-encoding decodes to other variables");
  check(encode_ser_environment(build_ser_environment(*round)) == again,
        "second re-encoding differs");

  const uint32_t next = decoded.next_index();
  EnvHandle env = EnvHandle::make(std::move(decoded));
  // Every variable in one expression, evaluated with every value 1: an inverted binary reads
  // 1 - 1 through its partner.
  Expression e(env);
  double want = 0.0;
  std::vector<VarRef> binaries;
  for (const VarRef& v : environment_variables(env)) {
    Result<Vtype> vtype = variable_vtype(v);
    check(vtype.has_value(), "a listed variable without a type");
    linear_add_term(e.linear, v.idx, 1.0);
    want += *vtype == Vtype::InvertedBinary ? 0.0 : 1.0;
    if (*vtype == Vtype::Binary) binaries.push_back(v);
  }
  Result<double> got =
      expression_evaluate_by_name(e, [](std::string_view) { return std::optional<double>(1.0); });
  check(got.has_value() && *got == want, "evaluation of every variable");
  for (const VarRef& b : binaries) (void)variable_invert(b);
  Result<VarRef> added = add_variable_locked(env, "fuzz_added", Vtype::Real, std::nullopt);
  if (added && binaries.empty()) check(added->idx.v == next, "a new variable off the next index");
}

inline std::vector<Seed> environment_messages() {
  std::vector<Seed> out;
  Environment empty;
  out.push_back(encode_ser_environment(build_ser_environment(empty)));
  Environment env;
  (void)env.add_variable("x", Vtype::Binary, std::nullopt);
  (void)env.add_variable("s", Vtype::Spin, std::nullopt);
  (void)env.add_variable("n", Vtype::Integer, LazyBounds{Bound::number(-3), Bound::number(10)});
  (void)env.add_variable("r", Vtype::Real, LazyBounds{Bound::number(-1.5), Bound::unbounded()});
  (void)env.add_variable("gone", Vtype::Real, std::nullopt);
  (void)env.add_variable("y", Vtype::Binary, std::nullopt);
  (void)env.invert_binary(VarIdx(0));
  env.remove_variable(VarIdx(4));
  out.push_back(encode_ser_environment(build_ser_environment(env)));
  return out;
}

}  // namespace om::fuzz
