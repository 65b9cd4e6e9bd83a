"""PyModel.hash() and hash(model): the published values, what the hash depends on (contents,
constraint order) and what it does not (the environment's identity, metadata, the object)."""

import subprocess
import sys

import pytest

from orvane_model import _om

Min, Max = _om.PySense.Min, _om.PySense.Max
V = _om.PyVtype


def build(env, *, order=("c1", "c2"), name="demo", sense=Min, upper=10):
    m = _om.PyModel(name, sense, env)
    x = m.add_variable("x", V.Binary)
    n = m.add_variable("n", V.Integer, 0, upper)
    m.objective = 2 * x - n
    constraints = {"c1": x <= 1, "c2": 2 * n >= -3}
    for key in order:
        m.add_constraint(constraints[key], key)
    return m


def test_default_model_gives_the_published_values(env):
    m = _om.PyModel(None, Min, env)
    assert m.hash() == 11681817232003527292
    assert hash(m) == -6764926841706024324


def test_single_binary_objective_gives_the_published_value(env):
    m = _om.PyModel("m", Max, env)
    x = m.add_variable("x", V.Binary)
    m.objective = 1.0 * x
    assert m.hash() == 754668856053778135
    assert hash(m) == 754668856053778135


def test_equal_contents_in_two_environments_hash_equal():
    a, b = build(_om.PyEnvironment()), build(_om.PyEnvironment())
    assert a.environment.id != b.environment.id
    assert a.hash() == b.hash()
    assert hash(a) == hash(b)


def test_the_value_is_the_same_in_another_process(env):
    code = (
        "from orvane_model import _om\n"
        "m = _om.PyModel('demo', _om.PySense.Min, _om.PyEnvironment())\n"
        "x = m.add_variable('x', _om.PyVtype.Binary)\n"
        "n = m.add_variable('n', _om.PyVtype.Integer, 0, 10)\n"
        "m.objective = 2 * x - n\n"
        "m.add_constraint(x <= 1, 'c1')\n"
        "m.add_constraint(2 * n >= -3, 'c2')\n"
        "print(m.hash())\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert int(out.stdout) == build(env).hash()


def test_metadata_has_no_effect(env):
    m = build(env)
    before = m.hash()
    m._metadata["owner"] = "someone"
    m._metadata["run"] = 3
    assert m.hash() == before


@pytest.mark.parametrize("change", [
    {"order": ("c2", "c1")},
    {"name": "demo2"},
    {"sense": Max},
    {"upper": 11},
], ids=["constraint order", "name", "sense", "bound"])
def test_each_part_of_the_contents_counts(change):
    assert build(_om.PyEnvironment(), **change).hash() != build(_om.PyEnvironment()).hash()


def test_unchanged_model_hashes_alike_and_a_change_shows(env):
    m = build(env)
    first = m.hash()
    assert m.hash() == first and hash(m) == hash(m)
    m.objective = m.objective + 1
    assert m.hash() != first


def test_the_slot_reads_the_method_value_as_signed(env):
    for m in (build(env), _om.PyModel(None, Min, _om.PyEnvironment())):
        h = m.hash()
        assert 0 <= h < 2**64
        signed = h - 2**64 if h >= 2**63 else h
        assert hash(m) == (-2 if signed == -1 else signed)


def test_models_are_usable_as_keys_by_identity(env):
    a, b = build(env), build(_om.PyEnvironment())
    table = {a: "a", b: "b"}
    assert hash(a) == hash(b) and table[a] == "a" and table[b] == "b"


def test_a_variable_removed_by_another_model_is_reported(env):
    m = build(env)
    other = _om.PyModel("other", Min, env)
    x, n = env.get_variable("x"), env.get_variable("n")
    other.substitute(x, n)  # removes x from the shared environment
    with pytest.raises(_om.PyVariableNotExistingError):
        m.hash()
    with pytest.raises(_om.PyVariableNotExistingError):
        hash(m)


def test_docstring_says_what_the_hash_is_for():
    doc = _om.PyModel.hash.__doc__
    assert _om.PyModel.hash.__text_signature__ == "($self)"
    assert "identity and caching" in doc and "not for integrity" in doc
