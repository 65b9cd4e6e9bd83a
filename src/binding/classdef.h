// Class objects: one static class definition per Python class, from which the type object is
// built once per process on first request (`type_object`). A definition is typed by what its
// instances hold: `ClassOf<T>` describes a class whose instances are `Instance<T>`, and every
// registration checks at compile time that its implementation takes an `Instance<T>&`, so a
// method written for one class cannot be registered on another. Each registration generates the
// CPython trampoline that runs the call in this order:
//
//   entry boundary -> borrow of the receiver (shared/exclusive/none) -> panic_guard (unless
//   Guard::Off) -> the `_impl` function -> release of the borrow -> result to CPython.
//
// An `_impl` returns a PyRef; an empty PyRef means "a Python exception is set".
//
// Borrow policy of the number operators (the same for every class):
//   - binary operators (`+ - *` in either order, `**`): an operand that cannot be borrowed as the
//     operator needs is no operand of this class; the operator declines with NotImplemented, so
//     Python tries the reflected form and then raises its own TypeError. No borrow error.
//   - in-place operators (`+= -= *= **=`): the left operand is borrowed exclusively and a
//     conflict raises RuntimeError "Already borrowed"; the right operand follows the binary rule.
//   - unary operators (`-x`, `+x`, `abs(x)`, `~x`): a shared borrow, a conflict raises
//     RuntimeError "Already mutably borrowed", as for methods.
#pragma once

#include <atomic>
#include <deque>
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

// Which operand of a binary operator the instance is: `x + o` (Left) or `o + x` (Right).
enum class Side : bool { Left = false, Right = true };

class ClassDef;
using ClassDefAccessor = ClassDef& (*)();
template <class T>
class ClassOf;

// The untyped part of a class definition: what the type builder reads. Fill a definition once
// (in the function that owns it as a function-local static), before its type object is first
// requested; the registrations are on `ClassOf<T>`.
class ClassDef {
 public:
  ClassDef(const char* name, Py_ssize_t basicsize, destructor dealloc);
  ClassDef(const ClassDef&) = delete;
  ClassDef& operator=(const ClassDef&) = delete;

  // A definition for instances of Instance<T> with the standard deallocation.
  template <class T>
  static ClassOf<T>* make(const char* name);

  const std::string& name() const { return name_; }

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

 protected:
  void set_doc(const char* text);
  void set_constructor_signature(std::string signature);
  void set_subclassable(bool yes);
  void set_base(ClassDefAccessor base_class);
  void add_class_attr(const char* name, std::function<PyRef()> make);
  void add_slot(int slot, void* fn);
  void add_method(const char* name, void* fn, int flags, const char* doc);
  // A stable copy of `text` owned by the definition (names and docstrings of generated items).
  const char* keep(std::string text);
  GetSet& getset_entry(const char* name);
  void check_open() const;
  void mark_constructor() { has_constructor_ = true; }
  void set_vectorcall(vectorcallfunc fn);

 private:
  friend PyTypeObject* type_object(ClassDef& def);
  friend PyTypeObject* type_object_first(ClassDef& def);
  friend PyTypeObject* build_type(ClassDef& def);
  friend bool run_class_attrs(ClassDef& def, PyTypeObject* type);

  std::string name_;
  std::string qualified_name_;
  std::string doc_;
  bool has_doc_ = false;  // doc() was called, an empty text included
  std::string constructor_signature_;
  Py_ssize_t basicsize_;
  bool subclassable_ = false;
  bool has_constructor_ = false;
  vectorcallfunc vectorcall_ = nullptr;  // calls of the class itself
  ClassDefAccessor base_ = nullptr;
  std::vector<PyMethodDef> methods_;
  std::vector<GetSet> getsets_;
  std::vector<PyType_Slot> slots_;
  std::vector<ClassAttr> class_attrs_;
  std::deque<std::string> texts_;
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

// `!=` as the negation of `==` evaluated through the interpreter (so the other operand's
// reflected `==` takes part), for classes whose inequality is exactly "not equal".
PyRef not_equal_via_eq(PyObject* self, PyObject* other);

template <class T>
void standard_dealloc(PyObject* self) {
  dealloc_entry([self] {
    PyTypeObject* tp = Py_TYPE(self);
    Instance<T>::cast(self)->value.~T();
    tp->tp_free(self);
    Py_DECREF(tp);  // instances of heap types own a reference to their type
  });
}

namespace detail {

// The receiver type of an implementation: the first parameter, by reference.
template <class F>
struct ImplTraits {
  using Object = void;
};
template <class R, class Obj, class... A>
struct ImplTraits<R (*)(Obj&, A...)> {
  using Object = Obj;
};

template <auto Impl>
using ObjectOf = typename ImplTraits<decltype(Impl)>::Object;

template <auto Impl, class T>
inline constexpr bool kTakesInstance = std::is_same_v<ObjectOf<Impl>, Instance<T>>;

// The class an operator implementation is registered on; its trampoline tests operands against
// it. Written once while the class is defined, before any call can reach the trampoline.
template <auto Impl>
struct OperatorOwner {
  static inline ClassDef* def = nullptr;
};
void bind_operator_owner(ClassDef*& owner, ClassDef* def);

PyRef not_implemented();
bool is_not_implemented(const PyRef& r);

}  // namespace detail

#define OM_CHECK_RECEIVER(Impl)                  \
  static_assert(detail::kTakesInstance<Impl, T>, \
                "the implementation's receiver is not this class's Instance<T>")

// The typed class definition: instances are Instance<T>.
template <class T>
class ClassOf : public ClassDef {
 public:
  using Object = Instance<T>;

  explicit ClassOf(const char* name, destructor dealloc = &standard_dealloc<T>)
      : ClassDef(name, static_cast<Py_ssize_t>(sizeof(Instance<T>)), dealloc) {}

  // Type documentation. With a `constructor(params)` the docstring is its text signature
  // followed by `text`; otherwise `text` as given ("Sig(a)\n--\n\nText" for a signature of
  // its own). Never called and no constructor signature: `__doc__` is None.
  ClassOf& doc(const char* text) {
    set_doc(text);
    return *this;
  }
  ClassOf& subclassable(bool yes = true) {
    set_subclassable(yes);
    return *this;
  }
  // The base class, by the accessor of its definition: `.base<&py_x_class>()`.
  template <auto Accessor>
  ClassOf& base() {
    set_base(+[]() -> ClassDef& { return Accessor(); });
    return *this;
  }
  // Class attributes: computed after the type object exists, set once on it.
  ClassOf& class_attr(const char* name, std::function<PyRef()> make) {
    add_class_attr(name, std::move(make));
    return *this;
  }

  // ---- methods. The name is the last part of the parameter list's `fname`; the docstring is
  // the list's text signature followed by `text`.
  // Impl is PyRef(Instance<T>&, Args).
  template <auto Impl, Borrow B = Borrow::Shared, Guard G = Guard::On, size_t N>
  ClassOf& method(const ParamList<N>& params, const char* text = "");
  // A method whose docstring is given whole (`doc` may be null: no docstring).
  template <auto Impl, Borrow B = Borrow::Shared, Guard G = Guard::On>
  ClassOf& method(const char* name, const char* doc);
  // Impl is PyRef(Instance<T>&); the signature is "name($self)" (no docstring at all when
  // `text` is null).
  template <auto Impl, Borrow B = Borrow::Shared, Guard G = Guard::On>
  ClassOf& method_noargs(const char* name, const char* text = "");
  // Impl is PyRef(Args); no receiver in the signature.
  template <auto Impl, Guard G = Guard::On, size_t N>
  ClassOf& static_method(const ParamList<N>& params, const char* text = "");
  // Impl is PyRef(PyTypeObject* cls, Args); "$cls" in the signature.
  template <auto Impl, Guard G = Guard::On, size_t N>
  ClassOf& class_method(const ParamList<N>& params, const char* text = "");

  // ---- properties: Get is PyRef(Instance<T>&); Set is bool(Instance<T>&, PyObject* value)
  // (value never null)
  template <auto Get, Guard G = Guard::On>
  ClassOf& getter(const char* name, const char* doc = nullptr);
  // Setters take the exclusive borrow unless a class's own rules say its value is guarded by
  // the cell lock alone (B = Shared).
  template <auto Set, Guard G = Guard::On, Borrow B = Borrow::Exclusive>
  ClassOf& setter(const char* name);

  // ---- construction: Impl is PyRef(PyTypeObject* cls, Args). With `params` the class
  // docstring starts with their text signature ("PyX(a, b=None)").
  template <auto Impl, Guard G = Guard::On, size_t N>
  ClassOf& constructor(const ParamList<N>& params);
  template <auto Impl, Guard G = Guard::On>
  ClassOf& constructor();
  // The same, and calls of the class itself (not of subclasses) reach Impl through vectorcall:
  // no keyword dictionary is built per call. For classes constructed in hot loops.
  template <auto Impl, Guard G = Guard::On, size_t N>
  ClassOf& vectorcall_constructor(const ParamList<N>& params);

  // ---- slots taking the receiver alone: PyRef(Instance<T>&), shared borrow (iternext:
  // exclusive; an empty result without exception ends the iteration).
  template <auto Impl, Guard G = Guard::On>
  ClassOf& repr();
  template <auto Impl, Guard G = Guard::On>
  ClassOf& str();
  template <auto Impl, Guard G = Guard::On>  // nb_int
  ClassOf& int_conversion();
  template <auto Impl, Guard G = Guard::Off>
  ClassOf& iter();
  template <auto Impl, Guard G = Guard::On>
  ClassOf& iternext();
  // Unary number operators (`-x`, `+x`, `abs(x)`, `~x`).
  template <auto Impl, Guard G = Guard::On>
  ClassOf& negative();
  template <auto Impl, Guard G = Guard::On>
  ClassOf& positive();
  template <auto Impl, Guard G = Guard::On>
  ClassOf& absolute();
  template <auto Impl, Guard G = Guard::On>
  ClassOf& invert();

  // PyRef(Instance<T>&, PyObject* other, int op)
  template <auto Impl, Guard G = Guard::On>
  ClassOf& richcompare();
  // Py_hash_t(Instance<T>&), -1 with an exception set
  template <auto Impl, Guard G = Guard::On>
  ClassOf& hash();
  // Py_ssize_t(Instance<T>&), -1 with an exception set
  template <auto Impl, Guard G = Guard::On>
  ClassOf& length();
  // `key in x`: int(Instance<T>&, PyObject* key): 1, 0, or -1 with an exception set.
  template <auto Impl, Guard G = Guard::On>
  ClassOf& contains();
  // Item access: Get is PyRef(Instance<T>&, PyObject* key) (shared); Set is
  // bool(Instance<T>&, PyObject* key, PyObject* value) with value null for deletion
  // (exclusive). Both also fill the sequence item slots, which pass the index on as a Python
  // int, so a class without __iter__ iterates through __getitem__(0), (1), ... until IndexError.
  // A pure mapping that must not be iterable passes Items::MappingOnly: no sequence item slot,
  // and the interpreter refuses iteration with its own TypeError.
  enum class Items { WithSequence, MappingOnly };
  template <auto Get, Guard G = Guard::On, Items I = Items::WithSequence>
  ClassOf& getitem();
  template <auto Set, Guard G = Guard::On, Items I = Items::WithSequence>
  ClassOf& setitem();

  // ---- number operators, under the borrow policy at the top of this file.
  // A binary operator (Py_nb_add, Py_nb_subtract, Py_nb_multiply, ...): Impl is
  // PyRef(Instance<T>& self, PyObject* other, Side side) and is tried with each operand that is
  // an instance (left first); NotImplemented from it passes on to the other operand.
  template <auto Impl, Borrow B = Borrow::Shared, Guard G = Guard::On>
  ClassOf& binary_op(int slot);
  // An in-place operator (Py_nb_inplace_add, ...): PyRef(Instance<T>& self, PyObject* other).
  template <auto Impl, Guard G = Guard::On>
  ClassOf& inplace_op(int slot);
  // `x ** e` and `pow(x, e, m)`: PyRef(Instance<T>& base, PyObject* exponent, PyObject* modulo),
  // modulo None when not given. Only the base side: `2 ** x` declines.
  template <auto Impl, Borrow B = Borrow::Shared, Guard G = Guard::On>
  ClassOf& power();
  // `x **= e`.
  template <auto Impl, Guard G = Guard::On>
  ClassOf& inplace_power();
  // A binary slot written over the two operands as they come, PyRef(PyObject*, PyObject*): the
  // implementation reads and borrows them itself.
  template <auto Impl, Guard G = Guard::On>
  ClassOf& raw_binary_op(int slot);

  // Any other slot; the function must run its own `entry` boundary.
  ClassOf& raw_slot(int slot, void* fn) {
    add_slot(slot, fn);
    return *this;
  }

 private:
  template <auto Impl, Borrow B, Guard G>
  ClassOf& unary_slot(int slot);
  template <auto Impl>
  void own_operator() {
    detail::bind_operator_owner(detail::OperatorOwner<Impl>::def, this);
  }
};

template <class T>
ClassOf<T>* ClassDef::make(const char* name) {
  return new ClassOf<T>(name);
}

// ---------------------------------------------------------------------------------------------
// Implementation of the registration templates.

namespace detail {

template <auto Impl, Borrow B, Guard G>
PyObject* method_trampoline(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames) {
  using Obj = ObjectOf<Impl>;
  return entry([&]() -> PyObject* {
    Obj& obj = *reinterpret_cast<Obj*>(self);
    BorrowGuard borrow;
    if (!borrow.acquire(obj.borrow, B)) return nullptr;
    Args a{args, nargs, kwnames, nullptr};
    return maybe_guard<G == Guard::On>([&] { return Impl(obj, a); }).release();
  });
}

template <auto Impl, Borrow B, Guard G>
PyObject* unary_trampoline(PyObject* self) {
  using Obj = ObjectOf<Impl>;
  return entry([&]() -> PyObject* {
    Obj& obj = *reinterpret_cast<Obj*>(self);
    BorrowGuard borrow;
    if (!borrow.acquire(obj.borrow, B)) return nullptr;
    return maybe_guard<G == Guard::On>([&] { return Impl(obj); }).release();
  });
}

// Calls `fn(obj)` with `obj` borrowed as `kind`, or declines (NotImplemented, no exception) when
// `obj` is no instance of the class or cannot be borrowed so now.
template <class Obj, class F>
PyRef with_operand(PyObject* candidate, ClassDef* owner, Borrow kind, F&& fn) {
  if (owner == nullptr || !is_instance_of(candidate, *owner)) return not_implemented();
  Obj& obj = *reinterpret_cast<Obj*>(candidate);
  BorrowGuard borrow;
  if (kind == Borrow::Shared) {
    if (!borrow.try_shared(obj.borrow)) return not_implemented();
  } else if (kind == Borrow::Exclusive) {
    if (!borrow.acquire(obj.borrow, Borrow::Exclusive)) {
      PyErr_Clear();
      return not_implemented();
    }
  }
  return fn(obj);
}

}  // namespace detail

template <class T>
template <auto Impl, Borrow B, Guard G, size_t N>
ClassOf<T>& ClassOf<T>::method(const ParamList<N>& params, const char* text) {
  OM_CHECK_RECEIVER(Impl);
  std::string signature = params.signature("$self");
  const char* name = keep(signature.substr(0, signature.find('(')));
  return method<Impl, B, G>(name, keep(signature + text));
}

template <class T>
template <auto Impl, Borrow B, Guard G>
ClassOf<T>& ClassOf<T>::method(const char* name, const char* doc) {
  OM_CHECK_RECEIVER(Impl);
  add_method(name, reinterpret_cast<void*>(&detail::method_trampoline<Impl, B, G>),
             METH_FASTCALL | METH_KEYWORDS, doc);
  return *this;
}

template <class T>
template <auto Impl, Borrow B, Guard G>
ClassOf<T>& ClassOf<T>::method_noargs(const char* name, const char* text) {
  OM_CHECK_RECEIVER(Impl);
  auto fn = +[](PyObject* self, PyObject*) -> PyObject* {
    return detail::unary_trampoline<Impl, B, G>(self);
  };
  add_method(name, reinterpret_cast<void*>(fn), METH_NOARGS,
             text == nullptr ? nullptr : keep(std::string(name) + "($self)\n--\n\n" + text));
  return *this;
}

template <class T>
template <auto Impl, Guard G, size_t N>
ClassOf<T>& ClassOf<T>::static_method(const ParamList<N>& params, const char* text) {
  auto fn =
      +[](PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) -> PyObject* {
    return entry([&]() -> PyObject* {
      Args a{args, nargs, kwnames, nullptr};
      return maybe_guard<G == Guard::On>([&] { return Impl(a); }).release();
    });
  };
  std::string signature = params.signature(nullptr);
  add_method(keep(signature.substr(0, signature.find('('))), reinterpret_cast<void*>(fn),
             METH_FASTCALL | METH_KEYWORDS | METH_STATIC, keep(signature + text));
  return *this;
}

template <class T>
template <auto Impl, Guard G, size_t N>
ClassOf<T>& ClassOf<T>::class_method(const ParamList<N>& params, const char* text) {
  auto fn =
      +[](PyObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) -> PyObject* {
    return entry([&]() -> PyObject* {
      Args a{args, nargs, kwnames, nullptr};
      return maybe_guard<G == Guard::On>(
                 [&] { return Impl(reinterpret_cast<PyTypeObject*>(cls), a); })
          .release();
    });
  };
  std::string signature = params.signature("$cls");
  add_method(keep(signature.substr(0, signature.find('('))), reinterpret_cast<void*>(fn),
             METH_FASTCALL | METH_KEYWORDS | METH_CLASS, keep(signature + text));
  return *this;
}

template <class T>
template <auto Get, Guard G>
ClassOf<T>& ClassOf<T>::getter(const char* name, const char* doc) {
  OM_CHECK_RECEIVER(Get);
  check_open();
  GetSet& gs = getset_entry(name);
  gs.doc = doc;
  gs.get = +[](PyObject* self, void*) -> PyObject* {
    return detail::unary_trampoline<Get, Borrow::Shared, G>(self);
  };
  return *this;
}

template <class T>
template <auto Set, Guard G, Borrow B>
ClassOf<T>& ClassOf<T>::setter(const char* name) {
  OM_CHECK_RECEIVER(Set);
  check_open();
  GetSet& gs = getset_entry(name);
  gs.set = +[](PyObject* self, PyObject* value, void*) -> int {
    return entry([&]() -> int {
      if (value == nullptr) {
        PyErr_SetString(PyExc_AttributeError, "property has no deleter");
        return -1;
      }
      Object& obj = *Object::cast(self);
      BorrowGuard borrow;
      if (!borrow.acquire(obj.borrow, B)) return -1;
      return maybe_guard<G == Guard::On>([&]() -> int { return Set(obj, value) ? 0 : -1; });
    });
  };
  return *this;
}

template <class T>
template <auto Impl, Guard G>
ClassOf<T>& ClassOf<T>::constructor() {
  auto fn = +[](PyTypeObject* cls, PyObject* args, PyObject* kwargs) -> PyObject* {
    return entry([&]() -> PyObject* {
      Args a = Args::tuple_dict(args, kwargs);
      return maybe_guard<G == Guard::On>([&] { return Impl(cls, a); }).release();
    });
  };
  mark_constructor();
  add_slot(Py_tp_new, reinterpret_cast<void*>(fn));
  return *this;
}

template <class T>
template <auto Impl, Guard G, size_t N>
ClassOf<T>& ClassOf<T>::constructor(const ParamList<N>& params) {
  set_constructor_signature(params.signature(nullptr));
  return constructor<Impl, G>();
}

template <class T>
template <auto Impl, Guard G, size_t N>
ClassOf<T>& ClassOf<T>::vectorcall_constructor(const ParamList<N>& params) {
  // The call of a type does nothing beyond tp_new here: no class defines tp_init, and object's
  // accepts the arguments when tp_new is overridden.
  auto fn =
      +[](PyObject* cls, PyObject* const* args, size_t nargsf, PyObject* kwnames) -> PyObject* {
    return entry([&]() -> PyObject* {
      Args a = Args::vectorcall(args, nargsf, kwnames);
      return maybe_guard<G == Guard::On>(
                 [&] { return Impl(reinterpret_cast<PyTypeObject*>(cls), a); })
          .release();
    });
  };
  set_vectorcall(fn);
  return constructor<Impl, G>(params);
}

template <class T>
template <auto Impl, Borrow B, Guard G>
ClassOf<T>& ClassOf<T>::unary_slot(int slot) {
  OM_CHECK_RECEIVER(Impl);
  add_slot(slot, reinterpret_cast<void*>(&detail::unary_trampoline<Impl, B, G>));
  return *this;
}

#define OM_UNARY_SLOT(method_name, slot_id, borrow_kind) \
  template <class T>                                     \
  template <auto Impl, Guard G>                          \
  ClassOf<T>& ClassOf<T>::method_name() {                \
    return unary_slot<Impl, borrow_kind, G>(slot_id);    \
  }
OM_UNARY_SLOT(repr, Py_tp_repr, Borrow::Shared)
OM_UNARY_SLOT(str, Py_tp_str, Borrow::Shared)
OM_UNARY_SLOT(int_conversion, Py_nb_int, Borrow::Shared)
OM_UNARY_SLOT(iter, Py_tp_iter, Borrow::Shared)
OM_UNARY_SLOT(iternext, Py_tp_iternext, Borrow::Exclusive)
OM_UNARY_SLOT(negative, Py_nb_negative, Borrow::Shared)
OM_UNARY_SLOT(positive, Py_nb_positive, Borrow::Shared)
OM_UNARY_SLOT(absolute, Py_nb_absolute, Borrow::Shared)
OM_UNARY_SLOT(invert, Py_nb_invert, Borrow::Shared)
#undef OM_UNARY_SLOT

template <class T>
template <auto Impl, Guard G>
ClassOf<T>& ClassOf<T>::richcompare() {
  OM_CHECK_RECEIVER(Impl);
  auto fn = +[](PyObject* self, PyObject* other, int op) -> PyObject* {
    return entry([&]() -> PyObject* {
      Object& obj = *Object::cast(self);
      BorrowGuard borrow;
      if (!borrow.acquire(obj.borrow, Borrow::Shared)) return nullptr;
      return maybe_guard<G == Guard::On>([&] { return Impl(obj, other, op); }).release();
    });
  };
  add_slot(Py_tp_richcompare, reinterpret_cast<void*>(fn));
  return *this;
}

template <class T>
template <auto Impl, Guard G>
ClassOf<T>& ClassOf<T>::hash() {
  OM_CHECK_RECEIVER(Impl);
  auto fn = +[](PyObject* self) -> Py_hash_t {
    return entry([&]() -> Py_hash_t {
      Object& obj = *Object::cast(self);
      BorrowGuard borrow;
      if (!borrow.acquire(obj.borrow, Borrow::Shared)) return -1;
      return maybe_guard<G == Guard::On>([&]() -> Py_hash_t { return Impl(obj); });
    });
  };
  add_slot(Py_tp_hash, reinterpret_cast<void*>(fn));
  return *this;
}

template <class T>
template <auto Impl, Guard G>
ClassOf<T>& ClassOf<T>::length() {
  OM_CHECK_RECEIVER(Impl);
  auto fn = +[](PyObject* self) -> Py_ssize_t {
    return entry([&]() -> Py_ssize_t {
      Object& obj = *Object::cast(self);
      BorrowGuard borrow;
      if (!borrow.acquire(obj.borrow, Borrow::Shared)) return -1;
      return maybe_guard<G == Guard::On>([&]() -> Py_ssize_t { return Impl(obj); });
    });
  };
  add_slot(Py_mp_length, reinterpret_cast<void*>(fn));
  add_slot(Py_sq_length, reinterpret_cast<void*>(fn));
  return *this;
}

template <class T>
template <auto Impl, Guard G>
ClassOf<T>& ClassOf<T>::contains() {
  OM_CHECK_RECEIVER(Impl);
  auto fn = +[](PyObject* self, PyObject* key) -> int {
    return entry([&]() -> int {
      Object& obj = *Object::cast(self);
      BorrowGuard borrow;
      if (!borrow.acquire(obj.borrow, Borrow::Shared)) return -1;
      return maybe_guard<G == Guard::On>([&]() -> int { return Impl(obj, key); });
    });
  };
  add_slot(Py_sq_contains, reinterpret_cast<void*>(fn));
  return *this;
}

template <class T>
template <auto Get, Guard G, typename ClassOf<T>::Items I>
ClassOf<T>& ClassOf<T>::getitem() {
  OM_CHECK_RECEIVER(Get);
  auto mp = +[](PyObject* self, PyObject* key) -> PyObject* {
    return entry([&]() -> PyObject* {
      Object& obj = *Object::cast(self);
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
  add_slot(Py_mp_subscript, reinterpret_cast<void*>(mp));
  if constexpr (I == Items::WithSequence) add_slot(Py_sq_item, reinterpret_cast<void*>(sq));
  return *this;
}

template <class T>
template <auto Set, Guard G, typename ClassOf<T>::Items I>
ClassOf<T>& ClassOf<T>::setitem() {
  OM_CHECK_RECEIVER(Set);
  auto mp = +[](PyObject* self, PyObject* key, PyObject* value) -> int {
    return entry([&]() -> int {
      Object& obj = *Object::cast(self);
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
  add_slot(Py_mp_ass_subscript, reinterpret_cast<void*>(mp));
  if constexpr (I == Items::WithSequence) add_slot(Py_sq_ass_item, reinterpret_cast<void*>(sq));
  return *this;
}

template <class T>
template <auto Impl, Borrow B, Guard G>
ClassOf<T>& ClassOf<T>::binary_op(int slot) {
  OM_CHECK_RECEIVER(Impl);
  own_operator<Impl>();
  auto fn = +[](PyObject* left, PyObject* right) -> PyObject* {
    return entry([&]() -> PyObject* {
      return maybe_guard<G == Guard::On>([&]() -> PyRef {
               ClassDef* owner = detail::OperatorOwner<Impl>::def;
               PyRef r = detail::with_operand<Object>(
                   left, owner, B, [&](Object& self) { return Impl(self, right, Side::Left); });
               if (!detail::is_not_implemented(r)) return r;
               return detail::with_operand<Object>(
                   right, owner, B, [&](Object& self) { return Impl(self, left, Side::Right); });
             })
          .release();
    });
  };
  add_slot(slot, reinterpret_cast<void*>(fn));
  return *this;
}

template <class T>
template <auto Impl, Guard G>
ClassOf<T>& ClassOf<T>::inplace_op(int slot) {
  OM_CHECK_RECEIVER(Impl);
  own_operator<Impl>();
  auto fn = +[](PyObject* left, PyObject* right) -> PyObject* {
    return entry([&]() -> PyObject* {
      return maybe_guard<G == Guard::On>([&]() -> PyRef {
               ClassDef* owner = detail::OperatorOwner<Impl>::def;
               if (owner == nullptr || !is_instance_of(left, *owner)) {
                 return detail::not_implemented();
               }
               Object& self = *Object::cast(left);
               BorrowGuard borrow;
               if (!borrow.acquire(self.borrow, Borrow::Exclusive)) return PyRef();
               return Impl(self, right);
             })
          .release();
    });
  };
  add_slot(slot, reinterpret_cast<void*>(fn));
  return *this;
}

template <class T>
template <auto Impl, Borrow B, Guard G>
ClassOf<T>& ClassOf<T>::power() {
  OM_CHECK_RECEIVER(Impl);
  own_operator<Impl>();
  auto fn = +[](PyObject* base, PyObject* exponent, PyObject* modulo) -> PyObject* {
    return entry([&]() -> PyObject* {
      return maybe_guard<G == Guard::On>([&]() -> PyRef {
               return detail::with_operand<Object>(
                   base, detail::OperatorOwner<Impl>::def, B,
                   [&](Object& self) { return Impl(self, exponent, modulo); });
             })
          .release();
    });
  };
  add_slot(Py_nb_power, reinterpret_cast<void*>(fn));
  return *this;
}

template <class T>
template <auto Impl, Guard G>
ClassOf<T>& ClassOf<T>::inplace_power() {
  OM_CHECK_RECEIVER(Impl);
  own_operator<Impl>();
  auto fn = +[](PyObject* base, PyObject* exponent, PyObject* modulo) -> PyObject* {
    return entry([&]() -> PyObject* {
      return maybe_guard<G == Guard::On>([&]() -> PyRef {
               ClassDef* owner = detail::OperatorOwner<Impl>::def;
               if (owner == nullptr || !is_instance_of(base, *owner)) {
                 return detail::not_implemented();
               }
               Object& self = *Object::cast(base);
               BorrowGuard borrow;
               if (!borrow.acquire(self.borrow, Borrow::Exclusive)) return PyRef();
               return Impl(self, exponent, modulo);
             })
          .release();
    });
  };
  add_slot(Py_nb_inplace_power, reinterpret_cast<void*>(fn));
  return *this;
}

template <class T>
template <auto Impl, Guard G>
ClassOf<T>& ClassOf<T>::raw_binary_op(int slot) {
  auto fn = +[](PyObject* left, PyObject* right) -> PyObject* {
    return entry([&]() -> PyObject* {
      return maybe_guard<G == Guard::On>([&] { return Impl(left, right); }).release();
    });
  };
  add_slot(slot, reinterpret_cast<void*>(fn));
  return *this;
}

#undef OM_CHECK_RECEIVER

// Reads an instance of `def` (the class or a Python subclass) under a shared borrow; when `obj`
// is not one, or is exclusively borrowed right now, the object held in its attribute `attr`
// (one level only; an exception of the attribute access is discarded). `read(Instance<T>&)`
// copies out what the caller needs while the borrow is held. False when nothing readable was
// found; no exception is set then, and the caller raises its own text.
template <class T, class F>
bool read_instance_or_attr(PyObject* obj, ClassOf<T>& def, const char* attr, F&& read) {
  auto try_read = [&](PyObject* candidate) -> bool {
    if (!is_instance_of(candidate, def)) return false;
    Instance<T>& inst = *Instance<T>::cast(candidate);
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
