// PyRef: owns one strong reference to a Python object, so that no path (happy or error) has to
// count references by hand. Move-only; an empty PyRef is the "an exception is set" result of
// binding bodies.
#pragma once

#include <utility>

#include "binding/compat.h"

namespace om::py {

class PyRef {
 public:
  PyRef() = default;
  // Takes over a new reference (null allowed: an empty result).
  static PyRef steal(PyObject* obj) { return PyRef(obj); }
  // Adds a reference to a borrowed object.
  static PyRef borrow(PyObject* obj) {
    Py_XINCREF(obj);
    return PyRef(obj);
  }
  static PyRef none() { return borrow(Py_None); }

  PyRef(PyRef&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}
  PyRef& operator=(PyRef&& other) noexcept {
    if (this != &other) reset(std::exchange(other.obj_, nullptr));
    return *this;
  }
  PyRef(const PyRef&) = delete;
  PyRef& operator=(const PyRef&) = delete;
  ~PyRef() { Py_XDECREF(obj_); }

  PyObject* get() const { return obj_; }
  // Hands the reference to the caller (a CPython "new reference" return).
  PyObject* release() { return std::exchange(obj_, nullptr); }
  // Drops the held reference and takes over `obj` (a new reference or null).
  void reset(PyObject* obj = nullptr) {
    PyObject* old = std::exchange(obj_, obj);
    Py_XDECREF(old);
  }
  // Another owned reference to the same object.
  PyRef clone() const { return borrow(obj_); }

  explicit operator bool() const { return obj_ != nullptr; }

 private:
  explicit PyRef(PyObject* obj) : obj_(obj) {}
  PyObject* obj_ = nullptr;
};

}  // namespace om::py
