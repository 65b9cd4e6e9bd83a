// PyModel: the payload operations, the constructor, the properties and the capsule exchange.
#include "python/model.h"

#include <optional>
#include <string>
#include <utility>

#include "binding/capsule.h"
#include "binding/result.h"
#include "core/model_walks.h"
#include "core/specs.h"
#include "python/constraint_collection.h"
#include "python/convert.h"
#include "python/enums.h"
#include "python/environment.h"
#include "python/expression.h"
#include "python/model_encoding.h"
#include "python/model_methods.h"
#include "python/model_specs.h"
#include "python/operands.h"
#include "python/variable.h"

namespace om::py {

namespace {

// Each capsule is made and read under the same one of these names.
constexpr const char* kModelCapsuleName = "builtins.capsule.PyModel";
constexpr const char* kMetadataCapsuleName = "builtins.capsule.PyModelMetadata";
constexpr const char* kExpectedModelText = "Expected (Py)Model";

constexpr ParamList kNew{"PyModel", {"name", "sense", "env"}};
constexpr ParamList kGetVariable{"PyModel.get_variable", {"name"}};
constexpr ParamList kSetSense{"PyModel.set_sense", {"sense"}};
constexpr ParamList kFromCapsule{"PyModel._from_capsule", {"capsule"}};

// The raw value from extract_py_sense is cast to Sense. A failed conversion adds the note naming
// `sense`.
bool read_sense(PyObject* obj, Sense& out) {
  uint8_t value = 0;
  if (!extract_py_sense(obj, value)) {
    add_param_note("sense");
    return false;
  }
  out = static_cast<Sense>(value);
  return true;
}

// A None name leaves the name unset for model_new. The environment is the explicit argument,
// otherwise the active one, otherwise a new one.
PyRef model_new_impl(PyTypeObject* cls, Args args) {
  auto argv = kNew.parse(args);
  if (!argv) return {};
  std::optional<std::string> name;
  if (argv[0] != Py_None) {
    std::string_view text;
    if (!extract_str(argv[0], "name", text)) return {};
    name.emplace(text);
  }
  Sense sense = Sense::Min;
  if (!read_sense(argv[1], sense)) return {};
  std::optional<EnvHandle> env;
  if (argv[2] != Py_None) {
    EnvHandle e;
    if (!extract_environment_arg(argv[2], "env", e)) return {};
    env = std::move(e);
  }
  // Without an explicit or active environment the model gets a new one of its own.
  if (!env) env = active_environment();
  if (!env) env = EnvHandle::make();
  return create_instance(cls, py_model_from_model(model_new(std::move(name), sense, *env)));
}

// ---- reads ---------------------------------------------------------------------------------

PyRef model_name_get(PyModelObject& self) {
  // The name is copied out under the read lock and converted to str after the lock is released.
  std::string name = self.value.model.read()->name;
  return py_text(name);
}

PyRef model_sense_get(PyModelObject& self) {
  const Sense sense = self.value.model.read()->sense;
  return init_sense_variant(static_cast<uint8_t>(sense));
}

PyRef model_num_variables_get(PyModelObject& self) {
  // Raised after the lock is let go: making the exception may run Python code.
  Result<uint64_t> n = model_num_variables(*self.value.model.read());
  return return_result(std::move(n));
}

PyRef model_num_constraints_get(PyModelObject& self) {
  const size_t n = self.value.model.read()->constraints.size();
  return to_py(n);
}

// The expression is a view built on this model's handle, not a copy of the current objective.
PyRef model_objective_get(PyModelObject& self) {
  return new_py_expression(ExprContent::model_view(self.value.model));
}

PyRef model_constraints_get(PyModelObject& self) {
  return new_py_constraint_collection(CollectionContent::model_view(self.value.model));
}

PyRef model_environment_get(PyModelObject& self) {
  EnvHandle env = self.value.model.read()->environment;
  return new_py_environment(std::move(env));
}

PyRef model_metadata_get(PyModelObject& self) { return new_py_model_metadata(self.value.metadata); }

// The list is gathered under the read lock; an error is raised by return_result after the lock is
// released.
PyRef model_variables(PyModelObject& self) {
  Result<std::vector<VarRef>> vars = model_variable_refs(*self.value.model.read());
  return return_result(std::move(vars), &var_refs_to_py_list);
}

PyRef model_vtypes(PyModelObject& self) {
  Result<std::vector<Vtype>> vtypes = model_vtype_list(*self.value.model.read());
  return return_result(std::move(vtypes), &vtypes_to_py_list);
}

// The name is looked up in the model's environment. The environment handle is copied out first, so
// the model's lock is released before the lookup.
PyRef model_get_variable(PyModelObject& self, Args args) {
  auto argv = kGetVariable.parse(args);
  if (!argv) return {};
  std::string_view name;
  if (!extract_str(argv[0], "name", name)) return {};
  EnvHandle env = self.value.model.read()->environment;
  return return_result(environment_get_variable(env, name), &new_py_variable);
}

PyRef model_get_specs(PyModelObject& self) {
  Result<ModelSpecs> specs = model_specs(*self.value.model.read());
  return return_result(std::move(specs), &new_py_model_specs);
}

// ---- assignments ---------------------------------------------------------------------------

// The setters convert their value before they take the object for themselves: converting may run
// Python code (an `_expr` or `_cc` property) that reads this very model. Registered without the
// wrapper's borrow, they take the exclusive one here, then build, then lock only to store.
bool take_exclusive(PyModelObject& self, BorrowGuard& borrow) {
  // Returns false when the object's borrow state does not allow an exclusive borrow.
  return borrow.acquire(self.borrow, Borrow::Exclusive);
}

// The name is converted before the exclusive borrow is taken, as are the values of the other
// setters below.
bool model_name_set(PyModelObject& self, PyObject* value) {
  std::string_view name;
  if (!extract_str(value, "name", name)) return false;
  BorrowGuard borrow;
  if (!take_exclusive(self, borrow)) return false;
  self.value.model.write()->name.assign(name);
  return true;
}

void store_sense(PyModelObject& self, Sense sense) { self.value.model.write()->sense = sense; }

bool model_sense_set(PyModelObject& self, PyObject* value) {
  Sense sense = Sense::Min;
  if (!read_sense(value, sense)) return false;
  BorrowGuard borrow;
  if (!take_exclusive(self, borrow)) return false;
  store_sense(self, sense);
  return true;
}

// Registered with the exclusive borrow, taken before `sense` is converted.
PyRef model_set_sense(PyModelObject& self, Args args) {
  auto argv = kSetSense.parse(args);
  if (!argv) return {};
  Sense sense = Sense::Min;
  if (!read_sense(argv[0], sense)) return {};
  store_sense(self, sense);
  return PyRef::none();
}

// The operand is converted before the borrow. The objective is then built against this model's
// handle, and its error is raised as a Python exception.
bool model_objective_set(PyModelObject& self, PyObject* value) {
  OpsOther operand = 0.0;
  if (!extract_ops_other_arg(value, "obj", operand)) return false;
  BorrowGuard borrow;
  if (!take_exclusive(self, borrow)) return false;
  Result<Expression> objective = objective_from_operand(self.value.model, operand, true);
  if (!objective) {
    raise(std::move(objective).error());
    return false;
  }
  // The former objective moves into `old` and is destroyed when the function returns, after the
  // write lock has been released.
  Expression old;
  {
    auto guard = self.value.model.write();
    old = std::exchange(guard->objective, std::move(objective).value());
  }
  return true;
}

bool model_constraints_set(PyModelObject& self, PyObject* value) {
  CollectionContent source = CollectionContent::empty();
  if (!extract_constraint_collection(value, "coll", source)) return false;
  BorrowGuard borrow;
  if (!take_exclusive(self, borrow)) return false;
  // Copied under the source's own lock, released before this model's lock is taken: the
  // model's own view is a valid source.
  ConstraintCollection copy = source.copy();
  {
    auto guard = self.value.model.write();
    // The swap leaves the former constraints in `copy`, destroyed after the lock block ends.
    std::swap(guard->constraints, copy);
  }
  return true;
}

// The value must be a PyModelMetadata instance. Its handle is copied, so the model then shares the
// map with the given view rather than copying it.
bool model_metadata_set(PyModelObject& self, PyObject* value) {
  if (!is_instance_of(value, py_model_metadata_class())) {
    raise_not_instance(value, "PyModelMetadata");
    add_param_note("metadata");
    return false;
  }
  std::optional<MetadataMap> map;
  read_instance_or_attr(value, py_model_metadata_class(), nullptr,
                        [&](PyModelMetadataObject& m) { map = m.value; });
  // An unset handle means the view's contents could not be read; this is reported as a
  // RuntimeError.
  if (!map) {
    PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
    add_param_note("metadata");
    return false;
  }
  BorrowGuard borrow;
  if (!take_exclusive(self, borrow)) return false;
  // The old map may lose its last holder here; its values are released at once.
  MetadataMap old = std::exchange(self.value.metadata, std::move(*map));
  return true;
}

// ---- capsules ------------------------------------------------------------------------------

// The tuple (metadata capsule, model capsule).
PyRef model_to_capsule(PyModelObject& self) {
  // Each capsule carries a shared handle to its cell, so whoever reads it shares the model and the
  // map with this object.
  PyRef model = make_cell_capsule(kModelCapsuleName, self.value.model.share_erased());
  if (!model) return {};
  PyRef metadata = make_cell_capsule(kMetadataCapsuleName, self.value.metadata.share_erased());
  if (!metadata) return {};
  // The tuple holds metadata first and model second, the order model_from_capsule reads.
  return PyRef::steal(PyTuple_Pack(2, metadata.get(), model.get()));
}

// Expects a 2-tuple of capsules. The model is read under its name, then the metadata under its
// own, and the new PyModel shares both cells.
PyRef model_from_capsule(Args args) {
  auto argv = kFromCapsule.parse(args);
  if (!argv) return {};
  PyObject* arg = argv[0];
  if (!check_pair(arg, "PyTuple")) {
    add_param_note("capsule");
    return {};
  }
  PyObject* metadata_capsule = PyTuple_GET_ITEM(arg, 0);
  PyObject* model_capsule = PyTuple_GET_ITEM(arg, 1);
  if (!check_capsule_arg(metadata_capsule, "capsule")) return {};
  if (!check_capsule_arg(model_capsule, "capsule")) return {};
  auto model = read_cell_capsule(model_capsule, kModelCapsuleName);
  if (!model) return {};
  auto metadata = read_cell_capsule(metadata_capsule, kMetadataCapsuleName);
  if (!metadata) return {};
  return new_py_model(
      PyModelPayload{ModelHandle::from_erased(model), MetadataMap::from_erased(metadata)});
}

}  // namespace

// ---- payload operations --------------------------------------------------------------------

PyModelPayload py_model_from_model(Model model) {
  return PyModelPayload{ModelHandle::make(std::move(model)), new_metadata_map()};
}

PyRef new_py_model(PyModelPayload payload) {
  return create_instance(type_object_or_fail(py_model_class()), std::move(payload));
}

// The objective and constraints are cloned; the environment handle is shared, so both models
// resolve variables in the same environment.
Model clone_model(const Model& model) {
  Model out;
  out.name = model.name;
  out.objective = clone_expression(model.objective);
  out.constraints = clone_constraint_collection(model.constraints);
  out.environment = model.environment;
  out.sense = model.sense;
  return out;
}

PyModelPayload copy_py_model_payload(const ModelHandle& model) {
  // The read guard lives until the end of this statement, so the clone is made under the read
  // lock.
  Model copy = clone_model(*model.read());
  return py_model_from_model(std::move(copy));
}

// Subclass instances are accepted as well, since the check is is_instance_of.
PyObject* downcast_py_model(PyObject* obj) {
  if (is_instance_of(obj, py_model_class())) return obj;
  raise_not_instance(obj, "PyModel");
  return nullptr;
}

bool extract_model(PyObject* obj, PyModelPayload& out) {
  std::optional<ModelHandle> model;
  if (!read_instance_or_attr(obj, py_model_class(), "_m",
                             [&](PyModelObject& m) { model = m.value.model; })) {
    return raise_expected(kExpectedModelText);
  }
  // The copy is made after the borrow is let go: the handle keeps the model alive.
  out = copy_py_model_payload(*model);
  return true;
}

bool extract_model_arg(PyObject* obj, const char* param, PyModelPayload& out) {
  if (extract_model(obj, out)) return true;
  add_param_note(param);
  return false;
}

// The setters registered with Borrow::None take the exclusive borrow themselves, after converting
// their value; set_sense is registered with it and takes it before. The add_ calls attach further
// methods to the same definition before it is stored.
ClassOf<PyModelPayload>& py_model_class() {
  static ClassOf<PyModelPayload>* def = [] {
    auto* d = ClassDef::make<PyModelPayload>("PyModel");
    d->constructor<&model_new_impl>(kNew)
        .getter<&model_metadata_get, Guard::Off>("_metadata")
        .setter<&model_metadata_set, Guard::On, Borrow::None>("_metadata")
        .getter<&model_name_get>("name")
        .setter<&model_name_set, Guard::On, Borrow::None>("name")
        .getter<&model_sense_get>("sense")
        .setter<&model_sense_set, Guard::On, Borrow::None>("sense")
        .getter<&model_num_variables_get>("num_variables")
        .getter<&model_num_constraints_get>("num_constraints")
        .getter<&model_objective_get, Guard::Off>("objective")
        .setter<&model_objective_set, Guard::On, Borrow::None>("objective")
        .getter<&model_constraints_get, Guard::Off>("constraints")
        .setter<&model_constraints_set, Guard::On, Borrow::None>("constraints")
        .getter<&model_environment_get>("environment")
        .method_noargs<&model_variables>("variables")
        .method_noargs<&model_vtypes>("vtypes")
        .method<&model_get_variable>(kGetVariable)
        .method_noargs<&model_get_specs>("get_specs")
        .method<&model_set_sense, Borrow::Exclusive>(kSetSense)
        .method_noargs<&model_to_capsule>("_to_capsule")
        .static_method<&model_from_capsule>(kFromCapsule);
    add_model_variable_methods(*d);
    add_model_content_methods(*d);
    add_model_evaluation_methods(*d);
    add_model_text_methods(*d);
    add_model_encoding(*d);
    return d;
  }();
  return *def;
}

PyTypeObject* py_model_type() { return type_object(py_model_class()); }

}  // namespace om::py
