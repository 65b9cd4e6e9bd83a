"""The solution's bytes: encode/serialize, decode/deserialize, the exact version-1 layout, the
version-0 reader, and round trips with their stated losses."""

import numpy as np
import pytest

from orvane_model import _om

B, S, I, R = _om.PyVtype.Binary, _om.PyVtype.Spin, _om.PyVtype.Integer, _om.PyVtype.Real
V1_MESSAGE = bytes.fromhex(
    "08 02 12 01 78 1A 08 4D 69 6E 69 6D 69 7A 65 2A 01 00 32 01 01 38 01 62 02 01 01")
V0_MESSAGE = bytes.fromhex(
    "08 02 1A 01 00 22 02 01 00 42 02 01 01 7A 01 78 92 01 08 4D 69 6E 69 6D 69 7A 65")


def envelope(message, version):
    """SerVersioned(version, SerCompressed(data=message)), uncompressed."""
    def field(number, payload):
        assert len(payload) < 128
        return bytes([number << 3 | 2, len(payload)]) + payload
    inner = field(2, message)
    head = bytes([0x08, version]) if version else b""
    return head + field(2, inner)


@pytest.fixture
def x_solution(env):
    _om.PyVariable("x", B, env=env)
    return _om.PySolution.from_dicts([{"x": 1}, {"x": 0}], env, None, None, None, None, None,
                                     None)


def test_worked_example_bytes(x_solution):
    assert x_solution.encode(compress=False) == bytes.fromhex("08 01 12 1D 12 1B") + V1_MESSAGE
    back = _om.PySolution.decode(x_solution.encode())
    assert back == x_solution and back is not x_solution
    assert back.raw_energies is None and back.obj_values is None and back.runtime is None


@pytest.mark.parametrize("data", [
    envelope(V1_MESSAGE, 1),
    envelope(V0_MESSAGE, 0),
])
def test_readers_by_marker(x_solution, data):
    s = _om.PySolution.decode(data)
    assert [list(r) for r in s.samples] == [[1], [0]] and s.counts.tolist() == [1, 1]
    assert s.variable_names == ["x"] and s.sense == _om.PySense.Min


def test_bare_messages_are_read_as_envelopes_when_they_parse_as_one():
    # Input without a version envelope goes whole to the version-1 reader only when it does not
    # parse as one: this message does (num_samples 2 reads as version 2).
    with pytest.raises(_om.PyInternalPanicError, match="unkown version"):
        _om.PySolution.decode(V1_MESSAGE)
    # Field 2 holding a byte that no varint can end: not an envelope, so read as version 1.
    with pytest.raises(_om.PyDecodeError, match="SerSolution"):
        _om.PySolution.decode(bytes.fromhex("10 80"))


def test_version_zero_keeps_its_empty_vectors():
    s = _om.PySolution.deserialize(envelope(V0_MESSAGE, 0))
    assert s.raw_energies.tolist() == [] and s.obj_values.tolist() == []


def test_arguments_and_aliases(x_solution):
    s = x_solution
    assert s.encode() == s.encode(True, 3) == s.serialize() == s.serialize(compress=True, level=3)
    assert s.encode(compress=None) == s.encode(compress=False) == s.serialize(False)
    assert s.encode(level=None) == s.encode()
    assert s.encode(compress=np.bool_(False)) == s.encode(compress=False)
    with pytest.raises(TypeError) as info:
        s.encode(compress=1)
    assert str(info.value) == "'int' object is not an instance of 'bool'"
    assert info.value.__notes__ == ["while processing 'compress'"]
    with pytest.raises(OverflowError) as info:
        s.encode(level=2**31)
    assert info.value.__notes__ == ["while processing 'level'"]
    with pytest.raises(TypeError) as info:
        _om.PySolution.decode(bytearray(s.encode()))
    assert str(info.value) == "'bytearray' object is not an instance of 'bytes'"
    assert info.value.__notes__ == ["while processing 'data'"]
    assert s.encode.__text_signature__ == "($self, compress=True, level=3)"
    assert _om.PySolution.decode.__text_signature__ == "($cls, data)"
    assert _om.PySolution.deserialize(s.serialize()) == s


def test_round_trip_of_every_field(env):
    for name, vtype in (("a", B), ("b", S), ("c", I), ("d", R)):
        _om.PyVariable(name, vtype, env=env, **({"lower": -10**12, "upper": 10**12}
                                                if vtype is I else {}))
    timer = _om.PyTimer.start()
    s = _om.PySolution.from_random(200, 11, env, None, _om.PySense.Max, None)
    s.raw_energies = np.arange(len(s), dtype=np.float64)
    s.obj_values = -np.arange(len(s), dtype=np.float64)
    t = timer.stop()
    t.qpu = 0.0
    s.runtime = t
    back = _om.PySolution.decode(s.encode(level=19))
    assert [list(r) for r in back.samples] == [list(r) for r in s.samples]
    assert back.variable_names == s.variable_names and back.sense == _om.PySense.Max
    assert back.counts.tolist() == s.counts.tolist()
    assert back.raw_energies.tolist() == s.raw_energies.tolist()
    assert back.obj_values.tolist() == s.obj_values.tolist()
    assert back.runtime.qpu == 0.0
    # Instants travel as doubles (about 0.12 us of rounding), datetimes truncate to 1 us.
    assert abs(back.runtime.start - t.start).total_seconds() <= 2e-6
    # A column edit on the decoded copy leaves the original alone.
    back.remove_var("a")
    assert "a" in s.variable_names


def test_stated_losses(env):
    _om.PyVariable("x", B, env=env)
    s = _om.PySolution([{"x": 1}, {"x": 0}], None, None, None, [True, True],
                       [{"c": True}, {"c": False}], None, None, None, env, None, None)
    back = _om.PySolution.decode(s.encode())
    # Feasibility comes back as the AND of the tables.
    assert [r.feasible for r in back.results] == [True, False]
    empty = _om.PySolution([], None, None, None, None, None, None, None, None, None, None, None)
    empty.raw_energies = np.array([], dtype=np.float64)
    assert _om.PySolution.decode(empty.encode()).raw_energies is None


def test_refusals(hooks):
    before_epoch = hooks.make_solution([("x", 0, [1])], timing=(-5, 0, 0, 0, None))
    with pytest.raises(_om.PyInternalPanicError, match="before the Unix epoch"):
        before_epoch.encode()
    bad_code = envelope(bytes.fromhex("08 01 12 01 78 1A 03 4D 69 6E 2A 01 05"), 1)
    with pytest.raises(_om.PyInternalPanicError) as info:
        _om.PySolution.decode(bad_code)
    assert str(info.value) == (
        "internal panic: internal error: entered unreachable code: invalid vtype number")
    with pytest.raises(_om.PyDecodeError, match="Matching variant not found"):
        _om.PySolution.decode(envelope(bytes.fromhex("1A 08") + b"minimize", 1))
    # Mended: 2^60 samples announced with one byte of table bits is a decoding error.
    huge = (bytes.fromhex("08 80 80 80 80 80 80 80 80 10") + bytes.fromhex("1A 03") + b"Min" +
            bytes.fromhex("8A 01 01 01 90 01 01"))
    with pytest.raises(_om.PyDecodeError, match="more samples announced"):
        _om.PySolution.decode(envelope(huge, 1))
    with pytest.raises(OSError):
        # A compression envelope saying "compressed" around a cut zstd frame.
        _om.PySolution.decode(bytes.fromhex("08 01 12 07 08 01 12 03 28 B5 2F"))
