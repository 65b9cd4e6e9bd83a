// The read side of PyConstraintCollection: lookups, length, membership, snapshot iteration
// (with the iterator class), equality, comparison by content and the comparators in use. Every
// constraint that leaves the collection is a copy in a cell of its own.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "binding/pyerr.h"
#include "binding/result.h"
#include "python/constraint.h"
#include "python/constraint_collection.h"
#include "python/constraint_collection_parts.h"
#include "python/convert.h"
#include "python/enums.h"

namespace om::py {

namespace {

constexpr ParamList kGet{"PyConstraintCollection.get", {"key"}};
constexpr ParamList kEqualContents{"PyConstraintCollection.equal_contents", {"other"}};

Result<Shared<Constraint>> constraint_by_name(const CollectionContent& content,
                                              std::string_view name) {
  return content.read([&](const ConstraintCollection& c) -> Result<Shared<Constraint>> {
    const Constraint* found = c.find(name);
    if (found == nullptr) return fail(ErrorKind::NoConstraintForKey, std::string(name));
    return Shared<Constraint>::make(clone_constraint(*found));
  });
}

PyRef lookup(PyConstraintCollectionObject& self, PyObject* key) {
  std::string_view name;
  if (!extract_str(key, "key", name)) return PyRef();
  return return_result(constraint_by_name(self.value, name), &new_py_constraint);
}

PyRef collection_getitem(PyConstraintCollectionObject& self, PyObject* key) {
  return lookup(self, key);
}

PyRef collection_get(PyConstraintCollectionObject& self, Args args) {
  auto argv = kGet.parse(args);
  if (!argv) return PyRef();
  return lookup(self, argv[0]);
}

Py_ssize_t collection_len(PyConstraintCollectionObject& self) {
  return static_cast<Py_ssize_t>(
      self.value.read([](const ConstraintCollection& c) { return c.size(); }));
}

int collection_contains(PyConstraintCollectionObject& self, PyObject* key) {
  std::string_view name;
  if (!extract_str(key, "cname", name)) return -1;
  return self.value.read([&](const ConstraintCollection& c) { return c.contains(name); }) ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// Iteration

// The (name, copy) pairs of a collection taken at once, and how many were handed out.
struct CollectionSnapshot {
  std::vector<std::pair<std::string, Shared<Constraint>>> pairs;
  size_t position = 0;
};

using PyCollectionIteratorObject = Instance<CollectionSnapshot>;

PyRef iterator_self(PyCollectionIteratorObject& self) { return PyRef::borrow(self.as_object()); }

PyRef iterator_next(PyCollectionIteratorObject& self) {
  CollectionSnapshot& s = self.value;
  const size_t pos = s.position;
  // Counted also past the end: an exhausted iterator stays exhausted.
  if (s.position < s.pairs.size()) ++s.position;
  if (pos >= s.pairs.size()) return PyRef();
  const auto& [name, cell] = s.pairs[pos];
  PyRef key = py_text(name);
  if (!key) return PyRef();
  PyRef constraint = new_py_constraint(cell);
  if (!constraint) return PyRef();
  return PyRef::steal(PyTuple_Pack(2, key.get(), constraint.get()));
}

ClassOf<CollectionSnapshot>& py_collection_iterator_class() {
  static ClassOf<CollectionSnapshot>* def = [] {
    auto* d = ClassDef::make<CollectionSnapshot>("PyConstraintCollectionIterator");
    d->iter<&iterator_self>().iternext<&iterator_next>();
    return d;
  }();
  return *def;
}

PyRef collection_iter(PyConstraintCollectionObject& self) {
  CollectionSnapshot snapshot;
  self.value.read([&](const ConstraintCollection& c) {
    snapshot.pairs.reserve(c.size());
    for (const auto& entry : c) {
      snapshot.pairs.emplace_back(entry.key,
                                  Shared<Constraint>::make(clone_constraint(entry.constraint)));
    }
  });
  PyTypeObject* type = type_object(py_collection_iterator_class());
  if (type == nullptr) return PyRef();
  return create_instance(type, std::move(snapshot));
}

// ---------------------------------------------------------------------------------------------
// Comparison

// Whether two collections hold the same keys with constraints passing `same`, in any order. A
// constraint whose left side names a variable its environment no longer holds (a model
// substitution removed it) makes the comparison fail with VariableNotExisting.
template <class Same>
Result<bool> collections_match(const ConstraintCollection& a, const ConstraintCollection& b,
                               Same same) {
  if (a.size() != b.size()) return false;
  for (const auto& entry : a) {
    const Constraint* other = b.find(entry.key);
    if (other == nullptr) return false;
    OM_TRY(check_variables_exist(entry.constraint.lhs));
    OM_TRY(check_variables_exist(other->lhs));
    if (!same(entry.constraint, *other)) return false;
  }
  return true;
}

// Both operands read together by `read_both` (a collection compared with itself, or two views of
// one model, lock one cell once).
template <class Same>
PyRef compare_contents(const CollectionContent& self, const CollectionContent& other, Same same) {
  Result<bool> r =
      read_both(self, other, [&](const ConstraintCollection& a, const ConstraintCollection& b) {
        return collections_match(a, b, same);
      });
  return return_result(std::move(r));
}

bool strictly_equal(const Constraint& a, const Constraint& b) {
  return expression_is_equal(a.lhs, b.lhs) && a.rhs == b.rhs && a.comparator == b.comparator &&
         a.name == b.name;
}

bool equal_by_content(const Constraint& a, const Constraint& b) {
  return expression_equal_contents_both(a.lhs, b.lhs) && a.rhs == b.rhs &&
         a.comparator == b.comparator;
}

PyRef collection_richcompare(PyConstraintCollectionObject& self, PyObject* other, int op) {
  if (op == Py_NE) return not_equal_via_eq(self.as_object(), other);
  if (op != Py_EQ) return PyRef::borrow(Py_NotImplemented);
  auto content = try_extract_constraint_collection(other);
  if (!content) return PyRef::borrow(Py_NotImplemented);
  return compare_contents(self.value, *content, &strictly_equal);
}

PyRef collection_equal_contents(PyConstraintCollectionObject& self, Args args) {
  auto argv = kEqualContents.parse(args);
  if (!argv) return PyRef();
  CollectionContent content = CollectionContent::empty();
  if (!extract_constraint_collection(argv[0], "other", content)) return PyRef();
  return compare_contents(self.value, content, &equal_by_content);
}

// The comparators in use, each once, in the order of their first constraint.
PyRef collection_ctypes(PyConstraintCollectionObject& self) {
  std::vector<uint8_t> seen;
  self.value.read([&](const ConstraintCollection& c) {
    bool present[3] = {false, false, false};
    for (const auto& entry : c) {
      const auto v = static_cast<uint8_t>(entry.constraint.comparator);
      if (v >= 3) internal_failure("comparator value out of range");
      if (present[v]) continue;
      present[v] = true;
      seen.push_back(v);
      if (seen.size() == 3) break;
    }
  });
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(seen.size())));
  if (!list) return PyRef();
  for (size_t i = 0; i < seen.size(); ++i) {
    PyRef member = comparator_singleton_init(seen[i]);
    if (!member) return PyRef();
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), member.release());
  }
  return list;
}

}  // namespace

PyTypeObject* py_constraint_collection_iterator_type() {
  return type_object(py_collection_iterator_class());
}

void add_collection_access_methods(ClassOf<CollectionContent>& def) {
  def.getitem<&collection_getitem>()
      .method<&collection_get>(kGet)
      .length<&collection_len>()
      .contains<&collection_contains>()
      .iter<&collection_iter, Guard::On>()
      .method_noargs<&collection_iter>("items")
      .richcompare<&collection_richcompare>()
      .method<&collection_equal_contents>(kEqualContents)
      .method_noargs<&collection_ctypes>("ctypes");
}

}  // namespace om::py
