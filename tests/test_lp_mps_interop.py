"""A third-party reader (HiGHS, through highspy) reads and solves small MIPs written by our LP and
MPS writers; hand-written files in the common dialects read into the expected models; real files
written by other tools (tests/data/lp, tests/data/mps; tests/data/README.md says where each comes
from) read as HiGHS reads them, or are refused with a stated reason."""

import functools
import itertools
import math
import pathlib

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


# Real files written by other tools. Each is read by ours and by HiGHS, and the two readings must
# agree by name on every count, bound, type, objective coefficient, constant and sense, and on every
# constraint coefficient and side. Then what our writers make of our reading must read, in HiGHS,
# as the original does, and solve to the same optimum.

DATA = pathlib.Path(__file__).parent / "data"
Cmp = _om.PyComparator


def highs_of(path, relax=False):
    h = highspy.Highs()
    h.setOptionValue("output_flag", False)
    h.setOptionValue("solve_relaxation", relax)
    h.setOptionValue("mip_rel_gap", 0.0)
    assert h.readModel(str(path)) in (highspy.HighsStatus.kOk, highspy.HighsStatus.kWarning)
    return h


def highs_view(h):
    """The model HiGHS read, keyed by names; sides and bounds as floats with +-inf."""
    model = h.getModel()
    lp = model.lp_
    cols, rows = list(lp.col_names_), list(lp.row_names_)
    integral = [t == highspy.HighsVarType.kInteger for t in lp.integrality_] or [False] * len(cols)
    lower, upper, cost = list(lp.col_lower_), list(lp.col_upper_), list(lp.col_cost_)
    variables = {n: (lower[j], upper[j], integral[j], cost[j]) for j, n in enumerate(cols)}
    # Each attribute read copies the whole array: read each once.
    a = lp.a_matrix_
    assert a.format_ == highspy.MatrixFormat.kColwise
    start, index, value = list(a.start_), list(a.index_), list(a.value_)
    lhs = {r: {} for r in rows}
    for j, n in enumerate(cols):
        for p in range(start[j], start[j + 1]):
            if value[p] != 0:
                lhs[rows[index[p]]][n] = value[p]
    row_lower, row_upper = list(lp.row_lower_), list(lp.row_upper_)
    constraints = {r: (row_lower[i], row_upper[i], lhs[r]) for i, r in enumerate(rows)}
    # HiGHS's objective holds 1/2 x'Qx, Q given by its lower triangle.
    hessian, quadratic = model.hessian_, {}
    start, index, value = list(hessian.start_), list(hessian.index_), list(hessian.value_)
    for j in range(hessian.dim_):
        for p in range(start[j], start[j + 1]):
            pair = tuple(sorted((cols[index[p]], cols[j])))
            quadratic[pair] = quadratic.get(pair, 0.0) + value[p]
    return {"sense": "max" if lp.sense_ == highspy.ObjSense.kMaximize else "min",
            "offset": lp.offset_, "variables": variables, "constraints": constraints,
            "quadratic": {k: v for k, v in quadratic.items() if v != 0}}


def side(value, unbounded):
    return unbounded if value is Unb else float(value)


def our_view(m):
    """The same view of one of our models, in HiGHS's terms (a binary is an integer in [0, 1])."""
    objective = m.objective
    assert not objective.has_higher_order()
    cost = {v.name: c for v, c in objective.linear_items()}
    variables = {}
    # Every variable the reader made, also one only a bound line or a declaration names.
    for v in m.environment.variables():
        lower, upper = ((0.0, 1.0) if v.vtype == V.Binary else
                        (side(v.bounds.lower, -math.inf), side(v.bounds.upper, math.inf)))
        variables[v.name] = (lower, upper, v.vtype in (V.Binary, V.Integer), cost.get(v.name, 0.0))
    constraints = {}
    for name, c in m.constraints:
        assert not c.lhs.has_quadratic() and not c.lhs.has_higher_order()
        lower = c.rhs if c.comparator in (Cmp.Ge, Cmp.Eq) else -math.inf
        upper = c.rhs if c.comparator in (Cmp.Le, Cmp.Eq) else math.inf
        constraints[name] = (lower, upper, {v.name: k for v, k in c.lhs.linear_items() if k != 0})
    quadratic = {}
    for a, b, k in objective.quadratic_items():
        pair = tuple(sorted((a.name, b.name)))
        quadratic[pair] = quadratic.get(pair, 0.0) + (2 * k if a.name == b.name else k)
    return {"sense": "max" if m.sense == Max else "min", "offset": objective.get_offset(),
            "variables": variables, "constraints": constraints,
            "quadratic": {k: v for k, v in quadratic.items() if v != 0}}


def assert_same_view(ours, theirs):
    # Counts first, then each entry by name, so that a failure names what differs.
    assert (len(ours["variables"]), len(ours["constraints"])) == \
        (len(theirs["variables"]), len(theirs["constraints"]))
    for part in ("variables", "constraints"):
        assert sorted(ours[part]) == sorted(theirs[part])
        for name, entry in theirs[part].items():
            assert ours[part][name] == entry, (part, name)
    for key in ("sense", "offset", "quadratic"):
        assert ours[key] == theirs[key], key


@functools.lru_cache(maxsize=None)
def original_optimum(path, relax):
    h = highs_of(path, relax)
    h.run()
    assert h.getModelStatus() == highspy.HighsModelStatus.kOptimal
    return h.getInfo().objective_function_value


def misread(path, reason, relax=False):
    return pytest.param(path, relax, id=path, marks=pytest.mark.xfail(strict=True, reason=reason))


# (file under tests/data, solve only the LP relaxation because the MIP takes HiGHS too long)
READ_ALIKE = [
    ("mps/p0033.mps", False),            # MIPLIB 3
    ("mps/flugpl.mps", False),           # MIPLIB 3: general integers, no binaries
    ("mps/lseu.mps", False),             # MIPLIB 3
    ("mps/enigma.mps", False),           # MIPLIB 3
    ("mps/bell5.mps", True),             # MIPLIB 3: numbers such as 8.33E-4
    ("mps/highs_mix.mps", False),        # HiGHS: OBJSENSE on its own line, BV/LI/UI/FR/MI/FX
    ("mps/highs_quad.mps", False),       # HiGHS: QUADOBJ, objective constant
    ("mps/pulp_mix.mps", False),         # PuLP: markers around each integer, LO 0 on an integer
    ("lp/mip_2050_3_7.lp", True),        # shipped with python-mip, "\Problem name: " left empty
    ("lp/highs_p0033.lp", False),        # HiGHS's LP writer on a MIPLIB 3 instance
    ("lp/highs_mix.lp", False),          # HiGHS: "-inf <= m <= 3", "f free", empty "semi" section
    ("lp/highs_quad.lp", False),         # HiGHS: "[ ... ]/2" quadratic objective, constant
    ("lp/highs_range.lp", False),        # HiGHS splits a ranged row into two rows
    ("lp/mip_mix.lp", False),            # python-mip (CBC): "Integers", "m <= 3" then "m Free"
    ("lp/mip_unnamed.lp", False),        # python-mip: rows named constr(0), empty problem name
    ("mps/mip_unnamed.mps", False),      # python-mip (CBC): "NAME BLANK FREE", two pairs a line
    ("lp/highs_bell5.lp", True),         # HiGHS: exponents, 8.2999999999999998e-05 b1
    ("lp/pulp_mix.lp", False),           # PuLP: "0 <= n", a bound with the number first
    ("mps/mip_mix.mps", False),         # python-mip (CBC): UI n 1e+30, an integer without upper bound
]


def translator(path):
    return Lp if path.endswith(".lp") else Mps


@pytest.mark.parametrize("path, relax", READ_ALIKE)
def test_real_files_read_as_highs_reads_them(path, relax):
    source = DATA / path
    assert_same_view(our_view(translator(path).to_om(source)), highs_view(highs_of(source)))


@pytest.mark.parametrize("fmt, suffix", [(Lp, ".lp"), (Mps, ".mps")])
@pytest.mark.parametrize("path, relax", [p for p in READ_ALIKE if not hasattr(p, "marks")])
def test_what_we_write_of_real_files_solves_alike(tmp_path, path, relax, fmt, suffix):
    source = DATA / path
    back = tmp_path / ("back" + suffix)
    fmt.from_om(translator(path).to_om(source), back)
    h = highs_of(back, relax)
    assert_same_view(highs_view(h), highs_view(highs_of(source)))
    h.run()
    assert h.getModelStatus() == highspy.HighsModelStatus.kOptimal
    assert h.getInfo().objective_function_value == pytest.approx(original_optimum(source, relax),
                                                                 rel=1e-9, abs=1e-9)


DOT_IN_NAME = ("variable name 'F....001' invalid: must only contain alphanumeric characters, "
               "'_', ',', ')' or '('")
REFUSED = [
    # Names outside the variable name rule: a dot, a leading digit.
    ("mps/egout.mps", _om.PyVariableNamesError,
     DOT_IN_NAME),
    ("mps/stein27.mps", _om.PyVariableNamesError,
     "variable name '0001' invalid: must start with an alphabetic character."),
    ("lp/highs_egout.lp", _om.PyVariableNamesError,
     DOT_IN_NAME),
    # Row names outside the constraint name rule.
    ("mps/dcmulti.mps", _om.PyIllegalConstraintNameError,
     "constraint name invalid: constraint names must start with an alphabetical character, is 2"),
    # Sections and bound types that have no counterpart in our models.
    ("mps/highs_range.mps", _om.PyTranslationError,
     "translation error: MPS files with a RANGES section are not supported"),
    ("mps/highs_semi.mps", _om.PyTranslationError, "translation error: Invalid bound type: SC"),
    ("lp/highs_semi.lp", _om.PyTranslationError, "translation error: Unsupported section 'x'"),
    ("lp/pulp_sos.lp", _om.PyTranslationError, "translation error: Unsupported section 'S1::'"),
    # HiGHS writes names with a leading digit into LP text, where "+1 0001" would read as two
    # numbers multiplied.
    ("lp/highs_digits.lp", _om.PyTranslationError,
     "translation error: two numbers side by side in an LP expression (a variable name cannot "
     "begin with a digit): '1 0001'"),
]


@pytest.mark.parametrize("path, error, message", REFUSED)
def test_real_files_we_refuse(path, error, message):
    with pytest.raises(error) as caught:
        translator(path).to_om(DATA / path)
    assert message is None or str(caught.value) == message
