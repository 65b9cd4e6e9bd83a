"""A third-party reader (HiGHS, through highspy) reads and solves small MIPs written by our LP and
MPS writers; hand-written files in the common dialects read into the expected models."""

import itertools

import pytest

from orvane_model import _om

highspy = pytest.importorskip("highspy")

Lp, Mps = _om.PyLpTranslator, _om.PyMpsTranslator
Min, Max = _om.PySense.Min, _om.PySense.Max
V = _om.PyVtype
Unb = _om.PyUnbounded


def highs_optimum(path):
    h = highspy.Highs()
    h.setOptionValue("output_flag", False)
    assert h.readModel(str(path)) == highspy.HighsStatus.kOk
    h.run()
    assert h.getModelStatus() == highspy.HighsModelStatus.kOptimal
    return h.getInfo().objective_function_value


def knapsack():
    # max 5a + 4b + 3c under three capacity rows, a, b, c non-negative integers.
    m = _om.PyModel("knap", Max, None)
    a, b, c = (m.add_variable(n, V.Integer, 0, 10) for n in "abc")
    m.set_objective(5 * a + 4 * b + 3 * c)
    m.add_constraint(2 * a + 3 * b + c <= 5, "cap1")
    m.add_constraint(4 * a + b + 2 * c <= 11, "cap2")
    m.add_constraint(3 * a + 4 * b + 2 * c <= 8, "cap3")
    best = max(5 * a + 4 * b + 3 * c for a, b, c in itertools.product(range(11), repeat=3)
               if 2 * a + 3 * b + c <= 5 and 4 * a + b + 2 * c <= 11 and 3 * a + 4 * b + 2 * c <= 8)
    return m, best


def mixed():
    # Binaries, an integer with a negative lower bound, a real without lower bound, an equality,
    # a constant and names with commas and parentheses.
    m = _om.PyModel("mixed", Min, None)
    b1, b2, b3 = m.add_variable("b(1)"), m.add_variable("b(2)"), m.add_variable("b,3")
    i = m.add_variable("i", V.Integer, -3, 3)
    r = m.add_variable("r", V.Real, Unb, 4)
    m.set_objective(-3 * b1 - 2 * b2 + b3 + i + r + 10)
    m.add_constraint(b1 + b2 <= 1, "pick")
    m.add_constraint(r - b1 >= -2, "floor")
    m.add_constraint(i + b2 >= -2, "low")
    m.add_constraint(b1 + b3 == 1, "one")
    best = min(-3 * x1 - 2 * x2 + x3 + k + (x1 - 2) + 10
               for x1, x2, x3 in itertools.product((0, 1), repeat=3) for k in range(-3, 4)
               if x1 + x2 <= 1 and k + x2 >= -2 and x1 + x3 == 1)
    return m, best


@pytest.mark.parametrize("make", [knapsack, mixed])
@pytest.mark.parametrize("fmt, suffix", [(Lp, ".lp"), (Mps, ".mps")])
def test_highs_solves_what_we_write(tmp_path, make, fmt, suffix):
    m, best = make()
    path = tmp_path / ("model" + suffix)
    fmt.from_om(m, path)
    assert highs_optimum(path) == pytest.approx(best)


TESTPROB = """NAME          TESTPROB
ROWS
 N  COST
 L  LIM1
 G  LIM2
 E  MYEQN
COLUMNS
    XONE      COST         1   LIM1         1
    XONE      LIM2         1
    YTWO      COST         2   LIM1         1
    YTWO      MYEQN       -1
    ZTHREE    COST         3   LIM2         1
    ZTHREE    MYEQN        1
RHS
    RHS1      LIM1         4   LIM2         1
    RHS1      MYEQN        7
BOUNDS
 UP BND1      XONE         4
 LO BND1      YTWO        -1
 UP BND1      YTWO         1
ENDATA
"""

CPLEX_LP = """\\ Problem name: small
Maximize
 obj: x1 + 2 x2 + 3 x3 + x4
Subject To
 c1: - x1 + x2 + x3 + 10 x4 <= 20
 c2: x1 - 3 x2 + x3 <= 30
 c3: x2 - 3.5 x4 = 0
Bounds
 0 <= x1 <= 40
 2 <= x4 <= 3
General
 x4
End
"""


def test_hand_written_files_read_and_solve_alike(tmp_path):
    mps = Mps.to_om(TESTPROB)
    assert mps.name == "TESTPROB"
    assert [n for n, _ in mps.constraints] == ["LIM1", "LIM2", "MYEQN"]
    assert str(mps.get_variable("YTWO").bounds) == "Bounds(lower=-1, upper=1)"
    lp = Lp.to_om(CPLEX_LP)
    assert (lp.name, lp.sense) == ("small", Max)
    assert lp.get_variable("x4").vtype == V.Integer
    for text, model, fmt, suffix in ((TESTPROB, mps, Mps, ".mps"), (CPLEX_LP, lp, Lp, ".lp")):
        original = tmp_path / ("original" + suffix)
        original.write_text(text)
        ours = tmp_path / ("ours" + suffix)
        fmt.from_om(model, ours)
        assert highs_optimum(ours) == pytest.approx(highs_optimum(original))


@pytest.mark.parametrize("make", [knapsack, mixed])
@pytest.mark.parametrize("fmt, suffix", [(Lp, ".lp"), (Mps, ".mps")])
def test_we_read_what_highs_writes(tmp_path, make, fmt, suffix):
    m, best = make()
    ours = tmp_path / ("ours" + suffix)
    fmt.from_om(m, ours)
    h = highspy.Highs()
    h.setOptionValue("output_flag", False)
    h.readModel(str(ours))
    theirs = tmp_path / ("theirs" + suffix)
    h.writeModel(str(theirs))
    back = fmt.to_om(theirs)
    assert back.objective.equal_contents(m.objective) and m.objective.equal_contents(back.objective)
    assert {v.name: v.vtype for v in back.variables()} == {v.name: v.vtype for v in m.variables()}
    again = tmp_path / ("again" + suffix)
    fmt.from_om(back, again)
    assert highs_optimum(again) == pytest.approx(best)
