// Dense QUBO matrices and sparse BQM arrays: the translations between them and models of
// binary or spin variables.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/model.h"
#include "error/error.h"

namespace om {

// n·n cells in row-major order; row and column i belong to variable i. A pair's coefficient is
// split evenly over its two cells; the diagonal holds the linear coefficients.
struct QuboData {
  std::string name;
  std::vector<double> matrix;
  std::vector<std::string> variable_names;
  uint64_t size = 0;
  double offset = 0.0;
  Vtype vtype = Vtype::Binary;
};

// An unconstrained minimisation model of one type, Binary or Spin, as a dense matrix over every
// variable of its environment (environment order). Checks, in order: a non-zero (or NaN) sum of
// higher-order coefficients (ModelNotQuadratic), constraints (ModelNotUnconstrained), sense Max
// (ModelSenseNotMinimize), the variable types (Vtype). The caller holds the model's read lock.
// O(n² + terms).
Result<QuboData> model_to_qubo(const Model& model);

// A model of n variables (names given or "x_{i}") of one type over `cells`, n·n doubles in
// row-major order: the diagonal as linear coefficients, Q[i][j] + Q[j][i] as the pair (i, j).
// VariableNames when the name count is not n; the kernel's name errors. O(n²).
Result<Model> qubo_to_model(std::span<const double> cells, uint64_t n, double offset,
                            const std::optional<std::vector<std::string>>& names,
                            std::optional<std::string> name, Vtype vtype);

struct BqmData {
  double offset = 0.0;
  std::vector<double> linears;
  std::vector<double> quads;
  std::vector<uint64_t> quads_rows;
  std::vector<uint64_t> quads_cols;
  Vtype vtype = Vtype::Binary;
  std::vector<std::string> names;
};

// The objective's variables in the model's variable order, with one linear coefficient each and
// one entry per stored non-zero pair. The QUBO checks, but a model without variables is refused
// and a higher-order monomial with a non-zero coefficient fails even when the sum is zero.
Result<BqmData> model_to_bqm(const Model& model);

// A model over `vars` (in that order, no explicit bounds) whose objective is offset plus
// linears[k]·vars[linear_indices[k]] plus quads[k]·vars[rows[k]]·vars[cols[k]], as far as the
// shorter arrays of each group reach. Positions must be below the number of variables: every
// position is checked before any term is added (IndexOutOfBounds naming the array and entry).
// The two steps of bqm_to_model: the model with its variables (the kernel's name errors), then
// the objective (the position checks first).
Result<Model> bqm_model_with_variables(const std::vector<std::string>& vars, Vtype vtype,
                                       std::optional<std::string> name);
Status bqm_fill_objective(Model& model, double offset, std::span<const double> linears,
                          std::span<const uint64_t> linear_indices, std::span<const double> quads,
                          std::span<const uint64_t> quads_rows,
                          std::span<const uint64_t> quads_cols);
Result<Model> bqm_to_model(const std::vector<std::string>& vars, Vtype vtype, double offset,
                           std::span<const double> linears,
                           std::span<const uint64_t> linear_indices, std::span<const double> quads,
                           std::span<const uint64_t> quads_rows,
                           std::span<const uint64_t> quads_cols, std::optional<std::string> name);

}  // namespace om
