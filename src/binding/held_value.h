// The value a Python object stands for when that value may live inside another one: either
// standalone in a cell of its own, or a live view of a value inside a parent cell (a model's
// objective is the first such value). Reads and writes lock the cell that holds the value: its
// own, or the parent's. Copying a HeldValue copies the handle, never the value.
//
//   struct ModelObjective {                    // the path to the value; stored in every view
//     template <class M> auto& operator()(M& model) const { return model.objective; }
//   };
//   class ExprContent : public HeldValue<ExprContent, Expression, Model, ModelObjective> {...};
//
// `Path` is applied under the parent's lock and must return a reference into the parent; a path
// that can go stale (an index) checks itself and fails through an internal failure.
#pragma once

#include <utility>
#include <variant>

#include "core/cell.h"

namespace om::py {

template <class Derived, class V, class Parent, class Path>
class HeldValue {
 public:
  using Value = V;
  using ParentValue = Parent;

  // A new cell of its own holding `v`.
  static Derived standalone(V&& v) { return Derived(Cell(Shared<V>::make(std::move(v)))); }
  // An existing cell of its own.
  static Derived of_cell(Shared<V> cell) { return Derived(Cell(std::move(cell))); }
  // The value at `path` inside the parent cell.
  static Derived view(Shared<Parent> parent, Path path = {}) {
    return Derived(Cell(View{std::move(parent), std::move(path)}));
  }

  bool is_view() const { return cell_.index() == 1; }
  // The own cell, or null for a view.
  const Shared<V>* own_cell() const { return std::get_if<0>(&cell_); }
  // The own cell a read of two values locks, null for a view. A derived class whose value may
  // stand outside any cell until asked for one hides this to make that cell.
  const Shared<V>* cell_to_lock() const { return own_cell(); }
  // The parent cell, or null for a standalone value.
  const Shared<Parent>* parent_cell() const {
    const View* v = std::get_if<1>(&cell_);
    return v == nullptr ? nullptr : &v->parent;
  }
  // Whether both lock the same cell (two views of one parent do, whatever their paths).
  bool same_cell(const HeldValue& o) const {
    if (cell_.index() != o.cell_.index()) return false;
    if (const auto* c = own_cell()) return c->same_cell(*o.own_cell());
    return parent_cell()->same_cell(*o.parent_cell());
  }

  // `fn(const V&)` under the holding cell's read lock.
  template <class F>
  decltype(auto) read(F&& fn) const {
    if (const auto* c = own_cell()) {
      auto guard = c->read();
      return std::forward<F>(fn)(*guard);
    }
    const View& v = std::get<1>(cell_);
    auto guard = v.parent.read();
    return std::forward<F>(fn)(static_cast<const V&>(v.path(*guard)));
  }
  // `fn(const V&, const W&)` with this value and `other` read together under the rule of
  // `read_both` (a view and its own parent lock the parent once).
  template <class W, class F>
  decltype(auto) read_with(const Shared<W>& other, F&& fn) const {
    if (const auto* c = static_cast<const Derived&>(*this).cell_to_lock()) {
      return read_both(*c, other, std::forward<F>(fn));
    }
    const View& v = std::get<1>(cell_);
    return read_both(v.parent, other, [&](const Parent& p, const W& w) {
      return std::forward<F>(fn)(static_cast<const V&>(v.path(p)), w);
    });
  }
  // `fn(const V&, const V&)` with `a` and `b` read together under the rule of `read_both`.
  template <class F>
  friend decltype(auto) read_both(const Derived& a, const Derived& b, F&& fn) {
    const HeldValue& ha = a;
    if (const auto* c = a.cell_to_lock()) {
      return b.read_with(*c, [&](const V& vb, const V& va) { return std::forward<F>(fn)(va, vb); });
    }
    const View& v = std::get<1>(ha.cell_);
    return b.read_with(v.parent, [&](const V& vb, const Parent& p) {
      return std::forward<F>(fn)(static_cast<const V&>(v.path(p)), vb);
    });
  }
  // `fn(V&)` under the holding cell's write lock.
  template <class F>
  decltype(auto) write(F&& fn) const {
    if (const auto* c = own_cell()) {
      auto guard = c->write();
      return std::forward<F>(fn)(*guard);
    }
    const View& v = std::get<1>(cell_);
    auto guard = v.parent.write();
    return std::forward<F>(fn)(static_cast<V&>(v.path(*guard)));
  }

 protected:
  struct View {
    Shared<Parent> parent;
    Path path;
  };
  using Cell = std::variant<Shared<V>, View>;
  explicit HeldValue(Cell cell) : cell_(std::move(cell)) {}

 private:
  Cell cell_;
};

}  // namespace om::py
