/*
 * Rewrites constraints for the penalty pipeline in three steps and undoes them on solutions. Ge
 * constraints are negated into Le. Each Le constraint then gets an integer slack bounded by the
 * analysis minimum and the right side, and becomes lhs - slack = 0. Each equality finally becomes
 * w·(lhs - rhs)² in the objective and leaves the constraints. Only le-to-eq stores data (the slack
 * names), which its backward step drops from solutions; the other two backward steps check the tag
 * and return the solution.
 */
#include "transform/constraint_passes.h"

#include <cmath>
#include <optional>
#include <unordered_set>
#include <utility>

#include "core/expression.h"
#include "core/expression_builder.h"
#include "core/interrupt.h"
#include "serializer/message.h"
#include "serializer/stream_message.h"
#include "transform/pass_ids.h"

namespace om {
namespace {

// `T`: the names as strings (read whole, and written) or spooled (read as they stream).
template <class T>
struct SerLeToEqConstraintsArtifactOf {
  static constexpr std::string_view kName = "SerLeToEqConstraintsArtifact";
  T slackvars;
  template <class M, class F>
  static void fields(M& m, F&& f) {
    f(1, "slackvars", pb::string, m.slackvars);
  }
};
using SerLeToEqConstraintsArtifact = SerLeToEqConstraintsArtifactOf<std::vector<std::string>>;

// False for infinities and NaN; 2.0 is whole, 2.5 is not.
bool is_whole(double v) { return std::isfinite(v) && std::floor(v) == v; }

// A left side an integer slack can take exactly: linear, whole coefficients and constant, and
// only variables whose values are whole.
bool whole_linear(const Expression& lhs) {
  if (expression_has_quadratic(lhs) || expression_has_higher_order(lhs)) return false;
  if (!is_whole(lhs.offset)) return false;
  auto env = lhs.envidx.read();
  for (const OneVarTerm& t : lhs.linear.biases.terms()) {
    if (!is_whole(t.bias)) return false;
    const Variable* var = env->find(t.idx);
    // A variable missing from the environment or of type Real rejects the expression; every other
    // type counts as whole-valued.
    if (var == nullptr || var->vtype == Vtype::Real) return false;
  }
  return true;
}

PassFailure le_to_eq_failed(std::string msg) {
  return pass_fail::transformation(std::string(pass_ids::kLeToEqName), std::move(msg));
}

}  // namespace

// Turns a ≥ b into -a ≤ -b, so x + 2 ≥ 3 becomes -x - 2 ≤ -3. Other comparators are left alone,
// and nothing is recorded because solutions need no change.
void ge_to_le_forward(ConstraintCollection& constraints) {
  for (size_t i = 0; i < constraints.size(); ++i) {
    Constraint& c = constraints.constraint_at(i);
    if (c.comparator != Comparator::Ge) continue;
    expression_neg_in_place(c.lhs);
    c.rhs = -c.rhs;
    c.comparator = Comparator::Le;
  }
}

TResult<std::vector<std::string>> le_to_eq_forward(Model& model, const MinConstraintValues* mins) {
  // Without the min-value analysis, nothing is touched and the failure names that analysis.
  if (mins == nullptr) {
    return pass_fail::missing_analysis(std::string(pass_ids::kMinValueForConstraint));
  }
  std::vector<std::string> slacks;
  for (size_t i = 0; i < model.constraints.size(); ++i) {
    Constraint& c = model.constraints.constraint_at(i);
    if (c.comparator != Comparator::Le) continue;
    const std::string& name = model.constraints.at(i).key;
    auto min = mins->values.find(name);
    // Each Le constraint needs an entry under its key; a failure here or below leaves the earlier
    // constraints already converted in the model.
    if (min == mins->values.end()) {
      return le_to_eq_failed("cache does not contain an entry for constraint '" + name + "'");
    }
    if (!whole_linear(c.lhs)) {
      return le_to_eq_failed("constraint '" + name +
                             "' cannot take an integer slack variable: its left side must be "
                             "linear with whole-number coefficients on whole-number variables.");
    }
    // The slack takes the value of the whole left side, so its lowest value includes a constant
    // that a substitution left there (the min-value analysis leaves constants out): without it
    // a negative constant would cut feasible points.
    const double lowest = c.lhs.offset == 0.0 ? min->second : min->second + c.lhs.offset;
    // The slack ranges over [lowest, rhs]: for x + y - 3 ≤ 4 with minimum 0, lowest is -3 and the
    // slack lies in [-3, 4].
    LazyBounds bounds{Bound::number(lowest), Bound::number(c.rhs)};
    // The slack is requested as "slack_" plus the constraint key; the name that is recorded is
    // read back from the variable afterwards.
    OM_PASSIGN_PROGRAM(VarRef slack,
                       environment_add_variable_with_fallback(model.environment, "slack_" + name,
                                                              Vtype::Integer, bounds));
    OM_PTRY_PROGRAM(check_same_environment(c.lhs.envidx, slack.env));
    OM_PTRY_PROGRAM(variable_check_exists(slack));
    // lhs - slack = 0, with the slack bounded above by the old rhs, keeps the constraint's
    // meaning: the slack equals lhs and cannot exceed rhs.
    linear_add_term(c.lhs.linear, slack.idx, -1.0);
    c.rhs = 0.0;
    c.comparator = Comparator::Eq;
    OM_PASSIGN_PROGRAM(std::string slack_name, variable_name(slack));
    slacks.push_back(std::move(slack_name));
  }
  return slacks;
}

TResult<ArtifactBytes> encode_le_to_eq_artifact(std::span<const std::string> slackvars) {
  SerLeToEqConstraintsArtifact msg;
  msg.slackvars.assign(slackvars.begin(), slackvars.end());
  return encode_artifact_message(pb::encode(msg));
}

TResult<std::vector<std::string>> decode_le_to_eq_artifact(std::span<const uint8_t> data) {
  using Streamed = SerLeToEqConstraintsArtifactOf<pb::RepeatedBytes>;
  return decode_artifact_message<std::vector<std::string>>(
      data,
      [](pb::ByteView message) -> Result<std::vector<std::string>> {
        OM_ASSIGN_OR_RETURN(SerLeToEqConstraintsArtifact msg,
                            pb::decode<SerLeToEqConstraintsArtifact>(message));
        return std::move(msg.slackvars);
      },
      [](pb::StreamReader& reader) -> Result<std::vector<std::string>> {
        // Streamed reading: each spooled name is copied out, with an interrupt check per name.
        OM_ASSIGN_OR_RETURN(Streamed msg, read_stream_message<Streamed>(reader));
        // Every name is kept.
        std::vector<std::string> names;
        InterruptPoll poll;
        for (size_t i = 0; i < msg.slackvars.size(); ++i) {
          OM_TRY(poll.add(1));
          names.push_back(msg.slackvars.str(i));
        }
        return names;
      });
}

bool LeToEqConstraintsPass::owns_artifact_data(std::span<const uint8_t> data) {
  // Empty data are never claimed, so an empty artifact under the same tag falls to the tag's own
  // pass; otherwise the data belong to this pass only if they decode as a slack-name artifact,
  // which costs a full decoding.
  return !data.empty() && decode_le_to_eq_artifact(data).has_value();
}

TResult<Solution> le_to_eq_backward(std::span<const std::string> slackvars, Solution solution) {
  // Duplicate names collapse in the set; the scan only decides whether any column has to be
  // removed at all.
  std::unordered_set<std::string_view> drop(slackvars.begin(), slackvars.end());
  bool any = false;
  for (std::string_view name : drop) any = any || solution.samples.contains(name);
  if (any) {
    // One rebuild of the column map instead of one shift per removed column.
    std::vector<SampleColumnEntry> entries = solution.samples.take_entries();
    for (auto& e : entries)
      if (!drop.count(e.name)) solution.samples.insert(std::move(e.name), std::move(e.col));
  }
  // Runs whether or not a column was dropped; its failure is reported as a program failure.
  Status merged = solution_aggregate(solution);
  if (!merged) return pass_fail::program(std::move(merged).error());
  return solution;
}

TResult<Solution> le_to_eq_registered_backward(const ErasedArtifact& artifact, Solution solution) {
  OM_ETRY(check_artifact_tag(artifact, pass_ids::kLeToEqArtifactTag));
  OM_EASSIGN_OR_RETURN(std::vector<std::string> slackvars, decode_le_to_eq_artifact(artifact.data));
  return le_to_eq_backward(slackvars, std::move(solution));
}

TResult<Solution> ge_to_le_registered_backward(const ErasedArtifact& artifact, Solution solution) {
  // Only the tag is checked: the pass rewrote constraints alone, so solutions pass through
  // unchanged.
  OM_ETRY(check_artifact_tag(artifact, pass_ids::kGeToLe));
  return solution;
}

TStatus equality_penalty_forward(Model& model, const MaxBias* max_bias, double scaling) {
  if (max_bias == nullptr) return pass_fail::missing_analysis(std::string(pass_ids::kMaxBias));
  const double m = max_bias->value;
  // w = scaling·max bias, or scaling alone when the max bias is 0: scaling 2 with max bias 5 gives
  // 10, and with max bias 0 gives 2.
  const double w = m == 0.0 ? scaling : scaling * m;
  // The builder takes over the objective and receives each penalty; it is finished back into the
  // model even when the loop stops early.
  ExpressionBuilder objective(std::move(model.objective));
  size_t moved = 0;
  std::optional<PassFailure> failure;
  for (const auto& entry : model.constraints) {
    const Constraint& c = entry.constraint;
    // The first constraint that is not an equality stops the loop; the equalities before it are
    // already in the objective.
    if (c.comparator != Comparator::Eq) {
      failure = pass_fail::transformation(
          std::string(pass_ids::kEqualityPenaltyName),
          "cannot move inequality constraints to objective. Transform inequality constraints to "
          "equality constraints first.");
      break;
    }
    Expression d = clone_expression(c.lhs);
    // d = lhs - rhs is squared by multiplying it with its copy, so x + y = 1 yields w·(x + y -
    // 1)².
    d.offset = d.offset - c.rhs;
    const Expression copy = clone_expression(d);
    if (Status st = expression_mul_assign(d, copy); !st) {
      failure = pass_fail::program(std::move(st).error());
      break;
    }
    expression_scale_in_place(d, w);
    if (Status st = objective.add_expression_owned(std::move(d)); !st) {
      failure = pass_fail::program(std::move(st).error());
      break;
    }
    ++moved;
  }
  model.objective = objective.finish();
  // The moved constraints leave together: one rebuild instead of one shift per removal.
  if (moved == model.constraints.size()) {
    model.constraints.clear();
  } else if (moved > 0) {
    std::vector<ConstraintEntry> entries = model.constraints.take_entries();
    for (size_t i = moved; i < entries.size(); ++i)
      model.constraints.insert(std::move(entries[i].key), std::move(entries[i].constraint));
  }
  // A failure is returned only after the objective and the constraint list agree with what was
  // moved.
  if (failure) return std::move(*failure);
  return {};
}

TResult<Solution> equality_penalty_registered_backward(const ErasedArtifact& artifact,
                                                       Solution solution) {
  // Only the tag is checked; the penalty pass stores no data and solutions are returned unchanged.
  OM_ETRY(check_artifact_tag(artifact, pass_ids::kEqualityPenalty));
  return solution;
}

namespace {

// The typed result under a key, or null when absent or of another type.
template <class T>
std::shared_ptr<const T> lookup(const PassContext& context, std::string_view key) {
  const AnalysisValue* v = context.find(key);
  return v == nullptr ? nullptr : v->get<T>();
}

}  // namespace

TResult<ErasedArtifact> GeToLeConstraintsPass::run(Model& model, PassContext&) const {
  ge_to_le_forward(model.constraints);
  return empty_artifact(pass_ids::kGeToLeArtifactTag);
}

TResult<ErasedArtifact> LeToEqConstraintsPass::run(Model& model, PassContext& context) const {
  // Null when the analysis has not run or holds another type; le_to_eq_forward then fails.
  auto mins = lookup<MinConstraintValues>(context, pass_ids::kMinValueForConstraint);
  OM_EASSIGN_OR_RETURN(std::vector<std::string> slacks, le_to_eq_forward(model, mins.get()));
  return erased_artifact(pass_ids::kLeToEqArtifactTag, encode_le_to_eq_artifact(slacks));
}

TResult<ErasedArtifact> EqualityConstraintsToQuadraticPenaltyPass::run(Model& model,
                                                                       PassContext& context) const {
  // Same for the max bias: a null pointer makes the forward step fail before the objective is
  // touched.
  auto bias = lookup<MaxBias>(context, pass_ids::kMaxBias);
  OM_ETRY(equality_penalty_forward(model, bias.get(), penalty_scaling_));
  return empty_artifact(pass_ids::kEqualityPenaltyArtifactTag);
}

}  // namespace om
