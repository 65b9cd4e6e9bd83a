"""PyModelMetadata: the shared map of a model's metadata, its operations and its text."""

import re

import pytest

from orvane_model import _om


@pytest.fixture
def md():
    return _om.PyModelMetadata()


def test_an_empty_map(md):
    assert len(md) == 0 and not md
    assert md.to_dict() == {}
    assert str(md) == repr(md) == "{}"


# A mapping without iteration: every way of iterating is refused at once, never an iterator that
# fails on its first step. A subclass inherits that.
@pytest.mark.parametrize("iterate", [iter, list, tuple, reversed, lambda m: [k for k in m]])
@pytest.mark.parametrize("make", [_om.PyModelMetadata,
                                  type("Sub", (_om.PyModelMetadata,), {})])
def test_no_iteration(make, iterate):
    md = make()
    md["a"] = 1
    with pytest.raises(TypeError, match="object is not (iterable|reversible)"):
        iterate(md)
    assert md["a"] == 1 and md.to_dict() == {"a": 1}


def test_none_is_a_stored_value(md):
    md["k"] = None
    assert md.get_item("k") is None and md["absent"] is None
    assert "k" in md and "absent" not in md
    assert len(md) == 1


def test_store_replace_remove(md):
    value = object()
    md.set_item("k", value)
    assert md["k"] is value and md.get_item(key="k") is value
    md["k"] = 2
    assert len(md) == 1 and md["k"] == 2
    del md["k"]
    del md["k"]  # absent: nothing happens
    md.del_item("missing")
    assert len(md) == 0


@pytest.mark.parametrize("op", [
    lambda md: md[1],
    lambda md: md.__setitem__(1, 2),
    lambda md: md.__delitem__(None),
    lambda md: 1 in md,
    lambda md: md.get_item(b"k"),
    lambda md: md.set_item(1, 2),
    lambda md: md.del_item(1.0),
])
def test_keys_must_be_str(md, op):
    with pytest.raises(TypeError) as err:
        op(md)
    assert "while processing 'key'" in err.value.__notes__
    assert len(md) == 0


def test_views_of_one_model_share_the_map():
    m = _om.PyModel("m", _om.PySense.Min, None)
    a, b = m._metadata, m._metadata
    a["x"] = [1]
    assert b["x"] is a["x"]
    d = b.to_dict()
    d["y"] = 2
    assert "y" not in a
    assert d is not b.to_dict()


def test_a_stored_value_is_referenced_once():
    import sys
    md = _om.PyModelMetadata()
    value = object()
    before = sys.getrefcount(value)
    md["k"] = value
    md["j"] = value
    assert sys.getrefcount(value) == before + 2
    md["k"] = 1
    del md["j"]
    assert sys.getrefcount(value) == before
    md["k"] = value
    del md
    assert sys.getrefcount(value) == before


def test_values_are_shown_by_str_without_quoting(md):
    md["n"] = 3
    assert str(md) == "{'n': '3'}"
    md = _om.PyModelMetadata()
    md["s"] = "it's"
    assert str(md) == "{'s': 'it's'}"


def items_of(text):
    return re.findall(r"'(\w+)': '(\w*)'", text)


@pytest.mark.parametrize("sizes", [
    [10] * 12,
    [70, 5, 30],
    [100],
    [100, 1],
    [36, 36],
])
def test_wrapping_at_80_bytes(sizes):
    md = _om.PyModelMetadata()
    for i, n in enumerate(sizes):
        md[f"k{i}"] = "v" * n
    text = str(md)
    assert text.startswith("{'") and text.endswith("'}")
    lines = text.split("\n")
    for j, line in enumerate(lines):
        if j > 0:
            assert line.startswith("  '")
        body = line[:-1] if j < len(lines) - 1 else line  # the comma belongs to the break
        # A line is longer than 80 bytes only when it holds one item that alone does not fit.
        if len(body.encode()) > 80:
            assert len(items_of(body)) == 1
    # Each break happened because the next item would not fit after ", ".
    for prev, nxt in zip(lines, lines[1:]):
        first_item = re.match(r"  ('\w+': '\w*')", nxt).group(1)
        assert len(prev.encode()) - 1 + 2 + len(first_item) > 80  # prev ends with ","
    assert sorted(items_of(text)) == sorted((f"k{i}", "v" * n) for i, n in enumerate(sizes))


def test_lengths_count_utf8_bytes_not_characters():
    md = _om.PyModelMetadata()
    md["a"] = "é" * 30  # 67 bytes as an item, 37 characters
    md["b"] = "x" * 10  # 17 bytes
    # 1 + 67 + 2 + 17 = 87 bytes > 80, though only 57 characters: the second item wraps.
    assert str(md).count("\n  ") == 1


class Unprintable:
    def __str__(self):
        raise ValueError("no text")


def test_a_value_whose_str_raises(md):
    md["bad"] = Unprintable()
    seen = []
    import sys
    old = sys.unraisablehook
    sys.unraisablehook = lambda u: seen.append(u.exc_type)
    try:
        assert str(md) == "{'bad': '<unprintable Unprintable object>'}"
    finally:
        sys.unraisablehook = old
    assert seen == [ValueError]


def test_no_iteration_and_identity_comparison(md):
    with pytest.raises(TypeError):
        list(md)
    assert md != _om.PyModelMetadata()
    assert md == md
    hash(md)


def test_the_constructor_takes_no_arguments():
    with pytest.raises(TypeError):
        _om.PyModelMetadata({})


def test_subclasses():
    class Mine(_om.PyModelMetadata):
        pass

    m = _om.PyModel("m", _om.PySense.Min, None)
    mine = Mine()
    mine["k"] = 1
    m._metadata = mine
    assert m._metadata["k"] == 1


def test_str_of_a_value_may_change_the_same_map(run_isolated):
    # The text takes the entries under the map's lock and runs str() after letting it go: a
    # value whose str() writes to the same map must not wait for ever.
    run_isolated("""
        from orvane_model import _om
        md = _om.PyModelMetadata()
        class Writer:
            def __str__(self):
                view["written"] = 1
                return "w"
        m = _om.PyModel("m", _om.PySense.Min, None)
        view = m._metadata
        m._metadata["w"] = Writer()
        assert str(m._metadata) == "{'w': 'w'}"
        assert m._metadata["written"] == 1
    """, timeout=30)
