"""A transformation pass written in Python: fix chosen variables, solve the smaller model by
enumeration, and map its solutions back onto the original variables through the record."""

import itertools
import json

from orvane_model._om import (PyExpression, PyModel, PyPassManager, PySense, PySolution,
                              PyTransformationPass, PyVtype)


class FixedValues:
    """The artifact: what the pass fixed. Records store it as the bytes of `serialize` and
    rebuild it with the class's `deserialize`, so the class must live at module level."""

    def __init__(self, values):
        self.values = values

    def serialize(self):
        return json.dumps(self.values).encode()

    @classmethod
    def deserialize(cls, data):
        return cls(json.loads(data))


class FixVariables(PyTransformationPass):
    """Replaces each named binary variable by a fixed value in the objective and constraints.

    A pass manager asks `name`, `requires` and `invalidates` once, when the pass is added; all
    three are needed. `requires` names analyses that must have run before (pass-context keys),
    `invalidates` the analysis results this rewrite makes stale."""

    def __init__(self, values):
        self.values = dict(values)

    def name(self):
        return "fix-variables"

    def requires(self):
        return []

    def invalidates(self):
        return ["orvane_model::specs"]

    def _forward(self, model, ctx):
        # `model` is a private copy: return it (or another model) with the artifact.
        for name, value in self.values.items():
            constant = PyExpression(env=model.environment) + value
            model.substitute(model.get_variable(name), constant)
        return model, FixedValues(self.values)

    @classmethod
    def _backward(cls, artifact, solution):
        # The fixed variables come back as columns holding their value in every sample.
        samples = len(solution.counts)
        for name, value in artifact.values.items():
            solution.add_var(name, [value] * samples, PyVtype.Binary)
        return solution


# A small knapsack: pick items of the highest value within a weight limit.
m = PyModel("knapsack", PySense.Max, None)
weights, values = [3, 4, 2, 5], [4, 5, 3, 6]
x = [m.add_variable(f"x{i}", PyVtype.Binary) for i in range(len(weights))]
m.set_objective(sum(v * xi for v, xi in zip(values, x)))
m.add_constraint(sum(w * xi for w, xi in zip(weights, x)) <= 8, "weight")
print(m)

# Item x3 is taken for granted: the run rewrites a deep copy, and `m` stays as it is.
manager = PyPassManager([FixVariables({"x3": 1})])
out = manager.run(m)
print(out.model)
print("record:", [str(e) for e in out.record.entries])

# Every assignment of the variables left, mapped back through the record and evaluated on the
# original model: x3 is back, and the feasibility column comes from the original constraint.
names = [v.name for v in out.model.variables()]
every = [dict(zip(names, bits)) for bits in itertools.product((0, 1), repeat=len(names))]
# from_dicts(data, env, model, timing, counts, sense, energies, tol): each argument is required.
sampled = PySolution.from_dicts(every, None, out.model, None, None, None, None, None)
back = out.record.backward(sampled)
feasible = m.evaluate(back).filter_feasible()
print(feasible)
for best in feasible.best():  # the samples of the highest value (ties included)
    print("best with x3 taken:", dict(zip(feasible.variable_names, best.sample)), "value",
          best.obj_value)
