import pytest

from orvane_model import _om
from orvane_model._om import (PyIfElsePass, PyModel, PyPassEntry, PyPassManager, PyPipeline,
                              PySense, PyToBinaryMinimizationPipeline,
                              PyToUnconstrainedBinaryPipeline, PyTransformationRecord,
                              PyTransformError, PyVtype)

ANALYSIS_ENTRY = bytes.fromhex("0a13") + b"PassEntry::Analysis" + bytes.fromhex("1a08") + b"max-bias"
ANALYSIS_RECORD = bytes.fromhex("0a1f") + ANALYSIS_ENTRY


def small_model():
    m = PyModel("small", PySense.Max, None)
    a = m.add_variable("a", PyVtype.Integer, lower=0, upper=5)
    c = m.add_variable("c", PyVtype.Binary)
    m.set_objective(3 * a + c)
    m.add_constraint(a + c <= 4, "cap")
    return m


@pytest.fixture(scope="module")
def out():
    manager = PyPassManager([PyPipeline("Outer", [PyToUnconstrainedBinaryPipeline(1.0)]),
                             PyIfElsePass(lambda m, c: True, [PyToBinaryMinimizationPipeline()],
                                          [], "choose")])
    return manager.run(small_model())


def texts(record):
    return [str(e) for e in record.entries]


def deep_texts(record):
    out = []
    for e in record.entries:
        out.append(str(e))
        if isinstance(e, (PyPassEntry.Pipeline, PyPassEntry.ControlFlow)):
            out.append(deep_texts(e.record))
    return out


def test_the_33_byte_record():
    assert len(ANALYSIS_RECORD) == 33
    record = PyTransformationRecord.decode(ANALYSIS_RECORD)
    (entry,) = record.entries
    assert type(entry) is PyPassEntry.Analysis
    assert entry.pass_name == "max-bias"
    # Without compression the record message sits inside the two envelopes unchanged.
    assert record.encode(compress=False) == bytes.fromhex("1223 1221") + ANALYSIS_RECORD
    assert record.encode(compress=None) == record.encode(compress=False)
    data = record.encode()
    assert data[:1] == b"\x12" and data[2:5] == bytes.fromhex("080112")
    assert texts(PyTransformationRecord.decode(data)) == ["AnalysisEntry(max-bias)"]


@pytest.mark.parametrize("kwargs", [{}, {"compress": True}, {"compress": False},
                                    {"compress": None}, {"level": 1}, {"level": 19},
                                    {"level": None}, {"compress": True, "level": -5}])
def test_encode_decode_round_trip(out, kwargs):
    record = out.record
    again = PyTransformationRecord.decode(record.encode(**kwargs))
    assert deep_texts(again) == deep_texts(record)
    t = again.entries[0].record.entries[0].record.entries[1]
    assert t.pass_id == "orvane_model::binary-spin"
    assert t.artifact.data == record.entries[0].record.entries[0].record.entries[1].artifact.data


def test_encode_defaults_and_empty_records():
    empty = PyPassManager(None).run(small_model()).record
    assert empty.encode(compress=False) == b""
    assert PyTransformationRecord.decode(b"").entries == []
    assert empty.encode(level=None) == empty.encode()


@pytest.mark.parametrize("data, exc, text", [
    (bytearray(b""), TypeError, "bytes"),
    ("x", TypeError, "bytes"),
    (bytes.fromhex("0a0512030a0178"), _om.PyDecodeError, "decoding failed: "),
    (bytes.fromhex("0a060a0478787878"), _om.PyDecodeError, "Matching variant not found"),
])
def test_decode_failures(data, exc, text):
    with pytest.raises(exc, match=text):
        PyTransformationRecord.decode(data)


def test_decode_cut_zstd_frame():
    data = PyTransformationRecord.decode(ANALYSIS_RECORD).encode()
    # 0x12 len (0x08 0x01 0x12 len frame): rebuild both envelopes around half the frame.
    frame = data[6:]
    assert data[2:5] == bytes.fromhex("080112") and data[5] == len(frame)
    cut = frame[: len(frame) // 2]
    inner = bytes.fromhex("080112") + bytes([len(cut)]) + cut
    with pytest.raises(OSError, match="incomplete frame"):
        PyTransformationRecord.decode(b"\x12" + bytes([len(inner)]) + inner)


@pytest.mark.parametrize("query, exact, found", [
    ("Outer", True, "PipelineEntry(Outer)"),
    ("outer", False, "PipelineEntry(Outer)"),
    ("INTEGER", False, "TransformEntry(integer-to-binary)"),
    ("orvane_model::change-sense", True, "TransformEntry(change-sense)"),
    ("choose", True, "ControlFlowEntry(choose)"),
    ("choose-then", True, "ControlFlowEntry(choose)"),
    ("check-specs", True, "AnalysisEntry(check-specs)"),
])
def test_find_depth_first(out, query, exact, found):
    assert str(out.record.find(query, exact)) == found


@pytest.mark.parametrize("query, exact, text", [
    ("", True, "transformation error: query failed: must not be empty"),
    ("", False, "transformation error: query failed: must not be empty"),
    ("NOPE", False, "transformation error: query failed: no partial entry match found for 'NOPE'"),
    ("outer", True, "transformation error: query failed: no exact entry match found for 'outer'"),
])
def test_find_failures(out, query, exact, text):
    with pytest.raises(PyTransformError) as info:
        out.record.find(query, exact)
    assert str(info.value) == text
    assert not hasattr(info.value, "record")


def test_find_on_an_empty_record_with_an_empty_query():
    with pytest.raises(PyTransformError, match="must not be empty$"):
        PyTransformationRecord.decode(b"").find("", False)


def test_output_properties_are_fresh_copies(out):
    m1, m2 = out.model, out.model
    assert m1 is not m2
    assert str(m1) == str(m2)
    assert m1.environment.id == m2.environment.id
    m1.set_objective(m1.objective * 0)
    assert str(out.model) == str(m2)
    assert out.record is not out.record
    assert out.context is not out.context
    r = out.record
    assert r.entries[0] is not r.entries[0]


def test_entries_artifacts_and_nested_records(out):
    (pipe, cf) = out.record.entries
    assert isinstance(pipe, PyPassEntry) and type(pipe) is PyPassEntry.Pipeline
    assert pipe.name == "Outer"
    assert type(cf) is PyPassEntry.ControlFlow
    match cf:
        case PyPassEntry.ControlFlow(pass_name, name, record):
            assert (pass_name, name) == ("choose", "choose-then")
            assert texts(record) == ["PipelineEntry(to-binary-minimization)"]
    inner = pipe.record.entries[0].record.entries
    le_to_eq = inner[6]
    assert le_to_eq.pass_id == "orvane_model::le-to-eq-constraints"
    assert le_to_eq.artifact.type_tag == "orvane_model::equality-constraints-to-quadratic-penalty"
    a1, a2 = le_to_eq.artifact, le_to_eq.artifact
    assert a1 is not a2 and (a1.type_tag, a1.data) == (a2.type_tag, a2.data)
    with pytest.raises(AttributeError):
        inner[0].artifact


@pytest.mark.parametrize("cls, args, text", [
    ("Analysis", ("max-bias",), "AnalysisEntry(max-bias)"),
    ("MetaAnalysis", ("m",), "MetaAnalysisEntry(m)"),
    ("Transform", ("id", "", None), "TransformEntry()"),
    ("Composite", ("id", "c\n'q'", None), "CompositeEntry(c\n'q')"),
    ("Pipeline", ("p", None), "PipelineEntry(p)"),
    ("ControlFlow", ("cf", "plan", None), "ControlFlowEntry(cf)"),
])
def test_entry_construction_and_text(out, cls, args, text):
    artifact = out.record.entries[0].record.entries[0].record.entries[1].artifact
    record = out.record
    args = tuple(artifact if a is None and cls in ("Transform", "Composite")
                 else record if a is None else a for a in args)
    entry = getattr(PyPassEntry, cls)(*args)
    assert str(entry) == text
    assert isinstance(entry, PyPassEntry)
    assert type(entry).__qualname__ == "PyPassEntry." + cls
    assert type(entry).__match_args__ == tuple(
        {"Transform": ("pass_id", "pass_name", "artifact"), "Analysis": ("pass_name",),
         "MetaAnalysis": ("pass_name",), "Pipeline": ("name", "record"),
         "ControlFlow": ("pass_name", "name", "record"),
         "Composite": ("pass_id", "pass_name", "artifact")}[cls])
    if cls in ("Pipeline", "ControlFlow"):
        assert entry.record is not record
        assert deep_texts(entry.record) == deep_texts(record)


def test_entry_construction_errors(out):
    with pytest.raises(TypeError) as info:
        PyPassEntry.Transform("id", "n", out.record)
    assert "while processing 'artifact'" in info.value.__notes__
    with pytest.raises(TypeError):
        PyPassEntry.Analysis("a", "b")
    with pytest.raises(TypeError):
        PyPassEntry()
    a, b = PyPassEntry.Analysis("x"), PyPassEntry.Analysis("x")
    assert a != b


def test_backward_checks_its_argument(out, make_solution):
    class Holder:
        _s = make_solution([("x", 0, [1])])
    with pytest.raises(TypeError) as info:
        out.record.backward(Holder())
    assert "while processing 'solution'" in info.value.__notes__


def test_backward_through_an_empty_record_moves_objective_values(make_solution):
    sol = make_solution([("x", 0, [1, 0])], raw_energies=[1.0, 2.0], obj_values=[5.0, 6.0])
    back = PyTransformationRecord.decode(b"").backward(sol)
    assert list(back.raw_energies) == [5.0, 6.0]
    assert list(sol.raw_energies) == [1.0, 2.0]
    assert back is not sol


def test_backward_of_an_unknown_pass(make_solution):
    entry = bytes.fromhex("0a14") + b"PassEntry::Transform" + bytes.fromhex("1203") + b"zzz" + \
        bytes.fromhex("1a01") + b"z" + bytes.fromhex("2200")
    record = PyTransformationRecord.decode(bytes([0x0a, len(entry)]) + entry)
    with pytest.raises(PyTransformError, match="unregistered pass for backwards 'zzz'") as info:
        record.backward(make_solution([("x", 0, [1])]))
    assert not hasattr(info.value, "record")
