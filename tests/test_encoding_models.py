"""Byte forms of constraint collections and models: exact messages, round trips, refusals,
argument errors, and damaged input."""

import random

import pytest

from holders import EnvHolder
from orvane_model import _om
from pbwire import (enveloped, f_bytes, f_doubles, f_packed, f_strings, raw_zstd_frame, read_fields,
                    zstd_frame)
from test_encoding import MODULE_EXCEPTIONS, mutations

PyEnvironment = _om.PyEnvironment
PyExpression = _om.PyExpression
PyVariable = _om.PyVariable
PyModel = _om.PyModel
PyConstraintCollection = _om.PyConstraintCollection
V = _om.PyVtype
S = _om.PySense
C = _om.PyComparator

WIRE = "decoding failed: failed to decode Protobuf message: "


def bare(data):
    # The object message inside the envelopes of an uncompressed encoding.
    return read_fields(read_fields(data)[2]).get(2, b"") if data else b""


def collection(*named):
    cc = PyConstraintCollection()
    for name, constraint in named:
        cc.add_constraint(constraint, name)
    return cc


def listing(cc):
    # (name, comparator, rhs, lhs text) per constraint, in collection order.
    return [(name, c.comparator, c.rhs, str(c.lhs)) for name, c in cc.items()]


def sample_model(env):
    x = PyVariable("x", V.Binary, env=env)
    y = PyVariable("y", V.Integer, env=env, upper=5)
    z = PyVariable("z", V.Real, env=env, lower=-1.5)
    m = PyModel("m", S.Max, env)
    m.set_objective(x + 2 * y - 0.5 * x * z + x * y * z + 3)
    m.add_constraint(x + y <= 1, "c")
    m.add_constraint(y * z - x >= -2, "d")
    m.add_constraint(x.inv() + z == 0.5, "e")
    return m


# ---- collections ----------------------------------------------------------------------------

COLLECTION_WORKED = (
    "0A 0F 08 01 12 01 01 22 08 00 00 00 00 00 00 00 40"
    "12 08 00 00 00 00 00 00 00 40 1A 01 00 22 01 63")


def test_collection_worked_bytes(env):
    x = PyVariable("x0", V.Binary, env=env)
    cc = collection(("c", 2 * x + 3 <= 5))
    message = bytes.fromhex(COLLECTION_WORKED)
    assert len(message) == 33
    assert cc.encode(compress=False) == enveloped(message) == cc.serialize(None)
    for data in (enveloped(message), cc.encode()):
        back = PyConstraintCollection.decode(data, env)
        assert listing(back) == [("c", C.Le, 2.0, "2 x0")]
        assert back == cc
    # Comparator codes Le 0, Eq 1, Ge 2.
    for constraint, code in ((x <= 1, 0), (x == 1, 1), (x >= 1, 2)):
        fields = read_fields(bare(collection(("k", constraint)).encode(compress=False)))
        assert fields[3] == bytes([code])


def test_collection_empty(env):
    cc = PyConstraintCollection()
    assert cc.encode(compress=False) == b""
    for target in (env, env.encode(), EnvHolder(env)):
        assert len(PyConstraintCollection.decode(b"", target)) == 0
        assert len(PyConstraintCollection.deserialize(cc.encode(), target)) == 0


def test_collection_arguments(env):
    x = PyVariable("x", V.Binary, env=env)
    cc = collection(("a", x <= 1), ("b", 3 * x >= 2))
    assert cc.encode(False) == cc.encode(None) == cc.serialize(compress=False)
    assert cc.encode() == cc.encode(level=None) == cc.encode(True, 3) == cc.serialize()
    assert zstd_frame(cc.encode())[:4] == b"\x28\xb5\x2f\xfd"


def test_collection_round_trips(env):
    m = sample_model(env)
    cc = collection(*m.constraints.items())
    # With the environment object: the same environment, equal collections.
    back = PyConstraintCollection.decode(cc.encode(), env)
    assert back == cc and listing(back) == listing(cc)
    # With the environment's bytes: new environments, equal by names only.
    a = PyConstraintCollection.decode(cc.encode(), env.encode())
    b = PyConstraintCollection.deserialize(cc.serialize(), env.encode(compress=False))
    for got in (a, b):
        assert got.equal_contents(cc) and not got == cc
        assert listing(got) == listing(cc)
    assert a.equal_contents(b) and not a == b


def test_collection_of_a_model_view(env):
    m = sample_model(env)
    data = m.constraints.encode()
    back = PyConstraintCollection.decode(data, env)
    assert listing(back) == listing(m.constraints)
    m.add_constraint(m.objective >= 0, "later")
    assert [name for name, _ in back.items()] == ["c", "d", "e"]


def collection_message(lhsides, rhsides, comparators, names):
    return enveloped(b"".join(f_bytes(1, lhs) for lhs in lhsides) + f_doubles(2, rhsides)
                     + f_packed(3, comparators) + f_strings(4, names))


def test_collection_reader_rules(env):
    x = PyVariable("x0", V.Binary, env=env)
    lhs = bare((2 * x).encode(compress=False))
    # Lengths 3, 3, 2, 3: two constraints; a repeated name replaces in place.
    back = PyConstraintCollection.decode(
        collection_message([lhs] * 3, [1, 2, 3], [0, 1], ["a", "b", "c"]), env)
    assert [(n, c.comparator, c.rhs) for n, c in back.items()] == [("a", C.Le, 1), ("b", C.Eq, 2)]
    back = PyConstraintCollection.decode(
        collection_message([lhs] * 3, [1, 2, 3], [0, 1, 2], ["x", "y", "x"]), env)
    assert [(n, c.comparator, c.rhs) for n, c in back.items()] == [("x", C.Ge, 3), ("y", C.Eq, 2)]
    # The no-name marker draws a provisional name.
    back = PyConstraintCollection.decode(collection_message([lhs], [1], [1], ["<NN>"]), env)
    [(name, constraint)] = back.items()
    assert name.startswith("c") and name[1:].isdigit() and constraint.name == name


COLLECTION_REFUSALS = [
    ("comparator 3", lambda lhs: collection_message([lhs], [1], [3], ["a"]),
     _om.PyInternalPanicError,
     "internal panic: internal error: entered unreachable code: undefined comparator '3'"),
    ("empty name", lambda lhs: collection_message([lhs], [1], [0], [""]),
     _om.PyInternalPanicError,
     "internal panic: SerConstraintCollection.names: element 0: constraint name invalid: "
     "constraint names cannot be empty strings"),
    ("lhsides as a varint", lambda lhs: enveloped(bytes.fromhex("08 01")), _om.PyDecodeError,
     WIRE + "SerConstraintCollection.lhsides: invalid wire type: Varint (expected "
            "LengthDelimited)"),
    ("names not UTF-8", lambda lhs: enveloped(bytes.fromhex("22 01 FF")), _om.PyDecodeError,
     WIRE + "SerConstraintCollection.names: invalid string value: data is not UTF-8 encoded"),
    ("lhs malformed", lambda lhs: collection_message([b"\x19\x00"], [1], [0], ["a"]),
     _om.PyDecodeError, WIRE + "SerExpression.offset: buffer underflow"),
    ("index the environment lacks",
     lambda lhs: collection_message([bytes.fromhex("12 04 00 00 00 01 22 20") + bytes(24)
                                     + bytes.fromhex("00 00 00 00 00 00 F0 3F")], [1], [0], ["a"]),
     _om.PyDecodeError,
     "decoding failed: SerExpression.active: variable index 3 is not in the environment"),
    ("version 2", lambda lhs: bytes.fromhex("08 02"), _om.PyInternalPanicError,
     "internal panic: unkown version"),
]


@pytest.mark.parametrize("name,data,cls,text", COLLECTION_REFUSALS,
                         ids=[c[0] for c in COLLECTION_REFUSALS])
@pytest.mark.parametrize("reader", ["decode", "deserialize"])
def test_collection_refusals(env, reader, name, data, cls, text):
    x = PyVariable("x0", V.Binary, env=env)
    lhs = bare((2 * x).encode(compress=False))
    with pytest.raises(cls) as info:
        getattr(PyConstraintCollection, reader)(data(lhs), env)
    assert str(info.value) == text


def test_collection_damaged_frames(env):
    x = PyVariable("x", V.Binary, env=env)
    cc = collection(("a", x <= 1))
    cut = enveloped(zstd_frame(cc.encode())[:-3], compressed=True)
    with pytest.raises(OSError, match="^incomplete frame$"):
        PyConstraintCollection.decode(cut, env)
    cut_env = enveloped(zstd_frame(env.encode())[:-3], compressed=True)
    with pytest.raises(OSError, match="^incomplete frame$"):
        PyConstraintCollection.decode(cc.encode(), cut_env)


COLLECTION_ARGUMENT_ERRORS = [
    (lambda cc, env: cc.encode(compress=1), TypeError, "compress"),
    (lambda cc, env: cc.serialize(level="3"), TypeError, "level"),
    (lambda cc, env: cc.encode(level=-2**31 - 1), OverflowError, "level"),
    (lambda cc, env: PyConstraintCollection.decode(bytearray(cc.encode()), 1), TypeError, "data"),
    (lambda cc, env: PyConstraintCollection.deserialize(cc.encode(), 1), TypeError, "env"),
    (lambda cc, env: PyConstraintCollection.decode(cc.encode(), [env]), TypeError, "env"),
]


@pytest.mark.parametrize("call,cls,param", COLLECTION_ARGUMENT_ERRORS)
def test_collection_argument_errors(env, call, cls, param):
    cc = collection(("a", PyVariable("x", V.Binary, env=env) <= 1))
    with pytest.raises(cls) as info:
        call(cc, env)
    assert info.value.__notes__ == [f"while processing '{param}'"]
    if param == "env":
        assert str(info.value).startswith("failed to extract enum DecodeEnvData ('Env | Bytes')")


def test_collection_signatures():
    cls = PyConstraintCollection
    assert cls.encode.__text_signature__ == "($self, compress=True, level=3)"
    assert cls.serialize.__text_signature__ == "($self, compress=True, level=3)"
    assert cls.decode.__text_signature__ == "($cls, data, env)"
    assert cls.deserialize.__text_signature__ == "($cls, data, env)"
    assert cls.encode.__doc__.startswith("Serialize the constraint collection to a binary blob.")
    assert cls.serialize.__doc__ == "Alias for `encode()`.\n\nSee `encode()` for details."
    assert cls.deserialize.__doc__ == "Alias for `decode()`.\n\nSee `decode()` for usage."


# ---- models -------------------------------------------------------------------------------------

MODEL_WORKED = bytes.fromhex("1A 03 98 01 01 22 01 6D 2A 08") + b"Minimize"


def test_model_worked_bytes():
    m = PyModel("m", S.Min, PyEnvironment())
    assert len(MODEL_WORKED) == 18
    assert m.encode(compress=False) == bytes.fromhex("12 14 12 12") + MODEL_WORKED
    for data in (m.encode(compress=False), m.encode()):
        back = PyModel.decode(data)
        assert back.name == "m" and back.sense == S.Min
        assert back.num_variables == 0 and back.num_constraints == 0


def test_model_round_trip(env):
    m = sample_model(env)
    m._metadata.set_item("owner", "me")
    for data in (m.encode(), m.encode(compress=False), m.serialize(None), m.encode(level=9)):
        for reader in (PyModel.decode, PyModel.deserialize):
            back = reader(data)
            assert type(back) is PyModel
            assert back.name == "m" and back.sense == S.Max
            assert back.environment.id != env.id
            assert back.environment.equal_contents(env)
            assert [(v.name, v.vtype) for v in back.variables()] == [
                (v.name, v.vtype) for v in m.variables()]
            assert back.objective.equal_contents(m.objective)
            assert back.constraints.equal_contents(m.constraints)
            assert listing(back.constraints) == listing(m.constraints)
            assert back._metadata.to_dict() == {}
            assert back.equal_contents(m)
    first, second = PyModel.decode(m.encode()), PyModel.decode(m.encode())
    assert first.environment.id != second.environment.id


def test_model_arguments(env):
    m = sample_model(env)
    assert m.encode() == m.serialize() == m.encode(True, 3) == m.encode(level=None)
    assert m.encode(compress=None) == m.encode(compress=False)
    for call, cls, param in [
        (lambda: m.encode(compress="no"), TypeError, "compress"),
        (lambda: m.serialize(level=2**31), OverflowError, "level"),
        (lambda: PyModel.decode(bytearray(m.encode())), TypeError, "data"),
        (lambda: PyModel.deserialize("text"), TypeError, "data"),
    ]:
        with pytest.raises(cls) as info:
            call()
        assert info.value.__notes__ == [f"while processing '{param}'"]


def message_with(fields, number, value):
    # A model message from its fields with field `number` replaced (None: left out).
    parts = dict(fields)
    parts[number] = value
    return b"".join(f_bytes(n, parts[n]) for n in sorted(parts) if parts[n] is not None)


def test_model_names_senses_and_bare_messages(env):
    m = sample_model(env)
    fields = read_fields(bare(m.encode(compress=False)))
    assert fields[5] == b"Maximize"
    for text, sense in ((b"Min", S.Min), (b"Minimize", S.Min), (b"Max", S.Max)):
        assert PyModel.decode(enveloped(message_with(fields, 5, text))).sense == sense
    for text in (b"minimize", b"MAX", None):
        with pytest.raises(_om.PyDecodeError) as info:
            PyModel.decode(enveloped(message_with(fields, 5, text)))
        assert str(info.value) == "decoding failed: Matching variant not found"
    assert PyModel.decode(enveloped(message_with(fields, 4, None))).name == ""
    assert PyModel.decode(PyModel("unnamed", S.Min, env).encode()).name == "unnamed"
    # The bare message of a model with an objective is read whole.
    assert PyModel.decode(bare(m.encode(compress=False))).equal_contents(m)


def test_model_refusals(env):
    m = sample_model(env)
    fields = read_fields(bare(m.encode(compress=False)))
    cases = [
        (enveloped(message_with(fields, 4, b"\xc3\x28")), _om.PyDecodeError,
         WIRE + "SerModel.name: invalid string value: data is not UTF-8 encoded"),
        (enveloped(message_with(fields, 1, b"\x19\x00")), _om.PyDecodeError,
         WIRE + "SerExpression.offset: buffer underflow"),
        (enveloped(message_with(fields, 3, bytes.fromhex("98 01 01"))), _om.PyDecodeError,
         "decoding failed: SerExpression.active: variable index 0 is not in the environment"),
        (enveloped(zstd_frame(m.encode())[:-4], compressed=True), OSError, "incomplete frame"),
        (bytes.fromhex("08 05"), _om.PyInternalPanicError, "internal panic: unkown version"),
    ]
    for data, cls, text in cases:
        with pytest.raises(cls) as info:
            PyModel.decode(data)
        assert str(info.value) == text


def test_compressed_messages_decode_as_their_plain_form(env):
    # A compressed model is read out of its zstd stream when it is laid out as this library writes
    # it, and whole otherwise: either way as its plain form decodes.
    m = sample_model(env)
    message = bare(m.encode(compress=False))
    fields = read_fields(message)
    parts = [f_bytes(n, fields[n]) for n in sorted(fields)]
    layouts = [
        message,
        parts[1] + parts[0] + b"".join(parts[2:]),  # constraints before the objective
        parts[0] + parts[1] + parts[1] + b"".join(parts[2:]),  # constraints twice
        message + f_bytes(9, b"later"),  # a field this version does not know
        b"".join(parts[1:]),  # no objective
        message_with(fields, 5, b"Minimise"),
        message_with(fields, 3, bytes.fromhex("98 01 01")),
    ]
    for layout in layouts:
        try:
            expected = PyModel.decode(enveloped(layout))
        except _om.PyDecodeError as e:
            with pytest.raises(_om.PyDecodeError) as info:
                PyModel.decode(enveloped(raw_zstd_frame(layout), compressed=True))
            assert str(info.value) == str(e)
            continue
        back = PyModel.decode(enveloped(raw_zstd_frame(layout), compressed=True))
        assert back.equal_contents(expected)
        assert back.encode() == expected.encode()
    cc = bare(m.constraints.encode(compress=False))
    for layout in (cc, cc + f_bytes(1, b"\x19\x00"), cc + f_bytes(9, b""), cc[:-1]):
        try:
            expected = PyConstraintCollection.decode(enveloped(layout), env)
        except _om.PyDecodeError as e:
            with pytest.raises(_om.PyDecodeError) as info:
                PyConstraintCollection.decode(enveloped(raw_zstd_frame(layout), compressed=True), env)
            assert str(info.value) == str(e)
            continue
        back = PyConstraintCollection.decode(enveloped(raw_zstd_frame(layout), compressed=True), env)
        assert listing(back) == listing(expected)


def test_model_signatures():
    assert PyModel.encode.__text_signature__ == "($self, compress=True, level=3)"
    assert PyModel.decode.__text_signature__ == "($cls, data)"
    assert PyModel.deserialize.__text_signature__ == "($cls, data)"
    assert PyModel.encode.__doc__.startswith("Serialize the model into a compact binary format.")
    assert PyModel.decode.__doc__.startswith("Reconstruct a model from encoded bytes.")
    assert PyModel.serialize.__doc__.startswith("Alias for `encode()`.")
    assert PyModel.deserialize.__doc__.startswith("Alias for `decode()`.")


# ---- damaged input ------------------------------------------------------------------------------

def test_damaged_encodings_decode_or_raise_module_exceptions(env):
    m = sample_model(env)
    rng = random.Random(1214)
    accepted = (OSError,) + MODULE_EXCEPTIONS
    for base in (m.encode(compress=False), m.encode(), bare(m.encode(compress=False))):
        for data in mutations(base, rng, 1000):
            try:
                PyModel.decode(data).encode()
            except accepted:
                pass
    cc = m.constraints
    for base in (cc.encode(compress=False), cc.encode()):
        for data in mutations(base, rng, 1000):
            try:
                PyConstraintCollection.decode(data, env).encode()
            except accepted:
                pass


# ---- large models: streamed writing, reading without copies --------------------------------------

@pytest.fixture(scope="module")
def wide_model():
    # Constraints of three terms over 20,000 variables: each left-hand side is written with dense
    # lists as long as its highest index, so the plain message runs to megabytes and crosses
    # many windows of the compressing writer.
    rng = random.Random(27)
    m = PyModel("wide", S.Max, None)
    x = m.add_variables("x", 20000)
    for k in range(200):
        a, b, c = rng.sample(range(20000), 3)
        m.add_constraint(1.5 * x[a] - x[b] + x[c] * x[a] <= k % 4, f"c{k}")
    m.set_objective(x[19999] - 2 * x[0] + 0.5)
    return m


def test_wide_model_round_trips_through_both_encodings(wide_model):
    plain = wide_model.encode(compress=False)
    packed = wide_model.encode()
    assert len(plain) > 10 * 2**20 and len(packed) < len(plain) // 100
    assert wide_model.serialize(compress=False) == plain and wide_model.serialize() == packed
    for data in (plain, packed, bare(plain)):
        back = PyModel.decode(data)
        assert back.equal_contents(wide_model)
        assert back.encode(compress=False) == plain and back.encode() == packed


@pytest.mark.parametrize("cut", [1, 3, 1000, 100000])
def test_wide_model_cut_short_fails_as_before(wide_model, cut):
    packed = wide_model.encode()
    with pytest.raises(OSError, match="^incomplete frame$"):
        PyModel.decode(enveloped(zstd_frame(packed)[:-cut], compressed=True))
    message = bare(wide_model.encode(compress=False))
    # Cut inside the constraints field (field 2, nearly all of the message), which then claims
    # more than is left; cut at the end, inside the sense.
    with pytest.raises(_om.PyDecodeError, match=f"^{WIRE}SerModel.constraints: buffer underflow$"):
        PyModel.decode(enveloped(message[:len(message) // 2 + cut]))
    with pytest.raises(_om.PyDecodeError, match=f"^{WIRE}SerModel.sense: buffer underflow$"):
        PyModel.decode(enveloped(message[:-1]))


def test_wide_model_damaged_frame_fails_with_zstd_text(wide_model):
    frame = bytearray(zstd_frame(wide_model.encode()))
    frame[0] ^= 0xFF  # the magic number
    with pytest.raises(OSError, match="^Unknown frame descriptor$"):
        PyModel.decode(enveloped(bytes(frame), compressed=True))
