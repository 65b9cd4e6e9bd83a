#include "binding/classdef.h"

#include <algorithm>

#include "error/error.h"

namespace om::py {

namespace {

// The classes whose class attributes the calling thread is computing right now: a request for
// one of them from inside that step gets the type object at once.
thread_local std::vector<const ClassDef*> t_attr_step;

bool in_attr_step(const ClassDef* def) {
  return std::find(t_attr_step.begin(), t_attr_step.end(), def) != t_attr_step.end();
}

// Raises RuntimeError(text) with the currently raised exception as its __cause__.
void raise_chained(const std::string& text) {
  PyObject* cause = PyErr_GetRaisedException();
  PyErr_SetString(PyExc_RuntimeError, text.c_str());
  if (cause == nullptr) return;
  PyObject* exc = PyErr_GetRaisedException();
  PyException_SetCause(exc, cause);  // steals
  PyErr_SetRaisedException(exc);
}

void raise_missing_error_if_none() {
  if (!PyErr_Occurred()) {
    PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
  }
}

}  // namespace

ClassDef::ClassDef(const char* name, Py_ssize_t basicsize, destructor dealloc)
    : name_(name), qualified_name_(std::string("builtins.") + name), basicsize_(basicsize) {
  slots_.push_back(PyType_Slot{Py_tp_dealloc, reinterpret_cast<void*>(dealloc)});
}

void ClassDef::check_open() const {
  if (type_.load(std::memory_order_acquire) != nullptr) {
    internal_failure("class " + name_ + " was changed after its type object was built");
  }
}

void ClassDef::set_doc(const char* text) {
  check_open();
  doc_ = text;
  has_doc_ = true;
}

void ClassDef::set_constructor_signature(std::string signature) {
  check_open();
  constructor_signature_ = std::move(signature);
}

void ClassDef::set_subclassable(bool yes) {
  check_open();
  subclassable_ = yes;
}

void ClassDef::set_base(ClassDefAccessor base_class) {
  check_open();
  base_ = base_class;
}

void ClassDef::add_class_attr(const char* name, std::function<PyRef()> make) {
  check_open();
  class_attrs_.push_back(ClassAttr{name, std::move(make)});
}

void ClassDef::set_vectorcall(vectorcallfunc fn) {
  check_open();
  vectorcall_ = fn;
}

void ClassDef::add_slot(int slot, void* fn) {
  check_open();
  slots_.push_back(PyType_Slot{slot, fn});
}

void ClassDef::add_method(const char* name, void* fn, int flags, const char* doc) {
  check_open();
  methods_.push_back(PyMethodDef{
      name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn)), flags, doc});
}

const char* ClassDef::keep(std::string text) {
  texts_.push_back(std::move(text));
  return texts_.back().c_str();
}

namespace detail {

void bind_operator_owner(ClassDef*& owner, ClassDef* def) {
  if (owner != nullptr && owner != def) {
    internal_failure("an operator implementation of class " + owner->name() +
                     " is registered on class " + def->name());
  }
  owner = def;
}

PyRef not_implemented() { return PyRef::borrow(Py_NotImplemented); }

bool is_not_implemented(const PyRef& r) { return r.get() == Py_NotImplemented; }

}  // namespace detail

ClassDef::GetSet& ClassDef::getset_entry(const char* name) {
  for (GetSet& gs : getsets_) {
    if (gs.name == name) return gs;
  }
  getsets_.push_back(GetSet{name});
  return getsets_.back();
}

// Builds a new type object from the items; null with the interpreter's error set.
PyTypeObject* build_type(ClassDef& def) {
  PyObject* base = nullptr;
  if (def.base_ != nullptr) {
    base = reinterpret_cast<PyObject*>(type_object(def.base_()));
    if (base == nullptr) return nullptr;
  }
  // The tables are rebuilt per attempt; a type object that loses the race to another thread is
  // released before the tables change again (both run attached, one after the other).
  auto methods = new std::vector<PyMethodDef>(def.methods_);  // lives as long as the type
  methods->push_back(PyMethodDef{nullptr, nullptr, 0, nullptr});
  auto getsets = new std::vector<PyGetSetDef>();
  for (const ClassDef::GetSet& gs : def.getsets_) {
    getsets->push_back(PyGetSetDef{gs.name.c_str(), gs.get, gs.set, gs.doc, nullptr});
  }
  getsets->push_back(PyGetSetDef{nullptr, nullptr, nullptr, nullptr, nullptr});

  std::vector<PyType_Slot> slots = def.slots_;
  // The constructor's text signature leads the class docstring.
  std::string doc = def.constructor_signature_ + def.doc_;
  if (!doc.empty() || def.has_doc_)
    slots.push_back(PyType_Slot{Py_tp_doc, const_cast<char*>(doc.c_str())});
  if (def.methods_.size() > 0) slots.push_back(PyType_Slot{Py_tp_methods, methods->data()});
  if (def.getsets_.size() > 0) slots.push_back(PyType_Slot{Py_tp_getset, getsets->data()});
  slots.push_back(PyType_Slot{0, nullptr});

  unsigned int flags = Py_TPFLAGS_DEFAULT;
  if (def.subclassable_) flags |= Py_TPFLAGS_BASETYPE;
  if (!def.has_constructor_) flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;

  PyType_Spec spec{def.qualified_name_.c_str(), static_cast<int>(def.basicsize_), 0, flags,
                   slots.data()};
  PyObject* bases = nullptr;
  if (base != nullptr) {
    bases = PyTuple_Pack(1, base);
    if (bases == nullptr) {
      delete methods;
      delete getsets;
      return nullptr;
    }
  }
  PyObject* type = PyType_FromSpecWithBases(&spec, bases);
  Py_XDECREF(bases);
  if (type == nullptr) {
    delete methods;
    delete getsets;
    return nullptr;
  }
  // Set before the type is published; subclasses do not inherit it and go through tp_new.
  if (def.vectorcall_ != nullptr)
    om_set_type_vectorcall(reinterpret_cast<PyTypeObject*>(type), def.vectorcall_);
  return reinterpret_cast<PyTypeObject*>(type);
}

// Computes and sets the class attributes; false with the chained RuntimeError set.
bool run_class_attrs(ClassDef& def, PyTypeObject* type) {
  std::vector<std::pair<const ClassDef::ClassAttr*, PyRef>> values;
  values.reserve(def.class_attrs_.size());
  for (const ClassDef::ClassAttr& attr : def.class_attrs_) {
    PyRef value = attr.make();
    if (!value) {
      raise_missing_error_if_none();
      raise_chained("An error occurred while initializing `" + def.name_ + "." + attr.name + "`");
      return false;
    }
    values.emplace_back(&attr, std::move(value));
  }
  for (auto& [attr, value] : values) {
    if (PyObject_SetAttrString(reinterpret_cast<PyObject*>(type), attr->name.c_str(), value.get()) <
        0) {
      raise_missing_error_if_none();
      raise_chained("An error occurred while initializing `" + def.name_ + ".__dict__`");
      return false;
    }
  }
  return true;
}

PyTypeObject* type_object_first(ClassDef& def);

PyTypeObject* type_object(ClassDef& def) {
  if (def.attrs_done_.load(std::memory_order_acquire)) {
    return def.type_.load(std::memory_order_relaxed);
  }
  return type_object_first(def);
}

// The first requests: kept out of line, so that the steady state (every operator's operand test
// asks for a type) is a load and a return with no frame to set up.
[[gnu::noinline]] PyTypeObject* type_object_first(ClassDef& def) {
  PyTypeObject* type = def.type_.load(std::memory_order_acquire);
  if (type != nullptr && in_attr_step(&def)) return type;
  if (type == nullptr) {
    PyTypeObject* built = build_type(def);
    if (built == nullptr) {
      raise_missing_error_if_none();
      raise_chained("An error occurred while initializing class " + def.name_);
      return nullptr;
    }
    // Two threads may build at once: the first stored is used, the other is released.
    PyTypeObject* expected = nullptr;
    if (def.type_.compare_exchange_strong(expected, built, std::memory_order_acq_rel)) {
      type = built;
    } else {
      Py_DECREF(reinterpret_cast<PyObject*>(built));
      type = expected;
    }
  }
  t_attr_step.push_back(&def);
  bool ok = false;
  try {
    ok = run_class_attrs(def, type);
  } catch (...) {
    t_attr_step.erase(std::find(t_attr_step.begin(), t_attr_step.end(), &def));
    throw;
  }
  t_attr_step.erase(std::find(t_attr_step.begin(), t_attr_step.end(), &def));
  if (!ok) {
    raise_chained("An error occurred while initializing class " + def.name_);
    return nullptr;
  }
  def.attrs_done_.store(true, std::memory_order_release);
  return type;
}

PyTypeObject* type_object_or_fail(ClassDef& def) {
  PyTypeObject* type = type_object(def);
  if (type != nullptr) return type;
  PyErr_WriteUnraisable(nullptr);
  internal_failure("failed to create type object for `" + def.name() + "`");
}

bool is_instance_of(PyObject* obj, ClassDef& def) {
  PyTypeObject* type = type_object_or_fail(def);
  return Py_IS_TYPE(obj, type) || PyType_IsSubtype(Py_TYPE(obj), type);
}

PyRef not_equal_via_eq(PyObject* self, PyObject* other) {
  PyRef eq = PyRef::steal(PyObject_RichCompare(self, other, Py_EQ));
  if (!eq) return PyRef();
  const int truth = PyObject_IsTrue(eq.get());
  if (truth < 0) return PyRef();
  return PyRef::borrow(truth ? Py_False : Py_True);
}

}  // namespace om::py
