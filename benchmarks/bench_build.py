"""Building expressions from Python: timings to run by hand (not part of the test suite).

    PYTHONPATH=build/dev/pkg python3 benchmarks/bench_build.py [evaluation | encoding | transform
        | tsp-peers | add_variables | encoding_memory]

`tsp-peers` and `add_variables` time ours beside Amplify (and dimod) in the same run; run them
with an interpreter that has those (our package on PYTHONPATH), a peer that is not importable is
skipped.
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


def tsp_loop_peers(cities=100, runs=3):
    """The TSP objective loop of tsp_objective (e += d_ij * x[i][t] * x[j][t+1], 10^6 terms)
    beside the same triple loop with Amplify's Poly and with dimod's BQM add_quadratic, in one
    run, each best of `runs` (alternating, so load on the machine falls on all alike). A peer
    that cannot be imported is skipped."""
    rng = random.Random(7)
    n = cities
    d = [[rng.uniform(1.0, 100.0) for _ in range(n)] for _ in range(n)]

    def loop(e, x):
        for i in range(n):
            di, xi = d[i], x[i]
            for j in range(n):
                if i == j:
                    continue
                dij, xj = di[j], x[j]
                for t in range(n):
                    e += dij * xi[t] * xj[(t + 1) % n]
        return e

    def ours():
        env = PyEnvironment()
        x = [[PyVariable(f"x_{i}_{t}", PyVtype.Binary, env=env) for t in range(n)]
             for i in range(n)]

        def run():
            e = loop(PyExpression(env), x)
            e.degree()  # a read: merges the terms still waiting
            return e
        return run

    def amplify():
        from amplify import Poly, VariableGenerator

        q = VariableGenerator().array("Binary", (n, n))
        x = [[q[i, t] for t in range(n)] for i in range(n)]
        return lambda: loop(Poly(), x)

    def dimod():
        import dimod

        x = [[f"x_{i}_{t}" for t in range(n)] for i in range(n)]

        def run():
            bqm = dimod.BinaryQuadraticModel("BINARY")
            add = bqm.add_quadratic
            for i in range(n):
                di, xi = d[i], x[i]
                for j in range(n):
                    if i == j:
                        continue
                    dij, xj = di[j], x[j]
                    for t in range(n):
                        add(xi[t], xj[(t + 1) % n], dij)
            return bqm
        return run

    def floor():
        x = [[1.0 + t for t in range(n)] for _ in range(n)]
        return lambda: loop(0.0, x)

    cases = {}
    for label, make in [("orvane_model PyExpression", ours), ("Amplify Poly", amplify),
                        ("dimod BQM add_quadratic", dimod), ("floats (loop floor)", floor)]:
        try:
            cases[label] = make()
        except ImportError:
            print(f"{label}: not importable, skipped")
    best = {label: float("inf") for label in cases}
    for _ in range(runs):
        for label, run in cases.items():
            best[label] = min(best[label], best_of(1, run))
    terms = n * (n - 1) * n
    for label, seconds in best.items():
        print(f"{'TSP loop, ' + format(terms, ',') + ' terms: ' + label:<58} {seconds:8.3f} s"
              f"  {seconds / terms * 1e9:6.0f} ns/term")
    ours_s = best["orvane_model PyExpression"]
    for peer in ("Amplify Poly", "dimod BQM add_quadratic"):
        if peer in best:
            print(f"{'TSP loop time ratio, ours / ' + peer:<58} {ours_s / best[peer]:8.2f}")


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

    bench_products()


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


def load_test_hooks():
    """The test-only module that builds solutions from plain data (shipped in the same .so)."""
    import importlib.machinery
    import importlib.util

    from orvane_model import _om

    loader = importlib.machinery.ExtensionFileLoader("_om_testhooks", _om.__file__)
    spec = importlib.util.spec_from_file_location("_om_testhooks", _om.__file__, loader=loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


def bench_solutions():
    from orvane_model._om import PyValueSource

    samples, width = 100_000, 100
    rng = random.Random(3)
    columns = []
    for j in range(width):
        if j % 2 == 0:
            columns.append((f"x{j}", 0, [float(rng.getrandbits(1)) for _ in range(samples)]))
        else:
            columns.append((f"y{j}", 3, [rng.uniform(-5.0, 5.0) for _ in range(samples)]))
    hooks = load_test_hooks()
    label = f"{samples:,} samples x {width} variables"
    s = timed(f"build a solution, {label}", lambda: hooks.make_solution(
        columns, counts=[rng.randrange(1, 5) for _ in range(samples)],
        raw_energies=[rng.uniform(-1, 1) for _ in range(samples)],
        obj_values=[rng.uniform(-1, 1) for _ in range(samples)],
        feasible=[rng.random() < 0.5 for _ in range(samples)]))
    text = timed("str()", lambda: str(s))
    assert text.count("\n") > 10
    timed("print('row', 80, 5, 10, 10, 'after')", lambda: s.print("row", 80, 5, 10, 10, "after"))
    timed("iterate samples (one view each)", lambda: sum(1 for _ in s.samples))
    timed("expectation_value(Obj)", lambda: s.expectation_value(PyValueSource.Obj))
    kept = timed("filter_feasible()", s.filter_feasible)
    assert 0 < len(kept) < samples
    best = timed("best()", s.best)
    assert len(best) >= 1


def bench_models():
    import numpy as np

    from orvane_model._om import PyModel, PySense

    m = PyModel("grid", PySense.Min, None)
    grid = timed("add_variables('x', (1000, 1000))", lambda: m.add_variables("x", (1000, 1000)))
    assert grid.shape == (1000, 1000) and m.environment.num_variables == 10**6

    n = 10**5
    chain = PyModel("chain", PySense.Min, None)
    xs = chain.add_variables("x", n + 1)
    constraints = [xs[i] + xs[i + 1] <= 1 for i in range(n)]

    def one_by_one():
        for c in constraints:
            chain.add_constraint(c)

    timed(f"{n:,} constraints x_i + x_(i+1) <= 1, add_constraint each", one_by_one)
    assert chain.num_constraints == n
    batch = np.empty(n, dtype=object)
    batch[:] = constraints
    again = PyModel("chain", PySense.Min, chain.environment)
    names = timed(f"{n:,} constraints, one add_constraints from an object array",
                  lambda: again.add_constraints(batch, None))
    assert len(names) == n and again.num_constraints == n

    cities = 100
    rng = random.Random(3)
    d = [[0.0 if i == j else rng.uniform(1.0, 10.0) for j in range(cities)] for i in range(cities)]
    tsp = PyModel("tsp", PySense.Min, None)
    x = timed(f"TSP {cities} cities: add_variables (10^4 binaries)",
              lambda: tsp.add_variables("x", (cities, cities)))

    def tour_length():
        terms = []
        for t in range(cities):
            nxt = (t + 1) % cities
            for i in range(cities):
                xi = x[i, t]
                for j in range(cities):
                    terms.append(d[i][j] * xi * x[j, nxt])
        return quicksum(terms)

    objective = timed("TSP objective: 10^6 quadratic terms (products + quicksum)", tour_length)
    timed("TSP: set_objective (copy of 10^6 terms)", lambda: tsp.set_objective(objective))

    def one_hot():
        for i in range(cities):
            tsp.add_constraint(quicksum(x[i, :]) == 1, f"city{i}")
        for t in range(cities):
            tsp.add_constraint(quicksum(x[:, t]) == 1, f"step{t}")

    timed(f"TSP: {2 * cities} one-hot equality constraints", one_hot)
    assert tsp.num_constraints == 2 * cities
    specs = timed("TSP: get_specs", tsp.get_specs)
    assert specs.max_num_variables == cities * cities

    hooks = load_test_hooks()
    tour = list(range(cities))
    rng.shuffle(tour)
    columns = [(f"x{i},{t}", 0, [1.0 if tour[t] == i else 0.0]) for i in range(cities)
               for t in range(cities)]
    sample = list(hooks.make_solution(columns).samples)[0]
    calls = 100
    violated = timed(f"TSP: violated_constraints, {calls} calls",
                     lambda: [tsp.violated_constraints(sample) for _ in range(calls)])
    assert len(violated[-1]) == 0


def bench_constructors():
    """Solutions from Python data and their bytes: seconds per call, and ns per cell where the
    work is samples x variables."""
    import numpy as np

    from orvane_model._om import PySolution

    def line(label, seconds, cells=None):
        per = f"  {seconds / cells * 1e9:6.2f} ns/cell" if cells else ""
        print(f"{label:<58} {seconds:8.3f} s{per}")

    env, _ = make_variables(100)
    rng = np.random.default_rng(5)
    for n in (100_000, 1_000_000):
        data = rng.integers(0, 2, size=(n, 100)).astype(np.float64)
        t = best_of(3, lambda: PySolution.from_arrays(data, None, env, None, None, None, None,
                                                      None, None))
        line(f"from_arrays {n:,} x 100 binaries (C order)", t, n * 100)
    fortran = np.asfortranarray(data)
    t = best_of(3, lambda: PySolution.from_arrays(fortran, None, env, None, None, None, None,
                                                  None, None))
    line(f"from_arrays {n:,} x 100 binaries (Fortran order)", t, n * 100)
    # Heavy folding: 2 distinct rows.
    folded = np.zeros((n, 100))
    folded[::2, 0] = 1.0
    t = best_of(3, lambda: PySolution.from_arrays(folded, None, env, None, None, None, None,
                                                  None, None))
    line(f"from_arrays {n:,} x 100, two distinct rows (folding)", t, n * 100)
    big = PySolution.from_arrays(data, None, env, None, None, None, None, None, None)

    for count in (10_000, 100_000):
        dicts = [{f"x{j}": float(v) for j, v in enumerate(row)} for row in data[:count]]
        t = best_of(3, lambda: PySolution.from_dicts(dicts, env, None, None, None, None, None,
                                                     None))
        line(f"from_dicts {count:,} dicts of 100 entries", t, count * 100)

    for count in (10_000, 100_000):
        bits = {"".join("1" if v else "0" for v in row): 1 for row in data[:count]}
        t = best_of(3, lambda: PySolution.from_counts(bits, env, None, None, None, "LTR", None,
                                                      None, None))
        line(f"from_counts {len(bits):,} bit strings of 100", t, len(bits) * 100)

    benv = PyEnvironment()
    for j in range(100):
        PyVariable(f"r{j}", PyVtype.Real, lower=0.0, upper=1.0, env=benv)
    for n in (100_000, 1_000_000):
        t = best_of(3, lambda: PySolution.from_random(n, 7, env, None, None, None))
        line(f"from_random({n:,}), 100 binaries", t, n * 100)
    t = best_of(3, lambda: PySolution.from_random(n, 7, benv, None, None, None))
    line(f"from_random({n:,}), 100 reals in [0, 1]", t, n * 100)

    parts = [PySolution.from_random(10_000, k, env, None, None, None) for k in range(100)]
    t = best_of(3, lambda: PySolution.from_many(parts, None, None))
    line("from_many of 100 solutions of 10,000 x 100", t, 10_000 * 100 * 100)

    for compress in (False, True):
        blob = big.encode(compress=compress)
        t = best_of(3, lambda: big.encode(compress=compress))
        line(f"encode {len(big):,} x 100 (compress={compress}, {len(blob) / 2**20:.1f} MiB)",
             t, len(big) * 100)
        t = best_of(3, lambda: PySolution.decode(blob))
        line(f"decode {len(big):,} x 100 (compress={compress})", t, len(big) * 100)
def tsp_model(cities=100):
    """The 100-city TSP model of bench_models: x[i, t] (city i at step t), the tour length
    sum of d_ij x[i, t] x[j, t+1] (10^6 products), one-hot constraints per city and per step."""
    from orvane_model._om import PyModel, PySense

    rng = random.Random(3)
    d = [[0.0 if i == j else rng.uniform(1.0, 10.0) for j in range(cities)] for i in range(cities)]
    tsp = PyModel("tsp", PySense.Min, None)
    x = tsp.add_variables("x", (cities, cities))
    tsp.set_objective(quicksum(d[i][j] * x[i, t] * x[j, (t + 1) % cities]
                               for t in range(cities) for i in range(cities)
                               for j in range(cities)))
    for i in range(cities):
        tsp.add_constraint(quicksum(x[i, :]) == 1, f"city{i}")
    for t in range(cities):
        tsp.add_constraint(quicksum(x[:, t]) == 1, f"step{t}")
    return tsp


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
    """Encode and decode (plain and compressed) of the TSP objective alone and of the whole
    model, against pickle of a plain dict of the same terms."""
    from orvane_model._om import PyModel

    tsp = timed("build the 100-city TSP model", tsp_model)
    # A standalone copy (on a copy of the environment): the objective alone.
    objective = PyExpression.deep_clone_many([tsp.objective])[0]
    env = objective.environment
    terms = objective.quadratic_items()
    print(f"{len(terms):,} quadratic terms over {env.num_variables:,} variables")
    plain = {"offset": objective.get_offset(),
             "linear": {v.id: c for v, c in objective.linear_items()},
             "quadratic": {(u.id, v.id): c for u, v, c in terms}}
    bench_codec("TSP objective", objective, lambda data: PyExpression.decode(data, env), plain,
                lambda a, b: a.is_equal(b))

    constraints = {name: ([v.id for v, _ in c.lhs.linear_items()], "==", c.rhs)
                   for name, c in tsp.constraints.items()}
    plain_model = dict(plain, name=tsp.name, sense="Minimize", constraints=constraints,
                       variables={v.id: (v.name, "Binary") for v in env.variables()})
    bench_codec("TSP model", tsp, PyModel.decode, plain_model,
                lambda a, b: a.equal_contents(b))


def transform(n=1000, terms=10, runs=3):
    """The constrained-to-unconstrained pipeline from Python on the engine benchmark's instance:
    n integer variables in [0, 100], a linear objective and n linear inequalities of 10 terms
    (half "<=", half ">="); then the record encoded and decoded."""
    from orvane_model._om import (PyModel, PyPassManager, PySense,
                                  PyToUnconstrainedBinaryPipeline, PyTransformationRecord)

    rng = random.Random(42)
    m = PyModel("bench", PySense.Min, None)
    xs = [m.add_variable(f"x{i}", PyVtype.Integer, lower=0, upper=100) for i in range(n)]
    m.set_objective(quicksum((1.0 + i % 7) * x for i, x in enumerate(xs)))
    for r in range(n):
        picked = sorted(rng.sample(range(n), terms))
        coefs = [rng.choice([-1, 1]) * rng.randint(1, 9) for _ in picked]
        lo = sum(c * 100 for c in coefs if c < 0)
        hi = sum(c * 100 for c in coefs if c > 0)
        lhs = quicksum(c * xs[v] for c, v in zip(coefs, picked))
        rhs = (lo + hi) // 2
        m.add_constraint(lhs >= rhs if r % 2 else lhs <= rhs, f"c{r}")
    manager = PyPassManager([PyToUnconstrainedBinaryPipeline(1.0)])
    holder = {}

    def run():
        holder["out"] = manager.run(m)
        return holder["out"]

    run_s = best_of(runs, run)
    out = holder["out"]
    print(f"{'constrained-to-unconstrained, ' + format(n, ',') + ' vars/constraints':<58} "
          f"{run_s:8.3f} s  ({out.model.num_variables:,} binary variables out)")
    record = out.record
    data = timed("record encode", lambda: record.encode())
    timed(f"record decode ({len(data):,} bytes)", lambda: PyTransformationRecord.decode(data))


def bench_add_variables(rounds=3, runs=3):
    """PyModel.add_variables("x", (1000, 1000)) against Amplify's VariableGenerator().array
    ("Binary", 1000, 1000) when Amplify is importable, alternating in the same run (the machine
    may be shared: compare the ratio of one round, not figures of different runs)."""
    from orvane_model._om import PyModel, PySense

    def ours():
        m = PyModel("grid", PySense.Min, None)
        return m, m.add_variables("x", (1000, 1000))

    try:
        import amplify
    except ImportError:
        amplify = None

    def theirs():
        g = amplify.VariableGenerator()
        return g, g.array("Binary", 1000, 1000)

    for r in range(rounds):
        mine = best_of(runs, ours)
        line = f"{'add_variables (1000, 1000), round ' + str(r + 1):<58} {mine:8.3f} s"
        if amplify is not None:
            other = best_of(runs, theirs)
            line += f"  Amplify array {other:.3f} s  ratio {mine / other:.2f}"
        print(line)


MEMORY_CASE = """
import random, re, sys, time
from orvane_model._om import PyModel, PySense

def status(key):
    return int(re.search(key + r":\\s+(\\d+)", open("/proc/self/status").read()).group(1)) / 1024

def reset_peak():
    # Linux resets the high-water mark on "5" (since 4.0): the peak of one call alone.
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    return status("VmRSS")

rng = random.Random(5)
m = PyModel("m", PySense.Min, None)
x = m.add_variables("x", 20000)
for k in range(2000):
    a, b, c = rng.sample(range(20000), 3)
    m.add_constraint(x[a] + x[b] + x[c] <= 2, f"c{k}")
case = sys.argv[1]
obj = m.constraints if case.startswith("collection") else m
kind = case.removeprefix("collection ")
data = obj.encode(compress=kind.endswith("compressed")) if kind.startswith("decode") else None
before = reset_peak()
start = time.perf_counter()
if kind == "encode plain":
    out = obj.encode(compress=False)
elif kind == "encode compressed":
    out = obj.encode()
elif obj is m:
    out = PyModel.decode(data)
else:
    out = type(obj).decode(data, m.environment)
elapsed = time.perf_counter() - start
peak = status("VmHWM") - before
size = len(out if isinstance(out, bytes) else data) / 2**20
ratio = f" ({peak / size:.2f}x the output)" if kind == "encode plain" else ""
print(f"{case:<31} {size:8.1f} MiB  {elapsed:7.3f} s  peak +{peak:6.0f} MiB{ratio}")
"""


def bench_encoding_memory():
    """20,000 binaries and 2,000 constraints of 3 terms (dense constraint rows: a plain message
    of about 270 MB): time and peak resident memory of each encoding and decoding of the model
    and of its constraint collection, each in a fresh process, the peak taken over the call
    alone."""
    for what in ("", "collection "):
        for case in ("encode plain", "encode compressed", "decode plain", "decode compressed"):
            subprocess.run([sys.executable, "-c", MEMORY_CASE, what + case], check=True)


if __name__ == "__main__":
    if sys.argv[1:] == ["--tsp"]:
        tsp_objective()
    elif sys.argv[1:] == ["tsp-peers"]:
        tsp_loop_peers()
    elif sys.argv[1:] == ["evaluation"]:
        bench_evaluation()
    elif sys.argv[1:] == ["solutions"]:
        bench_solutions()
    elif sys.argv[1:] == ["models"]:
        bench_models()
    elif sys.argv[1:] == ["constructors"]:
        bench_constructors()
    elif sys.argv[1:] == ["encoding"]:
        bench_encoding()
    elif sys.argv[1:] == ["transform"]:
        transform()
    elif sys.argv[1:] == ["add_variables"]:
        bench_add_variables()
    elif sys.argv[1:] == ["encoding_memory"]:
        bench_encoding_memory()
    else:
        main()
        subprocess.run([sys.executable, __file__, "--tsp"], check=True)
        tsp_loop_peers()
        bench_evaluation()
        bench_solutions()
        bench_models()
        transform()
        bench_constructors()
