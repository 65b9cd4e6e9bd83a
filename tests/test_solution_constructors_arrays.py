"""Solutions from NumPy arrays, bit-string counts, random draws and other solutions."""

import numpy as np
import pytest

from orvane_model import _om

B, S, I, R = _om.PyVtype.Binary, _om.PyVtype.Spin, _om.PyVtype.Integer, _om.PyVtype.Real
MIN, MAX = _om.PySense.Min, _om.PySense.Max


def columns(s):
    out = {name: [] for name in s.variable_names}
    for row in s.samples:
        for name, value in zip(s.variable_names, row):
            out[name].append(value)
    return out


def rows(s):
    return [list(r) for r in s.samples]


def from_arrays(data, variables=None, env=None, model=None, timing=None, counts=None, sense=None,
                energies=None, tol=None):
    return _om.PySolution.from_arrays(data, variables, env, model, timing, counts, sense,
                                      energies, tol)


def from_counts(data, env=None, model=None, timing=None, sense=None, bit_order="LTR",
                energies=None, var_order=None, tol=None):
    return _om.PySolution.from_counts(data, env, model, timing, sense, bit_order, energies,
                                      var_order, tol)


def from_random(n, seed=None, env=None, model=None, sense=None, tol=None):
    return _om.PySolution.from_random(n, seed, env, model, sense, tol)


@pytest.fixture
def xy(env):
    return env, _om.PyVariable("x", B, env=env), _om.PyVariable("y", B, env=env)


# ---- from_arrays ----------------------------------------------------------------------------


def test_from_arrays_folds_and_orders(xy):
    env = xy[0]
    s = from_arrays(np.array([[0.0, 1.0], [0.0, 1.0], [1.0, 1.0]]), env=env)
    assert rows(s) == [[0, 1], [1, 1]] and s.counts.tolist() == [2, 1]
    # Array column 0 feeds y, column 1 feeds x; the result keeps environment order.
    s = from_arrays(np.array([[1.0, 0.0]]), ["y", "x"], env)
    assert s.variable_names == ["x", "y"] and rows(s) == [[0, 1]]
    s = from_arrays(np.zeros((0, 2)), None, env, counts=None)
    assert len(s) == 0 and s.counts.tolist() == [] and s.variable_names == ["x", "y"]


@pytest.mark.parametrize("view", [
    lambda a: np.asfortranarray(a),
    lambda a: np.ascontiguousarray(a[::-1])[::-1],
    lambda a: np.asfortranarray(a[:, ::-1])[:, ::-1],
    lambda a: np.repeat(a, 2, axis=1)[:, ::2],
    lambda a: np.repeat(a, 3, axis=0)[::3],
])
def test_from_arrays_reads_any_strides(env, view):
    _om.PyVariable("a", I, lower=-100, upper=100, env=env)
    _om.PyVariable("b", R, env=env)
    _om.PyVariable("c", S, env=env)
    base = np.array([[1.0, 0.25, -1.0], [2.0, 0.5, 1.0], [-3.0, 0.75, -1.0], [4.0, 1.0, 1.0]])
    strided = view(base)
    assert not strided.flags.c_contiguous or strided is base
    assert rows(from_arrays(strided, env=env)) == rows(from_arrays(base, env=env))


def test_from_arrays_tolerance_only_where_applied(env):
    _om.PyVariable("r", R, env=env)
    assert len(from_arrays(np.array([[0.5]]), env=env, tol=1.5)) == 1
    _om.PyVariable("x", B, env=env)
    assert len(from_arrays(np.zeros((0, 2)), env=env, tol=1.5)) == 0
    with pytest.raises(_om.PyInvalidToleranceError):
        from_arrays(np.array([[0.5, 1.0]]), env=env, tol=1.5)


@pytest.mark.parametrize("args,cls,message", [
    (dict(data=np.array([[0.5, 1.0]])), _om.PySampleIncompatibleVtypeError,
     "sample contains incompatible variable assignments"),
    (dict(data=np.array([[1.0, 1.0]]), variables=["x", "q"]), _om.PySampleUnexpectedVariableError,
     "sample contains unexpected variable: q"),
    # A bad value in an earlier column is reported before an unknown name in a later one.
    (dict(data=np.array([[0.5, 1.0]]), variables=["x", "q"]), _om.PySampleIncompatibleVtypeError,
     "sample contains incompatible variable assignments"),
    # Mended: shapes and lengths out of step are refused.
    (dict(data=np.array([[1.0, 1.0]]), variables=["x"]), ValueError,
     "variables length does not match number of array columns."),
    (dict(data=np.array([[1.0, 1.0]]), variables=["x", "x"]), ValueError,
     "variables names 'x' more than once."),
    (dict(data=np.array([[1.0, 1.0]]), counts=[1, 1]), ValueError,
     "counts length does not match number of samples."),
    (dict(data=np.array([[1.0, 1.0]]), energies=[]), ValueError,
     "energies length does not match number of samples."),
])
def test_from_arrays_errors(xy, args, cls, message):
    with pytest.raises(cls) as info:
        from_arrays(env=xy[0], **args)
    assert str(info.value) == message


def test_from_arrays_uncovered_variable_and_inverted(env):
    x = _om.PyVariable("x", B, env=env)
    _om.PyVariable("y", B, env=env)
    with pytest.raises(ValueError) as info:
        from_arrays(np.array([[1.0]]), ["x"], env)
    assert str(info.value) == "variable 'y' length does not match number of samples."
    nx = ~x
    s = from_arrays(np.array([[1.0, 0.0]]), ["x", "y"], env)
    assert s.variable_names == ["x", "y"]
    with pytest.raises(_om.PySampleUnexpectedVariableError, match="inverted binary"):
        from_arrays(np.array([[1.0, 0.0]]), [nx, "y"], env)


@pytest.mark.parametrize("data,text", [
    ([[1.0]], "'list' object is not an instance of 'ndarray'"),
    (np.zeros((1, 1), dtype=np.int64), "expected an array of float64, got int64"),
    (np.zeros(2), "expected a two-dimensional array, got 1 dimension(s)"),
    (np.zeros((1, 1), dtype=">f8"), "expected an array of float64, got >f8"),
])
def test_from_arrays_data_conversion(xy, data, text):
    with pytest.raises(TypeError) as info:
        from_arrays(data, env=xy[0])
    assert str(info.value) == text and info.value.__notes__ == ["while processing 'data'"]


def test_from_arrays_conflicts(xy):
    env = xy[0]
    m = _om.PyModel("m", MIN, env)
    with pytest.raises(ValueError, match="either `env` or `model`"):
        from_arrays(np.zeros((1, 2)), env=env, model=m, sense=MAX)


# ---- from_counts ----------------------------------------------------------------------------


def test_from_counts_bit_orders_and_var_order(env):
    _om.PyVariable("a", B, env=env)
    _om.PyVariable("b", B, env=env)
    assert columns(from_counts({"01": 3}, env)) == {"a": [0], "b": [1]}
    assert columns(from_counts({"01": 3}, env, bit_order="RTL")) == {"a": [1], "b": [0]}
    s = from_counts({"01": 3}, env, var_order=["b", "a"])
    assert s.variable_names == ["a", "b"] and columns(s) == {"a": [1], "b": [0]}
    assert s.counts.tolist() == [3]
    s = from_counts({"0": 0}, env, var_order=["b"])
    assert s.variable_names == ["b"] and s.counts.tolist() == [0]
    s = from_counts({}, env)
    assert s.variable_names == ["a", "b"] and s.counts.tolist() == []
    assert len(from_counts({"00": 1}, env, tol=5.0)) == 1


def test_from_counts_spins_and_folding(env):
    _om.PyVariable("s", S, env=env)
    s = from_counts({"0": 1, "1": 2}, env, energies=[0.5, -0.5])
    assert columns(s) == {"s": [1, -1]} and s.counts.tolist() == [1, 2]
    assert s.raw_energies.tolist() == [0.5, -0.5]


@pytest.mark.parametrize("setup,kwargs,cls,message", [
    ("bb", dict(data={"01": 1, "011": 1}), _om.PySampleIncorrectLengthError,
     "sample incorrect length: sample at index '1' has an unexpected length"),
    ("bb", dict(data={"0x": 1}), _om.PyTranslationError,
     "translation error: unexpected char in bitstring."),
    ("bb", dict(data={"01": 1}, bit_order="ltr"), _om.PyTranslationError,
     "translation error: `bit_order` must be 'RTL' or 'LTR'."),
    ("bi", dict(data={"01": 1}, bit_order="ltr"), _om.PyTranslationError,
     "translation error: solution contains reference to non-binary or non-spin variables."),
    ("bv", dict(data={"0": 1}), _om.PyTranslationError,
     "translation error: solution contains reference to non-binary or non-spin variables."),
    ("bb", dict(data={"0": 1}, var_order=["q"]), _om.PySampleUnexpectedVariableError,
     "sample contains unexpected variable: q"),
    # Mended: energies out of step and a variable named twice are refused.
    ("bb", dict(data={"01": 1}, energies=[1.0, 2.0]), ValueError,
     "energies length does not match number of samples."),
    ("bb", dict(data={"01": 1}, var_order=["a", "a"]), ValueError,
     "var_order names 'a' more than once."),
])
def test_from_counts_errors(env, setup, kwargs, cls, message):
    a = _om.PyVariable("a", B, env=env)
    if setup == "bb":
        _om.PyVariable("b", B, env=env)
    elif setup == "bi":
        _om.PyVariable("b", I, env=env)
    else:
        ~a
    with pytest.raises(cls) as info:
        from_counts(env=env, **kwargs)
    assert str(info.value) == message


def test_from_counts_conversions(xy):
    env = xy[0]
    with pytest.raises(OverflowError) as info:
        from_counts({"01": -1}, env)
    assert info.value.__notes__ == ["while processing 'data'"]
    with pytest.raises(TypeError) as info:
        from_counts({"01": 1}, env, bit_order=None)
    assert info.value.__notes__ == ["while processing 'bit_order'"]
    with pytest.raises(TypeError) as info:
        from_counts({"01": 1}, env, var_order="ab")
    assert info.value.__notes__ == ["while processing 'var_order'"]


# ---- from_random ----------------------------------------------------------------------------

M64 = (1 << 64) - 1
def pcg32_key(seed):
    state, words = seed, []
    for _ in range(8):
        state = (state * 6364136223846793005 + 11634580027462260723) & M64
        xorshifted = (((state >> 18) ^ state) >> 27) & 0xFFFFFFFF
        rot = state >> 59
        words.append(((xorshifted >> rot) | (xorshifted << ((32 - rot) & 31))) & 0xFFFFFFFF)
    return words

def rotl(v, n):
    return ((v << n) | (v >> (32 - n))) & 0xFFFFFFFF

def chacha_block(state, rounds):
    x = list(state)
    def qr(a, b, c, d):
        x[a] = (x[a] + x[b]) & 0xFFFFFFFF; x[d] = rotl(x[d] ^ x[a], 16)
        x[c] = (x[c] + x[d]) & 0xFFFFFFFF; x[b] = rotl(x[b] ^ x[c], 12)
        x[a] = (x[a] + x[b]) & 0xFFFFFFFF; x[d] = rotl(x[d] ^ x[a], 8)
        x[c] = (x[c] + x[d]) & 0xFFFFFFFF; x[b] = rotl(x[b] ^ x[c], 7)
    for _ in range(rounds // 2):
        qr(0, 4, 8, 12); qr(1, 5, 9, 13); qr(2, 6, 10, 14); qr(3, 7, 11, 15)
        qr(0, 5, 10, 15); qr(1, 6, 11, 12); qr(2, 7, 8, 13); qr(3, 4, 9, 14)
    return [(a + b) & 0xFFFFFFFF for a, b in zip(x, state)]

class ReferenceChaCha12:
    def __init__(self, seed):
        self.state = [0x61707865, 0x3320646E, 0x79622D32, 0x6B206574] + pcg32_key(seed) + [0] * 4
        self.buf = []
    def u32(self):
        if not self.buf:
            self.buf = chacha_block(self.state, 12)
            self.state[12] = (self.state[12] + 1) & 0xFFFFFFFF
        return self.buf.pop(0)
    def u64(self):
        lo = self.u32()
        return lo | (self.u32() << 32)
    def boolean(self):
        return self.u32() >> 31 == 1
    def int_range(self, low, high):
        rng = (high - low + 1) & M64
        if rng == 0:
            return self.u64()
        zone = ((rng << (64 - rng.bit_length())) & M64) - 1
        while True:
            p = self.u64() * rng
            if p & M64 <= zone:
                return low + (p >> 64)


def test_from_random_matches_the_reference_generator(env):
    # Column after column, one draw per sample: binary from the top bit of one word, spin the
    # same, integers by multiply-and-reject over the inclusive range.
    names = []
    for i in range(30):
        names.append(f"b{i}")
        _om.PyVariable(f"b{i}", B if i % 3 else S, env=env)
    _om.PyVariable("k", I, lower=-3, upper=1000, env=env)
    n = 6
    s = from_random(n, 42, env)
    ref = ReferenceChaCha12(42)
    expected = {}
    for i in range(30):
        draws = [ref.boolean() for _ in range(n)]
        expected[f"b{i}"] = [1 if d else (0 if i % 3 else -1) for d in draws]
    expected["k"] = [ref.int_range(-3, 1000) for _ in range(n)]
    assert len(s) == n and columns(s) == expected


def test_from_random_fixed_first_values(env):
    _om.PyVariable("k", I, lower=0, upper=100, env=env)
    assert columns(from_random(5, 0, env))["k"] == [78, 2, 59, 26, 22]


def test_from_random_reproducible_and_seed_zero(env):
    _om.PyVariable("x", B, env=env)
    _om.PyVariable("r", R, lower=0, upper=1, env=env)
    _om.PyVariable("k", I, env=env)
    a, b = from_random(50, 0, env), from_random(50, 0, env)
    assert rows(a) == rows(b) and a.counts.tolist() == b.counts.tolist()
    assert rows(from_random(50, 1, env)) != rows(a)
    assert rows(from_random(50, None, env)) != rows(from_random(50, None, env))
    assert all(0.0 <= v <= 1.0 for v in columns(a)["r"])
    # Integers never store 2^63 (mended): every value converts back to a 64-bit integer.
    assert all(0 <= v <= 9223372036854774784 for v in columns(a)["k"])
    assert a.runtime is not None and a.runtime.qpu is None
    # Reordered variables receive other values.
    env2 = _om.PyEnvironment()
    _om.PyVariable("k", I, env=env2)
    _om.PyVariable("r", R, lower=0, upper=1, env=env2)
    _om.PyVariable("x", B, env=env2)
    assert columns(from_random(50, 0, env2))["k"] != columns(a)["k"]


def test_from_random_shapes(env):
    assert from_random(3, 1, env).counts.tolist() == [1, 1, 1]
    x = _om.PyVariable("x", B, env=env)
    ~x
    _om.PyVariable("y", B, env=env)
    s = from_random(1000, 3, env)
    assert s.variable_names == ["x", "y"] and len(s) <= 4 and sum(s.counts.tolist()) == 1000
    s = from_random(0, 3, env)
    assert s.variable_names == ["x", "y"] and len(s) == 0 and s.counts.tolist() == []


def test_from_random_ranges(env):
    _om.PyVariable("k", I, lower=3, upper=3, env=env)
    # Mended: an unbounded side of a real variable lies 10^6 from the other.
    _om.PyVariable("r", R, env=env)
    _om.PyVariable("u", R, lower=_om.PyUnbounded, upper=_om.PyUnbounded, env=env)
    _om.PyVariable("d", R, lower=_om.PyUnbounded, upper=-5, env=env)
    c = columns(from_random(200, 9, env))
    assert set(c["k"]) == {3}
    assert all(0.0 <= v <= 1e6 for v in c["r"]) and max(c["r"]) > 1e3
    assert all(-1e6 <= v <= 1e6 for v in c["u"]) and min(c["u"]) < 0 < max(c["u"])
    assert all(-5 - 1e6 <= v <= -5 for v in c["d"])


@pytest.mark.parametrize("lower,upper,vtype,reason", [
    (2, 1, R, "low > high (or equal if exclusive) in uniform distribution"),
    (-1e308, 1e308, R, "Non-finite range in uniform distribution"),
    (5, 4, I, "low > high (or equal if exclusive) in uniform distribution"),
    (-1e19, 0, I, "unexpected bounds."),
])
def test_from_random_range_errors(env, lower, upper, vtype, reason):
    _om.PyVariable("v", vtype, lower=lower, upper=upper, env=env)
    with pytest.raises(_om.PyRandomSamplingError) as info:
        from_random(0, 1, env)
    assert str(info.value) == "random sampling failed due to: " + reason


def test_from_random_resolution_and_memory(env):
    m = _om.PyModel("m", MAX, env)
    x = _om.PyVariable("x", B, env=env)
    m.set_objective(x)
    with pytest.raises(ValueError, match="either `env` or `model`"):
        from_random(1, 1, env, m)
    with pytest.raises(ValueError, match="either `sense` or `model`"):
        from_random(1, 1, None, m, MIN)
    s = from_random(10, 1, None, m)
    assert s.sense == MAX and s.obj_values is not None
    assert from_random(1, 1, env, tol=1.5) is not None
    with pytest.raises(_om.PyInvalidToleranceError):
        from_random(1, 1, None, m, tol=1.5)
    with pytest.raises(_om.PyNoActiveEnvironmentFoundError):
        from_random(1, 1)
    with env:
        assert from_random(2, 1).variable_names == ["x"]
    # Mended: more samples than memory can hold end in MemoryError.
    with pytest.raises(MemoryError):
        from_random(2**63, 1, env)


# ---- from_many ------------------------------------------------------------------------------


def test_from_many_merges(env):
    x = _om.PyVariable("x", B, env=env)
    y = _om.PyVariable("y", I, env=env)
    timing_a = _om.PyTimer.start().stop()
    timing_a.qpu = 1.5
    timing_b = _om.PyTimer.start().stop()
    timing_b.qpu = 2.5
    a = _om.PySolution.from_dicts([{"x": 1, "y": 2}, {"x": 0, "y": 2}], env, None, timing_a,
                                  None, None, [1.0, 2.0], None)
    b = _om.PySolution.from_dicts([{"y": 2, "x": 1}], env, None, timing_b, [4], None, [1.0],
                                  None)
    s = _om.PySolution.from_many([a, b], None, None)
    assert s.variable_names == ["x", "y"] and rows(s) == [[1, 2], [0, 2]]
    assert s.counts.tolist() == [5, 1] and s.raw_energies.tolist() == [1.0, 2.0]
    assert s.runtime.qpu == 4.0 and s.runtime.start == min(timing_a.start, timing_b.start)
    # Energies or timing missing in one input: absent in the result.
    c = _om.PySolution.from_dicts([{"x": 1, "y": 3}], env, None, None, None, None, None, None)
    s = _om.PySolution.from_many([a, c], None, None)
    assert s.raw_energies is None and s.runtime is None
    twice = _om.PySolution.from_many([c, c], None, None)
    assert twice.counts.tolist() == [2]
    empty = _om.PySolution.from_many([], _om.PyModel("m", MAX, env), None)
    assert len(empty) == 0 and empty.sense == MIN and empty.runtime is None
    assert _om.PySolution.from_many([a], None, None) == a


def test_from_many_errors(env):
    x = _om.PyVariable("x", B, env=env)
    _om.PyVariable("s", S, env=env)
    a = _om.PySolution.from_dict({"x": 1}, env, None, None, None, None, None, None)
    mx = _om.PySolution.from_dict({"x": 1, "s": 1}, env, None, None, None, MAX, None, None)
    with pytest.raises(_om.PyUnsupportedOperationError) as info:
        _om.PySolution.from_many([a, mx], None, None)
    assert str(info.value) == (
        "unsupported operation: solutions with different sense cannot be merged.")
    b = _om.PySolution.from_dict({"s": 1}, env, None, None, None, None, None, None)
    with pytest.raises(_om.PyUnsupportedOperationError) as info:
        _om.PySolution.from_many([a, b], None, None)
    assert str(info.value) == (
        "unsupported operation: solutions with different variables cannot be merged.")
    spin_x = _om.PySolution([{"x": 1}], None, None, None, None, None, None, None, None, None,
                            [S], None)
    with pytest.raises(_om.PySampleColCreationError) as info:
        _om.PySolution.from_many([a, spin_x], None, None)
    assert str(info.value) == "invalid data type: spin"
    with pytest.raises(_om.PySampleColCreationError) as info:
        _om.PySolution.from_many([spin_x, a], None, None)
    assert str(info.value) == "invalid data type: binary"
    with pytest.raises(TypeError) as info:
        _om.PySolution.from_many([a, 1], None, None)
    assert str(info.value) == "Expected (Py)Solution"
    # Mended: tables that do not name the same entries would fall out of step.
    t1 = _om.PySolution([{"x": 1}], None, None, None, None, [{"c": True}], None, None, None, None,
                        [B], None)
    t2 = _om.PySolution([{"x": 0}], None, None, None, None, [{"d": True}], None, None, None, None,
                        [B], None)
    with pytest.raises(_om.PyUnsupportedOperationError, match="different constraints"):
        _om.PySolution.from_many([t1, t2], None, None)
