"""Stored-format golden files: tests/data holds encodings made once by the code and checked in.

Each golden object is made here by `make_<name>`; the tests decode the checked-in bytes and compare
contents with a freshly made object, and check that the fresh object (and the decoded one) encodes
to those bytes again, so that any change of the stored format shows at once. The plain files are
compared byte for byte; the zstd ones only decode (another zstd may compress differently).

To write the files anew after a deliberate change of format:
    PYTHONPATH=build/<tree>/pkg python3 tests/test_golden.py write
The version-0 solution, which the code reads but no longer writes, is built field by field here
(`solution_v0_bytes`). The transformation record, which Python cannot build yet, has its golden file checked by
tests/cpp/serializer/golden_record_test.cpp (OM_WRITE_GOLDEN=1 writes it).
"""
import pathlib
import sys

import pytest

from orvane_model import _om
import pbwire

DATA = pathlib.Path(__file__).parent / "data"
V = _om.PyVtype
U = _om.PyUnbounded


def make_environment():
    # Every variable type, bounds of every shape, an inverted partner, every name character.
    env = _om.PyEnvironment()
    x = _om.PyVariable("x", V.Binary, env=env)
    _om.PyVariable("s", V.Spin, env=env)
    _om.PyVariable("n", V.Integer, env=env, lower=-3, upper=10)
    _om.PyVariable("m", V.Integer, env=env, lower=U)
    _om.PyVariable("r", V.Real, env=env, lower=-1.5)
    _om.PyVariable("q_1(2),3", V.Real, env=env, lower=U, upper=2.25)
    _om.PyVariable("y", V.Binary, env=env)
    x.inv()
    return env


def environment_rows(env):
    # (index, name, type, lower, upper, partner index of an inverted variable), by index.
    def side(value):
        return "Unbounded" if value is U else float(value)
    return sorted(
        (v.id, v.name, str(v.vtype), side(v.bounds.lower), side(v.bounds.upper),
         v.inv().id if v.vtype == V.InvertedBinary else None)
        for v in env.variables())


def make_expression(env=None):
    # Terms of every degree over every type, an inverted variable and a constant.
    env = env or make_environment()
    x, s, n, r, y = (env.get_variable(name) for name in ("x", "s", "n", "r", "y"))
    return 2 * x + 3 * n * r - s + 0.5 * x * s * r + n * n * n - 2.25 * x.inv() + y + 1.5


def make_collection(env=None):
    env = env or make_environment()
    x, s, n, r = (env.get_variable(name) for name in ("x", "s", "n", "r"))
    cc = _om.PyConstraintCollection()
    cc.add_constraint(x + n <= 4, "cap")
    cc.add_constraint(r * s - x.inv() >= -1, "pair")
    cc.add_constraint(n * n * r == 4.5, "cube")
    return cc


def make_model():
    env = make_environment()
    m = _om.PyModel("golden", _om.PySense.Max, env)
    m.set_objective(make_expression(env))
    for name, c in make_collection(env).items():
        m.add_constraint(c, name)
    return m


def make_solution():
    # Columns of every kind, every per-sample list, both feasibility tables (one entry each, so
    # that the bytes do not depend on a hash map's order).
    env = make_environment()
    return _om.PySolution(
        [{"x": 1, "s": -1, "n": -3, "m": -2**40, "r": 0.25, "q_1(2),3": 2.25, "y": 0},
         {"x": 0, "s": 1, "n": 7, "m": 5, "r": -1.5e300, "q_1(2),3": -7.0, "y": 1}],
        [2, 1], [0.5, 3.0], [1.5, -2.0], [True, False], [{"cap": True}, {"cap": False}],
        {"n": [True, False]}, None, _om.PySense.Max, env, None, None)


def solution_v0_bytes():
    # The earlier solution format, which the code reads but no longer writes: built here field by
    # field (values sample by sample within each kind, one optional boolean row per sample).
    def signed(values):
        return [v & (2**64 - 1) for v in values]

    def rows(num, table):
        return b"".join(pbwire.f_bytes(num, pbwire.f_bytes(1, pbwire.f_packed(1, r)))
                        for r in table)
    message = b"".join([
        pbwire.f_varint(1, 2), pbwire.f_varint(2, 5),
        pbwire.f_bytes(3, bytes([0, 1, 2, 3, 4])), pbwire.f_bytes(4, bytes([1, 0])),
        pbwire.f_packed(5, signed([-1, 1])), pbwire.f_packed(6, signed([-3, 7])),
        pbwire.f_doubles(7, [0.25, -1.5]), pbwire.f_packed(8, [2, 1]),
        pbwire.f_doubles(9, [1.5, -2.0]), pbwire.f_packed(10, [1, 1]),
        pbwire.f_doubles(11, [0.5, 3.0]), pbwire.f_packed(12, [1, 1]),
        pbwire.f_varint(13, 0), pbwire.f_strings(15, ["x", "s", "n", "r", "gone"]),
        rows(16, [[1, 0], [1, 1]]), rows(17, [[1, 1, 0, 1, 1], [1, 1, 1, 1, 1]]),
        pbwire.f_strings(18, ["Maximize"]),
    ])
    return pbwire.enveloped(message, version=0)


def solution_rows(s):
    # Per sample: values, count, objective value, raw energy, feasibility, both tables (as dicts:
    # their order is a hash map's).
    return (s.variable_names, str(s.sense), [
        (list(r.sample), r.counts, r.obj_value, r.raw_energy, r.feasible, r.constraints,
         r.variable_bounds) for r in s.results])


def decode_on_golden_environment(decode):
    # The object's variables are those of the golden environment, decoded from its file.
    def read(data):
        return decode(data, _om.PyEnvironment.decode((DATA / "environment.bin").read_bytes()))
    return read


def collection_rows(cc):
    return [(name, str(c.comparator), c.rhs, str(c.lhs)) for name, c in cc.items()]


def model_rows(m):
    return (m.name, str(m.sense), str(m.objective), collection_rows(m.constraints),
            environment_rows(m.environment))


# name: (maker, decoder, contents)
GOLDEN = {
    "environment": (make_environment, _om.PyEnvironment.decode, environment_rows),
    "expression": (make_expression, decode_on_golden_environment(_om.PyExpression.decode), str),
    "collection": (make_collection, decode_on_golden_environment(
        _om.PyConstraintCollection.decode), collection_rows),
    "model": (make_model, _om.PyModel.decode, model_rows),
    "solution": (make_solution, _om.PySolution.decode, solution_rows),
}


def golden_files(name):
    return DATA / f"{name}.bin", DATA / f"{name}.zst.bin"


@pytest.mark.parametrize("name", sorted(GOLDEN))
def test_golden_decodes_to_the_made_contents(name):
    make, decode, contents = GOLDEN[name]
    plain, packed = golden_files(name)
    want = contents(make())
    assert contents(decode(plain.read_bytes())) == want
    assert contents(decode(packed.read_bytes())) == want


@pytest.mark.parametrize("name", sorted(GOLDEN))
def test_golden_bytes_are_what_the_code_writes(name):
    make, decode, _ = GOLDEN[name]
    plain, _ = golden_files(name)
    data = plain.read_bytes()
    assert make().encode(compress=False) == data
    assert decode(data).encode(compress=False) == data


def test_golden_version_zero_solution():
    # Read by its own reader: constraint entries named by position, bound entries by column
    # (the dropped column's too), values of each kind taken sample by sample.
    data = (DATA / "solution_v0.bin").read_bytes()
    assert data == solution_v0_bytes()
    s = _om.PySolution.decode(data)
    everything = {"x": True, "s": True, "n": True, "r": True, "gone": True}
    assert solution_rows(s) == (["x", "s", "n", "r"], "PySense.Max", [
        ([1, -1, -3, 0.25], 2, 1.5, 0.5, False, {"c0": True, "c1": False},
         {**everything, "n": False}),
        ([0, 1, 7, -1.5], 1, -2.0, 3.0, True, {"c0": True, "c1": True}, everything),
    ])
    # Written again, it is a version-1 solution with the same contents.
    assert solution_rows(_om.PySolution.decode(s.encode())) == solution_rows(s)


def write():
    DATA.mkdir(exist_ok=True)
    for name, (make, _, _) in sorted(GOLDEN.items()):
        plain, packed = golden_files(name)
        plain.write_bytes(make().encode(compress=False))
        packed.write_bytes(make().encode(compress=True))
        print("wrote", plain, packed)
    (DATA / "solution_v0.bin").write_bytes(solution_v0_bytes())


if __name__ == "__main__" and sys.argv[1:] == ["write"]:
    write()
