// The enumeration classes: PyValueSource, PyCtype, PySense, PyVtype, PyTranslationTarget and
// PyComparator. Every member is one object per process (created while the class is built), so
// `is` holds between any two occurrences; members carry the kernel value unchanged.
#pragma once

#include <cstdint>

#include "binding/classdef.h"

namespace om::py {

enum class EnumClass : uint8_t { ValueSource, Ctype, Sense, Vtype, TranslationTarget, Comparator };

using PyEnumObject = Instance<uint8_t>;

// Type objects (null with the initialisation RuntimeError set on failure).
PyTypeObject* py_value_source_type();
PyTypeObject* py_ctype_type();
PyTypeObject* py_sense_type();
PyTypeObject* py_vtype_type();
PyTypeObject* py_translation_target_type();
PyTypeObject* py_comparator_type();

// The member object of `value` as a new reference (empty with the exception set on failure).
// A value outside the enumeration is an internal failure.
PyRef enum_member(EnumClass cls, uint8_t value);
inline PyRef init_value_source_variant(uint8_t v) { return enum_member(EnumClass::ValueSource, v); }
inline PyRef init_ctype_variant(uint8_t v) { return enum_member(EnumClass::Ctype, v); }
inline PyRef init_sense_variant(uint8_t v) { return enum_member(EnumClass::Sense, v); }
inline PyRef init_vtype_variant(uint8_t v) { return enum_member(EnumClass::Vtype, v); }
inline PyRef init_translation_target_variant(uint8_t v) {
  return enum_member(EnumClass::TranslationTarget, v);
}
inline PyRef comparator_singleton_init(uint8_t v) { return enum_member(EnumClass::Comparator, v); }

// The value of a member of `cls` (members only: ints, strings and members of other
// enumerations are refused with "'{type}' object is not an instance of '{class}'"). False with
// the TypeError set; the caller adds its parameter note.
bool extract_enum(EnumClass cls, PyObject* obj, uint8_t& out);
inline bool extract_py_value_source(PyObject* o, uint8_t& v) {
  return extract_enum(EnumClass::ValueSource, o, v);
}
inline bool extract_py_ctype(PyObject* o, uint8_t& v) {
  return extract_enum(EnumClass::Ctype, o, v);
}
inline bool extract_py_sense(PyObject* o, uint8_t& v) {
  return extract_enum(EnumClass::Sense, o, v);
}
inline bool extract_py_vtype(PyObject* o, uint8_t& v) {
  return extract_enum(EnumClass::Vtype, o, v);
}
inline bool extract_py_translation_target(PyObject* o, uint8_t& v) {
  return extract_enum(EnumClass::TranslationTarget, o, v);
}
inline bool extract_comparator(PyObject* o, uint8_t& v) {
  return extract_enum(EnumClass::Comparator, o, v);
}

}  // namespace om::py
