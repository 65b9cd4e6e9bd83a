/*
 * Binds two Python classes: PyBounds, whose instances wrap a shared BoundsContent cell, and
 * PyUnbounded, whose class object marks a side with no limit. The constructor and extract_bound
 * turn Python values into optional Bound sides; the getters turn them back, giving None for a side
 * not given and the PyUnbounded class object for an unbounded side. The constructor makes content
 * of kind LazyBounds, while the static factories and new_py_bounds(const Bounds&) make kind
 * Bounds; only the text forms differ by kind. A PyBounds capsule carries its cell to a new
 * wrapper, while PyUnbounded's capsule is a fixed string.
 */
#include "python/bounds.h"

#include <string>

#include "binding/capsule.h"
#include "binding/own_conversion.h"
#include "binding/py_exceptions.h"
#include "binding/result.h"
#include "io/text_values.h"
#include "python/convert.h"

namespace om::py {

namespace {

// Given to the capsule when it is made and passed again when the cell is read back from it.
constexpr const char* kCapsuleName = "builtins.capsule.PyBounds";
// PyUnbounded has no state, so its capsule is this plain string, compared exactly by
// unbounded_from_capsule.
constexpr const char* kUnboundedCapsuleText = "builtins.capsule.unbounded";

using PyUnboundedObject = Instance<NoContents>;

// Used by the static factories and new_py_bounds(const Bounds&): puts both sides into a fresh cell
// of the given kind.
PyRef new_bounds_of(BoundsContent::Kind kind, std::optional<Bound> lower,
                    std::optional<Bound> upper) {
  return new_py_bounds(BoundsHandle::make(BoundsContent{kind, LazyBounds{lower, upper}}));
}

// ---- PyBounds ---------------------------------------------------------------------------------

constexpr ParamList kNew{"PyBounds", {{"lower", "..."}, {"upper", "..."}}};
constexpr ParamList kBinary{"PyBounds.binary"};
constexpr ParamList kSpin{"PyBounds.spin"};
constexpr ParamList kInteger{"PyBounds.integer"};
constexpr ParamList kReal{"PyBounds.real"};
constexpr ParamList kFromCapsule{"PyBounds._from_capsule", {"capsule"}};
constexpr ParamList kUnboundedNew{"PyUnbounded"};
constexpr ParamList kUnboundedFromCapsule{"PyUnbounded._from_capsule", {"capsule"}};

// A side left out stays nullopt, the same result as an explicit None in extract_bound. Both sides
// are read before anything is built, so a bad upper raises without creating an object; content
// made here is always of kind LazyBounds.
PyRef bounds_new(PyTypeObject* cls, Args args) {
  auto argv = kNew.parse(args);
  if (!argv) return {};
  std::optional<Bound> lower, upper;
  if (argv[0] != nullptr && !extract_bound(argv[0], "lower", lower)) return {};
  if (argv[1] != nullptr && !extract_bound(argv[1], "upper", upper)) return {};
  return create_instance(cls, BoundsHandle::make(BoundsContent{BoundsContent::Kind::LazyBounds,
                                                               LazyBounds{lower, upper}}));
}

// Converts one side for the getters: not given gives None, unbounded gives the PyUnbounded class
// object itself (the object extract_bound recognises by identity, so a side read here can be
// passed back in), and a number gives a new float.
PyRef side_object(const std::optional<Bound>& side) {
  if (!side) return PyRef::none();
  if (side->is_unbounded()) {
    PyTypeObject* unbounded = py_unbounded_type();
    if (unbounded == nullptr) return {};
    return PyRef::borrow(reinterpret_cast<PyObject*>(unbounded));
  }
  return PyRef::steal(PyFloat_FromDouble(side->value()));
}

PyRef bounds_lower(PyBoundsObject& self) {
  // The side is copied out of the read guard before conversion, so no Python object is created
  // while the cell is read.
  std::optional<Bound> side = self.value.read()->sides.lower;
  return side_object(side);
}

PyRef bounds_upper(PyBoundsObject& self) {
  std::optional<Bound> side = self.value.read()->sides.upper;
  return side_object(side);
}

PyRef bounds_binary(Args args) {
  if (!kBinary.parse(args)) return {};
  // Each factory takes no arguments and builds kind Bounds with both sides set; for example spin
  // gives lower -1 and upper 1, and integer gives lower 0 with an unbounded upper.
  return new_bounds_of(BoundsContent::Kind::Bounds, Bound::number(0), Bound::number(1));
}
PyRef bounds_spin(Args args) {
  if (!kSpin.parse(args)) return {};
  return new_bounds_of(BoundsContent::Kind::Bounds, Bound::number(-1), Bound::number(1));
}
PyRef bounds_integer(Args args) {
  if (!kInteger.parse(args)) return {};
  return new_bounds_of(BoundsContent::Kind::Bounds, Bound::number(0), Bound::unbounded());
}
PyRef bounds_real(Args args) {
  if (!kReal.parse(args)) return {};
  return new_bounds_of(BoundsContent::Kind::Bounds, Bound::number(0), Bound::unbounded());
}

// Content of kind Bounds has both sides; a missing side there would be a broken invariant.
Bounds resolved_sides(const BoundsContent& content) {
  // Reported through internal_failure instead of dereferencing an empty optional.
  if (!content.sides.lower || !content.sides.upper) {
    internal_failure("resolved bounds with a side not given");
  }
  return Bounds{*content.sides.lower, *content.sides.upper};
}

std::string bounds_display(const BoundsContent& content, const char* lazy_prefix) {
  // Kind Bounds prints through bounds_text; any other kind prints as prefix(lower=L, upper=U),
  // with L and U taken from lazy_bounds_parts.
  if (content.kind == BoundsContent::Kind::Bounds) return bounds_text(resolved_sides(content));
  auto [lower, upper] = lazy_bounds_parts(content.sides);
  return std::string(lazy_prefix) + "(lower=" + lower + ", upper=" + upper + ")";
}

PyRef bounds_repr(PyBoundsObject& self) {
  // repr and str differ only for kind LazyBounds, where repr uses the prefix LazyBounds and str
  // uses Bounds; the content is copied out so formatting runs on the copy.
  BoundsContent content = *self.value.read();
  return py_text(bounds_display(content, "LazyBounds"));
}

PyRef bounds_str(PyBoundsObject& self) {
  BoundsContent content = *self.value.read();
  return py_text(bounds_display(content, "Bounds"));
}

bool same_side(const std::optional<Bound>& a, const std::optional<Bound>& b) {
  // Two missing sides are equal, a missing side and a given one are not, and two given sides
  // compare by their Bound values.
  if (!a || !b) return !a && !b;
  return *a == *b;
}

PyRef bounds_richcompare(PyBoundsObject& self, PyObject* other, int op) {
  // != is derived from ==; ordering operators and operands that are not bounds give
  // NotImplemented, leaving the decision to Python's fallback.
  if (op == Py_NE) return not_equal_via_eq(self.as_object(), other);
  if (op != Py_EQ) return PyRef::borrow(Py_NotImplemented);
  std::optional<BoundsHandle> rhs = try_extract_bounds(other);
  if (!rhs) return PyRef::borrow(Py_NotImplemented);
  // One lock at a time: each side pair is copied out before the other cell is read.
  const LazyBounds a = self.value.read()->sides;
  const LazyBounds b = (*rhs).read()->sides;
  // Only the sides are compared, never the kind, so a LazyBounds and a Bounds with the same sides
  // are equal.
  const bool equal = same_side(a.lower, b.lower) && same_side(a.upper, b.upper);
  return to_py(equal);
}

PyRef bounds_to_capsule(PyBoundsObject& self) {
  // bounds_from_capsule wraps the cell this capsule carries in a new PyBounds.
  return make_cell_capsule(kCapsuleName, self.value.share_erased());
}

PyRef bounds_from_capsule(Args args) {
  auto cell = cell_from_capsule_args(args, kFromCapsule.fname(), kCapsuleName);
  if (!cell) return {};
  return new_py_bounds(BoundsHandle::from_erased(cell));
}

// ---- PyUnbounded ------------------------------------------------------------------------------

PyRef unbounded_new(PyTypeObject*, Args args) {
  // Arguments are still parsed first, so extra arguments give the parse error; with none given
  // this always raises the model error.
  if (!kUnboundedNew.parse(args)) return {};
  return raise(orvane_model_error_with_text(kUnboundedInstantiationText));
}

// Used for both repr and str of PyUnbounded.
PyRef unbounded_text(PyUnboundedObject&) { return py_text("Unbounded"); }

PyRef unbounded_to_capsule(PyUnboundedObject&) {
  return PyRef::steal(PyUnicode_FromString(kUnboundedCapsuleText));
}

PyRef unbounded_from_capsule(Args args) {
  auto argv = kUnboundedFromCapsule.parse(args);
  if (!argv) return {};
  std::string_view text;
  if (!extract_str(argv[0], "capsule", text)) return {};
  // Any other text is an internal error that quotes the text received.
  if (text != kUnboundedCapsuleText) {
    return raise(
        OrvaneModelError(ErrorKind::Internal, "unknown unbounded capsule: " + std::string(text)));
  }
  // Returns an instance of PyUnbounded, not the class object; extract_bound accepts such instances
  // through its type check.
  return create_instance(type_object_or_fail(py_unbounded_class()), NoContents{});
}

}  // namespace

ClassOf<BoundsHandle>& py_bounds_class() {
  // Built on the first call as a function-local static and never freed; every later call returns
  // the same definition.
  static ClassOf<BoundsHandle>* def = [] {
    auto* d = ClassDef::make<BoundsHandle>("PyBounds");
    d->constructor<&bounds_new>(kNew)
        .doc("Python-visible bounds wrapper used across the binding layer.")
        .getter<&bounds_lower>("lower")
        .getter<&bounds_upper>("upper")
        .static_method<&bounds_binary>(kBinary)
        .static_method<&bounds_spin>(kSpin)
        .static_method<&bounds_integer>(kInteger)
        .static_method<&bounds_real>(kReal)
        .repr<&bounds_repr>()
        .str<&bounds_str>()
        .richcompare<&bounds_richcompare>()
        .method_noargs<&bounds_to_capsule>("_to_capsule")
        .static_method<&bounds_from_capsule>(kFromCapsule);
    return d;
  }();
  return *def;
}

// Returns whatever type_object gives for the definition; callers such as side_object and
// extract_bound treat null as failure.
PyTypeObject* py_bounds_type() { return type_object(py_bounds_class()); }

ClassOf<NoContents>& py_unbounded_class() {
  static ClassOf<NoContents>* def = [] {
    auto* d = ClassDef::make<NoContents>("PyUnbounded");
    d->subclassable()
        .constructor<&unbounded_new>(kUnboundedNew)
        .repr<&unbounded_text, Guard::Off>()
        .str<&unbounded_text, Guard::Off>()
        .method_noargs<&unbounded_to_capsule>("_to_capsule")
        .static_method<&unbounded_from_capsule>(kUnboundedFromCapsule);
    return d;
  }();
  return *def;
}

PyTypeObject* py_unbounded_type() { return type_object(py_unbounded_class()); }

PyRef new_py_bounds(BoundsHandle bounds) {
  return create_instance(type_object_or_fail(py_bounds_class()), std::move(bounds));
}

PyRef new_py_bounds(const Bounds& bounds) {
  return new_bounds_of(BoundsContent::Kind::Bounds, bounds.lower, bounds.upper);
}

std::optional<BoundsHandle> try_extract_bounds(PyObject* obj) {
  std::optional<BoundsHandle> out;
  // Accepts a PyBounds instance or an object whose _b attribute is one; the handle copied out
  // refers to that instance's cell, and out stays nullopt otherwise.
  read_instance_or_attr(obj, py_bounds_class(), "_b", [&](PyBoundsObject& b) { out = b.value; });
  return out;
}

bool extract_bounds(PyObject* obj, const char* param, BoundsHandle& out) {
  std::optional<BoundsHandle> found = try_extract_bounds(obj);
  if (found) {
    out = std::move(*found);
    return true;
  }
  // Unlike extract_bound, the parameter note is added only when a name is given.
  raise_expected(kExpectedBoundsText);
  if (param != nullptr) add_param_note(param);
  return false;
}

bool extract_bound(PyObject* obj, const char* param, std::optional<Bound>& out) {
  PyTypeObject* unbounded = py_unbounded_type();
  if (unbounded == nullptr) return false;
  // Identity with the class object is tested first, since users pass PyUnbounded itself.
  if (obj == reinterpret_cast<PyObject*>(unbounded)) {
    out = Bound::unbounded();
    return true;
  }
  if (obj == Py_None) {
    out.reset();
    return true;
  }
  // Exact floats skip the conversion call; float subclasses take the general path below.
  if (PyFloat_CheckExact(obj)) {
    out = Bound::number(PyFloat_AS_DOUBLE(obj));
    return true;
  }
  PyRef number;
  // Any other object, for example the int 3, goes through the interpreter's float conversion and
  // becomes 3.0.
  if (!run_own_float_conversion(obj, number)) {  // its exception stands
    add_param_note(param);
    return false;
  }
  const double v = PyFloat_AsDouble(number.get());
  // -1.0 is a valid result too, so only -1.0 with an error set counts as failure; passing -1 gives
  // Bound::number(-1.0).
  if (!(v == -1.0 && PyErr_Occurred())) {
    out = Bound::number(v);
    return true;
  }
  // The conversion error is cleared so that success or the model error below replaces it.
  PyErr_Clear();
  // Instances of PyUnbounded or a subclass are accepted here, only after number conversion has
  // failed.
  if (PyObject_TypeCheck(obj, unbounded)) {
    out = Bound::unbounded();
    return true;
  }
  raise(orvane_model_error_with_text(kBadBoundText));
  add_param_note(param);
  return false;
}

}  // namespace om::py
