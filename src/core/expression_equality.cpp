// Equality of expressions: the strict test by variable index and the content test by name.
#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/expression.h"
#include "core/expression_internal.h"

namespace om {

// ---------------------------------------------------------------------------------------------
// Equality

bool higher_order_equal(const HigherOrder& p, const HigherOrder& q) {
  // A key missing from a map reads as 0.0. So an entry stored with bias 0.0 equals an absent one:
  // p = {"1-2-3": 0.0} and q = {} compare equal.
  auto read = [](const HigherOrder& m, std::string_view key) {
    const double* b = m.find(key);
    return b ? *b : 0.0;
  };
  // Both directions are walked, so a key found on only one side is still checked. The comparison
  // uses ==, so a NaN bias never matches.
  for (const auto& e : p)
    if (!(e.bias == read(q, e.key))) return false;
  for (const auto& e : q)
    if (!(read(p, e.key) == e.bias)) return false;
  return true;
}

namespace {

bool quadratic_covered(const Quadratic& a, const Quadratic& b) {
  for (const auto& row : a.adj())
    for (const OneVarTerm& t : row.neighborhood.terms())
      if (!(t.bias == quadratic_get(b, row.idx, t.idx))) return false;
  return true;
}

}  // namespace

bool expression_is_equal(const Expression& a, const Expression& b) {
  // A shared cell skips both identifier reads and their locks.
  if (!a.envidx.same_cell(b.envidx) && environment_id(a.envidx) != environment_id(b.envidx))
    return false;
  if (expression_num_variables(a) != expression_num_variables(b)) return false;
  const auto& la = a.linear.biases.terms();
  const auto& lb = b.linear.biases.terms();
  if (la.size() != lb.size()) return false;
  for (size_t k = 0; k < la.size(); ++k)
    if (la[k].idx != lb[k].idx || !(la[k].bias == lb[k].bias)) return false;
  // A present but empty part and an absent part count as different.
  if (a.quadratic.has_value() != b.quadratic.has_value()) return false;
  if (a.quadratic && !(quadratic_covered(*a.quadratic, *b.quadratic) &&
                       quadratic_covered(*b.quadratic, *a.quadratic)))
    return false;
  if (a.higher_order.has_value() != b.higher_order.has_value()) return false;
  return !a.higher_order || higher_order_equal(*a.higher_order, *b.higher_order);
}

bool expression_is_equal_with_offset(const Expression& a, const Expression& b) {
  return a.offset == b.offset && expression_is_equal(a, b);
}

bool expression_equal_contents(const Expression& a, const Expression& b) {
  // Gather the indices of a's non-zero terms, translate them to b's indices by name (a's lock,
  // then b's, never both), then compare without locks. A name a cannot read is an internal
  // failure only where the walk reaches it, as with lookups made term by term.
  std::vector<VarIdx> needed;
  // By default zero biases are skipped. The offset comes last, with an empty index span.
  detail::walk_terms(a, [&](std::span<const VarIdx> idx, double) {
    needed.insert(needed.end(), idx.begin(), idx.end());
    return true;
  });
  // Sorted and unique, so translate can binary-search it.
  std::sort(needed.begin(), needed.end());
  needed.erase(std::unique(needed.begin(), needed.end()), needed.end());

  // Per needed index: the partner index in b, or a marker.
  enum class Match : uint8_t { Found, MissingInB, MissingInA };
  struct Mapped {
    Match match;
    VarIdx idx;
  };
  // The default holds for any index a's environment no longer has.
  std::vector<Mapped> mapped(needed.size(), Mapped{Match::MissingInA, VarIdx()});
  if (!needed.empty()) {
    // With one shared environment, an index maps to itself. The lookup only confirms it still
    // exists.
    if (a.envidx.same_cell(b.envidx)) {
      auto env = a.envidx.read();
      for (size_t k = 0; k < needed.size(); ++k)
        if (env->find(needed[k]) != nullptr) mapped[k] = Mapped{Match::Found, needed[k]};
    } else {
      // Names are copied so that a's lock is released before b's is taken.
      std::vector<std::optional<std::string>> names(needed.size());
      {
        auto env = a.envidx.read();
        for (size_t k = 0; k < needed.size(); ++k)
          if (const Variable* var = env->find(needed[k])) names[k] = var->name;
      }
      auto env = b.envidx.read();
      for (size_t k = 0; k < needed.size(); ++k) {
        if (!names[k]) continue;
        auto found = env->name_index_lookup(*names[k]);
        // A name that b lacks marks the term as unmatched, which makes the walk at 239 return
        // false.
        mapped[k] = found ? Mapped{Match::Found, *found} : Mapped{Match::MissingInB, VarIdx()};
      }
    }
  }
  // Every index the walk reaches is in needed, so lower_bound lands on it exactly. MissingInA ends
  // in missing_variable and does not return.
  auto translate = [&](VarIdx idx) -> const Mapped& {
    auto it = std::lower_bound(needed.begin(), needed.end(), idx);
    const Mapped& m = mapped[static_cast<size_t>(it - needed.begin())];
    if (m.match == Match::MissingInA) detail::missing_variable(idx);
    return m;
  };

  std::vector<VarIdx> bidx;
  return detail::walk_terms(a, [&](std::span<const VarIdx> idx, double coef) {
    bidx.clear();
    for (VarIdx i : idx) {
      const Mapped& m = translate(i);
      if (m.match == Match::MissingInB) return false;
      bidx.push_back(m.idx);
    }
    double other;
    // The term's arity picks b's part: 0 reads the offset, 1 linear, 2 quadratic, more
    // higher-order. An absent part reads as 0.0.
    switch (idx.size()) {
      case 0:
        other = b.offset;
        break;
      case 1:
        other = linear_get(b.linear, bidx[0]);
        break;
      case 2:
        other = b.quadratic ? quadratic_get(*b.quadratic, bidx[0], bidx[1]) : 0.0;
        break;
      default:
        other = b.higher_order ? higher_order_get(*b.higher_order, bidx) : 0.0;
        break;
    }
    // Only a's non-zero terms are checked. A term that b has and a lacks goes unseen, as does b's
    // offset when a's is 0.0.
    return other == coef;
  });
}

// Running the check both ways catches terms present only in b.
bool expression_equal_contents_both(const Expression& a, const Expression& b) {
  return expression_equal_contents(a, b) && expression_equal_contents(b, a);
}

}  // namespace om
