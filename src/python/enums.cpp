/*
 * Builds six Python enumeration classes from constant tables. Each class holds a uint8_t member
 * index, exposes its members as class attributes, and converts to and from a text capsule.
 * `kEnums` supplies, per `EnumClass`, the name, doc, capsule function name, error prefix and
 * member table. `enum_class<E>` builds each class lazily, and `enum_member` hands out one cached
 * instance per (class, value) from `g_members`. `class_def_of` maps a runtime `EnumClass` to its
 * template.
 */
#include "python/enums.h"

#include <cstring>
#include <string>

#include "binding/once.h"
#include "binding/own_conversion.h"
#include "binding/py_exceptions.h"

namespace om::py {

namespace {

// One member: attribute name, repr text and capsule text. Its position in the table is the
// member's numeric value.
struct MemberInfo {
  const char* name;  // class attribute
  const char* repr;  // "PyVtype.Binary"
  const char* text;  // text form: "builtins.capsule." kind word "." member word
};

// Per-class description. `count` must equal the length of `members`, because every lookup bounds
// the value by it.
struct EnumInfo {
  const char* class_name;
  const char* doc;
  const char* from_capsule_fname;
  const char* unknown_template;  // "unknown vtype capsule: " followed by the text
  const MemberInfo* members;
  uint8_t count;
};

constexpr MemberInfo kValueSource[] = {
    {"Raw", "PyValueSource.Raw", "builtins.capsule.value_source.raw"},
    {"Obj", "PyValueSource.Obj", "builtins.capsule.value_source.obj"},
};
constexpr MemberInfo kCtype[] = {
    {"Unconstrained", "PyCtype.Unconstrained", "builtins.capsule.ctype.unconstrained"},
    {"Equality", "PyCtype.Equality", "builtins.capsule.ctype.equality"},
    {"Inequality", "PyCtype.Inequality", "builtins.capsule.ctype.inequality"},
    {"LessEqual", "PyCtype.LessEqual", "builtins.capsule.ctype.less_equal"},
    {"GreaterEqual", "PyCtype.GreaterEqual", "builtins.capsule.ctype.greater_equal"},
};
constexpr MemberInfo kSense[] = {
    {"Min", "PySense.Min", "builtins.capsule.sense.min"},
    {"Max", "PySense.Max", "builtins.capsule.sense.max"},
};
constexpr MemberInfo kVtype[] = {
    {"Binary", "PyVtype.Binary", "builtins.capsule.vtype.binary"},
    {"InvertedBinary", "PyVtype.InvertedBinary", "builtins.capsule.vtype.inverted_binary"},
    {"Spin", "PyVtype.Spin", "builtins.capsule.vtype.spin"},
    {"Integer", "PyVtype.Integer", "builtins.capsule.vtype.integer"},
    {"Real", "PyVtype.Real", "builtins.capsule.vtype.real"},
};
constexpr MemberInfo kTranslationTarget[] = {
    {"Qubo", "PyTranslationTarget.Qubo", "builtins.capsule.translation_target.qubo"},
    {"Lp", "PyTranslationTarget.Lp", "builtins.capsule.translation_target.lp"},
    {"Mps", "PyTranslationTarget.Mps", "builtins.capsule.translation_target.mps"},
    {"Bqm", "PyTranslationTarget.Bqm", "builtins.capsule.translation_target.bqm"},
    {"Cqm", "PyTranslationTarget.Cqm", "builtins.capsule.translation_target.cqm"},
    {"Varloom", "PyTranslationTarget.Varloom", "builtins.capsule.translation_target.varloom"},
};
constexpr MemberInfo kComparator[] = {
    {"Eq", "PyComparator.Eq", "builtins.capsule.comparator.eq"},
    {"Le", "PyComparator.Le", "builtins.capsule.comparator.le"},
    {"Ge", "PyComparator.Ge", "builtins.capsule.comparator.ge"},
};

// `kMaxMembers` must be at least the largest member count (6, the translation targets), and
// `kNumEnums` the number of classes, since both size `g_members`.
constexpr int kNumEnums = 6;
constexpr int kMaxMembers = 6;

// Indexed by EnumClass.
constexpr EnumInfo kEnums[kNumEnums] = {
    {"PyValueSource", "Python-facing wrapper for [`ValueSource`].", "PyValueSource._from_capsule",
     "unknown value_source capsule: ", kValueSource, 2},
    {"PyCtype", "Python-facing wrapper for [`Ctype`].", "PyCtype._from_capsule",
     "unknown ctype capsule: ", kCtype, 5},
    {"PySense", "Python-facing wrapper for [`Sense`].", "PySense._from_capsule",
     "unknown sense capsule: ", kSense, 2},
    {"PyVtype", "Python-facing wrapper for [`Vtype`].", "PyVtype._from_capsule",
     "unknown vtype capsule: ", kVtype, 5},
    {"PyTranslationTarget", "Python-facing wrapper for [`TranslationTarget`].",
     "PyTranslationTarget._from_capsule",
     "unknown translation_target capsule: ", kTranslationTarget, 6},
    {"PyComparator", "Python-facing wrapper for [`Comparator`].", "PyComparator._from_capsule",
     "unknown comparator capsule: ", kComparator, 3},
};

// One lazily created member object per class and value. Slots beyond a class's member count stay
// empty.
OnceObject g_members[kNumEnums][kMaxMembers];

const EnumInfo& info_of(EnumClass cls) {
  const auto i = static_cast<size_t>(cls);
  // Converting to size_t makes any negative value large, so one comparison covers both ends.
  if (i >= static_cast<size_t>(kNumEnums)) internal_failure("enumeration class out of range");
  return kEnums[i];
}

template <EnumClass E>
ClassOf<uint8_t>& enum_class();

template <EnumClass E>
constexpr ParamList<1> kFromCapsule{kEnums[static_cast<size_t>(E)].from_capsule_fname, {"capsule"}};

template <EnumClass E>
PyRef enum_repr(PyEnumObject& self) {
  const EnumInfo& info = info_of(E);
  // The value must index the member table; for example, a PyCtype value of 5 or more is an
  // internal failure.
  if (self.value >= info.count) internal_failure("enumeration member value out of range");
  return PyRef::steal(PyUnicode_FromString(info.members[self.value].repr));
}

template <EnumClass E>
PyRef enum_int(PyEnumObject& self) {
  return PyRef::steal(PyLong_FromLong(self.value));
}

template <EnumClass E>
PyRef enum_richcompare(PyEnumObject& self, PyObject* other, int op) {
  // Only equality is defined here; ordering comparisons are left to the other operand.
  if (op != Py_EQ && op != Py_NE) return PyRef::borrow(Py_NotImplemented);
  bool equal;
  // Exact type only; anything else, subclass instances included, is compared as an integer.
  if (Py_IS_TYPE(other, type_object_or_fail(enum_class<E>()))) {
    equal = self.value == PyEnumObject::cast(other)->value;
  } else {
    // int, bool and __index__ objects; floats, strings and __int__-only objects do not convert.
    PyRef index;
    if (!run_own_index_conversion(other, index)) return PyRef();  // its exception stands
    // An index too large for long long has its overflow error cleared and yields NotImplemented
    // instead.
    long long n = PyLong_AsLongLong(index.get());
    if (n == -1 && PyErr_Occurred()) {
      PyErr_Clear();
      return PyRef::borrow(Py_NotImplemented);
    }
    // For example, PyCtype.LessEqual (value 3) equals 3, and True equals PyValueSource.Obj (value
    // 1).
    equal = n == static_cast<long long>(self.value);
  }
  // For != the equality result is inverted, so equal operands with Py_NE give False.
  return PyRef::borrow((equal == (op == Py_EQ)) ? Py_True : Py_False);
}

template <EnumClass E>
PyRef enum_to_capsule(PyEnumObject& self) {
  const EnumInfo& info = info_of(E);
  if (self.value >= info.count) internal_failure("enumeration member value out of range");
  return PyRef::steal(PyUnicode_FromString(info.members[self.value].text));
}

template <EnumClass E>
PyRef enum_from_capsule(Args args) {
  const EnumInfo& info = info_of(E);
  auto argv = kFromCapsule<E>.parse(args);
  if (!argv) return PyRef();
  std::string_view text;
  if (!extract_str(argv[0], "capsule", text)) return PyRef();
  // Linear search over at most six texts; an exact match returns that member.
  for (uint8_t v = 0; v < info.count; ++v) {
    if (text == info.members[v].text) return enum_member(E, v);
  }
  // An unmatched text becomes an internal error, for example "unknown sense capsule: " followed by
  // the given text.
  std::string message = info.unknown_template;
  message += text;
  return raise(OrvaneModelError(ErrorKind::Internal, std::move(message)));
}

template <EnumClass E>
ClassOf<uint8_t>& enum_class() {
  // The function-local static builds the class definition once per template instance, and later
  // calls return that same definition.
  static ClassOf<uint8_t>* def = [] {
    const EnumInfo& info = info_of(E);
    auto* d = ClassDef::make<uint8_t>(info.class_name);
    d->doc(info.doc)
        .template repr<&enum_repr<E>, Guard::Off>()
        .template int_conversion<&enum_int<E>, Guard::Off>()
        .template richcompare<&enum_richcompare<E>, Guard::Off>()
        .template method_noargs<&enum_to_capsule<E>>("_to_capsule")
        .template static_method<&enum_from_capsule<E>>(kFromCapsule<E>);
    // Each member attribute is backed by `enum_member`, which returns the cached instance for that
    // value.
    for (uint8_t v = 0; v < info.count; ++v) {
      d->class_attr(info.members[v].name, [v] { return enum_member(E, v); });
    }
    return d;
  }();
  return *def;
}

ClassOf<uint8_t>& class_def_of(EnumClass cls) {
  // Each case instantiates the matching template, turning the runtime enum into its static class
  // definition.
  switch (cls) {
    case EnumClass::ValueSource:
      return enum_class<EnumClass::ValueSource>();
    case EnumClass::Ctype:
      return enum_class<EnumClass::Ctype>();
    case EnumClass::Sense:
      return enum_class<EnumClass::Sense>();
    case EnumClass::Vtype:
      return enum_class<EnumClass::Vtype>();
    case EnumClass::TranslationTarget:
      return enum_class<EnumClass::TranslationTarget>();
    case EnumClass::Comparator:
      return enum_class<EnumClass::Comparator>();
  }
  internal_failure("enumeration class out of range");
}

}  // namespace

// Each accessor builds its class definition on first use through `enum_class` and returns the type
// object.
PyTypeObject* py_value_source_type() { return type_object(enum_class<EnumClass::ValueSource>()); }
PyTypeObject* py_ctype_type() { return type_object(enum_class<EnumClass::Ctype>()); }
PyTypeObject* py_sense_type() { return type_object(enum_class<EnumClass::Sense>()); }
PyTypeObject* py_vtype_type() { return type_object(enum_class<EnumClass::Vtype>()); }
PyTypeObject* py_translation_target_type() {
  return type_object(enum_class<EnumClass::TranslationTarget>());
}
PyTypeObject* py_comparator_type() { return type_object(enum_class<EnumClass::Comparator>()); }

PyRef enum_member(EnumClass cls, uint8_t value) {
  const EnumInfo& info = info_of(cls);
  // For example, value 3 for PySense (two members) is an internal failure naming the class.
  if (value >= info.count) {
    internal_failure(std::string("value ") + std::to_string(value) + " is no member of " +
                     info.class_name);
  }
  OnceObject& cell = g_members[static_cast<size_t>(cls)][value];
  // Fast path: an already created member is returned without looking up the type.
  if (PyObject* member = cell.get()) return PyRef::borrow(member);
  PyTypeObject* type = type_object(class_def_of(cls));
  // If the type object cannot be obtained, a null reference is returned and nothing is cached.
  if (type == nullptr) return PyRef();
  // `get_or_init` stores the created instance in the cell, which keeps the reference that
  // `release()` hands over.
  PyObject* member = cell.get_or_init(
      [type, value]() -> PyObject* { return create_instance<uint8_t>(type, value).release(); });
  return PyRef::borrow(member);
}

bool extract_enum(EnumClass cls, PyObject* obj, uint8_t& out) {
  ClassOf<uint8_t>& def = class_def_of(cls);
  // Only the exact class passes. A subclass instance or a plain int raises the not-instance
  // TypeError naming the class.
  if (!Py_IS_TYPE(obj, type_object_or_fail(def))) {
    raise_not_instance(obj, info_of(cls).class_name);
    return false;
  }
  out = PyEnumObject::cast(obj)->value;
  return true;
}

}  // namespace om::py
