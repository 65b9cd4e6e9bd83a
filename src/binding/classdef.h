// Class objects: one static ClassDef per Python class, from which the type object is built once
// per process on first request (`type_object`). Items are registered declaratively; each
// registration generates the CPython trampoline that runs the call in this order:
//
//   entry boundary -> borrow of the receiver (shared/exclusive/none) -> panic_guard (unless
//   Guard::Off) -> the `_impl` function -> release of the borrow -> result to CPython.
//
// An `_impl` returns a PyRef; an empty PyRef means "a Python exception is set".
#pragma once

#include <atomic>
#include <functional>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "binding/args.h"
#include "binding/borrow.h"
#include "binding/panic.h"
#include "binding/pyref.h"

namespace om::py {

// Instance layout of every class: header, contents, borrow flag.
template <class T>
struct Instance {
  PyObject_HEAD
  T value;
  BorrowFlag borrow;

  using Contents = T;
  static Instance* cast(PyObject* obj) { return reinterpret_cast<Instance*>(obj); }
  PyObject* as_object() { return reinterpret_cast<PyObject*>(this); }
};

// Allocates an instance of `type` (the class or a Python subclass of it) holding `value`, with
// a clear borrow flag. On failure `value` is released by its owner and the error is set.
template <class T>
PyRef create_instance(PyTypeObject* type, T value) {
  PyObject* obj = type->tp_alloc(type, 0);
  if (obj == nullptr) return PyRef();
  auto* inst = Instance<T>::cast(obj);
  new (&inst->value) T(std::move(value));
  new (&inst->borrow) BorrowFlag();
  return PyRef::steal(obj);
}

enum class Guard : bool { Off = false, On = true };

class ClassDef;
using ClassDefAccessor = ClassDef& (*)();

// The static description of one class. Fill it once (in the function that owns it as a
// function-local static), before its type object is first requested.
class ClassDef {
 public:
  ClassDef(const char* name, Py_ssize_t basicsize, destructor dealloc);
  ClassDef(const ClassDef&) = delete;
  ClassDef& operator=(const ClassDef&) = delete;

  // Makes a ClassDef for instances of Instance<T> with the standard deallocation.
  template <class T>
  static ClassDef* make(const char* name);

  const std::string& name() const { return name_; }

  // Type documentation: "Sig(a, b=None)\n--\n\nText" for constructible classes; "" means none.
  ClassDef& doc(const char* text);
  ClassDef& subclassable(bool yes = true);
  ClassDef& base(ClassDefAccessor base_class);

  // ---- methods: Impl is PyRef(Obj&, Args) / PyRef(Obj&) / PyRef(Args) / PyRef(PyTypeObject*, Args)
  template <auto Impl, Borrow B = Borrow::Shared, Guard G = Guard::On>
  ClassDef& method(const char* name, const char* doc);
  template <auto Impl, Borrow B = Borrow::Shared, Guard G = Guard::On>
  ClassDef& method_noargs(const char* name, const char* doc);
  template <auto Impl, Guard G = Guard::On>
  ClassDef& static_method(const char* name, const char* doc);
  template <auto Impl, Guard G = Guard::On>
  ClassDef& class_method(const char* name, const char* doc);

  // ---- properties: Get is PyRef(Obj&); Set is bool(Obj&, PyObject* value) (value never null)
  template <auto Get, Guard G = Guard::On>
  ClassDef& getter(const char* name, const char* doc = nullptr);
  // Setters take the exclusive borrow unless a class's own rules say its value is guarded by
  // the cell lock alone (B = Shared).
  template <auto Set, Guard G = Guard::On, Borrow B = Borrow::Exclusive>
  ClassDef& setter(const char* name);

  // ---- class attributes: computed after the type object exists, set once on it
  ClassDef& class_attr(const char* name, std::function<PyRef()> make);

  // ---- slots
  template <auto Impl, Guard G = Guard::On>  // PyRef(PyTypeObject* cls, Args)
  ClassDef& constructor();
  template <auto Impl, Guard G = Guard::On>  // PyRef(Obj&)
  ClassDef& repr();
  template <auto Impl, Guard G = Guard::On>  // PyRef(Obj&)
  ClassDef& str();
  template <auto Impl, Guard G = Guard::On>  // PyRef(Obj&) -> nb_int
  ClassDef& int_conversion();
  template <auto Impl, Guard G = Guard::On>  // PyRef(Obj&, PyObject* other, int op)
  ClassDef& richcompare();
  template <auto Impl, Guard G = Guard::On>  // Py_hash_t(Obj&), -1 with an exception set
  ClassDef& hash();
  template <auto Impl, Guard G = Guard::On>  // Py_ssize_t(Obj&), -1 with an exception set
  ClassDef& length();
  template <auto Impl, Guard G = Guard::Off>  // PyRef(Obj&)
  ClassDef& iter();
  template <auto Impl, Guard G = Guard::On>  // PyRef(Obj&); empty without exception = end
  ClassDef& iternext();
  // Item access: Get is PyRef(Obj&, PyObject* key) (shared); Set is bool(Obj&, PyObject* key,
  // PyObject* value) with value null for deletion (exclusive). Both also fill the sequence item
  // slots, which pass the index on as a Python int, so a class without __iter__ iterates through
  // __getitem__(0), (1), ... until IndexError.
  template <auto Get, Guard G = Guard::On>
  ClassDef& getitem();
  template <auto Set, Guard G = Guard::On>
  ClassDef& setitem();
  // A two-operand number slot (Py_nb_add ...): Impl is PyRef(PyObject* left, PyObject* right);
  // either operand may be the instance, so the impl reads and borrows the operands itself.
  template <auto Impl, Guard G = Guard::On>
  ClassDef& binary_op(int slot);
  // Any other slot; the function must run its own `entry` boundary.
  ClassDef& raw_slot(int slot, void* fn);

  // Internals used by the type builder.
  struct GetSet {
    std::string name;
    ::getter get = nullptr;
    ::setter set = nullptr;
    const char* doc = nullptr;
  };
  struct ClassAttr {
    std::string name;
    std::function<PyRef()> make;
  };

 private:
  friend PyTypeObject* type_object(ClassDef& def);
  friend PyTypeObject* build_type(ClassDef& def);
  friend bool run_class_attrs(ClassDef& def, PyTypeObject* type);

  GetSet& getset_entry(const char* name);
  void check_open() const;

  std::string name_;
  std::string qualified_name_;
  std::string doc_;
  Py_ssize_t basicsize_;
  bool subclassable_ = false;
  bool has_constructor_ = false;
  ClassDefAccessor base_ = nullptr;
  std::vector<PyMethodDef> methods_;
  std::vector<GetSet> getsets_;
  std::vector<PyType_Slot> slots_;
  std::vector<ClassAttr> class_attrs_;
  std::atomic<PyTypeObject*> type_{nullptr};
  std::atomic<bool> attrs_done_{false};
};

// The type object (borrowed; lives for the process), built on the first call. Null with
// RuntimeError "An error occurred while initializing class {name}" set on failure (the cause
// chain names what failed); a later call tries again. A call made by the thread that is setting
// this class's class attributes returns the type object at once.
PyTypeObject* type_object(ClassDef& def);
// For callers that cannot pass an error on (instance creation, argument conversion): a failed
// build goes to the unraisable hook and becomes an internal failure
// "failed to create type object for `{name}`".
PyTypeObject* type_object_or_fail(ClassDef& def);

// Whether `obj` is an instance of the class or of a Python subclass of it.
bool is_instance_of(PyObject* obj, ClassDef& def);

// ---------------------------------------------------------------------------------------------
// Implementation of the registration templates.

namespace detail {

template <class F>
struct ImplTraits;
template <class Obj, class... A>
struct ImplTraits<PyRef (*)(Obj&, A...)> {
  using Object = Obj;
};
template <class Obj, class... A>
struct ImplTraits<bool (*)(Obj&, A...)> {
  using Object = Obj;
};
template <class Obj, class... A>
struct ImplTraits<Py_ssize_t (*)(Obj&, A...)> {
  using Object = Obj;
};

template <auto Impl>
using ObjectOf = typename ImplTraits<decltype(Impl)>::Object;

template <class Obj>
Obj& self_of(PyObject* self) {
  return *reinterpret_cast<Obj*>(self);
}

}  // namespace detail

template <class T>
void standard_dealloc(PyObject* self) {
  dealloc_entry([self] {
    PyTypeObject* tp = Py_TYPE(self);
    Instance<T>::cast(self)->value.~T();
    tp->tp_free(self);
    Py_DECREF(tp);  // instances of heap types own a reference to their type
  });
}

template <class T>
ClassDef* ClassDef::make(const char* name) {
  return new ClassDef(name, static_cast<Py_ssize_t>(sizeof(Instance<T>)), &standard_dealloc<T>);
}

template <auto Impl, Borrow B, Guard G>
ClassDef& ClassDef::method(const char* name, const char* doc) {
  using Obj = detail::ObjectOf<Impl>;
  check_open();
  auto fn = +[](PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                PyObject* kwnames) -> PyObject* {
    return entry([&]() -> PyObject* {
      Obj& obj = detail::self_of<Obj>(self);
      BorrowGuard borrow;
      if (!borrow.acquire(obj.borrow, B)) return nullptr;
      Args a{args, nargs, kwnames, nullptr};
      return maybe_guard<G == Guard::On>([&] { return Impl(obj, a); }).release();
    });
  };
  methods_.push_back(PyMethodDef{name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn)),
                                 METH_FASTCALL | METH_KEYWORDS, doc});
  return *this;
}

template <auto Impl, Borrow B, Guard G>
ClassDef& ClassDef::method_noargs(const char* name, const char* doc) {
  using Obj = detail::ObjectOf<Impl>;
  check_open();
  auto fn = +[](PyObject* self, PyObject*) -> PyObject* {
    return entry([&]() -> PyObject* {
      Obj& obj = detail::self_of<Obj>(self);
      BorrowGuard borrow;
      if (!borrow.acquire(obj.borrow, B)) return nullptr;
      return maybe_guard<G == Guard::On>([&] { return Impl(obj); }).release();
    });
  };
  methods_.push_back(PyMethodDef{name, fn, METH_NOARGS, doc});
  return *this;
}

template <auto Impl, Guard G>
ClassDef& ClassDef::static_method(const char* name, const char* doc) {
  check_open();
  auto fn = +[](PyObject*, PyObject* const* args, Py_ssize_t nargs,
                PyObject* kwnames) -> PyObject* {
    return entry([&]() -> PyObject* {
      Args a{args, nargs, kwnames, nullptr};
      return maybe_guard<G == Guard::On>([&] { return Impl(a); }).release();
    });
  };
  methods_.push_back(PyMethodDef{name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn)),
                                 METH_FASTCALL | METH_KEYWORDS | METH_STATIC, doc});
  return *this;
}

template <auto Impl, Guard G>
ClassDef& ClassDef::class_method(const char* name, const char* doc) {
  check_open();
  auto fn = +[](PyObject* cls, PyObject* const* args, Py_ssize_t nargs,
                PyObject* kwnames) -> PyObject* {
    return entry([&]() -> PyObject* {
      Args a{args, nargs, kwnames, nullptr};
      return maybe_guard<G == Guard::On>([&] {
               return Impl(reinterpret_cast<PyTypeObject*>(cls), a);
             }).release();
    });
  };
  methods_.push_back(PyMethodDef{name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn)),
                                 METH_FASTCALL | METH_KEYWORDS | METH_CLASS, doc});
  return *this;
}

template <auto Get, Guard G>
ClassDef& ClassDef::getter(const char* name, const char* doc) {
  using Obj = detail::ObjectOf<Get>;
  check_open();
  GetSet& gs = getset_entry(name);
  gs.doc = doc;
  gs.get = +[](PyObject* self, void*) -> PyObject* {
    return entry([&]() -> PyObject* {
      Obj& obj = detail::self_of<Obj>(self);
      BorrowGuard borrow;
      if (!borrow.acquire(obj.borrow, Borrow::Shared)) return nullptr;
      return maybe_guard<G == Guard::On>([&] { return Get(obj); }).release();
    });
  };
  return *this;
}

template <auto Set, Guard G, Borrow B>
ClassDef& ClassDef::setter(const char* name) {
  using Obj = detail::ObjectOf<Set>;
  check_open();
  GetSet& gs = getset_entry(name);
  gs.set = +[](PyObject* self, PyObject* value, void*) -> int {
    return entry([&]() -> int {
      if (value == nullptr) {
        PyErr_SetString(PyExc_AttributeError, "property has no deleter");
        return -1;
      }
      Obj& obj = detail::self_of<Obj>(self);
      BorrowGuard borrow;
      if (!borrow.acquire(obj.borrow, B)) return -1;
      return maybe_guard<G == Guard::On>([&]() -> int { return Set(obj, value) ? 0 : -1; });
    });
  };
  return *this;
}

template <auto Impl, Guard G>
ClassDef& ClassDef::constructor() {
  check_open();
  has_constructor_ = true;
  auto fn = +[](PyTypeObject* cls, PyObject* args, PyObject* kwargs) -> PyObject* {
    return entry([&]() -> PyObject* {
      Args a = Args::tuple_dict(args, kwargs);
      return maybe_guard<G == Guard::On>([&] { return Impl(cls, a); }).release();
    });
  };
  slots_.push_back(PyType_Slot{Py_tp_new, reinterpret_cast<void*>(fn)});
  return *this;
}

#define OM_UNARY_SLOT(method_name, slot_id, borrow_kind)                                    \
  template <auto Impl, Guard G>                                                              \
  ClassDef& ClassDef::method_name() {                                                        \
    using Obj = detail::ObjectOf<Impl>;                                                      \
    check_open();                                                                            \
    auto fn = +[](PyObject* self) -> PyObject* {                                             \
      return entry([&]() -> PyObject* {                                                      \
        Obj& obj = detail::self_of<Obj>(self);                                               \
        BorrowGuard borrow;                                                                  \
        if (!borrow.acquire(obj.borrow, borrow_kind)) return nullptr;                        \
        return maybe_guard<G == Guard::On>([&] { return Impl(obj); }).release();             \
      });                                                                                    \
    };                                                                                       \
    slots_.push_back(PyType_Slot{slot_id, reinterpret_cast<void*>(fn)});                     \
    return *this;                                                                            \
  }
OM_UNARY_SLOT(repr, Py_tp_repr, Borrow::Shared)
OM_UNARY_SLOT(str, Py_tp_str, Borrow::Shared)
OM_UNARY_SLOT(int_conversion, Py_nb_int, Borrow::Shared)
OM_UNARY_SLOT(iter, Py_tp_iter, Borrow::Shared)
OM_UNARY_SLOT(iternext, Py_tp_iternext, Borrow::Exclusive)
#undef OM_UNARY_SLOT

// `!=` as the negation of `==` evaluated through the interpreter (so the other operand's
// reflected `==` takes part), for classes whose inequality is exactly "not equal".
PyRef not_equal_via_eq(PyObject* self, PyObject* other);

template <auto Impl, Guard G>
ClassDef& ClassDef::richcompare() {
  using Obj = detail::ObjectOf<Impl>;
  check_open();
  auto fn = +[](PyObject* self, PyObject* other, int op) -> PyObject* {
    return entry([&]() -> PyObject* {
      Obj& obj = detail::self_of<Obj>(self);
      BorrowGuard borrow;
      if (!borrow.acquire(obj.borrow, Borrow::Shared)) return nullptr;
      return maybe_guard<G == Guard::On>([&] { return Impl(obj, other, op); }).release();
    });
  };
  slots_.push_back(PyType_Slot{Py_tp_richcompare, reinterpret_cast<void*>(fn)});
  return *this;
}

template <auto Impl, Guard G>
ClassDef& ClassDef::hash() {
  using Obj = detail::ObjectOf<Impl>;
  check_open();
  auto fn = +[](PyObject* self) -> Py_hash_t {
    return entry([&]() -> Py_hash_t {
      Obj& obj = detail::self_of<Obj>(self);
      BorrowGuard borrow;
      if (!borrow.acquire(obj.borrow, Borrow::Shared)) return -1;
      return maybe_guard<G == Guard::On>([&]() -> Py_hash_t { return Impl(obj); });
    });
  };
  slots_.push_back(PyType_Slot{Py_tp_hash, reinterpret_cast<void*>(fn)});
  return *this;
}

template <auto Impl, Guard G>
ClassDef& ClassDef::length() {
  using Obj = detail::ObjectOf<Impl>;
  check_open();
  auto fn = +[](PyObject* self) -> Py_ssize_t {
    return entry([&]() -> Py_ssize_t {
      Obj& obj = detail::self_of<Obj>(self);
      BorrowGuard borrow;
      if (!borrow.acquire(obj.borrow, Borrow::Shared)) return -1;
      return maybe_guard<G == Guard::On>([&]() -> Py_ssize_t { return Impl(obj); });
    });
  };
  slots_.push_back(PyType_Slot{Py_mp_length, reinterpret_cast<void*>(fn)});
  slots_.push_back(PyType_Slot{Py_sq_length, reinterpret_cast<void*>(fn)});
  return *this;
}

template <auto Get, Guard G>
ClassDef& ClassDef::getitem() {
  using Obj = detail::ObjectOf<Get>;
  check_open();
  auto mp = +[](PyObject* self, PyObject* key) -> PyObject* {
    return entry([&]() -> PyObject* {
      Obj& obj = detail::self_of<Obj>(self);
      BorrowGuard borrow;
      if (!borrow.acquire(obj.borrow, Borrow::Shared)) return nullptr;
      return maybe_guard<G == Guard::On>([&] { return Get(obj, key); }).release();
    });
  };
  auto sq = +[](PyObject* self, Py_ssize_t index) -> PyObject* {
    PyRef key = PyRef::steal(PyLong_FromSsize_t(index));
    if (!key) return nullptr;
    return PyObject_GetItem(self, key.get());
  };
  slots_.push_back(PyType_Slot{Py_mp_subscript, reinterpret_cast<void*>(mp)});
  slots_.push_back(PyType_Slot{Py_sq_item, reinterpret_cast<void*>(sq)});
  return *this;
}

template <auto Set, Guard G>
ClassDef& ClassDef::setitem() {
  using Obj = detail::ObjectOf<Set>;
  check_open();
  auto mp = +[](PyObject* self, PyObject* key, PyObject* value) -> int {
    return entry([&]() -> int {
      Obj& obj = detail::self_of<Obj>(self);
      BorrowGuard borrow;
      if (!borrow.acquire(obj.borrow, Borrow::Exclusive)) return -1;
      return maybe_guard<G == Guard::On>([&]() -> int { return Set(obj, key, value) ? 0 : -1; });
    });
  };
  auto sq = +[](PyObject* self, Py_ssize_t index, PyObject* value) -> int {
    PyRef key = PyRef::steal(PyLong_FromSsize_t(index));
    if (!key) return -1;
    return value == nullptr ? PyObject_DelItem(self, key.get())
                            : PyObject_SetItem(self, key.get(), value);
  };
  slots_.push_back(PyType_Slot{Py_mp_ass_subscript, reinterpret_cast<void*>(mp)});
  slots_.push_back(PyType_Slot{Py_sq_ass_item, reinterpret_cast<void*>(sq)});
  return *this;
}

template <auto Impl, Guard G>
ClassDef& ClassDef::binary_op(int slot) {
  check_open();
  auto fn = +[](PyObject* left, PyObject* right) -> PyObject* {
    return entry([&]() -> PyObject* {
      return maybe_guard<G == Guard::On>([&] { return Impl(left, right); }).release();
    });
  };
  slots_.push_back(PyType_Slot{slot, reinterpret_cast<void*>(fn)});
  return *this;
}

// Reads an instance of `def` (the class or a Python subclass) under a shared borrow; when `obj`
// is not one, or is exclusively borrowed right now, the object held in its attribute `attr`
// (one level only; an exception of the attribute access is discarded). `read(Obj&)` copies out
// what the caller needs while the borrow is held. False when nothing readable was found; no
// exception is set then, and the caller raises its own text.
template <class Obj, class F>
bool read_instance_or_attr(PyObject* obj, ClassDef& def, const char* attr, F&& read) {
  auto try_read = [&](PyObject* candidate) -> bool {
    if (!is_instance_of(candidate, def)) return false;
    Obj& inst = *reinterpret_cast<Obj*>(candidate);
    BorrowGuard borrow;
    if (!borrow.try_shared(inst.borrow)) return false;
    read(inst);
    return true;
  };
  if (try_read(obj)) return true;
  if (attr == nullptr) return false;
  PyObject* found = nullptr;
  lock_checks::require_none_held("an attribute lookup");
  if (PyObject_GetOptionalAttrString(obj, attr, &found) <= 0) {
    PyErr_Clear();  // absent, or the lookup raised: either way not readable
    return false;
  }
  PyRef held = PyRef::steal(found);
  return try_read(held.get());
}

}  // namespace om::py
