"""A first look at orvane_model: variables, expressions and constraints."""

from orvane_model import _om
from orvane_model._om import PyEnvironment, PyLinear, PyQuadratic, PyVariable, PyVtype, quicksum

print("orvane_model", _om.__version__)

# Variables live in an environment; inside a `with` block it is the active one.
env = PyEnvironment()
with env:
    x = PyVariable("x", PyVtype.Binary)
    y = PyVariable("y", PyVtype.Binary)
    n = PyVariable("n", PyVtype.Integer, lower=0, upper=10)
print(x, "|", n)

# Expressions are built with operators; products follow the variable types (x * x is x).
e = 3 * x * y + 2 * x - y + 1
print("e =", e, "| degree", e.degree(), "| variables", [v.name for v in e.variables()])
print("(n - 2)**2 =", (n - 2) ** 2)
print("x * x =", x * x, "| ~x =", (~x).name)

# Long sums: quicksum adds every item in place into one expression (into `start` when given).
items = [PyVariable(f"b{i}", PyVtype.Binary, env=env) for i in range(5)]
total = quicksum(items)
print("total =", total)
acc = 2 * x
quicksum(items, start=acc)
print("acc =", acc)

# Terms as typed objects, ready for pattern matching.
for term, coefficient in e.items():
    match term:
        case PyLinear(v):
            print(f"  linear    {v.name}: {coefficient}")
        case PyQuadratic(a, b):
            print(f"  quadratic {a.name}*{b.name}: {coefficient}")
        case _:
            print(f"  {term}: {coefficient}")

# Evaluation by name (or by variable), substitution and separation.
print("e(x=1, y=1) =", e.evaluate_sample({"x": 1, y: 1}))
print("e with x := 1 - y:", e.substitute(x, 1 - y))
with_x, rest = e.separate([x])
print("terms with x:", with_x, "| rest:", rest)

# Comparisons state constraints; the constant moves to the right-hand side.
c = x + y + 1 <= 2
print("constraint:", c, "| comparator:", c.comparator, "| name:", c.name)
named = x + y <= (1, "at_most_one")
print("named constraint:", named.name, "->", named)

# A model: its own variables (a NumPy array), an objective and named constraints.
from orvane_model._om import PyModel, PySense

m = PyModel("knapsack", PySense.Max, None)
items = m.add_variables("pick", 4)
weights, values = [3, 4, 5, 2], [4, 5, 7, 3]
m.set_objective(quicksum(v * p for v, p in zip(values, items)))
m.add_constraint(quicksum(w * p for w, p in zip(weights, items)) <= 9, "capacity")
print("stored as", m.add_constraints([items[0] + items[1] <= 1, items[2] + items[3] >= 1], None))
m._metadata["source"] = "quickstart"
print(m.name, m.sense, "|", m.num_variables, "variables,", m.num_constraints, "constraints")
print("objective:", m.objective)
print("constraints:", m.constraints)
print("specs:", m.get_specs())
print("metadata:", m._metadata)

# Evaluating a choice: the objective view reads the model's current objective.
choice = {"pick0": 0, "pick1": 1, "pick2": 1, "pick3": 0}
print("value of", choice, "=", m.objective.evaluate_sample(choice))
for name, c in m.constraints.items():
    lhs = c.lhs.evaluate_sample(choice)
    print(f"  {name}: {lhs} {c.comparator} {c.rhs}")

# A deep clone has its own environment; substitution rewrites the model in place.
clone = m.deep_clone()
clone.substitute(clone.get_variable("pick3"), 1 - clone.get_variable("pick2"))
print("clone objective:", clone.objective, "| same contents:", clone.equal_contents(m))

# Solutions: samples brought in from Python data. With `model` given they are evaluated at once
# (objective values and feasibility); identical samples are folded into one with their counts.
from orvane_model._om import PySolution, PyTimer

timer = PyTimer.start()
picks = [choice, {"pick0": 1, "pick1": 0, "pick2": 1, "pick3": 0}, choice]
sol = PySolution.from_dicts(picks, None, m, timer.stop(), None, None, None, None)
print(sol)
print("objective values:", sol.obj_values, "| counts:", sol.counts, "| best sample:",
      sol.best_sample_idx)

# Random samples drawn reproducibly from a seed; `m.evaluate` evaluates any solution.
drawn = PySolution.from_random(6, 7, None, m, None, None)
print("feasible random samples:", [r.feasible for r in drawn.results])
again = m.evaluate(PySolution.from_random(6, 7, m.environment, None, None, None))
print("same seed, same samples:",
      [list(r) for r in again.samples] == [list(r) for r in drawn.samples])

# The binary form: the bytes read back give the same samples, counts and objective values
# (timing instants travel as seconds in doubles, so they may move by a fraction of a microsecond).
back = PySolution.decode(sol.encode())
print("round trip:", [list(r) for r in back.samples] == [list(r) for r in sol.samples],
      back.counts.tolist() == sol.counts.tolist(), back.obj_values.tolist())
