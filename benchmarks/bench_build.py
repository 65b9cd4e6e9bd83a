"""Building expressions from Python: timings to run by hand (not part of the test suite).

    PYTHONPATH=build/dev/pkg python3 benchmarks/bench_build.py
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


def best_of(runs, fn):
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        kept = fn()
        elapsed = time.perf_counter() - start
        del kept  # freeing is not part of the figure
        best = elapsed if best is None else min(best, elapsed)
    return best


def variable_creation(sizes=(100_000, 1_000_000, 3_000_000), runs=2):
    """Creating binary variables in a Python loop: ns per variable, next to the floor of the
    same loop around a C-level type call of the same shape (two positional arguments, one
    keyword) that builds a small object the collector does not track."""
    for n in sizes:
        def floor():
            return [bytes(f"x{i}", "ascii", errors="strict") for i in range(n)]

        def create():
            env = PyEnvironment()
            return [PyVariable(f"x{i}", PyVtype.Binary, env=env) for i in range(n)]

        floor_s = best_of(runs, floor)
        create_s = best_of(runs, create)
        print(f"create {n:>9,} binary variables: {create_s * 1e9 / n:7.0f} ns/var "
              f"(floor {floor_s * 1e9 / n:4.0f} ns/var)")

    # The marginal cost: 10^5 more variables in an environment that already holds the most.
    env = PyEnvironment()
    held = [PyVariable(f"x{i}", PyVtype.Binary, env=env) for i in range(sizes[-1])]
    more = 100_000
    next_name = sizes[-1]

    def add_more():
        nonlocal next_name
        first, next_name = next_name, next_name + more
        return [PyVariable(f"x{i}", PyVtype.Binary, env=env) for i in range(first, next_name)]

    more_s = best_of(runs, add_more)
    print(f"create {more:>9,} more beside {sizes[-1]:,}: {more_s * 1e9 / more:7.0f} ns/var")
    del held


def main():
    variable_creation()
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
    main()
