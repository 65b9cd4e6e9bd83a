"""Building expressions from Python: timings to run by hand (not part of the test suite).

    PYTHONPATH=build/dev/pkg python3 benchmarks/bench_build.py [evaluation | encoding]
"""

import random
import time

from orvane_model._om import PyEnvironment, PyExpression, PyVariable, PyVtype, quicksum


def timed(label, fn):
    start = time.perf_counter()
    result = fn()
    elapsed = time.perf_counter() - start
    print(f"{label:<58} {elapsed:8.3f} s")
    return result


def make_variables(n, vtype=PyVtype.Binary):
    env = PyEnvironment()
    return env, [PyVariable(f"x{i}", vtype, env=env) for i in range(n)]


def main():
    n = 1_000_000
    env, xs = timed(f"create {n:,} variables", lambda: make_variables(n))

    total = timed(f"quicksum over {n:,} variables", lambda: quicksum(xs))
    assert total.num_variables == n
    backwards = timed(f"quicksum over {n:,} variables, descending order",
                      lambda: quicksum(reversed(xs)))
    assert backwards.is_equal(total)

    def add_in_loop(order):
        e = PyExpression(env)
        for x in order:
            e += x
        e.degree()  # a read: merges the terms still waiting
        return e

    looped = timed(f"e += x over {n:,} variables", lambda: add_in_loop(xs))
    assert looped.is_equal(total)
    looped = timed(f"e += x over {n:,} variables, descending order",
                   lambda: add_in_loop(xs[::-1]))
    assert looped.is_equal(total)
    shuffled = random.Random(1).sample(xs, n)
    looped = timed(f"e += x over {n:,} variables, shuffled order", lambda: add_in_loop(shuffled))
    assert looped.is_equal(total)

    coefficients = [1.0 + (i % 7) * 0.25 for i in range(n)]
    scaled = timed(f"quicksum(c_i*x_i for ...) over {n:,}, generator",
                   lambda: quicksum(c * x for c, x in zip(coefficients, xs)))

    def add_scaled_in_loop(cs, vs):
        e = PyExpression(env)
        for c, x in zip(cs, vs):
            e += c * x
        e.degree()
        return e

    looped = timed(f"e += c_i*x_i over {n:,} variables",
                   lambda: add_scaled_in_loop(coefficients, xs))
    assert looped.is_equal(scaled)
    looped = timed(f"e += c_i*x_i over {n:,} variables, descending order",
                   lambda: add_scaled_in_loop(reversed(coefficients), reversed(xs)))
    assert looped.is_equal(scaled)
    pairs = timed(f"quicksum(c_i*x_i*x_(i+1) ...) over {n // 2:,} pairs, desc.",
                  lambda: quicksum(coefficients[i] * xs[i] * xs[i + 1]
                                   for i in range(n // 2 - 1, -1, -1)))
    assert len(pairs.quadratic_items()) == n // 2

    m = 1_000
    _, ys = make_variables(m, PyVtype.Integer)
    square = timed(f"quicksum(...)**2 over {m:,} variables (dense quadratic)",
                   lambda: quicksum(ys) ** 2)
    assert len(square.quadratic_items()) == m * (m + 1) // 2

    k = 100
    _, zs = make_variables(k)
    expr = quicksum(float(i + 1) * z for i, z in enumerate(zs)) + 1.5
    sample = {f"x{i}": float(i % 2) for i in range(k)}
    calls = 100_000

    def evaluate_many():
        value = 0.0
        for _ in range(calls):
            value = expr.evaluate_sample(sample)
        return value

    timed(f"{calls:,} evaluate_sample calls, {k}-term expression", evaluate_many)


def per_call(fn, calls):
    """Best of three runs of `calls` calls, in seconds per call."""
    best = float("inf")
    for _ in range(3):
        start = time.perf_counter()
        for _ in range(calls):
            fn()
        best = min(best, (time.perf_counter() - start) / calls)
    return best


def bench_evaluation():
    n = 1_000
    _, xs = make_variables(n, PyVtype.Integer)
    rng = random.Random(2)
    square = quicksum(rng.uniform(-1.0, 1.0) * x for x in xs) ** 2
    assert len(square.quadratic_items()) == n * (n + 1) // 2
    sample = {f"x{i}": float(i % 3) for i in range(n)}
    t = per_call(lambda: square.evaluate_sample(sample), 20)
    print(f"{'evaluate_sample, square of 1,000 terms (500,500 pairs)':<58} {t * 1e3:8.3f} ms")

    linear = quicksum(rng.uniform(-1.0, 1.0) * x for x in xs) + 0.5
    t = per_call(lambda: linear.evaluate_sample(sample), 2_000)
    print(f"{'evaluate_sample, 1,000-term linear expression':<58} {t * 1e6:8.3f} us")

    def count_many():
        for _ in range(1_000):
            square.num_variables
    timed("num_variables of the square, 1,000 times", count_many)


def tsp(cities=100, seed=3):
    """The TSP objective over x[i,t] (city i at step t): sum of d_ij x[i,t] x[j,t+1]."""
    rng = random.Random(seed)
    env = PyEnvironment()
    x = [[PyVariable(f"x_{i}_{t}", PyVtype.Binary, env=env) for t in range(cities)]
         for i in range(cities)]
    d = [[0.0 if i == j else float(rng.randint(1, 1000)) for j in range(cities)]
         for i in range(cities)]
    objective = quicksum(d[i][j] * x[i][t] * x[j][(t + 1) % cities]
                         for t in range(cities) for i in range(cities) for j in range(cities)
                         if i != j)
    return env, x, objective


def bench_codec(label, obj, decode, plain, same):
    import pickle

    for compress in (False, True):
        data = obj.encode(compress=compress)
        assert same(decode(data), obj)
        enc = per_call(lambda: obj.encode(compress=compress), 3)
        dec = per_call(lambda: decode(data), 3)
        kind = "compressed" if compress else "plain"
        print(f"{label + ', ' + kind:<40} {len(data) / 1e6:8.2f} MB  encode {enc:7.3f} s"
              f"  decode {dec:7.3f} s")
    data = pickle.dumps(plain, protocol=pickle.HIGHEST_PROTOCOL)
    enc = per_call(lambda: pickle.dumps(plain, protocol=pickle.HIGHEST_PROTOCOL), 3)
    dec = per_call(lambda: pickle.loads(data), 3)
    print(f"{label + ', pickle of a dict':<40} {len(data) / 1e6:8.2f} MB  dumps  {enc:7.3f} s"
          f"  loads  {dec:7.3f} s")


def bench_encoding():
    env, x, objective = timed("build the 100-city TSP objective", tsp)
    terms = objective.quadratic_items()
    print(f"{len(terms):,} quadratic terms over {env.num_variables:,} variables")
    plain = {"offset": objective.get_offset(),
             "linear": {v.id: c for v, c in objective.linear_items()},
             "quadratic": {(u.id, v.id): c for u, v, c in terms}}
    bench_codec("TSP objective", objective, lambda data: PyExpression.decode(data, env), plain,
                lambda a, b: a.is_equal(b))

    from orvane_model import _om
    if not hasattr(_om, "PyModel"):
        return
    n = len(x)
    model = _om.PyModel("tsp", _om.PySense.Min, env)
    model.set_objective(objective)
    for i in range(n):
        model.add_constraint(quicksum(x[i]) == 1, f"city_{i}")
    for t in range(n):
        model.add_constraint(quicksum(x[i][t] for i in range(n)) == 1, f"step_{t}")
    plain_model = dict(plain, name="tsp", sense="Minimize",
                       variables={v.id: v.name for v in env.variables()},
                       constraints={f"city_{i}": ([x[i][t].id for t in range(n)], "==", 1.0)
                                    for i in range(n)}
                       | {f"step_{t}": ([x[i][t].id for i in range(n)], "==", 1.0)
                          for t in range(n)})
    bench_codec("TSP model", model, _om.PyModel.decode, plain_model,
                lambda a, b: a.objective.equal_contents(b.objective))


if __name__ == "__main__":
    import sys

    if sys.argv[1:] == ["evaluation"]:
        bench_evaluation()
    elif sys.argv[1:] == ["encoding"]:
        bench_encoding()
    else:
        main()
        bench_evaluation()
