import math
import random
import time

import numpy as np
import pytest

from holders import ExprHolder, SolutionHolder, VarHolder, shape
from orvane_model import _om

V = _om.PyVtype
PyExpression = _om.PyExpression
PyVariable = _om.PyVariable


@pytest.fixture
def xyz(env):
    return (
        PyVariable("x", V.Binary, env=env),
        PyVariable("y", V.Binary, env=env),
        PyVariable("z", V.Integer, env=env, lower=0, upper=9),
    )


def value(e, **sample):
    return e.evaluate_sample(sample)


# ---- construction --------------------------------------------------------------------------


def test_constructor_environment_rules(env):
    with pytest.raises(_om.PyNoActiveEnvironmentFoundError, match="^no active environment found.$"):
        PyExpression()
    other = _om.PyEnvironment()
    with env:
        e = PyExpression()
        assert e.environment == env and str(e) == "0" and e.num_variables == 0
        assert PyExpression(other).environment == other
        assert PyExpression(env=None).environment == env

    class Sub(PyExpression):
        pass

    s = Sub(env)
    assert type(s) is Sub and type(s + 1) is PyExpression
    assert PyExpression.__text_signature__ == "(env=None)"
    assert PyExpression.__doc__ == "Python-visible expression wrapper."


@pytest.mark.parametrize(
    "val,offset",
    [(-0.0, 0.0), (True, 1.0), (3, 3.0), (np.float32(2.5), 2.5), (np.int64(-4), -4.0)],
)
def test_const(env, val, offset):
    e = PyExpression.const(val, env)
    assert e.get_offset() == offset and math.copysign(1.0, e.get_offset()) == math.copysign(1.0, offset)
    assert e.is_constant() and e.linear_items() == []


def test_const_refusals(env):
    assert math.isnan(PyExpression.const(float("nan"), env=env).get_offset())
    with pytest.raises(TypeError) as info:
        PyExpression.const("a", env=5)
    assert info.value.__notes__ == ["while processing 'val'"]
    with pytest.raises(TypeError, match="Expected \\(Py\\)Environment") as info:
        PyExpression.const(1, env=5)
    assert info.value.__notes__ == ["while processing 'env'"]


def test_deep_clone_many(env, xyz):
    x, y, _ = xyz
    a = 2 * x + x * y + 1
    assert PyExpression.deep_clone_many([]) == [] and PyExpression.deep_clone_many(()) == []
    c1, c2 = PyExpression.deep_clone_many([a, ExprHolder(a)])
    assert c1 is not c2 and shape(c1) == shape(c2) == shape(a)
    assert c1.environment == c2.environment and c1.environment != a.environment
    c1 += 5
    assert c2.get_offset() == 1.0 and a.get_offset() == 1.0


@pytest.mark.parametrize(
    "arg,cls,text",
    [
        ("ab", TypeError, "Can't extract `str` to `Vec`"),
        ((e for e in []), TypeError, "'generator' object is not an instance of 'Sequence'"),
        (None, TypeError, "'None' is not an instance of 'Sequence'"),
        ([1], TypeError, "Expected (Py)Expression"),
    ],
)
def test_deep_clone_many_refusals(arg, cls, text):
    with pytest.raises(cls) as info:
        PyExpression.deep_clone_many(arg)
    assert str(info.value) == text and info.value.__notes__ == ["while processing 'exprs'"]


def test_deep_clone_many_of_two_environments(xyz):
    other = PyVariable("x", V.Binary, env=_om.PyEnvironment())
    with pytest.raises(_om.PyDifferentEnvsError, match="^different environments encountered$"):
        PyExpression.deep_clone_many([xyz[0] + 1, other + 1])


def test_environment_and_num_variables(env, xyz):
    x, y, z = xyz
    e = x + x * y
    assert e.environment is not e.environment and e.environment == env
    assert e.num_variables == 2
    assert (x + ~x).num_variables == 1
    assert PyExpression.const(4, env).num_variables == 0


@pytest.mark.parametrize(
    "build,text",
    [
        (lambda x, y, z: x + 2 * y - z + 5, "x + 2 y - z + 5"),
        (lambda x, y, z: -x + 0.5, "-x + 0.5"),
        (lambda x, y, z: 2 * z * z + x * y - 3, "x y + 2 z^2 - 3"),
        (lambda x, y, z: 3 * x * y * z - 2 * y * z, "3 x y z - 2 y z"),
        (lambda x, y, z: x - x, "0"),
        (lambda x, y, z: x * 0 - 4, "-4"),
        (lambda x, y, z: z**3 + 1e21, "z^3 + 1000000000000000000000"),
    ],
)
def test_str(xyz, build, text):
    assert str(build(*xyz)) == text


# ---- queries -------------------------------------------------------------------------------


def test_queries_on_an_empty_expression(env, xyz):
    x, y, z = xyz
    e = PyExpression(env)
    assert e.get_offset() == 0.0 and e.get_linear(x) == 0.0 and e.get_quadratic(x, y) == 0.0
    assert e.get_higher_order([x, y, z]) == 0.0
    assert e.variables() == e.linear_items() == e.quadratic_items() == e.higher_order_items() == []
    assert e.degree() == 0 and e.is_constant()
    assert not e.has_quadratic() and not e.has_higher_order()


def test_coefficient_lookups(xyz):
    x, y, z = xyz
    e = 2 * x + 3 * x * y + 4 * z * z + 5 * x * y * z + 1
    assert e.get_linear(x) == 2.0 and e.get_linear(VarHolder(y)) == 0.0
    assert e.get_quadratic(x, y) == e.get_quadratic(y, x) == 3.0
    assert e.get_quadratic(z, z) == 4.0 and (x * x).get_quadratic(x, x) == 0.0
    assert e.get_higher_order([z, x, y]) == e.get_higher_order((y, z, x)) == 5.0
    assert e.get_higher_order([x, y]) == 0.0 and e.get_higher_order([]) == 0.0
    assert e.degree() == 3 and e.has_quadratic() and e.has_higher_order()


def test_coefficient_lookups_refuse_other_environments(xyz):
    x = xyz[0]
    w = PyVariable("w", V.Binary, env=_om.PyEnvironment())
    e = x + 1
    for call in (lambda: e.get_linear(w), lambda: e.get_quadratic(x, w),
                 lambda: e.get_higher_order([x, w, x])):
        with pytest.raises(_om.PyDifferentEnvsError, match="^different environments encountered$"):
            call()


@pytest.mark.parametrize(
    "call,param,text",
    [
        (lambda e: e.get_linear(3), "var", "Expected (Py)Variable"),
        (lambda e: e.get_quadratic(3, None), "u", "Expected (Py)Variable"),
        (lambda e: e.get_higher_order("xyz"), "vars", "Can't extract `str` to `Vec`"),
        (lambda e: e.get_higher_order({1}), "vars", "'set' object is not an instance of 'Sequence'"),
        (lambda e: e.get_higher_order([1]), "vars", "Expected (Py)Variable"),
    ],
)
def test_query_argument_errors(xyz, call, param, text):
    with pytest.raises(TypeError) as info:
        call(xyz[0] + 1)
    assert str(info.value) == text and info.value.__notes__ == [f"while processing '{param}'"]


def test_cancelled_terms_stay_stored(xyz):
    x, y, _ = xyz
    e = x + y - y
    assert [(v.name, c) for v, c in e.linear_items()] == [("x", 1.0), ("y", 0.0)]
    assert e.degree() == 1 and not e.is_constant()
    assert (x - x).degree() == 1


def test_higher_order_parts_by_their_entries(env, xyz):
    x, y, z = xyz
    w = PyVariable("w", V.Binary, env=env)
    gone = x * y * z - x * y * z
    assert not gone.has_higher_order() and gone.degree() == 0 and gone.is_constant()
    assert len(gone.higher_order_items()) == 1
    # Biases that cancel only in sum still make a higher-order part.
    cancel = x * y * z - x * y * w
    assert cancel.has_higher_order() and cancel.degree() == 3 and not cancel.is_constant()


def test_variable_lists_and_orders(env, xyz):
    x, y, z = xyz
    e = y * z + x * y + ~x + 2 * z
    # Linear part first (ascending index, inverted binaries left out), then quadratic pairs.
    assert [v.name for v in e.variables()] == ["z", "x", "y"]
    assert [(v.name, c) for v, c in e.linear_items()] == [("z", 2.0), ("~x", 1.0)]
    assert [(a.name, b.name) for a, b, _ in e.quadratic_items()] == [("x", "y"), ("y", "z")]
    lists = [e.variables(), e.variables()]
    assert all(a is not b for a, b in zip(*lists))
    inv = x + ~x
    assert [v.name for v, _ in inv.linear_items()] == ["x", "~x"]
    assert [v.name for v in inv.variables()] == ["x"]


# ---- arithmetic ----------------------------------------------------------------------------

SAMPLES = [dict(x=0, y=0, z=0), dict(x=1, y=0, z=3), dict(x=1, y=1, z=7)]
OPERANDS = {
    "float": lambda x, y, z: 2.5,
    "int": lambda x, y, z: 3,
    "bool": lambda x, y, z: True,
    "numpy": lambda x, y, z: np.float64(1.5),
    "numpy_int": lambda x, y, z: np.int32(-2),
    "variable": lambda x, y, z: y,
    "var_holder": lambda x, y, z: VarHolder(z),
    "expression": lambda x, y, z: 2 * y + z - 1,
    "expr_holder": lambda x, y, z: ExprHolder(y * z + 1),
}


def operand_value(o, s):
    if isinstance(o, VarHolder):
        o = o._v
    if isinstance(o, ExprHolder):
        o = o._expr
    if isinstance(o, (PyVariable, PyExpression)):
        return (o + 0).evaluate_sample(s)
    return float(o)


@pytest.mark.parametrize("kind", OPERANDS)
@pytest.mark.parametrize(
    "op,fn",
    [
        ("+", lambda a, b: a + b),
        ("-", lambda a, b: a - b),
        ("*", lambda a, b: a * b),
        ("r+", lambda a, b: b + a),
        ("r-", lambda a, b: b - a),
        ("r*", lambda a, b: b * a),
    ],
)
def test_operators_by_operand(xyz, kind, op, fn):
    x, y, z = xyz
    e = 3 * x + x * z - 2
    o = OPERANDS[kind](x, y, z)
    before = shape(e)
    r = fn(e, o)
    assert type(r) is PyExpression and r is not e and shape(e) == before
    for s in SAMPLES:
        assert r.evaluate_sample(s) == fn(e.evaluate_sample(s), operand_value(o, s))


def test_results_are_new_objects(xyz):
    e = xyz[0] + 1
    for r in (e + 0, e * 1, e**1, -(-e)):
        assert r is not e and r.is_equal(e)


def test_sums_and_products(xyz):
    x, y, z = xyz
    assert shape((x + y) * (x + y)) == (0.0, [("x", 1.0), ("y", 1.0)], [("x", "y", 2.0)], [])
    assert shape((z + 1) ** 2) == (1.0, [("z", 2.0)], [("z", "z", 1.0)], [])
    assert shape((x + 1) * 0) == (0.0, [], [], [])
    assert shape(5 - (x + 1)) == (4.0, [("x", -1.0)], [], [])
    assert shape(((x + 1) + y) - y) == (1.0, [("x", 1.0), ("y", 0.0)], [], [])


@pytest.mark.parametrize(
    "fn",
    [
        lambda e: e / 2,
        lambda e: e // 2,
        lambda e: e % 2,
        lambda e: e @ e,
        lambda e: +e,
        lambda e: abs(e),
        lambda e: e + "s",
        lambda e: e * None,
        lambda e: e + [1],
        lambda e: e + 10**400,
        lambda e: e**2.0,
        lambda e: e**e,
        lambda e: e ** 2**63,
        lambda e: 2**e,
        lambda e: pow(2, e),
        lambda e: pow(e, 2, 7.5),
        lambda e: e < 3,
        lambda e: e > e,
    ],
)
def test_unsupported_operations(xyz, fn):
    with pytest.raises(TypeError):
        fn(xyz[0] + 1)


def test_powers(env, xyz):
    x, _, z = xyz
    e = z + 1
    one = PyExpression(env) ** 0
    assert shape(one) == (1.0, [], [], []) and one.environment == env
    assert e**True is not e and (e**True).is_equal(e)
    assert pow(e, 2, None).is_equal(e**2)
    assert shape(z**3) == (0.0, [], [], [(("z", "z", "z"), 1.0)])
    with pytest.raises(ValueError, match="^Expected a non-negative number, received: -2$"):
        e**-2
    for call in (lambda: pow(e, 2, 7), lambda: pow(e, -2, 7)):
        with pytest.raises(_om.PyOrvaneModelError, match="^the 'modulo' parameter is not supported.$"):
            call()


def test_in_place_forms(env, xyz):
    x, y, z = xyz
    e = x + 1
    alias = e
    e += y
    e -= 2
    e *= z
    e **= 1
    assert e is alias
    assert shape(e) == (0.0, [("z", -1.0)], [("x", "z", 1.0), ("y", "z", 1.0)], [])
    e -= e * 1
    assert e is alias and e.evaluate_sample(dict(x=1, y=1, z=3)) == 0.0


@pytest.mark.parametrize("order", ["descending", "shuffled"])
def test_in_place_sums_in_any_order_stay_fast(order):
    # Adding below the largest stored index must not shift the stored terms each time.
    n = 200_000
    env = _om.PyEnvironment()
    xs = [PyVariable(f"x{i}", V.Real, env=env) for i in range(n)]
    picks = xs[::-1] if order == "descending" else random.Random(7).sample(xs, n)
    e = PyExpression(env)
    start = time.perf_counter()
    for x in picks:
        e += x
    e -= xs[n // 2]
    items = e.linear_items()
    elapsed = time.perf_counter() - start
    assert [v.name for v, _ in items] == [x.name for x in xs]
    assert [c for _, c in items] == [0.0 if k == n // 2 else 1.0 for k in range(n)]
    assert elapsed < 2.0


def test_in_place_failures_leave_the_value(xyz):
    x = xyz[0]
    w = PyVariable("w", V.Binary, env=_om.PyEnvironment())
    e = x + 1
    before = shape(e)
    for op in ("+=", "-=", "*="):
        with pytest.raises(_om.PyDifferentEnvsError):
            exec(f"e {op} w", {"e": e, "w": w})
        with pytest.raises(_om.PyDifferentEnvsError):
            exec(f"e {op} w + 1", {"e": e, "w": w})
    assert shape(e) == before
    with pytest.raises(TypeError):
        e += "s"
    assert shape(e) == before


def test_in_place_with_itself_rebinds(xyz):
    e = xyz[0] + 1
    old = e
    e += e
    assert e is not old and shape(old) == (1.0, [("x", 1.0)], [], [])
    assert shape(e) == (2.0, [("x", 2.0)], [], [])
    e2 = old * old
    assert shape(e2) == (1.0, [("x", 3.0)], [], [])


def test_in_place_through_a_shared_cell(xyz):
    a = xyz[2] + 1
    b = PyExpression._from_capsule(a._to_capsule())
    a += b
    assert shape(a) == shape(b) == (2.0, [("z", 2.0)], [], [])
    a *= b
    assert shape(b) == (4.0, [("z", 8.0)], [("z", "z", 4.0)], [])


class Probe:
    """An operand whose `_v` lookup runs `fn` while the receiver holds its borrow."""

    def __init__(self, fn):
        self.fn = fn
        self.seen = None

    @property
    def _v(self):
        if self.seen is None:
            self.seen = self.fn()
        raise AttributeError


def outcome(fn):
    try:
        fn()
        return "ok"
    except RuntimeError as err:
        return str(err)
    except TypeError:
        return "TypeError"


def test_borrows_while_the_object_is_in_use(xyz):
    e = xyz[0] + 1

    def probe_all():
        return (outcome(lambda: exec("f += 1", {"f": e})), outcome(lambda: e**2),
                outcome(lambda: e + 1), outcome(lambda: -e))

    shared = Probe(probe_all)
    with pytest.raises(TypeError):
        e.get_linear(shared)  # shared borrow of e during the lookup
    assert shared.seen == ("Already borrowed", "TypeError", "ok", "ok")

    exclusive = Probe(probe_all)
    with pytest.raises(TypeError):
        e += exclusive  # exclusive borrow of e while the operand is read
    assert exclusive.seen == ("Already borrowed", "TypeError", "TypeError", "Already mutably borrowed")


# One borrow policy for the operators of every class: a binary operator treats an operand in use
# as no operand (NotImplemented, then Python's TypeError), an in-place operator raises the
# conflict of its left operand, a unary operator raises like a method.
OPERATOR_CASES = [
    ("e + 1", "TypeError", "ok"),
    ("1 + e", "TypeError", "ok"),
    ("e - x", "TypeError", "ok"),
    ("x - e", "TypeError", "ok"),
    ("x + e", "TypeError", "ok"),
    ("e * x", "TypeError", "ok"),
    ("x * e", "TypeError", "ok"),
    ("2 * e", "TypeError", "ok"),
    ("e ** 2", "TypeError", "TypeError"),
    ("x ** 2", "ok", "ok"),
    ("-e", "Already mutably borrowed", "ok"),
    ("-x", "ok", "ok"),
    ("~x", "ok", "ok"),
    ("y += e", "TypeError", "ok"),
    ("f += x", "Already borrowed", "Already borrowed"),
]


@pytest.mark.parametrize("code,while_exclusive,while_shared", OPERATOR_CASES)
def test_operator_borrow_policy(xyz, code, while_exclusive, while_shared):
    x = xyz[0]
    e = x + 1

    def run():
        return outcome(lambda: exec(code, {"e": e, "f": e, "x": x, "y": xyz[1] + 0}))

    exclusive = Probe(run)
    with pytest.raises(TypeError):
        e += exclusive
    shared = Probe(run)
    with pytest.raises(TypeError):
        e.get_linear(shared)
    assert (exclusive.seen, shared.seen) == (while_exclusive, while_shared)


# ---- comparisons and equality --------------------------------------------------------------


def test_comparisons_build_constraints(xyz):
    x, y, _ = xyz
    c = x + 2 <= 5
    assert type(c) is _om.PyConstraint and c.comparator is _om.PyComparator.Le
    assert str(c) == "x <= 3" and c.rhs == 3.0
    assert str(5 >= x + 2) == "x <= 3"
    assert str(x + y >= y) == "x >= 0"
    named = (x + 1 == (3, "cap"))
    assert named.name == "cap" and str(named) == "x == 2"
    assert str((3, "low") >= x + 1) == "x <= 2"


@pytest.mark.parametrize("other", [[3, "name"], (3, "name", 1), (3, 4), "s", None])
def test_unreadable_comparison_operands(xyz, other):
    e = xyz[0] + 1
    assert (e == other) is False and (e != other) is True
    with pytest.raises(TypeError):
        e <= other


def test_not_equal_is_the_negated_constraint_truth(xyz):
    x, y, _ = xyz
    e = x + 1
    assert (e != 3) is False and (e != e) is False and (e != y + 2) is False


def test_comparison_failures(xyz):
    e = xyz[0] + 1
    w = PyVariable("w", V.Binary, env=_om.PyEnvironment())
    for other in (w, w + 1):
        with pytest.raises(_om.PyDifferentEnvsError):
            e <= other
    for name in ("", "1x", "inf_flow", "NaNs"):
        with pytest.raises(_om.PyIllegalConstraintNameError):
            e == (1, name)


def test_is_equal_and_equal_contents(xyz):
    x, y, _ = xyz
    env2 = _om.PyEnvironment()
    x2 = PyVariable("x", V.Binary, env=env2)
    assert (x + 1).is_equal(x + 1) and not (x + 1).is_equal(x + 2)
    assert not (x + y - y).is_equal(x + 0) and (x + y - y).equal_contents(x + 0)
    assert not (x + 0).equal_contents(x + y) and not (x + y).equal_contents(x + 0)
    assert (2 * x + 1).equal_contents(2 * x2 + 1) and not (2 * x + 1).is_equal(2 * x2 + 1)
    e = x * y + 1
    assert e.is_equal(e) and e.equal_contents(ExprHolder(e))
    with pytest.raises(TypeError, match="Expected \\(Py\\)Expression") as info:
        e.is_equal(3)
    assert info.value.__notes__ == ["while processing 'other'"]
    with pytest.raises(TypeError, match="Expected \\(Py\\)Expression"):
        e.equal_contents(x)


# ---- evaluation, substitution, separation --------------------------------------------------


def test_evaluate_sample(xyz):
    x, y, _ = xyz
    e = 2 * x + 3 * x * y + 1
    assert e.evaluate_sample({"x": 1, "y": 0}) == 3.0
    assert e.evaluate_sample({x: 1, y: 0, "extra": 5}) == 3.0
    assert e.evaluate_sample({"x": 0, x: 1, "y": 1}) == 6.0
    assert e.evaluate_sample({x: 1, "x": 0, "y": 1}) == 1.0
    assert PyExpression.const(4.5, x.environment).evaluate_sample({}) == 4.5
    assert (3 * ~x).evaluate_sample({"x": 0.25}) == 2.25


def test_evaluate_sample_missing_names(xyz):
    x, y, _ = xyz
    with pytest.raises(_om.PyVariableNotExistingError, match="^variable does not exist: y$"):
        (x + y - y).evaluate_sample({"x": 1})
    with pytest.raises(_om.PyVariableNotExistingError, match="^variable does not exist: x$"):
        (~x + 0).evaluate_sample({"~x": 1})


@pytest.mark.parametrize("sample", [{1: 0.0}, [("x", 1)], {"x": "a"}])
def test_evaluate_sample_refusals(xyz, sample):
    with pytest.raises(TypeError) as info:
        (xyz[0] + 1).evaluate_sample(sample)
    text = str(info.value)
    assert text.startswith("failed to extract enum SampleIn ('Sample | Dict')\n- variant Sample")
    assert info.value.__notes__ == ["while processing 'sample'"]
    if isinstance(sample, dict) and 1 in sample:
        assert "keys have to be 'str' or 'Variable'" in text


# A sample view is a sample: the expression's value on that row of the solution, its variables
# found by name (an inverted binary through its partner), as a dict of the same row gives it.
def test_evaluate_sample_on_a_sample_view(xyz, make_solution):
    x, y, z = xyz
    e = 2 * x + 3 * x * y - 0.5 * z + 4 * ~x + 1
    rows = [{"x": 1, "y": 0, "z": 3}, {"x": 0, "y": 1, "z": 9}]
    sol = make_solution([("x", 0, [1, 0]), ("y", 0, [0, 1]), ("z", 2, [3, 9]), ("w", 3, [5, 5])])
    views = list(sol.samples)
    assert [e.evaluate_sample(v) for v in views] == [e.evaluate_sample(r) for r in rows]
    assert e.evaluate_sample(sol.samples[1]) == e.evaluate_sample(rows[1])
    with pytest.raises(_om.PyVariableNotExistingError, match="^variable does not exist: y$"):
        (x + y).evaluate_sample(make_solution([("x", 0, [1])]).samples[0])
    # A view outlives the rows it named.
    stale = make_solution([("x", 0, [1, 0])])
    view = stale.samples[1]
    stale.remove_var("x")
    with pytest.raises(IndexError, match="^index out of bounds: 1, is 0$"):
        (x + 1).evaluate_sample(view)


class Mutating:
    """A variable key (through `_v`) or a number (through `__float__`) whose reading changes the
    dict being read."""

    def __init__(self, action, result):
        self.action, self.result = action, result

    @property
    def _v(self):
        self.action()
        return self.result

    def __float__(self):
        self.action()
        return self.result


def grow(d):
    d.update({f"extra{i}": 0 for i in range(8)})


def swap(d):  # the size stays, an entry already read goes
    del d["y"]
    d["w"] = 1


# A dict that changes while it is read was not read as one sample: refused, never read in part.
@pytest.mark.parametrize("make", [
    lambda d, x: {Mutating(lambda: grow(d), x): 1, "y": 0},
    lambda d, x: {"x": Mutating(lambda: grow(d), 1.0), "y": 0},
    lambda d, x: {"y": 0, Mutating(lambda: swap(d), x): 1},
    lambda d, x: {"y": 0, "x": Mutating(lambda: swap(d), 1.0)},
], ids=["key grows", "value grows", "key swaps", "value swaps"])
def test_evaluate_sample_refuses_a_dict_changed_while_read(xyz, make):
    x, y, _ = xyz
    d = {}
    d.update(make(d, x))
    with pytest.raises(_om.PyInternalPanicError, match="^internal panic: dictionary changed"):
        (x + y).evaluate_sample(d)
    # Read as it is afterwards, it is an ordinary sample.
    calm = {(x if isinstance(k, Mutating) else k): (1.0 if isinstance(v, Mutating) else v)
            for k, v in d.items()}
    assert (x + 0).evaluate_sample(calm) == 1.0


# Each form that `sample` may take states its own refusal.
@pytest.mark.parametrize("sample, view_reason", [
    ([("x", 1)], "TypeError: 'list' object is not an instance of 'PySampleView'"),
    (None, "TypeError: 'None' is not an instance of 'PySampleView'"),
    ({1: 0.0}, "TypeError: 'dict' object is not an instance of 'PySampleView'"),
])
def test_evaluate_sample_refusal_names_each_form(xyz, sample, view_reason):
    with pytest.raises(TypeError) as info:
        (xyz[0] + 1).evaluate_sample(sample)
    lines = str(info.value).splitlines()
    assert lines[1] == "- variant Sample (Sample): " + view_reason
    assert lines[2].startswith("- variant Dict (Dict): TypeError: ")


# The expression's value on every sample of a solution.
def test_evaluate_on_every_sample(xyz, make_solution):
    x, y, z = xyz
    e = 2 * x + 3 * x * y - 0.5 * z + 4 * ~x + x * y * z + 1
    rows = [{"x": 1, "y": 0, "z": 3}, {"x": 0, "y": 1, "z": 9}, {"x": 1, "y": 1, "z": 0}]
    sol = make_solution([(n, 0 if n != "z" else 2, [r[n] for r in rows]) for n in "xyz"])
    values = e.evaluate(sol)
    assert type(values) is np.ndarray and values.dtype == np.float64 and values.shape == (3,)
    assert values.tolist() == [e.evaluate_sample(r) for r in rows]
    assert values.flags.owndata and e.evaluate(sol) is not values
    assert e.evaluate(SolutionHolder(sol)).tolist() == values.tolist()
    # Matched by name: the same names in another environment.
    other = _om.PyEnvironment()
    ox, oy, oz = (PyVariable(n, v.vtype, env=other, upper=9 if n == "z" else None)
                  for n, v in zip("xyz", xyz))
    oe = 2 * ox + 3 * ox * oy - 0.5 * oz + 4 * ~ox + ox * oy * oz + 1
    assert oe.evaluate(sol).tolist() == values.tolist()
    assert (x + 0).evaluate(make_solution([])).shape == (0,)
    assert PyExpression.const(2.5, x.environment).evaluate(sol).tolist() == [2.5] * 3


# Past one block of samples, and through every kind of term, the values are those of the
# sample-by-sample evaluation, bit for bit.
def test_evaluate_many_samples_matches_evaluate_sample(env, make_solution):
    rng = random.Random(7)
    xs = [PyVariable(f"v{i}", V.Real, env=env) for i in range(6)]
    e = PyExpression.const(0.25, env)
    for _ in range(25):
        term = rng.uniform(-3, 3)
        for v in rng.sample(xs, rng.randint(1, 4)):
            term = term * v
        e += term
    n = 600
    columns = [(v.name, 3, [rng.uniform(-2, 2) for _ in range(n)]) for v in xs]
    values = e.evaluate(make_solution(columns))
    assert values.tolist() == [
        e.evaluate_sample({name: col[i] for name, _, col in columns}) for i in range(n)
    ]


@pytest.mark.parametrize("sol_of, error, text, note", [
    (lambda s: 3, TypeError, "Expected (Py)Solution", "while processing 'sol'"),
    (lambda s: None, TypeError, "Expected (Py)Solution", "while processing 'sol'"),
    (lambda s: SolutionHolder(SolutionHolder(s)), TypeError, "Expected (Py)Solution",
     "while processing 'sol'"),
    (lambda s: {"x": 1}, TypeError, "Expected (Py)Solution", "while processing 'sol'"),
    (lambda s: s, _om.PyVariableNotExistingError, "variable does not exist: y", None),
])
def test_evaluate_refusals(xyz, make_solution, sol_of, error, text, note):
    x, y, _ = xyz
    e = x + y - y  # y keeps a term of coefficient 0, and must still be found
    with pytest.raises(error) as info:
        e.evaluate(sol_of(make_solution([("x", 0, [1, 0])])))
    assert str(info.value) == text
    assert getattr(info.value, "__notes__", None) == ([note] if note else None)


def test_substitute(xyz):
    x, y, z = xyz
    e = 2 * x + 3
    r = e.substitute(x, y)
    assert shape(r) == (3.0, [("y", 2.0)], [], []) and shape(e) == (3.0, [("x", 2.0)], [], [])
    assert shape(e.substitute(VarHolder(z), ExprHolder(z + 1))) == shape(e)
    assert shape((x * y).substitute(x, z + 1)) == (0.0, [("y", 1.0)], [("y", "z", 1.0)], [])
    w = PyVariable("w", V.Binary, env=_om.PyEnvironment())
    with pytest.raises(_om.PyDifferentEnvsError):
        e.substitute(x, w)
    with pytest.raises(TypeError) as info:
        e.substitute(x, 3)
    assert str(info.value).startswith("failed to extract enum Replacement ('Var | Expr')")
    assert info.value.__notes__ == ["while processing 'replacement'"]


def test_separate(xyz):
    x, y, _ = xyz
    e = 2 * x + 3 * y + x * y + 5
    first, rest = e.separate([x])
    assert shape(first) == (0.0, [("x", 2.0)], [("x", "y", 1.0)], [])
    assert shape(rest) == (5.0, [("y", 3.0)], [], [])
    empty, whole = e.separate(())
    assert shape(empty) == (0.0, [], [], []) and whole.is_equal(e - 0)
    for bad, text in (({x}, "'set' object is not an instance of 'Sequence'"),
                      ("x", "Can't extract `str` to `Vec`")):
        with pytest.raises(TypeError, match=None) as info:
            e.separate(bad)
        assert str(info.value) == text and info.value.__notes__ == ["while processing 'variables'"]


# ---- capsules ------------------------------------------------------------------------------


def test_capsule_exchange(xyz):
    e = xyz[0] + 1
    cap = e._to_capsule()
    assert type(cap).__name__ == "PyCapsule"
    f = PyExpression._from_capsule(cap)
    assert type(f) is PyExpression and f is not e
    f += 1
    assert e.get_offset() == 2.0
    with pytest.raises(ValueError, match="^input is an unexpected capsule type.$"):
        PyExpression._from_capsule(xyz[0].environment._to_capsule())
    with pytest.raises(TypeError) as info:
        PyExpression._from_capsule(3)
    assert info.value.__notes__ == ["while processing 'capsule'"]


def test_no_reference_leaks(xyz):
    import gc
    import sys

    x, y, z = xyz
    e = x + 2 * y * z + 1
    value = 1.5
    # Objects of this test only (no shared constants such as one-character strings).
    objs = [x, y, e, ExprHolder(e), VarHolder(y), (3, "cap"), {"x": value, y: value, "z": 0.0},
            value, "".join(["not ", "a number"])]
    _, _, _, holder, vholder, pair, sample, _, text = objs

    def work():
        e + x, x * holder, vholder - e, e * 2, e**2, -e
        e <= pair, e == None, e != text, x <= pair  # noqa: E711
        _om.quicksum([x, holder, vholder, value], PyExpression(x.environment))
        e.evaluate_sample(sample), list(e.items()), e.linear_items(), e.quadratic_items()
        e.variables(), e.is_equal(holder), e.separate([x]), e.substitute(x, vholder)
        for bad in (lambda: e + text, lambda: e.evaluate_sample({1: 2}), lambda: e <= [1]):
            try:
                bad()
            except TypeError:
                pass

    def counts():
        for _ in range(50):
            work()
        gc.collect()  # exception tracebacks leave cycles behind until collected
        return [sys.getrefcount(o) for o in objs]

    assert counts() == counts()
