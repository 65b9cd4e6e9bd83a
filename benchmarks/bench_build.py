"""Building expressions from Python: timings to run by hand (not part of the test suite).

    PYTHONPATH=build/dev/pkg python3 benchmarks/bench_build.py
"""

import random
import resource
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

    bench_products()


def best_of(repeats, fn):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def best_of_with_system(repeats, fn):
    """Best wall time, and the system CPU time of that run (first touches of fresh memory)."""
    best = (float("inf"), 0.0)
    for _ in range(repeats):
        before = resource.getrusage(resource.RUSAGE_SELF).ru_stime
        start = time.perf_counter()
        fn()
        elapsed = time.perf_counter() - start
        system = resource.getrusage(resource.RUSAGE_SELF).ru_stime - before
        best = min(best, (elapsed, system))
    return best


def bench_products():
    """Squares of dense linear expressions per stored pair, and one small product beside
    environments of different sizes (its cost should follow the operands only)."""
    rng = random.Random(3)
    times = {}
    for n in (500, 1_000, 2_000, 3_000, 4_000):
        _, ys = make_variables(n, PyVtype.Integer)
        linear = quicksum(rng.uniform(-2.0, 2.0) * y for y in ys)
        pairs = n * (n + 1) // 2
        times[n], system = best_of_with_system(3, lambda: linear ** 2)
        print(f"{'(sum a_i x_i)**2, n = ' + format(n, ','):<58} {times[n]:8.3f} s"
              f" {times[n] / pairs * 1e9:6.2f} ns/pair ({system / pairs * 1e9:.2f} system)")
    print(f"{'square time ratio n = 3,000 / n = 1,000':<58} {times[3_000] / times[1_000]:8.2f}")

    calls = 100_000
    for size in (2, 4_100):
        _, xs = make_variables(size, PyVtype.Real)
        x0, x1 = xs[0], xs[1]

        def products():
            for _ in range(calls):
                (2.0 * x0) * x1

        elapsed = best_of(3, products)
        print(f"{f'(2.0*x0)*x1, {size:,} variables in the environment':<58} "
              f"{elapsed / calls * 1e9:8.0f} ns")


if __name__ == "__main__":
    main()
