// What the solution constructors share: the conversions of their common parameters (each
// failure noted with the parameter's name), the checks and resolution of `env`, `model` and
// `sense`, a snapshot of the environment's variables, and the finishing steps (folding,
// evaluation against the model, error reporting, the new object).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "binding/args.h"
#include "binding/pyref.h"
#include "core/solution.h"
#include "core/tolerance.h"
#include "python/model.h"

namespace om::py {

bool read_env_arg(PyObject* obj, std::optional<EnvHandle>& out);         // `env`
bool read_model_arg(PyObject* obj, std::optional<PyModelPayload>& out);  // `model`
bool read_timing_arg(PyObject* obj, std::optional<Timing>& out);         // `timing`
bool read_sense_arg(PyObject* obj, std::optional<Sense>& out);           // `sense`
bool read_tol_arg(PyObject* obj, std::optional<double>& out);            // `tol`
// None or a sequence (not str) of unsigned 64-bit integers / of floats.
bool read_counts_arg(PyObject* obj, const char* param, std::optional<std::vector<uint64_t>>& out);
bool read_f64s_arg(PyObject* obj, const char* param, std::optional<std::vector<double>>& out);

struct ResolvedContext {
  EnvHandle env;
  Sense sense = Sense::Min;
};
// The two conflict checks (ValueError), then the environment (the model's, `env`, or the active
// one) and the sense (the model's, `sense`, or Min). False with the exception set.
bool resolve_solution_context(const std::optional<EnvHandle>& env,
                              const std::optional<PyModelPayload>& model,
                              const std::optional<Sense>& sense, ResolvedContext& out);

// The trailing parameters of the batch constructors (`from_dicts`, `from_arrays`), in this
// order: env, model, timing, counts, sense, energies, tol; read one by one (the first failure
// is raised), then the context resolved. False with the exception set.
struct BatchArgs {
  std::optional<PyModelPayload> model;
  std::optional<Timing> timing;
  std::optional<std::vector<uint64_t>> counts;
  std::optional<std::vector<double>> energies;
  std::optional<double> tol;
  ResolvedContext ctx;
};
bool read_batch_args(const std::array<PyObject*, 7>& tail, BatchArgs& out);
// The same from the seven arguments that start at `first`.
template <size_t N>
bool read_batch_args(const ArgValues<N>& argv, size_t first, BatchArgs& out) {
  return read_batch_args({argv[first], argv[first + 1], argv[first + 2], argv[first + 3],
                          argv[first + 4], argv[first + 5], argv[first + 6]},
                         out);
}

// One variable of an environment as the constructors read it.
struct EnvVar {
  std::string name;
  Vtype vtype = Vtype::Binary;
  Bounds bounds;
};
// Every variable in the environment's order, read under one read lock.
std::vector<EnvVar> environment_snapshot(const EnvHandle& env);

// The column kind of a variable type (InvertedBinary has none: an internal failure here).
SampleKind sample_kind_of(Vtype vtype);

// ValueError "{what} length does not match number of samples." (false).
bool raise_length_mismatch(const char* what);

// The finishing steps: fold, evaluate against `model` with `tol` when given, wrap. Errors of
// kind VariableNotExisting are raised as SampleUnexpectedVariable when `rewrite`.
PyRef finish_solution(Solution s, const std::optional<PyModelPayload>& model,
                      std::optional<double> tol, bool rewrite);
// Raises `err` (VariableNotExisting as SampleUnexpectedVariable when `rewrite`); empty PyRef.
PyRef raise_constructor_error(OrvaneModelError err, bool rewrite);

}  // namespace om::py
