"""Byte forms of expressions: exact messages, round trips, refusals, argument errors, and
damaged input."""

import random
import struct

import numpy as np
import pytest

from holders import EnvHolder
from orvane_model import _om
from pbwire import enveloped, f_doubles, f_packed, f_varint, read_fields, zstd_frame

PyEnvironment = _om.PyEnvironment
PyExpression = _om.PyExpression
PyVariable = _om.PyVariable
V = _om.PyVtype


def binaries(env, n):
    return [PyVariable(f"x{i}", V.Binary, env=env) for i in range(n)]


def double(v):
    return struct.pack("<d", v)


def decode(data, env):
    return PyExpression.decode(data, env)


def bare(data):
    # The object message inside the envelopes of an uncompressed encoding.
    return read_fields(read_fields(data)[2]).get(2, b"") if data else b""


# ---- exact bytes ----------------------------------------------------------------------------

WORKED = [
    ("constant 0", lambda x: PyExpression.const(0, x[0].environment), ""),
    ("constant only", lambda x: PyExpression.const(3.5, x[0].environment),
     "19 00 00 00 00 00 00 0C 40"),
    ("2 x0 + 3", lambda x: 2 * x[0] + 3,
     "08 01 12 01 01 19 00 00 00 00 00 00 08 40 22 08 00 00 00 00 00 00 00 40"),
    ("1.5 x0 x1", lambda x: 1.5 * x[0] * x[1],
     "08 02 12 02 01 01 28 01 32 01 00 3A 01 01 42 08 00 00 00 00 00 00 F8 3F 4A 01 01"),
    ("x1 - 0.5 x0 x2", lambda x: x[1] - 0.5 * x[0] * x[2],
     "08 03 12 03 01 01 01 22 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 F0 3F "
     "28 01 32 01 00 3A 01 02 42 08 00 00 00 00 00 00 E0 BF 4A 01 01"),
    ("2 x0 x1 x2", lambda x: 2 * x[0] * x[1] * x[2],
     "08 03 12 03 01 01 01 50 01 5A 08 00 00 00 00 00 00 00 40 62 03 00 01 02 6A 01 03"),
]


@pytest.mark.parametrize("name,make,message", WORKED, ids=[w[0] for w in WORKED])
def test_worked_bytes(env, name, make, message):
    x = binaries(env, 3)
    e = make(x)
    message = bytes.fromhex(message)
    expected = enveloped(message) if message else b""
    assert e.encode(compress=False) == expected
    assert e.serialize(False) == expected
    for data in (expected, e.encode()):
        back = decode(data, env)
        assert back.is_equal(e) and back.get_offset() == e.get_offset()
        assert back.environment.id == env.id


def test_constant_zero(env):
    e = PyExpression(env=env)
    assert e.encode(compress=False) == b""
    back = decode(b"", env)
    assert back.is_constant() and back.get_offset() == 0
    assert not back.has_quadratic() and not back.has_higher_order()
    assert back.is_equal(e)


def test_compress_and_level_arguments(env):
    x = binaries(env, 3)
    e = x[0] * x[1] + x[2] * 4 - 1
    plain = e.encode(compress=False)
    assert e.encode(None) == plain == e.encode(compress=np.bool_(False)) == e.serialize(None, 7)
    packed = e.encode()
    assert packed == e.encode(True) == e.encode(level=None) == e.encode(True, 3) == e.serialize()
    assert packed == e.encode(np.bool_(True), level=np.int32(3))
    assert zstd_frame(packed)[:4] == b"\x28\xb5\x2f\xfd"
    for level in (0, 100, -5, 2**31 - 1, -(2**31), 19):
        assert decode(e.encode(level=level), env).is_equal(e)


class Index:
    def __index__(self):
        return 5


def test_level_through_index(env):
    e = binaries(env, 1)[0] + 1
    assert e.encode(level=Index()) == e.encode(level=5)


# ---- round trips ------------------------------------------------------------------------------

def sample_expression(env):
    a = PyVariable("a", V.Integer, env=env, lower=-2, upper=7)
    s = PyVariable("s", V.Spin, env=env)
    r = PyVariable("r", V.Real, env=env)
    b = PyVariable("b", V.Binary, env=env)
    return 3 * a - s * r + 2 * a * s * r + b.inv() * 4 - 2.5 * b * b.inv() * a + 0.25


def test_round_trip_with_the_same_environment(env):
    e = sample_expression(env)
    for data in (e.encode(), e.encode(compress=False), e.serialize()):
        for reader in (PyExpression.decode, PyExpression.deserialize):
            back = reader(data, env)
            assert type(back) is PyExpression
            assert back.is_equal(e)
            assert back.environment.id == env.id
    assert decode(e.encode(), EnvHolder(env)).is_equal(e)


def test_round_trip_across_a_new_environment(env):
    e = sample_expression(env)
    env_bytes = env.encode()
    first = decode(e.encode(), env_bytes)
    second = PyExpression.deserialize(e.serialize(), env.encode(compress=False))
    for back in (first, second):
        assert back.environment.id != env.id
        assert back.environment.equal_contents(env)
        assert back.equal_contents(e) and not back.is_equal(e)
        assert str(back) == str(e)
    # Each decode of environment bytes makes an environment of its own.
    assert first.environment.id != second.environment.id


def test_inverted_binary_linear_terms_survive(env):
    x = PyVariable("x", V.Binary, env=env)
    e = 2 * x.inv() + 3 * x - 1
    back = decode(e.encode(), env.encode())
    assert back.equal_contents(e)
    assert [(v.name, c) for v, c in back.linear_items()] == [("x", 3.0), ("~x", 2.0)]
    # The message marks the inverted variable active but does not count it.
    fields = read_fields(bare(e.encode(compress=False)))
    assert fields[1] == 1 and fields[2] == b"\x01\x01"


def test_objective_view_decodes_standalone(env):
    x = binaries(env, 2)
    m = _om.PyModel("m", _om.PySense.Min, env)
    m.set_objective(x[0] + 2 * x[1])
    back = decode(m.objective.encode(), env)
    assert back.is_equal(m.objective)
    m.set_objective(x[0])
    assert not back.is_equal(m.objective)


# ---- refusals -----------------------------------------------------------------------------------

def damaged_frame(env):
    frame = zstd_frame(env.encode())
    return enveloped(frame[:-3], compressed=True)


def unknown_index_cases():
    quad = (f_varint(5, 1) + f_packed(6, [0]) + f_packed(7, [9]) + f_doubles(8, [1.0])
            + f_packed(9, [1]))
    return [
        (f_packed(2, [1, 1, 1, 1, 1, 1]) + f_doubles(4, [0, 0, 0, 0, 0, 1.0]),
         "SerExpression.active: variable index 5 is not in the environment"),
        (quad, "SerExpression.quad_neighborhoods: variable index 9 is not in the environment"),
        (f_varint(10, 1) + f_doubles(11, [0.0]) + f_packed(12, [0, 1, 2**32 - 1])
         + f_packed(13, [3]),
         "SerExpression.ho_indices: variable index 4294967295 is not in the environment"),
    ]


@pytest.mark.parametrize("message,text", unknown_index_cases())
def test_indices_the_environment_lacks_are_refused(env, message, text):
    binaries(env, 3)
    with pytest.raises(_om.PyDecodeError) as info:
        decode(enveloped(message), env)
    assert str(info.value) == "decoding failed: " + text
    # Environment bytes are checked the same way.
    with pytest.raises(_om.PyDecodeError) as info:
        decode(enveloped(message), env.encode())
    assert str(info.value) == "decoding failed: " + text


def test_version_one_messages(env):
    binaries(env, 6)
    # Sparse linear part: repeated indices add up, a sum of 0 keeps its term.
    message = f_packed(14, [5, 5, 2]) + f_doubles(4, [1.0, -1.0, 4.0]) + f_varint(19, 1)
    back = decode(enveloped(message, version=1), env)
    assert [(v.name, c) for v, c in back.linear_items()] == [("x2", 4.0), ("x5", 0.0)]
    # Read as version 0 the sparse fields are unknown: no linear part.
    assert decode(enveloped(message), env).linear_items() == []


WIRE = "decoding failed: failed to decode Protobuf message: "
EXPR_REFUSALS = [
    ("offset cut short", lambda env: enveloped(bytes.fromhex("19 00 00")),
     _om.PyDecodeError, WIRE + "SerExpression.offset: buffer underflow"),
    ("quad_size wrong wire type", lambda env: enveloped(bytes.fromhex("2D 00 00 00 00")),
     _om.PyDecodeError,
     WIRE + "SerExpression.quad_size: invalid wire type: ThirtyTwoBit (expected Varint)"),
    ("names unknown to v1", lambda env: enveloped(bytes.fromhex("70 80"), version=1),
     _om.PyDecodeError, WIRE + "SerExpression.linear_indices: invalid varint"),
    ("bare message of 1.5 x0 x1", lambda env: bytes.fromhex(WORKED[3][2]),
     _om.PyInternalPanicError, "internal panic: unkown version"),
    ("version 2 envelope", lambda env: bytes.fromhex("08 02"),
     _om.PyInternalPanicError, "internal panic: unkown version"),
    ("incomplete frame", lambda env: damaged_frame(env), OSError, "incomplete frame"),
    ("not a frame", lambda env: enveloped(b"not zstd", compressed=True), OSError,
     "Unknown frame descriptor"),
    ("quadratic positions past their lists",
     lambda env: enveloped(f_varint(5, 1) + f_packed(6, [0]) + f_packed(7, [1])
                           + f_doubles(8, [1.0]) + f_packed(9, [2])),
     _om.PyInternalPanicError,
     "internal panic: malformed SerExpression: quad_neighborhoods_len runs past the end of "
     "quad_neighborhoods or quad_neighborhoods_values"),
    ("monomial past the indices",
     lambda env: enveloped(f_varint(10, 1) + f_doubles(11, [1.0]) + f_packed(12, [0, 1])
                           + f_packed(13, [3])),
     _om.PyInternalPanicError,
     "internal panic: malformed SerExpression: ho_lens runs past the end of ho_indices"),
    ("monomial of no index",
     lambda env: enveloped(f_varint(10, 1) + f_doubles(11, [1.0]) + f_packed(13, [0])),
     _om.PyInternalPanicError,
     "internal panic: malformed SerExpression: ho_lens holds a monomial of no index"),
]


@pytest.mark.parametrize("name,data,cls,text", EXPR_REFUSALS, ids=[c[0] for c in EXPR_REFUSALS])
@pytest.mark.parametrize("reader", ["decode", "deserialize"])
def test_decode_refusals(env, reader, name, data, cls, text):
    binaries(env, 3)
    with pytest.raises(cls) as info:
        getattr(PyExpression, reader)(data(env), env)
    assert str(info.value) == text


ENV_REFUSALS = [
    (lambda env: damaged_frame(env), OSError, "incomplete frame"),
    (lambda env: enveloped(bytes.fromhex("1A 05 00")), _om.PyDecodeError,
     WIRE + "SerEnvironment.binary: buffer underflow"),
    (lambda env: bytes.fromhex("08 03"), _om.PyInternalPanicError,
     "internal panic: unkown version"),
]


@pytest.mark.parametrize("env_data,cls,text", ENV_REFUSALS)
def test_environment_bytes_are_read_first(env, env_data, cls, text):
    binaries(env, 1)
    # The environment is reported even though `data` is bad too.
    with pytest.raises(cls) as info:
        decode(bytes.fromhex("19 00"), env_data(env))
    assert str(info.value) == text


# ---- argument errors ----------------------------------------------------------------------------

ARGUMENT_ERRORS = [
    (lambda e, env: e.encode(compress=1), TypeError,
     "'int' object is not an instance of 'bool'", "compress"),
    (lambda e, env: e.serialize("yes"), TypeError,
     "'str' object is not an instance of 'bool'", "compress"),
    (lambda e, env: e.encode(level="3"), TypeError, None, "level"),
    (lambda e, env: e.encode(True, 2**31), OverflowError,
     "out of range integral type conversion attempted", "level"),
    (lambda e, env: e.serialize(level=1.5), TypeError, None, "level"),
    (lambda e, env: PyExpression.decode(bytearray(e.encode()), env), TypeError,
     "'bytearray' object is not an instance of 'bytes'", "data"),
    (lambda e, env: PyExpression.deserialize(memoryview(e.encode()), 1), TypeError,
     "'memoryview' object is not an instance of 'bytes'", "data"),
    (lambda e, env: PyExpression.decode("text", env), TypeError,
     "'str' object is not an instance of 'bytes'", "data"),
    (lambda e, env: PyExpression.decode(e.encode(), 1), TypeError,
     "failed to extract enum DecodeEnvData ('Env | Bytes')\n"
     "- variant Env (Env): TypeError: Expected (Py)Environment\n"
     "- variant Bytes (Bytes): TypeError: 'int' object is not an instance of 'bytes'", "env"),
    (lambda e, env: PyExpression.deserialize(e.encode(), env=None), TypeError,
     "failed to extract enum DecodeEnvData ('Env | Bytes')\n"
     "- variant Env (Env): TypeError: Expected (Py)Environment\n"
     "- variant Bytes (Bytes): TypeError: 'None' is not an instance of 'bytes'", "env"),
    (lambda e, env: PyExpression.decode(e.encode(), bytearray(env.encode())), TypeError, None,
     "env"),
]


@pytest.mark.parametrize("call,cls,text,param", ARGUMENT_ERRORS)
def test_argument_errors(env, call, cls, text, param):
    e = binaries(env, 1)[0] + 1
    with pytest.raises(cls) as info:
        call(e, env)
    if text is not None:
        assert str(info.value) == text
    assert info.value.__notes__ == [f"while processing '{param}'"]


def test_parameter_matching(env):
    e = binaries(env, 1)[0] + 1
    with pytest.raises(TypeError):
        PyExpression.decode(e.encode())
    with pytest.raises(TypeError):
        PyExpression.decode(data=e.encode())
    with pytest.raises(TypeError):
        e.encode(True, 3, 4)
    with pytest.raises(TypeError, match="unexpected keyword argument 'x'"):
        e.serialize(x=1)
    assert PyExpression.decode(env=env, data=e.encode()).is_equal(e)


def test_signatures_and_documentation():
    assert PyExpression.encode.__text_signature__ == "($self, compress=True, level=3)"
    assert PyExpression.serialize.__text_signature__ == "($self, compress=True, level=3)"
    assert PyExpression.decode.__text_signature__ == "($cls, data, env)"
    assert PyExpression.deserialize.__text_signature__ == "($cls, data, env)"
    assert PyExpression.encode.__doc__.startswith(
        "Serialize the expression into a compact binary format.")
    assert "Compression level (0\u20139). Default is 3." in PyExpression.encode.__doc__
    assert PyExpression.serialize.__doc__.startswith("Alias for `encode()`.")
    assert PyExpression.decode.__doc__.startswith("Reconstruct an expression from encoded bytes.")
    assert "Binary blob returned by `encode()`." in PyExpression.decode.__doc__
    assert PyExpression.deserialize.__doc__ == (
        "Alias for `decode()`.\n\nSee `decode()` for full documentation.")


class Probe:
    """An operand whose `_v` lookup runs `fn` while the receiver holds its borrow."""

    def __init__(self, fn):
        self.fn = fn
        self.seen = None

    @property
    def _v(self):
        if self.seen is None:
            try:
                self.fn()
                self.seen = "ok"
            except RuntimeError as err:
                self.seen = str(err)
        raise AttributeError


def test_encode_while_the_object_is_in_use(env):
    e = binaries(env, 1)[0] + 1
    for method in ("encode", "serialize"):
        probe = Probe(lambda: getattr(e, method)())
        with pytest.raises(TypeError):
            e += probe  # exclusive borrow of e while the operand is read
        assert probe.seen == "Already mutably borrowed"
        probe = Probe(lambda: getattr(e, method)())
        with pytest.raises(TypeError):
            e.get_linear(probe)  # a shared borrow does not stand in the way
        assert probe.seen == "ok"


def test_decode_on_a_subclass_gives_the_base_class(env):
    class Sub(PyExpression):
        pass

    e = binaries(env, 1)[0] * 2
    assert type(Sub.decode(e.encode(), env)) is PyExpression


# ---- damaged input ------------------------------------------------------------------------------

MODULE_EXCEPTIONS = tuple(
    c for c in vars(_om).values() if isinstance(c, type) and issubclass(c, Exception))


def mutations(data, rng, rounds):
    # Every position set to a few telling values, then random multi-byte damage.
    for pos in range(len(data)):
        for value in (0x00, 0x01, 0x7F, 0x80, 0xFF):
            if data[pos] != value:
                yield data[:pos] + bytes([value]) + data[pos + 1:]
    for _ in range(rounds):
        d = bytearray(data)
        for _ in range(rng.randint(1, 3)):
            kind = rng.randrange(6)
            if kind == 0 and d:
                del d[rng.randrange(len(d)):]
            elif kind == 1:
                d.insert(rng.randrange(len(d) + 1), rng.randrange(256))
            elif d:
                d[rng.randrange(len(d))] ^= rng.randrange(1, 256)
        yield bytes(d)


def test_damaged_encodings_decode_or_raise_module_exceptions(env):
    e = sample_expression(env)
    rng = random.Random(20261214)
    accepted = (OSError,) + MODULE_EXCEPTIONS
    for base in (e.encode(compress=False), e.encode(), bare(e.encode(compress=False))):
        for data in mutations(base, rng, 1500):
            for target in (env, env.encode(compress=False)):
                try:
                    back = decode(data, target)
                except accepted:
                    continue
                back.encode()  # what decodes encodes again
        # Damaged environment bytes too.
        for env_data in mutations(env.encode(compress=False), rng, 300):
            try:
                decode(base, env_data)
            except accepted:
                pass
