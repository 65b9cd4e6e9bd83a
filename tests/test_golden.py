"""Stored-format golden files: tests/data holds encodings made once by the code and checked in.

Each golden object is made here by `make_<name>`; the tests decode the checked-in bytes and compare
contents with a freshly made object, and check that the fresh object (and the decoded one) encodes
to those bytes again, so that any change of the stored format shows at once. The plain files are
compared byte for byte; the zstd ones only decode (another zstd may compress differently).

To write the files anew after a deliberate change of format:
    PYTHONPATH=build/<tree>/pkg python3 tests/test_golden.py write
The transformation record, which Python cannot build yet, has its golden file checked by
tests/cpp/serializer/golden_record_test.cpp (OM_WRITE_GOLDEN=1 writes it).
"""
import pathlib
import sys

import pytest

from orvane_model import _om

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


def write():
    DATA.mkdir(exist_ok=True)
    for name, (make, _, _) in sorted(GOLDEN.items()):
        plain, packed = golden_files(name)
        plain.write_bytes(make().encode(compress=False))
        packed.write_bytes(make().encode(compress=True))
        print("wrote", plain, packed)


if __name__ == "__main__" and sys.argv[1:] == ["write"]:
    write()
