// Batch constraint input shared by PyConstraintCollection.add_constraints, the batch form of its
// `+=` and PyModel.add_constraints: the conversion of the Python arguments, the pairing of
// constraints with names, and the insertion.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "binding/numpy.h"
#include "binding/pycause.h"
#include "binding/pyerr.h"
#include "binding/result.h"
#include "binding/sequence.h"
#include "python/constraint.h"
#include "python/constraint_collection.h"
#include "python/constraint_collection_parts.h"
#include "python/convert.h"

namespace om::py {

namespace {

constexpr ParamList kAddConstraints{"PyConstraintCollection.add_constraints",
                                    {"constraints", "name"}};

// This message is used by `refuse_name_list` for the Cc and Ncv forms, where names already come
// from the source keys or from the items.
constexpr const char* kNamesRefusedText =
    "names sequence is not allowed when constraints are provided as ConstraintCollection or as a "
    "sequence of (name, constraint)/(constraint, name) \nitems";

// The name count is reported as "got" and the constraint count as "expected". For example, 2 names
// for 3 constraints gives "(got 2, expected 3)".
Failure length_mismatch(size_t names, size_t constraints) {
  return fail(ErrorKind::Internal, "names and constraints must have the same length (got " +
                                       std::to_string(names) + ", expected " +
                                       std::to_string(constraints) + ")");
}

// "{base}_{suffix}".
std::string joined(const std::string& base, std::string_view suffix) {
  // For example, `joined("c", "2")` gives "c_2".
  std::string out;
  out.reserve(base.size() + 1 + suffix.size());
  out += base;
  out += '_';
  out += suffix;
  return out;
}

// The sequence rules of a batch: a str is refused, anything else needs the sequence protocol.
// Items are handed to `item(obj)` in order until it returns false. False with the exception set
// (the item's own failure included).
template <class F>
bool read_sequence(PyObject* seq, F&& item) {
  // A str is refused before the sequence check because a str is itself a sequence of str. Without
  // this step "ab" would be read as the two items "a" and "b".
  if (PyUnicode_Check(seq)) {
    PyErr_SetString(PyExc_TypeError, "Can't extract `str` to `Vec`");
    return false;
  }
  if (!PySequence_Check(seq)) {
    raise_not_instance(seq, "Sequence");
    return false;
  }
  // Iterating may run arbitrary Python code, which must never run while a cell lock is held.
  lock_checks::require_none_held("a batch sequence");
  PyRef it = PyRef::steal(PyObject_GetIter(seq));
  if (!it) return false;
  // `PyIter_Next` returns null both at the end and on an error, so the final `PyErr_Occurred` is
  // what tells the two apart.
  while (PyRef obj = PyRef::steal(PyIter_Next(it.get()))) {
    if (!item(obj.get())) return false;
  }
  return !PyErr_Occurred();
}

// The length a sequence reports, as a starting capacity only.
size_t capacity_of(PyObject* seq) {
  // A length hint may fail. In that case the error is cleared and the vector simply starts empty
  // and grows as items are read.
  Py_ssize_t n = PyObject_LengthHint(seq, 0);
  if (n < 0) {
    PyErr_Clear();
    return 0;
  }
  return reserve_hint(n);
}

bool read_constraint_list(PyObject* obj, std::vector<Shared<Constraint>>& out) {
  // Capacity is reserved only when `read_sequence` is going to iterate. For a str or a
  // non-sequence it refuses first, so no hint is asked for.
  if (!PyUnicode_Check(obj) && PySequence_Check(obj)) out.reserve(capacity_of(obj));
  return read_sequence(obj, [&](PyObject* item) {
    auto cell = try_extract_constraint(item);
    if (!cell) return raise_expected(kExpectedConstraintText);
    out.push_back(std::move(*cell));
    return true;
  });
}

bool read_maybe_named_list(PyObject* obj, std::vector<MaybeNamedConstraint>& out) {
  if (!PyUnicode_Check(obj) && PySequence_Check(obj)) out.reserve(capacity_of(obj));
  return read_sequence(obj, [&](PyObject* item) {
    // The forms are tried in this order: (name, constraint), then (constraint, name), then a bare
    // constraint. Any item matching none of them fails the whole sequence.
    if (auto named = try_extract_named_pair(item, /*name_first=*/true)) {
      out.push_back(std::move(*named));
    } else if (auto named = try_extract_named_pair(item, /*name_first=*/false)) {
      out.push_back(std::move(*named));
    } else if (auto cell = try_extract_constraint(item)) {
      out.push_back(MaybeNamedConstraint{std::nullopt, std::move(*cell)});
    } else {
      // This is the last form `extract_constraints_input` tries, so this message ends its list of
      // reasons.
      PyErr_SetString(PyExc_TypeError,
                      "failed to extract enum MaybeNamedVariants ('NamedA | NamedB | Not')");
      return false;
    }
    return true;
  });
}

// The n-th name of a batch of `Ca` or `Cv` form.
std::optional<std::string> positional_name(const std::optional<NameIn>& names, size_t n) {
  // With base "c", n = 2 gives "c_2". The list form indexes directly, which relies on
  // `check_count` having already matched the list's length to the batch.
  if (!names) return std::nullopt;
  if (const auto* base = std::get_if<std::string>(&*names)) {
    return joined(*base, std::to_string(n));
  }
  return std::get<std::vector<std::string>>(*names)[n];
}

Status check_count(const std::optional<NameIn>& names, size_t constraints) {
  if (!names) return {};
  // Only a list of names has a count to check; a single base name fits a batch of any size.
  if (const auto* list = std::get_if<std::vector<std::string>>(&*names)) {
    if (list->size() != constraints) return length_mismatch(list->size(), constraints);
  }
  return {};
}

Status refuse_name_list(const std::optional<NameIn>& names) {
  // A single base name is still accepted for these forms, where it serves as a prefix.
  if (names && std::holds_alternative<std::vector<std::string>>(*names)) {
    return fail(ErrorKind::Internal, kNamesRefusedText);
  }
  return {};
}

const std::string* base_name(const std::optional<NameIn>& names) {
  return names ? std::get_if<std::string>(&*names) : nullptr;
}

// Every element converted (and copied) before anything is inserted: an element that is no
// constraint fails the whole batch, with the conversion's TypeError as the cause.
Result<ConstraintBatch> prepare_array(PyObject* array, const std::optional<NameIn>& names) {
  ObjectArrayView view;
  // `extract_constraints_input` already accepted this object as a one-dimensional object array. A
  // 0 here therefore means the array changed in between, which is treated as an internal failure.
  const int is_array = as_object_array_1d(array, view);
  if (is_array < 0) internal_failure("the NumPy C interface could not be loaded");
  if (is_array == 0) internal_failure("a batch array is no longer a one-dimensional object array");
  const auto length = static_cast<size_t>(view.length);
  OM_TRY(check_count(names, length));
  ConstraintBatch batch;
  batch.reserve(length);
  for (Py_ssize_t i = 0; i < view.length; ++i) {
    // A new reference: the conversion may run Python code that replaces the element.
    PyObject* slot = view.item(i);
    // An empty slot is read as None and goes through the same conversion as any other element.
    PyRef element = PyRef::borrow(slot == nullptr ? Py_None : slot);
    auto cell = try_extract_constraint(element.get());
    if (!cell) {
      raise_expected(kExpectedConstraintText);
      // The TypeError just set becomes the cause of a Dtype error. Nothing has been inserted yet,
      // because insertion happens only after the whole batch is prepared.
      return fail(error_from_raised_exception(ErrorKind::Dtype));
    }
    batch.push_back(
        PendingConstraint{clone_constraint(*cell->read()), positional_name(names, batch.size())});
  }
  return batch;
}

Result<ConstraintBatch> prepare_collection(const CollectionContent& source,
                                           const std::optional<NameIn>& names) {
  OM_TRY(refuse_name_list(names));
  // Copied under the source's read lock alone: the source may be the target itself (two views of
  // one model), whose write lock is taken only afterwards.
  ConstraintCollection copy = source.copy();
  const std::string* prefix = base_name(names);
  ConstraintBatch batch;
  batch.reserve(copy.size());
  for (auto& entry : copy.take_entries()) {
    // Here the prefix is joined directly, with no underscore. For example, base "p" and key "c0"
    // give "pc0", unlike `joined`, which would give "p_c0".
    std::string name = prefix ? *prefix + entry.key : std::move(entry.key);
    batch.push_back(PendingConstraint{std::move(entry.constraint), std::move(name)});
  }
  return batch;
}

Result<ConstraintBatch> prepare_list(const std::vector<Shared<Constraint>>& cells,
                                     const std::optional<NameIn>& names) {
  OM_TRY(check_count(names, cells.size()));
  ConstraintBatch batch;
  batch.reserve(cells.size());
  for (const auto& cell : cells) {
    batch.push_back(
        PendingConstraint{clone_constraint(*cell.read()), positional_name(names, batch.size())});
  }
  return batch;
}

Result<ConstraintBatch> prepare_maybe_named(const std::vector<MaybeNamedConstraint>& items,
                                            const std::optional<NameIn>& names) {
  OM_TRY(refuse_name_list(names));
  const std::string* base = base_name(names);
  ConstraintBatch batch;
  batch.reserve(items.size());
  for (const auto& item : items) {
    std::optional<std::string> name;
    if (item.name) {
      // For example, with base "b", the items [("x", c1), c2] are named "b_x" and then "b_1",
      // since the index counts the whole batch. Without a base, an unnamed item gets no name and
      // `constraints_add` chooses one.
      name = base ? joined(*base, *item.name) : *item.name;
    } else if (base) {
      name = joined(*base, std::to_string(batch.size()));
    }
    batch.push_back(PendingConstraint{clone_constraint(*item.cell.read()), std::move(name)});
  }
  return batch;
}

PyRef collection_add_constraints(PyConstraintCollectionObject& self, Args args) {
  auto argv = kAddConstraints.parse(args);
  if (!argv) return PyRef();
  ConstraintsIn input;
  if (!extract_constraints_input(argv[0], "constraints", input)) return PyRef();
  std::optional<NameIn> names;
  if (!extract_name_input(argv[1], "name", names)) return PyRef();
  // On success the method returns a list of the final names, in insertion order.
  return return_result(add_constraints_input(self.value, std::move(input), std::move(names)),
                       &names_to_py_list);
}

}  // namespace

std::optional<MaybeNamedConstraint> try_extract_named_pair(PyObject* obj, bool name_first) {
  // Every mismatch returns nullopt with no exception set. This lets callers go on to try other
  // forms: the other tuple order, a bare constraint, or a batch.
  if (!PyTuple_Check(obj) || PyTuple_GET_SIZE(obj) != 2) return std::nullopt;
  PyObject* name = PyTuple_GET_ITEM(obj, name_first ? 0 : 1);
  PyObject* constraint = PyTuple_GET_ITEM(obj, name_first ? 1 : 0);
  if (!PyUnicode_Check(name)) return std::nullopt;
  auto cell = try_extract_constraint(constraint);
  if (!cell) return std::nullopt;
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(name, &size);
  if (text == nullptr) {
    PyErr_Clear();  // a str without a UTF-8 form is no name
    return std::nullopt;
  }
  return MaybeNamedConstraint{std::string(text, static_cast<size_t>(size)), std::move(*cell)};
}

bool extract_constraints_input(PyObject* obj, const char* param, ConstraintsIn& out) {
  // Each form that fails adds one reason. If all four fail, the reasons are reported together in a
  // single TypeError.
  std::vector<std::string> reasons;
  ObjectArrayView view;
  const int is_array = as_object_array_1d(obj, view);
  if (is_array < 0)
    internal_failure("the NumPy C interface could not be loaded: " + take_error_reason());
  if (is_array == 1) {
    // The array is kept as a reference only; its elements are converted later, in `prepare_array`,
    // with no lock held.
    out = std::move(view.array);
    return true;
  }
  reasons.emplace_back("TypeError: expected a one-dimensional NumPy array of dtype object");

  ClassOf<CollectionContent>& def = py_constraint_collection_class();
  if (is_instance_of(obj, def)) {
    auto& inst = *PyConstraintCollectionObject::cast(obj);
    BorrowGuard borrow;
    // A shared borrow fails while the collection is mutably borrowed. In that case Cc is skipped
    // with that reason, and the sequence forms are tried next. Only the content handle is copied.
    if (borrow.try_shared(inst.borrow)) {
      out = inst.value;
      return true;
    }
    reasons.emplace_back("RuntimeError: Already mutably borrowed");
  } else {
    raise_not_instance(obj, "PyConstraintCollection");
    reasons.push_back(take_error_reason());
  }

  std::vector<Shared<Constraint>> cells;
  // Cv is tried before Ncv. A sequence containing even one tuple fails Cv, and Ncv then iterates
  // the sequence again from its start.
  if (read_constraint_list(obj, cells)) {
    out = std::move(cells);
    return true;
  }
  reasons.push_back(take_error_reason());

  std::vector<MaybeNamedConstraint> items;
  if (read_maybe_named_list(obj, items)) {
    out = std::move(items);
    return true;
  }
  reasons.push_back(take_error_reason());
  raise_enum_failure("ConstraintsIn", {"Ca", "Cc", "Cv", "Ncv"}, reasons, param);
  return false;
}

bool extract_name_input(PyObject* obj, const char* param, std::optional<NameIn>& out) {
  // The output is reset first, so None or an absent argument leaves no names.
  out.reset();
  if (obj == nullptr || obj == Py_None) return true;
  std::vector<std::string> reasons;
  if (PyUnicode_Check(obj)) {
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(obj, &size);
    if (text != nullptr) {
      out.emplace(std::string(text, static_cast<size_t>(size)));
      return true;
    }
    reasons.push_back(take_error_reason());
  } else {
    raise_not_instance(obj, "str");
    reasons.push_back(take_error_reason());
  }
  std::vector<std::string> list;
  if (!PyUnicode_Check(obj) && PySequence_Check(obj)) list.reserve(capacity_of(obj));
  // Every item must be a str with a UTF-8 form; the first item that is not ends the SV form with
  // that item's error.
  const bool ok = read_sequence(obj, [&](PyObject* item) {
    if (!PyUnicode_Check(item)) {
      raise_not_instance(item, "str");
      return false;
    }
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(item, &size);
    if (data == nullptr) return false;
    list.emplace_back(data, static_cast<size_t>(size));
    return true;
  });
  if (ok) {
    out.emplace(std::move(list));
    return true;
  }
  reasons.push_back(take_error_reason());
  raise_enum_failure("NameIn", {"S", "SV"}, reasons, param);
  return false;
}

Result<ConstraintBatch> prepare_constraints_input(ConstraintsIn input,
                                                  std::optional<NameIn> names) {
  // Preparing may run Python code and takes source read locks, so no cell lock may already be
  // held.
  lock_checks::require_none_held("a batch conversion");
  return std::visit(
      [&](auto& in) -> Result<ConstraintBatch> {
        using In = std::decay_t<decltype(in)>;
        if constexpr (std::is_same_v<In, PyRef>) {
          return prepare_array(in.get(), names);
        } else if constexpr (std::is_same_v<In, CollectionContent>) {
          return prepare_collection(in, names);
        } else if constexpr (std::is_same_v<In, std::vector<Shared<Constraint>>>) {
          return prepare_list(in, names);
        } else {
          return prepare_maybe_named(in, names);
        }
      },
      input);
}

Result<std::vector<std::string>> normalize_constraints_input(ConstraintCollection& target,
                                                             ConstraintBatch batch) {
  return constraints_add_all(target, std::move(batch));
}

Result<std::vector<std::string>> add_constraints_input(const CollectionContent& target,
                                                       ConstraintsIn input,
                                                       std::optional<NameIn> names) {
  // Any preparation error returns before the target is locked, which leaves the target unchanged.
  // The write lock is held only while the batch is inserted.
  OM_ASSIGN_OR_RETURN(ConstraintBatch batch,
                      prepare_constraints_input(std::move(input), std::move(names)));
  return target.write(
      [&](ConstraintCollection& c) { return normalize_constraints_input(c, std::move(batch)); });
}

PyRef try_batch_iadd(PyConstraintCollectionObject& self, PyObject* other) {
  ConstraintsIn input;
  // A null parameter name means the error carries no note. A value that fits no form is cleared to
  // NotImplemented, so Python raises its own TypeError. Errors that occur after a form is accepted
  // are still raised.
  if (!extract_constraints_input(other, nullptr, input)) {
    PyErr_Clear();
    return PyRef::borrow(Py_NotImplemented);
  }
  auto names = add_constraints_input(self.value, std::move(input), std::nullopt);
  if (!names) return raise(std::move(names).error());
  return PyRef::borrow(self.as_object());
}

void add_collection_batch_methods(ClassOf<CollectionContent>& def) {
  def.method<&collection_add_constraints, Borrow::Exclusive>(kAddConstraints);
}

}  // namespace om::py
