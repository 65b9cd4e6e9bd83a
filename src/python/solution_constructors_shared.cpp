// The shared steps of the solution constructors (solution_constructors_shared.h).
#include "python/solution_constructors_shared.h"

#include <string>
#include <utility>

#include "binding/args.h"
#include "binding/py_exceptions.h"
#include "binding/pyerr.h"
#include "binding/result.h"
#include "binding/sequence.h"
#include "core/evaluation.h"
#include "python/convert.h"
#include "python/enums.h"
#include "python/environment.h"
#include "python/solution.h"
#include "python/solution_timing.h"

namespace om::py {

// ---- shared conversions --------------------------------------------------------------------

bool read_env_arg(PyObject* obj, std::optional<EnvHandle>& out) {
  // None leaves `out` empty. Each read_* below follows the same rule.
  if (obj == Py_None) return true;
  EnvHandle env;
  if (!extract_environment_arg(obj, "env", env)) return false;
  out = std::move(env);
  return true;
}

bool read_model_arg(PyObject* obj, std::optional<PyModelPayload>& out) {
  if (obj == Py_None) return true;
  PyModelPayload model;
  if (!extract_model_arg(obj, "model", model)) return false;
  out = std::move(model);
  return true;
}

bool read_timing_arg(PyObject* obj, std::optional<Timing>& out) {
  if (obj == Py_None) return true;
  Timing timing;
  if (!read_py_timing(obj, timing)) {
    // The note names the parameter on the exception that read_py_timing set.
    add_param_note("timing");
    return false;
  }
  out = timing;
  return true;
}

bool read_sense_arg(PyObject* obj, std::optional<Sense>& out) {
  if (obj == Py_None) return true;
  uint8_t sense = 0;
  if (!extract_py_sense(obj, sense)) {
    add_param_note("sense");
    return false;
  }
  out = static_cast<Sense>(sense);
  return true;
}

bool read_tol_arg(PyObject* obj, std::optional<double>& out) {
  if (obj == Py_None) return true;
  double v = 0.0;
  if (!extract_f64(obj, "tol", v)) return false;
  out = v;
  return true;
}

bool read_counts_arg(PyObject* obj, const char* param, std::optional<std::vector<uint64_t>>& out) {
  if (obj == Py_None) return true;
  std::vector<uint64_t> counts;
  if (!for_each_sequence_item(obj, param, [&counts](PyObject* item) {
        uint64_t c = 0;
        // PyNumber_Index accepts any object with __index__. PyLong_AsUnsignedLongLong rejects
        // negatives and values above 2^64-1.
        PyRef index = PyRef::steal(PyNumber_Index(item));
        if (!index) return false;
        c = PyLong_AsUnsignedLongLong(index.get());
        // 2^64-1 is a valid count equal to the error return value, so PyErr_Occurred tells the two
        // apart.
        if (c == static_cast<uint64_t>(-1) && PyErr_Occurred()) return false;
        counts.push_back(c);
        return true;
      })) {
    return false;
  }
  out = std::move(counts);
  return true;
}

bool read_f64s_arg(PyObject* obj, const char* param, std::optional<std::vector<double>>& out) {
  if (obj == Py_None) return true;
  std::vector<double> values;
  if (!for_each_sequence_item(obj, param, [&values](PyObject* item) {
        const double v =
            PyFloat_CheckExact(item) ? PyFloat_AS_DOUBLE(item) : PyFloat_AsDouble(item);
        if (v == -1.0 && PyErr_Occurred()) return false;
        values.push_back(v);
        return true;
      })) {
    return false;
  }
  out = std::move(values);
  return true;
}

bool resolve_solution_context(const std::optional<EnvHandle>& env,
                              const std::optional<PyModelPayload>& model,
                              const std::optional<Sense>& sense, ResolvedContext& out) {
  // Both conflicts are checked before anything is resolved. env and sense together are allowed.
  if (env && model) {
    raise_value_error("either `env` or `model` has to be `None`");
    return false;
  }
  if (sense && model) {
    raise_value_error("either `sense` or `model` has to be `None`");
    return false;
  }
  // A model supplies both the environment and the sense, read under its lock.
  if (model) {
    auto m = model->model.read();
    out.env = m->environment;
    out.sense = m->sense;
    return true;
  }
  if (env) {
    out.env = *env;
  } else {
    // Without env or model, the active environment is used. Its absence raises an error and
    // returns false.
    std::optional<EnvHandle> active = active_environment();
    if (!active) return raise_no_active_environment();
    out.env = std::move(*active);
  }
  out.sense = sense.value_or(Sense::Min);
  return true;
}

bool read_batch_args(const std::array<PyObject*, 7>& tail, BatchArgs& out) {
  // env and sense are only needed to resolve the context, so they stay local.
  std::optional<EnvHandle> env;
  std::optional<Sense> sense;
  // The && chain reads the arguments in order and stops at the first failure, so only that
  // failure's exception is set.
  return read_env_arg(tail[0], env) && read_model_arg(tail[1], out.model) &&
         read_timing_arg(tail[2], out.timing) && read_counts_arg(tail[3], "counts", out.counts) &&
         read_sense_arg(tail[4], sense) && read_f64s_arg(tail[5], "energies", out.energies) &&
         read_tol_arg(tail[6], out.tol) && resolve_solution_context(env, out.model, sense, out.ctx);
}

std::vector<EnvVar> environment_snapshot(const EnvHandle& env) {
  std::vector<EnvVar> out;
  auto e = env.read();
  // Every variable is read under one read lock, in the environment's iteration order.
  out.reserve(e->num_variables());
  e->for_each([&out](VarIdx, const Variable& v) {
    out.push_back(EnvVar{v.name, v.vtype, v.bounds});
  });
  return out;
}

SampleKind sample_kind_of(Vtype vtype) {
  switch (vtype) {
    case Vtype::Binary:
      return SampleKind::Binary;
    case Vtype::Spin:
      return SampleKind::Spin;
    case Vtype::Integer:
      return SampleKind::Integer;
    case Vtype::Real:
      return SampleKind::Real;
    case Vtype::InvertedBinary:
      break;
  }
  // Only InvertedBinary reaches this point. Callers skip those variables before asking for a kind.
  internal_failure("an inverted binary variable has no column kind");
}

bool raise_length_mismatch(const char* what) {
  raise_value_error((std::string(what) + " length does not match number of samples.").c_str());
  return false;
}

PyRef raise_constructor_error(OrvaneModelError err, bool rewrite) {
  // Only VariableNotExisting is rewritten, and the message is kept. Every other kind is raised
  // unchanged.
  if (rewrite && err.kind() == ErrorKind::VariableNotExisting) {
    return raise(OrvaneModelError(ErrorKind::SampleUnexpectedVariable, err.message()));
  }
  return raise(std::move(err));
}

PyRef finish_solution(Solution s, const std::optional<PyModelPayload>& model,
                      std::optional<double> tol, bool rewrite) {
  // The solution is folded before evaluation, so evaluation sees the aggregated samples.
  if (Status st = solution_aggregate(s); !st) {
    return raise_constructor_error(std::move(st).error(), rewrite);
  }
  if (model) {
    // The evaluated solution replaces `s`. Any failure goes through the same rewrite rule.
    Result<Solution> evaluated = model_evaluate_solution(*model->model.read(), s, tol);
    if (!evaluated) return raise_constructor_error(std::move(evaluated).error(), rewrite);
    s = std::move(evaluated).value();
  }
  return new_py_solution(std::move(s));
}

}  // namespace om::py
