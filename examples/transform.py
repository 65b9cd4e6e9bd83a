"""Transformations: a small constrained integer model turned into an unconstrained binary one."""

from orvane_model._om import (PyModel, PyPassManager, PySense, PySolution,
                              PyToUnconstrainedBinaryPipeline, PyTransformationRecord, PyVtype)

# A small integer model: maximise a weighted sum under two linear constraints.
m = PyModel("production", PySense.Max, None)
a = m.add_variable("a", PyVtype.Integer, lower=0, upper=5)
b = m.add_variable("b", PyVtype.Integer, lower=0, upper=3)
c = m.add_variable("c", PyVtype.Binary)
m.set_objective(3 * a + 2 * b + c)
m.add_constraint(a + b <= 6, "capacity")
m.add_constraint(a + 2 * c >= 1, "minimum")
print(m)

# The pipeline checks the model, makes every variable binary, turns the objective into a
# minimisation and the constraints into quadratic penalties. The run works on a deep copy: `m`
# and its environment stay as they are.
manager = PyPassManager([PyToUnconstrainedBinaryPipeline(1.0)])
print(manager)
out = manager.run(m)
print(out.model)

# The record lists every step the run took, nested inside the pipeline's entry.
record = out.record
(pipeline,) = record.entries
print(pipeline, "->", ", ".join(str(e) for e in pipeline.record.entries))
print("found:", record.find("integer", False))

# A solution of the rewritten model maps back onto a, b and c through the record.
if hasattr(PySolution, "from_random"):
    drawn = PySolution.from_random(4, 7, None, out.model, None, None)
    back = record.backward(drawn)
    print("sampled:", drawn.variable_names)
    print("mapped back:", back.variable_names)
    # Evaluated on the original model: its objective and its constraints decide feasibility.
    print(m.evaluate(back))
else:
    print("(random solutions are not available in this build: the backward step is skipped)")

# Records travel as bytes.
data = record.encode()
again = PyTransformationRecord.decode(data)
print(len(data), "bytes;", [str(e) for e in again.entries[0].record.entries] ==
      [str(e) for e in pipeline.record.entries])
