import sys

import pytest

from test_adapter import ADAPTER_TAG, PASSES_SOURCE, field, model, mod, pta1, record_with  # noqa: F401
from orvane_model import _om
from orvane_model._om import (PyBinarySpinPass, PyChangeSensePass,
                              PyEqualityConstraintsToQuadraticPenaltyPass,
                              PyGeToLeConstraintsPass, PyIntegerToBinaryPass,
                              PyLeToEqConstraintsPass, PyMaxBiasAnalysis,
                              PyMinValueForConstraintAnalysis, PyModel, PyOrvaneModelError,
                              PyPassManager, PyReduceInvertedBinaryPass, PySense,
                              PyToUnconstrainedBinaryPipeline, PyTransformError, PyVtype)

FAILED = "internal OrvaneModel error: 'failed to restore artifact for tag: {}'"


def flat_entries(record):
    for e in record.entries:
        if hasattr(e, "record"):
            yield from flat_entries(e.record)
        else:
            yield e


def test_builtin_artifacts_restore_to_their_classes():
    m = model()
    m.add_variable("s", PyVtype.Spin)
    out = PyPassManager([PyToUnconstrainedBinaryPipeline(2.0), PyReduceInvertedBinaryPass()]).run(m)
    restored = {e.pass_name: e.artifact.restore() for e in flat_entries(out.record)
                if hasattr(e, "artifact")}
    names = {k: type(v).__name__ for k, v in restored.items()}
    assert names == {
        "binary-spin": "PyBinarySpinPassArtifact",
        "change-sense": "PyChangeSensePassArtifact",
        "ge-to-le-constraints": "PyArtifact",
        # Stored under the penalty pass's tag, but its slack variables stay reachable.
        "le-to-eq-constraints": "PyArtifact",
        "integer-to-binary": "PyArtifact",
        "equality-constraints-to-quadratic-penalty":
            "PyEqualityConstraintsToQuadraticPenaltyArtifact",
        "reduce-inverted-binary": "PyReduceInvertedBinaryPassArtifact",
    }
    assert restored["binary-spin"].map == {"s": "b_s"}
    assert restored["integer-to-binary"].varmap["y"] == {"y_b0": 1, "y_b1": 1}
    assert restored["change-sense"].did_change is False
    slack = restored["le-to-eq-constraints"].slackvars
    assert slack and all(name.startswith("slack") for name in slack)


def builtin_artifact_classes():
    # Each built-in pass's artifact class, taken from its own `forward`, not from the restore.
    m = PyModel("m", PySense.Max, None)
    x = m.add_variable("x", PyVtype.Integer, lower=0, upper=3)
    s = m.add_variable("s", PyVtype.Spin)
    m.set_objective(x + s)
    m.add_constraint(x - s == 1, "eq")
    ctx = PyPassManager([PyMinValueForConstraintAnalysis(), PyMaxBiasAnalysis()]).run(m).context
    passes = [PyBinarySpinPass(PyVtype.Binary), PyChangeSensePass(PySense.Min),
              PyEqualityConstraintsToQuadraticPenaltyPass(2.0), PyGeToLeConstraintsPass(),
              PyIntegerToBinaryPass(), PyLeToEqConstraintsPass(), PyReduceInvertedBinaryPass()]
    classes = {type(p.forward(m, ctx)[1]): "orvane_model::" + p.name() for p in passes}
    assert len(classes) == len(passes)  # one class per pass, even where the names agree
    return classes


def stored_artifacts():
    # (tag, data) of every built-in pass's artifact as a run records it, then every tag that
    # passes own or share with the data of every other pass, none, and bytes no pass wrote.
    m = model()
    m.add_variable("s", PyVtype.Spin)
    out = PyPassManager([PyToUnconstrainedBinaryPipeline(2.0), PyReduceInvertedBinaryPass()]).run(m)
    stored = {(e.artifact.type_tag, e.artifact.data) for e in flat_entries(out.record)
              if hasattr(e, "artifact")}
    tags = {tag for tag, _ in stored} | {"orvane_model::le-to-eq-constraints", ADAPTER_TAG, "x"}
    datas = {data for _, data in stored} | {b"", b"\xff\x00 anything", b"\x0a\x05ab"}
    return sorted(stored), sorted((tag, data) for tag in tags for data in datas)


# Owners whose artifacts carry data: theirs may fail to decode and end in the restore failure.
DECODED = {"orvane_model::binary-spin", "orvane_model::change-sense",
           "orvane_model::integer-to-binary"}


def test_restore_picks_the_class_the_kernel_rule_names(hooks):
    classes = builtin_artifact_classes()
    recorded, cases = stored_artifacts()
    assert len(recorded) == len(classes)  # every built-in pass has its artifact among them
    for tag, data in recorded + cases:
        kind = hooks.artifact_kind(tag, data)
        try:
            restored = record_with(tag, data).entries[0].artifact.restore()
        except PyOrvaneModelError as error:
            assert str(error) == FAILED.format(tag)
            assert kind is None or kind in DECODED, (tag, data)
            continue
        assert classes.get(type(restored)) == kind, (tag, data)
    # What a run stores restores as its own pass's artifact, le-to-eq's under its borrowed tag.
    assert {hooks.artifact_kind(tag, data) for tag, data in recorded} == set(classes.values())


@pytest.mark.parametrize("tag, data", [
    ("orvane_model::binary-spin", b"\xff\xff"),
    ("orvane_model::change-sense", b"\x0a\x05ab"),
    ("orvane_model::integer-to-binary", b"\x0a\xff"),
    ("orvane_model::le-to-eq-constraints", b""),
    ("something-else", b""),
    (ADAPTER_TAG, b"PTA1"),
])
def test_failed_restore_names_the_tag(tag, data):
    artifact = record_with(tag, data).entries[0].artifact
    with pytest.raises(PyOrvaneModelError) as info:
        artifact.restore()
    assert str(info.value) == FAILED.format(tag)


@pytest.mark.parametrize("tag", ["orvane_model::equality-constraints-to-quadratic-penalty",
                                 "orvane_model::ge-to-le-constraints",
                                 "orvane_model::reduce-inverted-binary"])
def test_stateless_tags_do_not_read_the_data(tag):
    assert record_with(tag, b"\xff\x00 anything").entries[0].artifact.restore() is not None


def test_python_artifact_restores_twice(mod):
    data = pta1(b"adapter_passes", b"A", b"load", b"adapter_passes", b"P")
    artifact = record_with(ADAPTER_TAG, data).entries[0].artifact
    first, second = artifact.restore(), artifact.restore()
    assert first is not second and type(first).__name__ == "PyTransformationPassAdapterArtifact"
    assert [e for e in mod.LOG if e[0] == "deserialize"] == [("deserialize", b"load")] * 2
    assert not [a for a in dir(first) if not a.startswith("__")]


def test_nested_artifact_class_is_not_followed(mod):
    data = pta1(b"adapter_passes", b"Outer.Inner", b"", b"adapter_passes", b"P")
    with pytest.raises(PyOrvaneModelError, match="failed to restore") as info:
        record_with(ADAPTER_TAG, data).entries[0].artifact.restore()
    assert type(info.value.__cause__.__cause__) is AttributeError


def test_a_module_never_imported_is_not_imported(tmp_path, monkeypatch, make_solution):
    # The module exists on the path; running its code would leave a mark.
    (tmp_path / "never_imported_mod.py").write_text(
        "import builtins\nbuiltins.NEVER_IMPORTED_RAN = True\n" + PASSES_SOURCE)
    monkeypatch.syspath_prepend(str(tmp_path))
    data = pta1(b"never_imported_mod", b"A", b"", b"never_imported_mod", b"P")
    record = record_with(ADAPTER_TAG, data)
    with pytest.raises(PyOrvaneModelError, match="failed to restore") as info:
        record.entries[0].artifact.restore()
    assert "'never_imported_mod' is not imported: import it before restoring" in str(
        info.value.__cause__)
    with pytest.raises(PyTransformError,
                       match="module 'never_imported_mod' is not imported: import it before"):
        record.backward(make_solution([("x", 0, [1])]))
    assert "never_imported_mod" not in sys.modules
    import builtins
    assert not hasattr(builtins, "NEVER_IMPORTED_RAN")


def test_non_classes_are_refused_before_they_are_called(mod, make_solution):
    mod.not_a_class = mod.A(b"")  # an instance: it has `deserialize`, but is no class
    mod.no_deserialize = mod.Base
    for name in (b"not_a_class", b"no_deserialize"):
        data = pta1(b"adapter_passes", name, b"", b"adapter_passes", b"P")
        with pytest.raises(PyOrvaneModelError, match="failed to restore"):
            record_with(ADAPTER_TAG, data).entries[0].artifact.restore()
    assert not [e for e in mod.LOG if e[0] == "deserialize"]
    data = pta1(b"adapter_passes", b"A", b"", b"adapter_passes", b"NotAPass")
    with pytest.raises(PyTransformError, match="'adapter_passes.NotAPass' is not a subclass of "
                       "PyTransformationPass or PyCompositePass"):
        record_with(ADAPTER_TAG, data).backward(make_solution([("x", 0, [1])]))
    assert not [e for e in mod.LOG if e[0] == "not a pass"]


GOOD = pta1(b"adapter_passes", b"A", b"pl", b"adapter_passes", b"P")


@pytest.mark.parametrize("data, text", [
    (b"PTA1", "invalid artifact header"),
    (b"PTB1\x01", "invalid artifact header"),
    (b"PTA1\x02", "unsupported artifact version: 2"),
    (b"PTA1\x01\x00\x00", "truncated artifact field length"),
    (b"PTA1\x01\x00\x00\x00\x05ab", "truncated artifact field content"),
    (b"PTA1\x01" + field(b"f\xff"), "invalid utf-8 sequence of 1 bytes from index 1"),
    (b"PTA1\x01" + field(b"a\xe2\x82"), "incomplete utf-8 byte sequence from index 1"),
    (b"PTA1\x01" + field(b"m") + field(b"A") + field(b"") + field(b"PTB1\x07"),
     "unsupported artifact version: 7"),
    (b"PTA1\x01" + field(b"m") + field(b"A") + field(b"") + field(b"PTB1\x01" + field(b"m")),
     "truncated artifact field length"),
])
def test_envelope_reader_texts(data, text, make_solution):
    with pytest.raises(PyTransformError) as info:
        record_with(ADAPTER_TAG, data).backward(make_solution([("x", 0, [1])]))
    assert str(info.value) == "transformation error: external: decoding failed: " + text


def test_bytes_after_the_envelopes_are_ignored(mod, make_solution):
    inner_extra = pta1(b"adapter_passes", b"A", b"pl", b"adapter_passes", b"P")
    ptb1 = b"PTB1\x01" + field(b"adapter_passes") + field(b"P") + b"junk"
    with_junk = (b"PTA1\x01" + field(b"adapter_passes") + field(b"A") + field(b"pl")
                 + field(ptb1) + b"more junk")
    sol = make_solution([("x", 0, [1])])
    for data in (inner_extra, with_junk):
        assert record_with(ADAPTER_TAG, data).backward(sol) == sol
    assert [e for e in mod.LOG if e[0] == "backward"] == [("backward", b"pl")] * 2


def test_backward_with_a_foreign_tag(make_solution):
    record = record_with("orvane_model::binary-spin", GOOD)
    with pytest.raises(PyTransformError, match="artifact type mismatch: expected "
                       f"'{ADAPTER_TAG}', found 'orvane_model::binary-spin'"):
        record.backward(make_solution([("x", 0, [1])]))


def test_fields_too_long_for_their_length_are_refused(hooks):
    assert hooks.envelope_field(2**32 - 1) is None
    with pytest.raises(_om.PyUnsupportedOperationError,
                       match="field 'payload' of 4294967296 bytes does not fit its 4-byte length"):
        hooks.envelope_field(2**32)
