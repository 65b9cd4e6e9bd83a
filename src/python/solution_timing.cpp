/*
 * Exposes a Timing record to Python as PyTiming. The start and end instants become timezone-aware
 * UTC datetimes by adding a timedelta to a cached epoch. `total` and `total_seconds` both come
 * from timing_total and turn its error into a RuntimeError. The qpu time is an optional
 * non-negative float that can be set, cleared with None, or increased. Equality compares two
 * records that are copied out of their objects, and the class definition and the epoch are each
 * built once and kept for the process.
 */
#include "python/solution_timing.h"

#include <datetime.h>

#include <string>

#include "binding/args.h"
#include "binding/borrow.h"
#include "binding/once.h"
#include "binding/pyerr.h"
#include "binding/result.h"
#include "io/text_values.h"

namespace om::py {

namespace {

constexpr ParamList kAddQpu{"PyTiming.add_qpu", {"value"}};

constexpr const char* kTotalDoc =
    "The difference of the end and start time.\n\n"
    "Raises\n------\nRuntimeError\n    If the end time lies before the start time.";
constexpr const char* kTotalSecondsDoc =
    "The total time in seconds an algorithm needed to run.\n\n"
    "It is computed as the difference of end and start time.\n\n"
    "Raises\n------\nRuntimeError\n    If the end time lies before the start time.";
constexpr const char* kQpuDoc =
    "The qpu usage time of the algorithm this timing object was created for.\n\n"
    "Setting it: Set the qpu usage time.\n\n"
    "Raises\n------\nValueError\n    If the value is negative.";
constexpr const char* kAddQpuDoc =
    "Add qpu usage time to the current qpu time.\n\n"
    "When the current value is None, this method acts like a setter.\n\n"
    "Raises\n------\nValueError\n    If `value` is negative.";
constexpr const char* kNegativeQpu = "QPU time must not be negative.";

// The datetime C interface, imported through its capsule on first use.
bool datetime_api() {
  // The capsule import runs only while the API pointer is null; after a failed import the pointer
  // stays null with the import error set, and the next call tries again.
  if (PyDateTimeAPI != nullptr) return true;
  PyDateTime_IMPORT;
  return PyDateTimeAPI != nullptr;
}

// Holds the epoch datetime, filled by get_or_init on first use.
OnceObject g_epoch;

// 1970-01-01T00:00:00 in UTC, made once for the life of the process.
PyObject* epoch() {
  if (!datetime_api()) return nullptr;
  return g_epoch.get_or_init([]() -> PyObject* {
    return PyDateTimeAPI->DateTime_FromDateAndTime(
        1970, 1, 1, 0, 0, 0, 0, PyDateTimeAPI->TimeZone_UTC, PyDateTimeAPI->DateTimeType);
  });
}

// A timedelta of `secs` seconds and `nanos` nanoseconds (microseconds truncated).
PyRef make_delta(__int128 secs, uint32_t nanos) {
  if (!datetime_api()) return {};
  // Floor division: an instant before the epoch becomes a negative day count with a
  // non-negative remainder, which the datetime arithmetic reads correctly.
  __int128 days = secs / 86400;
  // C++ division truncates toward zero, so the remainder takes the sign of `secs`; example: secs =
  // -1 gives days 0 and rem -1, which the adjustment turns into days -1 and rem 86399.
  __int128 rem = secs % 86400;
  if (rem < 0) {
    rem += 86400;
    days -= 1;
  }
  // Checked before the narrowing casts below, so a day count beyond int is refused instead of
  // wrapped.
  if (days < INT32_MIN || days > INT32_MAX) {
    return raise_value_error("out of range integral type conversion attempted");
  }
  // Microseconds come from truncating nanos, so 1999 ns gives 1 µs. timedelta's own day limit is
  // narrower than int, so the constructor can still raise OverflowError.
  return PyRef::steal(PyDateTimeAPI->Delta_FromDelta(static_cast<int>(days), static_cast<int>(rem),
                                                     static_cast<int>(nanos / 1000), 1,
                                                     PyDateTimeAPI->DeltaType));
}

PyRef instant_to_datetime(const Instant& at) {
  // The epoch is a borrowed reference owned by the once cell, so it is not released here.
  PyObject* base = epoch();
  if (base == nullptr) return {};
  PyRef delta = make_delta(at.secs, at.nanos);
  if (!delta) return {};
  // Adding a timedelta to an aware datetime keeps its UTC zone.
  return PyRef::steal(PyNumber_Add(base, delta.get()));
}

PyRef raise_total_error(const OrvaneModelError& err) {
  const std::string text =
      "Solution timing could not be computed correctly. Reason: " + err.display();
  PyErr_SetString(PyExc_RuntimeError, text.c_str());
  return {};
}

PyRef timing_str(PyTimingObject& self) { return py_text(timing_text(self.value)); }

PyRef start_get(PyTimingObject& self) { return instant_to_datetime(self.value.start); }
PyRef end_get(PyTimingObject& self) { return instant_to_datetime(self.value.end); }

PyRef total_get(PyTimingObject& self) {
  // Computed on each access from the current start and end; an error becomes a RuntimeError
  // carrying the error's text.
  Result<Duration> d = timing_total(self.value);
  if (!d) return raise_total_error(d.error());
  return make_delta(d->secs, d->nanos);
}

PyRef total_seconds_get(PyTimingObject& self) {
  Result<Duration> d = timing_total(self.value);
  if (!d) return raise_total_error(d.error());
  // Example: secs 2 and nanos 500000000 give 2.5.
  return PyRef::steal(PyFloat_FromDouble(static_cast<double>(d->secs) + d->nanos / 1e9));
}

PyRef qpu_get(PyTimingObject& self) {
  // An unset qpu time reads as None.
  if (!self.value.qpu) return PyRef::none();
  return PyRef::steal(PyFloat_FromDouble(*self.value.qpu));
}

// The value first, the borrow after: a `__float__` that reads this timing still succeeds.
bool qpu_set(PyTimingObject& self, PyObject* value) {
  std::optional<double> qpu;
  // None clears the value; only a value other than None is converted and checked for sign.
  if (value != Py_None) {
    double v = 0.0;
    if (!extract_f64(value, "value", v)) return false;
    if (v < 0.0) {
      raise_value_error(kNegativeQpu);
      return false;
    }
    qpu = v;
  }
  BorrowGuard borrow;
  // If the record is already borrowed, acquire fails with its own error set and nothing is
  // written.
  if (!borrow.acquire(self.borrow, Borrow::Exclusive)) return false;
  self.value.qpu = qpu;
  return true;
}

// Registered with the exclusive borrow, taken before `value` is converted.
PyRef add_qpu(PyTimingObject& self, Args args) {
  auto argv = kAddQpu.parse(args);
  if (!argv) return {};
  double v = 0.0;
  if (!extract_f64(argv[0], "value", v)) return {};
  if (v < 0.0) return raise_value_error(kNegativeQpu);
  // An unset time acts as a plain set: None plus 2.0 gives 2.0, and a later 1.5 gives 3.5.
  self.value.qpu = self.value.qpu ? *self.value.qpu + v : v;
  return PyRef::none();
}

PyRef timing_richcompare(PyTimingObject& self, PyObject* other, int op) {
  // != is answered by negating the == result.
  if (op == Py_NE) return not_equal_via_eq(self.as_object(), other);
  // Ordering operators are left to Python, which raises TypeError when both sides return
  // NotImplemented.
  if (op != Py_EQ) return PyRef::borrow(Py_NotImplemented);
  if (!is_instance_of(other, py_timing_class())) return PyRef::borrow(Py_NotImplemented);
  Timing theirs;
  // Comparing an object with itself copies its own value directly rather than taking a second
  // borrow through read_py_timing.
  if (other == self.as_object()) {
    theirs = self.value;
  } else if (!read_py_timing(other, theirs)) {
    return {};
  }
  return to_py(timing_eq(self.value, theirs));
}

}  // namespace

ClassOf<Timing>& py_timing_class() {
  static ClassOf<Timing>* def = [] {
    auto* d = ClassDef::make<Timing>("PyTiming");
    d->doc("")
        .getter<&start_get>("start", "The start time as a timezone-aware UTC datetime.")
        .getter<&end_get>("end", "The end time as a timezone-aware UTC datetime.")
        .getter<&total_get>("total", kTotalDoc)
        .getter<&total_seconds_get>("total_seconds", kTotalSecondsDoc)
        .getter<&qpu_get>("qpu", kQpuDoc)
        .setter<&qpu_set, Guard::On, Borrow::None>("qpu")
        .method<&add_qpu, Borrow::Exclusive>(kAddQpu, kAddQpuDoc)
        .richcompare<&timing_richcompare>()
        .str<&timing_str>()
        .repr<&timing_str>();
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
