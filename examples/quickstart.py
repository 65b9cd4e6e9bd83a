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
