"""Translator timings, run by hand:

    PYTHONPATH=build/<tree>/pkg python3 benchmarks/bench_translate.py [--quick]

LP and MPS of a linear model with 10^6 non-zeros in 10^5 constraints (written and read, as text
and through files; HiGHS's readModel/writeModel on the same files when highspy is importable),
LP and MPS of the 100-city TSP QUBO, PyQuboTranslator both ways at 2,000 variables, and
PyBqmTranslator both ways at 10^6 quadratic terms. Each figure is the best of a few runs.

    ... bench_translate.py --memory N

Peak memory of the writers (file and str) and of the MPS reader on a square of N binaries with
every pair in the objective, beside HiGHS on the same files.

    ... bench_translate.py --lp-only [--square n]

LP reading against HiGHS in the same run (time and the ratio ours/HiGHS): linear files of about
3 MB and 16 MB, a linear MIP of about 18 MB (binaries, generals, bounds, free columns), a file of
about 3.5 MB in glpk's LP layout (subscripted names, signed coefficients, short rows), and the
largest LP file in tests/data; and the objective of a square of n binaries (every pair,
n(n-1)/2 quadratic terms) read in a fresh process each, with the peak resident memory above the
process's size before the read. --square n sets n (default 2,000; 4,000 gives a text of about 275 MB)."""

import argparse
import os
import random
import subprocess
import sys
import tempfile
import time

import numpy as np

from orvane_model import _om

Lp, Mps = _om.PyLpTranslator, _om.PyMpsTranslator
V = _om.PyVtype


def best_of(fn, runs):
    best = float("inf")
    result = None
    for _ in range(runs):
        start = time.perf_counter()
        result = fn()
        best = min(best, time.perf_counter() - start)
    return best, result


def report(label, seconds, extra=""):
    print(f"  {label:<44} {seconds * 1000:10.1f} ms {extra}")


def linear_lp_text(rows, per_row, num_vars, seed=1):
    rng = random.Random(seed)
    lines = ["Minimize", " obj: " + " + ".join(f"{rng.randint(1, 9)} x{j}" for j in range(num_vars)),
             "Subject To"]
    for i in range(rows):
        cols = rng.sample(range(num_vars), per_row)
        terms = " + ".join(f"{rng.randint(1, 99) / 4} x{j}" for j in cols)
        lines.append(f" c{i}: {terms} <= {rng.randint(10, 1000)}")
    lines.append("Bounds")
    lines.extend(f" 0 <= x{j} <= {rng.randint(1, 20)}" for j in range(0, num_vars, 3))
    lines.append("Generals")
    lines.append(" " + " ".join(f"x{j}" for j in range(0, num_vars, 7)))
    lines.append("End")
    return "\n".join(lines)


def linear_mip_text(rows, per_row, num_vars, seed=1):
    """A linear MIP of the usual writers' shape: a third of the columns binary, a third general
    integer with bounds, the rest real; rows of the three senses."""
    rng = random.Random(seed)
    lines = ["\\ Problem name: mip", "Maximize",
             " obj: " + " + ".join(f"{rng.randint(1, 50)} v{j}" for j in range(num_vars)),
             "Subject To"]
    for i in range(rows):
        cols = rng.sample(range(num_vars), per_row)
        terms = " ".join(f"{rng.choice('+-')} {rng.randint(1, 999)} v{j}" for j in cols)
        lines.append(f" r{i}: {terms} {rng.choice(('<=', '>=', '='))} {rng.randint(-500, 500)}")
    lines.append("Bounds")
    lines.extend(f" {-rng.randint(0, 5)} <= v{j} <= {rng.randint(5, 50)}"
                 for j in range(1, num_vars, 3))
    lines.extend(f" v{j} free" for j in range(2, num_vars, 30))
    lines.append("Generals")
    lines.extend(" " + " ".join(f"v{j}" for j in range(k, min(k + 240, num_vars), 3))
                 for k in range(1, num_vars, 240))
    lines.append("Binaries")
    lines.extend(" " + " ".join(f"v{j}" for j in range(k, min(k + 240, num_vars), 3))
                 for k in range(0, num_vars, 240))
    lines.append("End")
    return "\n".join(lines)


def glpk_style_lp_text(nodes, arcs, seed=1):
    """An LP file as glpk's LP writer lays one out: a comment naming the problem, names with
    subscripts in parentheses, every coefficient signed ("+ x", "- 20 y"), rows cut into lines
    of at most 72 characters, many short rows, a bounds line per column and a generals section.
    The model is a flow over a random graph with fixed charges on the arcs."""
    rng = random.Random(seed)
    pairs = sorted({(rng.randint(1, nodes), rng.randint(1, nodes)) for _ in range(arcs)})
    out_arcs = {i: [] for i in range(1, nodes + 1)}
    in_arcs = {i: [] for i in range(1, nodes + 1)}
    for i, j in pairs:
        out_arcs[i].append(j)
        in_arcs[j].append(i)
    cap = {a: rng.randint(1, 40) for a in pairs}
    lines = []

    def row(head, terms, tail=""):
        line = head
        for t in terms + ([tail] if tail else []):
            if len(line) + 1 + len(t) > 72 and line.strip():
                lines.append(line)
                line = ""
            line += " " + t
        lines.append(line)

    lines += ["\\* Problem: bft *\\", "", "Minimize"]
    row(" total:", [f"+ {rng.randint(1, 97)} x({i},{j})" for i, j in pairs]
        + [f"+ 3 y({i},{j})" for i, j in pairs] + [f"+ s({i})" for i in range(1, nodes + 1)])
    lines += ["", "Subject To"]
    for i in range(1, nodes + 1):
        b = 5 if i % 50 == 1 else -5 if i % 50 == 2 else 0
        row(f" bal({i}):", [f"+ x({i},{j})" for j in out_arcs[i]]
            + [f"- x({j},{i})" for j in in_arcs[i]] + [f"+ s({i})"], f"= {b if b else '-0'}")
    for i, j in pairs:
        row(f" link({i},{j}):", [f"+ x({i},{j})", f"- {cap[i, j]} y({i},{j})"], "<= -0")
    lines += ["", "Bounds"]
    lines += [f" 0 <= x({i},{j}) <= {cap[i, j]}" for i, j in pairs]
    lines += [f" 0 <= y({i},{j}) <= 1" for i, j in pairs]
    lines += [f" -10 <= s({i}) <= 10" for i in range(1, nodes + 1)]
    lines += ["", "Generals"] + [f" y({i},{j})" for i, j in pairs] + ["", "End"]
    return "\n".join(lines) + "\n"


def bench_text_formats(model, label, runs, tmp):
    print(f"{label}")
    t_lp_w, lp = best_of(lambda: Lp.from_om(model), runs)
    report("LP write (text)", t_lp_w, f"{len(lp) / 1e6:.1f} MB")
    t_lp_r, _ = best_of(lambda: Lp.to_om(lp), runs)
    report("LP read (text)", t_lp_r)
    t_mps_w, mps = best_of(lambda: Mps.from_om(model), runs)
    report("MPS write (text)", t_mps_w, f"{len(mps) / 1e6:.1f} MB")
    t_mps_r, _ = best_of(lambda: Mps.to_om(mps), runs)
    report("MPS read (text)", t_mps_r)
    lp_path, mps_path = os.path.join(tmp, "m.lp"), os.path.join(tmp, "m.mps")
    t, _ = best_of(lambda: Lp.from_om(model, lp_path), runs)
    report("LP write (file)", t)
    t_lp_rf, _ = best_of(lambda: Lp.to_om(lp_path), runs)
    report("LP read (file)", t_lp_rf)
    t, _ = best_of(lambda: Mps.from_om(model, mps_path), runs)
    report("MPS write (file)", t)
    t_mps_rf, _ = best_of(lambda: Mps.to_om(mps_path), runs)
    report("MPS read (file)", t_mps_rf)
    try:
        import highspy
    except ImportError:
        print("  highspy not importable: no HiGHS figures")
        return
    h = highspy.Highs()
    h.setOptionValue("output_flag", False)
    t_h_lp_r, _ = best_of(lambda: h.readModel(lp_path), runs)
    report("HiGHS readModel (our LP file)", t_h_lp_r, f"ratio ours/HiGHS {t_lp_rf / t_h_lp_r:.2f}")
    h_lp = os.path.join(tmp, "h.lp")
    t_h_lp_w, _ = best_of(lambda: h.writeModel(h_lp), runs)
    report("HiGHS writeModel (LP)", t_h_lp_w)
    t_h_mps_r, _ = best_of(lambda: h.readModel(mps_path), runs)
    report("HiGHS readModel (our MPS file)", t_h_mps_r, f"ratio ours/HiGHS {t_mps_rf / t_h_mps_r:.2f}")
    h_mps = os.path.join(tmp, "h.mps")
    t_h_mps_w, _ = best_of(lambda: h.writeModel(h_mps), runs)
    report("HiGHS writeModel (MPS)", t_h_mps_w)


def best_read(read, runs):
    """Best time of `runs` calls of read(); what a call returns is dropped outside the clock."""
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        result = read()
        best = min(best, time.perf_counter() - start)
        del result
    return best


def bench_lp_reading(path, runs):
    """Our LP reader and HiGHS's on one file, in this process, alternating, best of `runs`
    (each HiGHS read into a fresh Highs object, so that neither side frees a previous model
    on the clock)."""
    size = os.path.getsize(path) / 1e6
    try:
        import highspy
    except ImportError:
        report(f"LP read (file, {size:.1f} MB)", best_read(lambda: Lp.to_om(path), runs),
               "(highspy not importable)")
        return

    def highs_read():
        h = highspy.Highs()
        h.setOptionValue("output_flag", False)
        start = time.perf_counter()
        h.readModel(path)
        return time.perf_counter() - start

    t_ours = t_h = float("inf")
    for _ in range(runs):
        t_ours = min(t_ours, best_read(lambda: Lp.to_om(path), 1))
        t_h = min(t_h, highs_read())
    report(f"LP read (file, {size:.1f} MB)", t_ours,
           f"HiGHS {t_h * 1000:.1f} ms, ratio ours/HiGHS {t_ours / t_h:.2f}")


# One read in a fresh process: prints the seconds and the peak resident bytes above the size of
# the process just before the read.
PEAK_SCRIPT = """
import pathlib, resource, sys, time
which, path = sys.argv[1], sys.argv[2]
if which == "ours":
    from orvane_model import _om
    read = lambda: _om.PyLpTranslator.to_om(pathlib.Path(path))
else:
    import highspy
    h = highspy.Highs()
    h.setOptionValue("output_flag", False)
    read = lambda: h.readModel(path)
base = int(open("/proc/self/statm").read().split()[1]) * resource.getpagesize()
start = time.perf_counter()
read()
seconds = time.perf_counter() - start
# VmHWM, not ru_maxrss: the latter keeps the parent's size from before the exec.
peak = next(int(line.split()[1]) * 1024 for line in open("/proc/self/status")
            if line.startswith("VmHWM:"))
print(seconds, peak - base)
"""


def read_in_fresh_process(which, path):
    out = subprocess.run([sys.executable, "-c", PEAK_SCRIPT, which, path], check=True,
                         capture_output=True, text=True).stdout.splitlines()[-1].split()
    return float(out[0]), int(out[1])


def bench_square_of_binaries(n, tmp):
    rng = np.random.default_rng(4)
    rows, cols = np.triu_indices(n, 1)
    names = [f"b{k}" for k in range(n)]
    model = _om.PyBqmTranslator.to_om(names, V.Binary, 0.0, rng.normal(size=n),
                                      np.arange(n, dtype=np.uint64), rng.normal(size=rows.size),
                                      rows.astype(np.uint64), cols.astype(np.uint64), "square")
    path = os.path.join(tmp, f"square{n}.lp")
    Lp.from_om(model, path)
    del model
    print(f"square of {n} binaries: {rows.size} quadratic terms, "
          f"{os.path.getsize(path) / 1e6:.0f} MB of LP text (fresh process per read)")
    t_ours, peak_ours = read_in_fresh_process("ours", path)
    report("LP read (file), ours", t_ours, f"peak +{peak_ours / 2**20:.0f} MiB")
    try:
        t_h, peak_h = read_in_fresh_process("highs", path)
    except subprocess.CalledProcessError:
        print("  highspy not importable: no HiGHS figures")
        return
    report("LP read (file), HiGHS", t_h, f"peak +{peak_h / 2**20:.0f} MiB")
    print(f"  ratio ours/HiGHS: time {t_ours / t_h:.2f}, peak memory {peak_ours / peak_h:.2f}")
    os.remove(path)


def tsp_qubo_arrays(cities, seed=2):
    # x[c, t]: city c at step t. Each city once and each step once (penalty A), distances between
    # consecutive steps; as BQM arrays over cities² binary variables.
    rng = np.random.default_rng(seed)
    pts = rng.random((cities, 2))
    dist = np.sqrt(((pts[:, None, :] - pts[None, :, :]) ** 2).sum(-1))
    penalty = 2 * dist.max()
    n = cities * cities
    idx = np.arange(n).reshape(cities, cities)
    rows, cols, vals = [], [], []
    for c in range(cities):  # one step per city, one city per step: pairs on rows and columns
        for group in (idx[c, :], idx[:, c]):
            a, b = np.triu_indices(cities, 1)
            rows.append(group[a]); cols.append(group[b]); vals.append(np.full(a.size, 2 * penalty))
    for t in range(cities):  # distances between steps t and t + 1
        u = idx[:, t][:, None].repeat(cities, 1).ravel()
        w = idx[:, (t + 1) % cities][None, :].repeat(cities, 0).ravel()
        d = dist.ravel()
        keep = u // cities != w // cities
        rows.append(u[keep]); cols.append(w[keep]); vals.append(d[keep])
    names = [f"x{c}_{t}" for c in range(cities) for t in range(cities)]
    linears = np.full(n, -2 * penalty)
    return (names, 2 * cities * penalty, linears, np.arange(n, dtype=np.uint64),
            np.concatenate(vals), np.concatenate(rows).astype(np.uint64),
            np.concatenate(cols).astype(np.uint64))


# ---- memory of the writers and of the MPS reader ------------------------------------------------

MEMORY_CHILD = r"""
import ctypes, gc, json, sys, time
import numpy as np
from orvane_model import _om

def status(key):
    for line in open("/proc/self/status"):
        if line.startswith(key):
            return int(line.split()[1]) / 1024

op, path, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
model = None
if op.startswith(("ours_write", "highs_write")):
    # A square of n binaries: every pair in the objective (n(n-1)/2 quadratic terms).
    rng = np.random.default_rng(5)
    q = np.triu(rng.integers(1, 9, size=(n, n)).astype(np.float64))
    model = _om.PyQuboTranslator.to_om(q, 0.0, None, None, None)
    del q
if op.startswith("highs"):
    import highspy
    h = highspy.Highs()
    h.setOptionValue("output_flag", False)
    if op.startswith("highs_write"):
        h.readModel(sys.argv[4])
gc.collect()
ctypes.CDLL("libc.so.6").malloc_trim(0)  # freed heap pages would hide what the operation takes
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")  # the peak starts again from here
base = status("VmRSS:")
start = time.perf_counter()
keep = None
if op == "ours_read_mps":
    keep = _om.PyMpsTranslator.to_om(path)
elif op == "ours_write_lp_file":
    _om.PyLpTranslator.from_om(model, path)
elif op == "ours_write_mps_file":
    _om.PyMpsTranslator.from_om(model, path)
elif op == "ours_write_lp_text":
    keep = _om.PyLpTranslator.from_om(model)
elif op == "ours_write_mps_text":
    keep = _om.PyMpsTranslator.from_om(model)
elif op == "highs_read":
    h.readModel(path)
elif op == "highs_write":
    h.writeModel(path)
seconds = time.perf_counter() - start
peak = max(status("VmHWM:"), status("VmRSS:")) - base
print(json.dumps({"peak_mb": peak, "seconds": seconds,
                  "text_mb": len(keep) / 2**20 if isinstance(keep, str) else 0.0}))
"""


def memory_case(op, path, n, *extra):
    import json
    import subprocess
    import sys
    out = subprocess.run([sys.executable, "-c", MEMORY_CHILD, op, path, str(n), *extra],
                         capture_output=True, text=True, check=True)
    return json.loads(out.stdout.strip().splitlines()[-1])


def bench_memory(n, tmp):
    """Peak memory beyond what the process held before the call (VmHWM after resetting it), each
    case in a fresh interpreter; HiGHS reading and writing the same files when importable."""
    try:
        import highspy  # noqa: F401
        have_highs = True
    except ImportError:
        have_highs = False
    print(f"memory: {n} binaries, {n * (n - 1) // 2} quadratic terms (peak beyond the state before)")
    lp, mps = os.path.join(tmp, "mem.lp"), os.path.join(tmp, "mem.mps")
    for op, path in (("ours_write_lp_file", lp), ("ours_write_mps_file", mps),
                     ("ours_write_lp_text", lp), ("ours_write_mps_text", mps)):
        r = memory_case(op, path, n)
        size = os.path.getsize(path) / 2**20
        text = f", {r['text_mb']:.0f} MB str ({r['peak_mb'] / r['text_mb']:.2f}x)" if r["text_mb"] else ""
        report(op.replace("ours_", "").replace("_", " "), r["seconds"],
               f"+{r['peak_mb']:.0f} MB (file {size:.0f} MB{text})")
    r = memory_case("ours_read_mps", mps, n)
    report("read MPS file", r["seconds"], f"+{r['peak_mb']:.0f} MB")
    if not have_highs:
        print("  highspy not importable: no HiGHS figures")
        return
    h = memory_case("highs_read", mps, n)
    report("HiGHS readModel (same MPS file)", h["seconds"],
           f"+{h['peak_mb']:.0f} MB, ours/HiGHS {r['peak_mb'] / h['peak_mb']:.2f}")
    for path in (lp, mps):
        out = os.path.join(tmp, "highs" + os.path.splitext(path)[1])
        h = memory_case("highs_write", out, n, path)
        report(f"HiGHS writeModel ({os.path.splitext(path)[1][1:].upper()} file)", h["seconds"],
               f"+{h['peak_mb']:.0f} MB")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true", help="a tenth of every size, one run")
    parser.add_argument("--memory", type=int, metavar="N",
                        help="only the memory of the writers and the MPS reader, N binaries")
    parser.add_argument("--lp-only", action="store_true", help="only the LP reading figures")
    parser.add_argument("--square", type=int, default=2000, help="binaries of the square case")
    args = parser.parse_args()
    if args.memory:
        with tempfile.TemporaryDirectory() as tmp:
            bench_memory(args.memory, tmp)
        return
    scale = 10 if args.quick else 1
    runs = 1 if args.quick else 3
    with tempfile.TemporaryDirectory() as tmp:
        print("LP reading against HiGHS")
        cases = [(f"linear{rows}.lp", lambda rows=rows: linear_lp_text(rows, 10, rows // 5, seed=rows))
                 for rows in (21000, 105000)]
        cases.append(("mip125000.lp", lambda: linear_mip_text(125000, 10, 25000, seed=125000)))
        cases.append(("bft_like.lp", lambda: glpk_style_lp_text(5000, 17500)))
        for name, make in cases:
            path = os.path.join(tmp, name)
            with open(path, "w") as f:
                f.write(make())
            print(f"  {name}")
            bench_lp_reading(path, max(runs, 7))
        data = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data", "lp")
        largest = max((os.path.join(data, n) for n in os.listdir(data) if n.endswith(".lp")),
                      key=os.path.getsize)
        print(f"  tests/data/lp/{os.path.basename(largest)}")
        bench_lp_reading(largest, max(runs, 7) * 10)
        bench_square_of_binaries(args.square // (2 if args.quick else 1), tmp)
        if args.lp_only:
            return

        rows = 100000 // scale
        text = linear_lp_text(rows, 10, 20000 // scale)
        model = Lp.to_om(text)
        nnz = 10 * rows + 20000 // scale
        bench_text_formats(model, f"linear MIP: {rows} constraints, {nnz} non-zeros", runs, tmp)

        cities = 100 // (3 if args.quick else 1)
        names, offset, lin, li, quads, qr, qc = tsp_qubo_arrays(cities)
        t, tsp = best_of(lambda: _om.PyBqmTranslator.to_om(names, V.Binary, offset, lin, li, quads, qr, qc, "tsp"), runs)
        print(f"TSP QUBO, {cities} cities: {len(names)} variables, {quads.size} quadratic terms")
        report("BQM to_om (builds the model)", t)
        bench_text_formats(tsp, f"TSP QUBO as LP and MPS", runs, tmp)

        n = 2000 // scale
        rng = np.random.default_rng(3)
        dense = rng.normal(size=(n, n))
        t, qm = best_of(lambda: _om.PyQuboTranslator.to_om(dense, 0.0, None, None, None), runs)
        print(f"QUBO, {n} variables")
        report("PyQuboTranslator.to_om", t)
        t, _ = best_of(lambda: _om.PyQuboTranslator.from_om(qm), runs)
        report("PyQuboTranslator.from_om", t)

        terms = 1000000 // scale
        nv = 5000 // scale
        r = rng.integers(0, nv, size=terms).astype(np.uint64)
        c = rng.integers(0, nv, size=terms).astype(np.uint64)
        q = rng.normal(size=terms)
        bnames = [f"b{k}" for k in range(nv)]
        t, bm = best_of(lambda: _om.PyBqmTranslator.to_om(bnames, V.Binary, 0.0, rng.normal(size=nv),
                                                           np.arange(nv, dtype=np.uint64), q, r, c, None), runs)
        print(f"BQM, {terms} quadratic terms over {nv} variables")
        report("PyBqmTranslator.to_om", t)
        t, _ = best_of(lambda: _om.PyBqmTranslator.from_om(bm), runs)
        report("PyBqmTranslator.from_om", t)


if __name__ == "__main__":
    main()
