// PyPassContext: the Python view of a pass context (analysis results by key). The view never
// changes the context; results stored by passes written in Python are Python objects.
#pragma once

#include <memory>

#include "binding/classdef.h"
#include "binding/pyref.h"
#include "transpiler/context.h"

namespace om::py {

using PassContextHandle = std::shared_ptr<const PassContext>;
using PyPassContextObject = Instance<PassContextHandle>;

ClassOf<PassContextHandle>& py_pass_context_class();
PyTypeObject* py_pass_context_type();

// A new PyPassContext over the handle (empty with the exception set on allocation failure).
PyRef new_py_pass_context(PassContextHandle context);
// A new PyPassContext over a copy of the context (keys copied, results shared).
PyRef new_py_pass_context_copy(const PassContext& context);
// The context of a PyPassContext (or subclass instance), read under its shared borrow; null
// with the downcast TypeError (note naming `param`) otherwise.
PassContextHandle downcast_py_pass_context(PyObject* obj, const char* param);

// The result object a pass written in Python stores in the context: one reference to the
// object, released (or parked, on a detached thread) with the last holder. Analyses and
// composites store it under their key as PythonAnalysisResult, meta-analyses as
// PythonMetaAnalysisResult; `require_analysis` returns the object itself.
class PythonResultObject {
 public:
  // Takes over a new reference.
  explicit PythonResultObject(PyObject* obj) : obj_(obj) {}
  ~PythonResultObject();
  PythonResultObject(const PythonResultObject&) = delete;
  PythonResultObject& operator=(const PythonResultObject&) = delete;
  PyObject* get() const { return obj_; }

 private:
  PyObject* obj_;
};
struct PythonAnalysisResult : PythonResultObject {
  using PythonResultObject::PythonResultObject;
};
struct PythonMetaAnalysisResult : PythonResultObject {
  using PythonResultObject::PythonResultObject;
};

}  // namespace om::py
