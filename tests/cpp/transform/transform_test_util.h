// Shared helpers of the pass tests: small models built by name and compact texts of expressions
// and failures to compare against.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "../test_util.h"
#include "core/constraint.h"
#include "core/environment.h"
#include "core/expression.h"
#include "core/model.h"
#include "core/solution.h"
#include "serializer/envelope.h"
#include "transpiler/artifact.h"
#include "transpiler/errors.h"

namespace om::testing {

template <class T>
T pok(TResult<T> r) {
  if (!r) {
    ADD_FAILURE() << r.error().text();
    throw std::runtime_error("unexpected pass failure");
  }
  return std::move(r).value();
}
// The failure's text; a success is a test failure.
template <class T>
std::string failure_text(const TResult<T>& r) {
  if (r) {
    ADD_FAILURE() << "expected a failure";
    return "";
  }
  return r.error().text();
}

inline VarRef add_var(const EnvHandle& env, std::string_view name, Vtype vtype,
                      std::optional<LazyBounds> bounds = std::nullopt) {
  return ok(add_variable_locked(env, name, vtype, bounds));
}
inline LazyBounds range(double lo, double hi) {
  return LazyBounds{Bound::number(lo), Bound::number(hi)};
}

// Σ coefficient · variable, plus a constant.
struct Lin {
  double constant = 0.0;
  std::vector<std::pair<VarRef, double>> terms;
};
inline Expression build(const EnvHandle& env, const Lin& lin) {
  Expression e(env);
  e.offset = lin.constant;
  for (const auto& [v, c] : lin.terms) ok(expression_add_variable_in_place(e, v, c));
  return e;
}

inline void add_constraint(Model& m, Expression lhs, Comparator c, double rhs, std::string name) {
  ok(constraints_add(m.constraints, ok(constraint_new(std::move(lhs), c, rhs, std::move(name))),
                     std::nullopt));
}

inline bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

inline std::string num(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// "offset | name:bias ... | a*b:bias ..." with variables by name, terms in stored order; a part
// that is absent shows nothing, a present empty part shows "[]".
inline std::string show(const Expression& e) {
  auto name = [&](VarIdx i) { return ok(variable_name(VarRef{e.envidx, i})); };
  std::string out = num(e.offset) + " |";
  for (const auto& t : e.linear.biases.terms()) out += " " + name(t.idx) + ":" + num(t.bias);
  if (e.quadratic) {
    out += " |";
    if (e.quadratic->adj().empty()) out += " []";
    for (const auto& row : e.quadratic->adj())
      for (const auto& t : row.neighborhood.terms())
        out += " " + name(row.idx) + "*" + name(t.idx) + ":" + num(t.bias);
  }
  if (e.higher_order) out += " | ho:" + std::to_string(e.higher_order->size());
  return out;
}

inline std::vector<std::string> env_names(const EnvHandle& env) {
  std::vector<std::string> out;
  env.read()->for_each([&](VarIdx, const Variable& v) { out.push_back(v.name); });
  return out;
}

// The bytes every built-in artifact stores for a message: SerVersioned {2: SerCompressed
// {1: true, 2: the zstd frame at level 3}}, spelled out field by field.
inline std::vector<uint8_t> stored_bytes(const std::vector<uint8_t>& message) {
  auto frame = zstd_compress(message, 3);
  EXPECT_TRUE(frame.has_value());
  std::vector<uint8_t> inner = {0x08, 0x01, 0x12};
  const std::vector<uint8_t>& f = frame.value();
  EXPECT_LT(f.size(), 128u);  // one-byte lengths keep the spelling short
  inner.push_back(static_cast<uint8_t>(f.size()));
  inner.insert(inner.end(), f.begin(), f.end());
  const uint8_t head[] = {0x12, static_cast<uint8_t>(inner.size())};
  inner.insert(inner.begin(), std::begin(head), std::end(head));
  return inner;
}

inline ErasedArtifact erased_artifact(std::string_view tag, std::vector<uint8_t> data) {
  return ErasedArtifact{std::string(tag), std::move(data)};
}

inline std::vector<uint8_t> bytes_of(std::string_view s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

inline Solution solution_with(std::vector<std::pair<std::string, SampleCol>> columns) {
  Solution s;
  for (auto& [name, col] : columns) s.samples.insert(name, std::move(col));
  s.counts.assign(s.num_samples(), 1);
  return s;
}

inline std::vector<std::string> column_names(const Solution& s) {
  std::vector<std::string> out;
  for (const auto& e : s.samples) out.push_back(e.name);
  return out;
}

}  // namespace om::testing
