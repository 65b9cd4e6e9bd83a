#include "python/solution_timing.h"

#include "binding/args.h"
#include "binding/borrow.h"
#include "binding/result.h"
#include "io/text_values.h"

namespace om::py {

namespace {

PyRef timing_str(PyTimingObject& self) { return py_text(timing_text(self.value)); }

}  // namespace

ClassOf<Timing>& py_timing_class() {
  static ClassOf<Timing>* def = [] {
    auto* d = ClassDef::make<Timing>("PyTiming");
    d->doc("").str<&timing_str>().repr<&timing_str>();
    return d;
  }();
  return *def;
}

PyTypeObject* py_timing_type() { return type_object(py_timing_class()); }

PyRef new_py_timing(const Timing& timing) {
  return create_instance(type_object_or_fail(py_timing_class()), timing);
}

bool read_py_timing(PyObject* obj, Timing& out) {
  if (!is_instance_of(obj, py_timing_class())) {
    raise_not_instance(obj, "PyTiming");
    return false;
  }
  auto& inst = *PyTimingObject::cast(obj);
  BorrowGuard borrow;
  if (!borrow.acquire(inst.borrow, Borrow::Shared)) return false;
  out = inst.value;
  return true;
}

}  // namespace om::py
