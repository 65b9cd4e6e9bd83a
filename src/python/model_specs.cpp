/*
 * Binds a model specification to the Python class PyModelSpecs. The constructor turns its Python
 * arguments into a ModelSpecs, each getter turns one field back into a Python value or None, and
 * satisfies compares two specifications through the kernel's specs_satisfy. A specification can
 * cross to other code through a capsule holding a shared cell with a copy, which _from_capsule
 * reads back. The class definition is built once on first use, and the extractors copy the held
 * value out of an instance or out of its `_sp` attribute.
 */
#include "python/model_specs.h"

#include <optional>
#include <string>

#include "binding/capsule.h"
#include "binding/result.h"
#include "binding/sequence.h"
#include "io/text_values.h"
#include "python/convert.h"
#include "python/enums.h"

namespace om::py {

namespace {

// Both capsule methods pass this name, so a capsule made by _to_capsule carries the name that
// _from_capsule asks for.
constexpr const char* kCapsuleName = "builtins.capsule.PyModelSpecs";
constexpr const char* kExpectedSpecsText = "Expected (Py)ModelSpecs";

// All six parameters are required; passing None for one of them leaves that field of the
// specification empty.
constexpr ParamList kNew{
    "PyModelSpecs",
    {"sense", "vtypes", "constraints", "max_degree", "max_constraint_degree", "max_num_variables"}};
constexpr ParamList kSatisfies{"PyModelSpecs.satisfies", {"other"}};
constexpr ParamList kFromCapsule{"PyModelSpecs._from_capsule", {"capsule"}};

// A sequence of enumeration members as a one-byte set; `expand` maps a member to its bits.
template <class Expand>
bool read_member_set(PyObject* seq, const char* param, EnumClass cls, Expand&& expand,
                     uint8_t& out) {
  // The set starts empty on each call, and a repeated member only sets the same bits again. An
  // empty sequence gives 0, an empty set, which is a different value from the empty field that
  // None leaves.
  out = 0;
  return for_each_sequence_item(seq, param, [&](PyObject* item) {
    uint8_t value = 0;
    if (!extract_enum(cls, item, value)) return false;
    out = static_cast<uint8_t>(out | expand(value));
    return true;
  });
}

bool read_optional_u64(PyObject* obj, const char* param, std::optional<uint64_t>& out) {
  if (obj == Py_None) return true;
  uint64_t v = 0;
  if (!extract_u64(obj, param, v)) return false;
  out = v;
  return true;
}

PyRef specs_new(PyTypeObject* cls, Args args) {
  auto argv = kNew.parse(args);
  if (!argv) return {};
  ModelSpecs specs;
  if (argv[0] != Py_None) {
    uint8_t sense = 0;
    if (!extract_py_sense(argv[0], sense)) {
      add_param_note("sense");
      return {};
    }
    specs.sense = static_cast<Sense>(sense);
  }
  if (argv[1] != Py_None) {
    VtypeSet set = 0;
    auto bit = [](uint8_t v) { return vtype_bit(static_cast<Vtype>(v)); };
    if (!read_member_set(argv[1], "vtypes", EnumClass::Vtype, bit, set)) return {};
    specs.vtypes = set;
  }
  if (argv[2] != Py_None) {
    CtypeSet set = 0;
    // Inequality stands for itself and both one-sided kinds.
    auto bits = [](uint8_t v) {
      const auto c = static_cast<Ctype>(v);
      // So a constraints list of [Inequality] stores three bits, and the constraints getter then
      // lists Inequality, LessEqual and GreaterEqual, in ascending value order.
      if (c != Ctype::Inequality) return ctype_bit(c);
      return static_cast<CtypeSet>(ctype_bit(Ctype::Inequality) | ctype_bit(Ctype::LessEqual) |
                                   ctype_bit(Ctype::GreaterEqual));
    };
    if (!read_member_set(argv[2], "constraints", EnumClass::Ctype, bits, set)) return {};
    specs.constraints = set;
  }
  // The three limits are read in turn; the first that fails returns with its error set, and no
  // instance is created.
  if (!read_optional_u64(argv[3], "max_degree", specs.max_degree)) return {};
  if (!read_optional_u64(argv[4], "max_constraint_degree", specs.max_constraint_degree)) return {};
  if (!read_optional_u64(argv[5], "max_num_variables", specs.max_num_variables)) return {};
  return create_instance(cls, specs);
}

PyRef optional_number(const std::optional<uint64_t>& v) { return v ? to_py(*v) : PyRef::none(); }

// The members of a set in ascending value order.
PyRef member_list(EnumClass cls, uint8_t set, int count) {
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return {};
  // Bit v stands for the member whose value is v, and only values below `count` are looked at; so
  // the set 0b101 with a count of 3 gives the members with values 0 and 2.
  for (int v = 0; v < count; ++v) {
    if ((set & (1u << v)) == 0) continue;
    PyRef member = enum_member(cls, static_cast<uint8_t>(v));
    // On any failure the partly filled list is dropped, and the error from enum_member or from the
    // append stays set.
    if (!member || PyList_Append(list.get(), member.get()) < 0) return {};
  }
  return list;
}

PyRef specs_sense(PyModelSpecsObject& self) {
  const auto& s = self.value.sense;
  return s ? init_sense_variant(static_cast<uint8_t>(*s)) : PyRef::none();
}
PyRef specs_vtypes(PyModelSpecsObject& self) {
  const auto& s = self.value.vtypes;
  return s ? member_list(EnumClass::Vtype, *s, kNumVtypes) : PyRef::none();
}
PyRef specs_constraints(PyModelSpecsObject& self) {
  const auto& s = self.value.constraints;
  return s ? member_list(EnumClass::Ctype, *s, kNumCtypes) : PyRef::none();
}
PyRef specs_max_degree(PyModelSpecsObject& self) { return optional_number(self.value.max_degree); }
PyRef specs_max_constraint_degree(PyModelSpecsObject& self) {
  return optional_number(self.value.max_constraint_degree);
}
PyRef specs_max_num_variables(PyModelSpecsObject& self) {
  return optional_number(self.value.max_num_variables);
}

PyRef specs_satisfies(PyModelSpecsObject& self, Args args) {
  auto argv = kSatisfies.parse(args);
  if (!argv) return {};
  ModelSpecs required;
  if (!extract_model_specs_arg(argv[0], "other", required)) return {};
  // `self` is the specification being tested and `other` the requirement, the same order
  // PyModel.satisfies uses with the model's own specs.
  return to_py(specs_satisfy(self.value, required));
}

// This is registered as both str and repr below, so the two give the same text.
PyRef specs_str(PyModelSpecsObject& self) { return py_text(model_specs_text(self.value)); }

// The value is immutable: the capsule carries a cell holding a copy of it.
PyRef specs_to_capsule(PyModelSpecsObject& self) {
  return make_cell_capsule(kCapsuleName, Shared<ModelSpecs>::make(self.value).share_erased());
}

PyRef specs_from_capsule(Args args) {
  auto cell = cell_from_capsule_args(args, kFromCapsule.fname(), kCapsuleName);
  if (!cell) return {};
  // The value is copied out of the cell under its read guard, and the new object is always of the
  // base class, whatever class the static method is reached through.
  ModelSpecs specs = *Shared<ModelSpecs>::from_erased(cell).read();
  return new_py_model_specs(specs);
}

}  // namespace

ClassOf<ModelSpecs>& py_model_specs_class() {
  // The function-local static makes the class definition once, on the first call, and every later
  // call returns that same definition.
  static ClassOf<ModelSpecs>* def = [] {
    auto* d = ClassDef::make<ModelSpecs>("PyModelSpecs");
    d->constructor<&specs_new, Guard::Off>(kNew)
        .getter<&specs_sense, Guard::Off>("sense")
        .getter<&specs_vtypes, Guard::Off>("vtypes")
        .getter<&specs_constraints, Guard::Off>("constraints")
        .getter<&specs_max_degree, Guard::Off>("max_degree")
        .getter<&specs_max_constraint_degree, Guard::Off>("max_constraint_degree")
        .getter<&specs_max_num_variables, Guard::Off>("max_num_variables")
        .method<&specs_satisfies, Borrow::Shared, Guard::Off>(kSatisfies)
        .str<&specs_str>()
        .repr<&specs_str>()
        .method_noargs<&specs_to_capsule>("_to_capsule")
        .static_method<&specs_from_capsule>(kFromCapsule);
    return d;
  }();
  return *def;
}

PyTypeObject* py_model_specs_type() { return type_object(py_model_specs_class()); }

PyRef new_py_model_specs(const ModelSpecs& specs) {
  return create_instance(type_object_or_fail(py_model_specs_class()), specs);
}

bool extract_model_specs(PyObject* obj, ModelSpecs& out) {
  return extract_held(obj, py_model_specs_class(), "_sp", kExpectedSpecsText,
                      [&](PyModelSpecsObject& s) { out = s.value; });
}

bool extract_model_specs_arg(PyObject* obj, const char* param, ModelSpecs& out) {
  return extract_held_arg(obj, py_model_specs_class(), "_sp", kExpectedSpecsText, param,
                          [&](PyModelSpecsObject& s) { out = s.value; });
}

PyRef vtypes_to_py_list(const std::vector<Vtype>& vtypes) {
  // The list is made at full length and each slot is filled by PyList_SET_ITEM, which takes over
  // the reference; on a failure the slots not yet filled are still NULL, which list deallocation
  // accepts.
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(vtypes.size())));
  if (!list) return {};
  for (size_t i = 0; i < vtypes.size(); ++i) {
    PyRef member = init_vtype_variant(static_cast<uint8_t>(vtypes[i]));
    if (!member) return {};
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), member.release());
  }
  return list;
}

}  // namespace om::py
