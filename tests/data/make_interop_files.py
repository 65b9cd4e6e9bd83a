"""Writes the third-party files of tests/data/lp and tests/data/mps that other tools' writers made.

Run by hand, from the repository root, only to make these files anew; the tests never run it:

    python3 tests/data/make_interop_files.py highs     # HiGHS's LP and MPS writers (highspy)
    python3 tests/data/make_interop_files.py pulp      # PuLP's writers
    python3 tests/data/make_interop_files.py mip       # python-mip's writers (CBC)

Install PuLP and python-mip into a throwaway virtual environment, never into the shared
interpreter. The MIPLIB 3 instances come from elsewhere: see tests/data/README.md.
"""

import gzip
import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
LP, MPS = os.path.join(HERE, "lp"), os.path.join(HERE, "mps")

# One mixed model, written by every tool: maximise, an objective constant, binaries, an integer
# with a negative lower bound, an integer without upper bound, a free variable, a bounded real, a
# real without lower bound, a fixed real, and rows of all three kinds.
MIX_COLS = [  # name, cost, lower, upper, kind
    ("b1", 5, 0, 1, "int"), ("b2", 3, 0, 1, "int"), ("k", 2, -4, 6, "int"),
    ("n", 1.5, 0, None, "int"), ("f", 0.25, None, None, "real"), ("r", 1, -2.5, 7.25, "real"),
    ("s", -0.5, 0, None, "real"), ("m", -1, None, 3, "real"), ("fx", 1, 2, 2, "real")]
MIX_ROWS = [  # name, lower, upper, coefficients
    ("cap", None, 12.5, {"b1": 3, "b2": 2, "k": 1, "n": 1, "r": 1}),
    ("need", -3, None, {"n": 1, "s": 1, "f": -1}),
    ("bal", 1.5, 1.5, {"f": 1, "m": -2, "r": 1, "fx": 1}),
    ("low", -20, None, {"f": 1, "m": 1}),
    ("pair", None, 1, {"b1": 1, "b2": 1})]


def highs():
    import highspy
    import numpy as np

    inf = highspy.kHighsInf
    kinds = {"int": highspy.HighsVarType.kInteger, "real": highspy.HighsVarType.kContinuous,
             "semi": highspy.HighsVarType.kSemiContinuous}

    def num(x, default):
        return default if x is None else float(x)

    def build(name, sense, offset, cols, rows, hessian=None):
        lp = highspy.HighsLp()
        lp.model_name_ = name
        lp.num_col_, lp.num_row_ = len(cols), len(rows)
        lp.col_cost_ = np.array([c[1] for c in cols], dtype=float)
        lp.col_lower_ = np.array([num(c[2], -inf) for c in cols])
        lp.col_upper_ = np.array([num(c[3], inf) for c in cols])
        lp.row_lower_ = np.array([num(r[1], -inf) for r in rows])
        lp.row_upper_ = np.array([num(r[2], inf) for r in rows])
        lp.col_names_ = [c[0] for c in cols]
        lp.row_names_ = [r[0] for r in rows]
        lp.offset_ = offset
        lp.sense_ = sense
        start, index, value = [0], [], []
        for c in cols:
            for i, r in enumerate(rows):
                if c[0] in r[3]:
                    index.append(i)
                    value.append(r[3][c[0]])
            start.append(len(index))
        lp.a_matrix_.format_ = highspy.MatrixFormat.kColwise
        lp.a_matrix_.start_, lp.a_matrix_.index_, lp.a_matrix_.value_ = start, index, value
        lp.integrality_ = [kinds[c[4]] for c in cols]
        h = highspy.Highs()
        h.setOptionValue("output_flag", False)
        assert h.passModel(lp) == highspy.HighsStatus.kOk
        if hessian:  # {(row, col): value}, lower triangle; the objective holds 1/2 x'Qx
            q = highspy.HighsHessian()
            q.dim_, q.format_ = len(cols), highspy.HessianFormat.kTriangular
            start, index, value = [0], [], []
            for j in range(len(cols)):
                for i in range(j, len(cols)):
                    if (i, j) in hessian:
                        index.append(i)
                        value.append(hessian[(i, j)])
                start.append(len(index))
            q.start_, q.index_, q.value_ = start, index, value
            assert h.passHessian(q) == highspy.HighsStatus.kOk
        return h

    def write(h, stem):
        h.writeModel(os.path.join(LP, stem + ".lp"))
        h.writeModel(os.path.join(MPS, stem + ".mps"))

    Max, Min = highspy.ObjSense.kMaximize, highspy.ObjSense.kMinimize
    write(build("hmix", Max, 10, MIX_COLS, MIX_ROWS), "highs_mix")
    # x^2 + x y + 2 y^2 + 1/2 w^2 - 3 x - 2 y + w + 1, continuous (HiGHS solves no MIQP).
    write(build("hquad", Min, 1,
                [("x", -3, -10, 10, "real"), ("y", -2, -10, 10, "real"), ("w", 1, 0, None, "real")],
                [("sum", 1, None, {"x": 1, "y": 1}), ("gap", None, 2, {"x": 1, "w": -1}),
                 ("eq", 3, 3, {"y": 1, "w": 1})],
                hessian={(0, 0): 2, (1, 0): 1, (1, 1): 4, (2, 2): 1}), "highs_quad")
    # A ranged row: HiGHS's MPS writer puts it in RANGES, its LP writer splits it in two rows.
    write(build("hrange", Max, 0, [("x", 1, 0, 10, "real"), ("y", 2, 0, 10, "real")],
                [("band", 1, 4, {"x": 1, "y": 1}), ("top", None, 8, {"x": 1, "y": 3})]),
          "highs_range")
    write(build("hsemi", Min, 0, [("x", 1, 2, 10, "semi"), ("y", 2, 0, 10, "real")],
                [("need", 1, None, {"x": 1, "y": 1})]), "highs_semi")
    # Names with a leading digit, as in several MIPLIB 3 instances; HiGHS writes them into LP text
    # as they are, where they look like numbers.
    h = build("hdigits", Min, 0, [("0001", 1, 0, None, "real"), ("0002", 2, 0, None, "real")],
              [("c1", 2, None, {"0001": 1, "0002": 1}), ("c2", None, 5, {"0002": 1})])
    h.writeModel(os.path.join(LP, "highs_digits.lp"))
    # MIPLIB 3 instances written back by HiGHS's LP writer.
    for stem in ("p0033", "bell5", "egout"):
        h = highspy.Highs()
        h.setOptionValue("output_flag", False)
        h.readModel(os.path.join(MPS, stem + ".mps"))
        h.writeModel(os.path.join(LP, "highs_" + stem + ".lp"))


def pulp():
    import pulp as pl

    p = pl.LpProblem("pulpmix", pl.LpMaximize)
    b = pl.LpVariable("b", cat="Binary")
    k = pl.LpVariable("k", lowBound=-4, upBound=6, cat="Integer")
    n = pl.LpVariable("n", lowBound=0, cat="Integer")
    f = pl.LpVariable("f")
    r = pl.LpVariable("r", lowBound=-2.5, upBound=7.25)
    m = pl.LpVariable("m", upBound=3)
    p += 5 * b + 2 * k + 1.5 * n + 0.25 * f + r - m + 10, "profit"
    p += 3 * b + k + n + r <= 12.5, "cap"
    p += n - f >= -3, "need"
    p += f - 2 * m + r == 1.5, "bal"
    p += f + m >= -20, "low"
    p.writeLP(os.path.join(LP, "pulp_mix.lp"))
    p.writeMPS(os.path.join(MPS, "pulp_mix.mps"))

    p = pl.LpProblem("pulpsos", pl.LpMaximize)
    x = [pl.LpVariable("x%d" % i, 0, 4) for i in range(3)]
    p += x[0] + 2 * x[1] + 3 * x[2], "value"
    p += x[0] + x[1] + x[2] <= 5, "cap"
    p.sos1 = {"pick": {x[0]: 1, x[1]: 2, x[2]: 3}}
    p.writeLP(os.path.join(LP, "pulp_sos.lp"))


def mip():
    import mip as mp

    p = mp.Model("mipmix", sense=mp.MAXIMIZE, solver_name="CBC")
    b = p.add_var("b", var_type=mp.BINARY)
    k = p.add_var("k", lb=-4, ub=6, var_type=mp.INTEGER)
    n = p.add_var("n", lb=0, var_type=mp.INTEGER)
    f = p.add_var("f", lb=-mp.INF)
    r = p.add_var("r", lb=-2.5, ub=7.25)
    m = p.add_var("m", lb=-mp.INF, ub=3)
    p.objective = mp.maximize(5 * b + 2 * k + 1.5 * n + 0.25 * f + r - m + 10)
    p.add_constr(3 * b + k + n + r <= 12.5, "cap")
    p.add_constr(n - f >= -3, "need")
    p.add_constr(f - 2 * m + r == 1.5, "bal")
    p.add_constr(f + m >= -20, "low")
    write_mip(p, "mip_mix")

    # Nothing named: python-mip's own names, C0000000 for columns and constr(0) for rows.
    p = mp.Model(sense=mp.MINIMIZE, solver_name="CBC")
    x = [p.add_var(var_type=mp.INTEGER, lb=-3, ub=5) for _ in range(3)]
    y = p.add_var()
    p.objective = mp.minimize(2 * x[0] - 3 * x[1] + x[2] + 0.5 * y)
    p.add_constr(x[0] + x[1] + x[2] >= -2)
    p.add_constr(x[0] - x[1] + y <= 4)
    p.add_constr(x[1] + 2 * x[2] == 1)
    write_mip(p, "mip_unnamed")


def write_mip(p, stem):
    p.write(os.path.join(LP, stem + ".lp"))
    # python-mip appends its own suffix and compresses MPS output.
    p.write(os.path.join(MPS, stem + ".mps"))
    packed = os.path.join(MPS, stem + ".mps.mps.gz")
    with gzip.open(packed, "rb") as src, open(os.path.join(MPS, stem + ".mps"), "wb") as dst:
        shutil.copyfileobj(src, dst)
    os.remove(packed)


if __name__ == "__main__":
    for tool in sys.argv[1:] or ["highs"]:
        {"highs": highs, "pulp": pulp, "mip": mip}[tool]()
