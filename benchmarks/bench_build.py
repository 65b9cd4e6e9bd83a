"""Building expressions from Python: timings to run by hand (not part of the test suite).

    PYTHONPATH=build/dev/pkg python3 benchmarks/bench_build.py
"""

import random
import resource
import subprocess
import sys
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


def tsp_objective(cities=100):
    """Σ_{i≠j,t} d_ij x[i,t] x[j,t+1] built term by term, as a Python loop writes it. Run in a
    fresh process (`--tsp`) so that the peak RSS is this case's alone."""
    rss_kb = lambda: resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    rng = random.Random(7)
    n = cities
    d = [[rng.uniform(1.0, 100.0) for _ in range(n)] for _ in range(n)]
    env = PyEnvironment()
    x = [[PyVariable(f"x_{i}_{t}", PyVtype.Binary, env=env) for t in range(n)] for i in range(n)]
    before = rss_kb()
    start = time.perf_counter()
    e = PyExpression(env)
    for i in range(n):
        di, xi = d[i], x[i]
        for j in range(n):
            if i == j:
                continue
            dij, xj = di[j], x[j]
            for t in range(n):
                e += dij * xi[t] * xj[(t + 1) % n]
    e.degree()  # a read: merges the terms still waiting
    elapsed = time.perf_counter() - start
    peak = rss_kb()  # before the check below, whose item list would count
    terms = n * (n - 1) * n
    assert len(e.quadratic_items()) == terms
    print(f"{'TSP objective, ' + str(cities) + ' cities (' + format(terms, ',') + ' terms)':<58} "
          f"{elapsed:8.3f} s  {elapsed / terms * 1e6:.3f} us/term  "
          f"peak RSS {peak / 1024:.0f} MB ({before / 1024:.0f} MB before the loop; "
          f"stored pairs at 16 B: {terms * 16 / 2**20:.0f} MB)")


def main():
    subprocess.run([sys.executable, __file__, "--tsp"], check=True)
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


if __name__ == "__main__":
    if sys.argv[1:] == ["--tsp"]:
        tsp_objective()
    else:
        main()
