"""The solution's bytes: encode/serialize, decode/deserialize, the exact version-1 layout, the
version-0 reader, and round trips with their stated losses."""

import numpy as np
import pytest

from orvane_model import _om
from pbwire import enveloped, f_bytes, f_doubles, f_packed, f_strings, f_varint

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


# ---- hand-built messages --------------------------------------------------------------------

def v1_reals(names, reals, counts, more=b""):
    """A version-1 message of real columns, the values of each in turn, sense Minimize."""
    return (f_varint(1, len(reals) // len(names)) + f_strings(2, names) + f_bytes(3, b"Minimize") +
            f_bytes(5, bytes([3] * len(names))) + f_doubles(11, reals) + f_packed(12, counts) +
            more)


@pytest.mark.parametrize("names,bits,rows", [
    (["a"], b"\x01", [{"a": True}, {"a": False}]),
    (["a", "b"], b"\x09", [{"a": True, "b": False}, {"a": False, "b": True}]),
], ids=["one-column", "two-columns"])
def test_bound_entries_are_named_after_the_columns(names, bits, rows):
    # Without variable_bound_names the entries take the names of variable_names, in order.
    more = f_bytes(19, bits) + f_varint(20, len(names))
    s = _om.PySolution.decode(enveloped(v1_reals(names, [0.5] * 2 * len(names), [1, 1], more), 1))
    assert s.variable_names == names
    assert [r.variable_bounds for r in s.results] == rows


V0_BASE = (f_varint(1, 2) + f_bytes(3, b"\x03") + f_doubles(7, [0.5, 1.5]) + f_strings(15, ["y"]) +
           f_bytes(18, b"Minimize"))


# Two samples of one real column y; each case adds or changes one per-sample list.
@pytest.mark.parametrize("version,message,field", [
    (1, v1_reals(["y"], [0.5, 1.5], [1]), "counts"),
    (1, v1_reals(["y"], [0.5, 1.5], [1, 1, 1]), "counts"),
    (1, v1_reals(["y"], [0.5, 1.5], []), "counts"),
    (1, v1_reals(["y"], [0.5, 1.5], [1, 1], f_doubles(13, [3.0])), "obj_values"),
    (1, v1_reals(["y"], [0.5, 1.5], [1, 1], f_doubles(14, [3.0])), "raw_energies"),
    (0, V0_BASE + f_packed(8, [1]), "counts"),
    (0, V0_BASE + f_packed(8, [1, 1]) + f_doubles(9, [3.0]), "obj_values"),
    (0, V0_BASE + f_packed(8, [1, 1]) + f_doubles(11, [3.0]), "raw_energies"),
    # One table row for two samples.
    (0, V0_BASE + f_packed(8, [1, 1]) + f_bytes(16, f_bytes(1, f_packed(1, [1]))), "constraints"),
], ids=["v1-counts-short", "v1-counts-long", "v1-counts-none", "v1-obj", "v1-raw",
        "v0-counts", "v0-obj", "v0-raw", "v0-constraints"])
def test_lists_without_one_entry_per_sample_are_refused(version, message, field):
    with pytest.raises(_om.PyDecodeError, match=f"SerSolution.{field}: "):
        _om.PySolution.decode(enveloped(message, version))


def test_lists_without_values_count_as_absent(env):
    # The worked version-0 example: objective values and raw energies present and empty.
    s = _om.PySolution.decode(envelope(V0_MESSAGE, 0))
    assert [(r.obj_value, r.raw_energy) for r in s.results] == [(None, None)] * 2
    s.aggregate()
    assert _om.PySolution.from_many([s], None, None).counts.tolist() == [1, 1]
    assert _om.PySolution.from_many([s, s], None, None).counts.tolist() == [2, 2]
    x = _om.PyVariable("x", B, env=env)
    m = _om.PyModel("m", _om.PySense.Min, env)
    m.set_objective(2 * x)
    assert m.evaluate_sample(list(s.samples)[0], None).obj_value == 2.0


def test_counts_outlive_the_last_column(x_solution):
    x_solution.remove_var("x")
    back = _om.PySolution.decode(x_solution.encode())
    assert back.variable_names == [] and back.counts.tolist() == [1, 1]
