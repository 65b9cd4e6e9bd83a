"""str(model) and repr(model): the sectioned model text line for line, its 80-byte wrapping, and
the one-line representation."""

import pytest

from orvane_model import _om

Min, Max = _om.PySense.Min, _om.PySense.Max
V = _om.PyVtype


def demo(env):
    m = _om.PyModel("demo", Min, env)
    x = m.add_variable("x", V.Binary)
    y = m.add_variable("y", V.Binary)
    n = m.add_variable("n", V.Integer, 0, 10)
    r = m.add_variable("r", V.Real, 0, _om.PyUnbounded)
    m.objective = 3 * x * y + 2 * x - n + 0.5 * r + 1.5
    m.add_constraint(x + y <= 1, "c1")
    m.add_constraint(2 * n - r >= -3, "cap")
    return m


def test_demo_model_line_for_line(env):
    assert str(demo(env)).split("\n") == [
        "Model: demo",
        "Minimize",
        "  3 * x * y + 2 * x - n + 0.5 * r + 1.5",
        "Subject To",
        "  c1: x + y <= 1",
        "  cap: 2 * n - r >= -3",
        "Bounds",
        "  0 <= n <= 10",
        "  0 <= r",
        "Binary",
        "  x y",
        "Integer",
        "  n",
        "Real",
        "  r",
    ]


def test_demo_representation(env):
    assert repr(demo(env)) == (
        "Model(name=demo, sense=Minimize, objective=3 x y + 2 x - n + 0.5 r + 1.5, "
        "constraints={\n  c1: x + y <= 1,\n  cap: 2 n - r >= -3,\n})"
    )


def test_wrapping_breaks_before_the_term_that_would_pass_byte_80(env):
    m = _om.PyModel("wrap", Max, env)
    xs = [m.add_variable(f"x{k:02d}", V.Real) for k in range(1, 13)]
    m.objective = _om.quicksum(1.5 * x for x in xs)
    lines = str(m).split("\n")
    assert lines[2] == "  " + " + ".join(f"1.5 * x{k:02d}" for k in range(1, 7))
    assert len(lines[2]) == 71
    assert lines[3] == "  + " + " + ".join(f"1.5 * x{k:02d}" for k in range(7, 13))
    assert lines[4:] == ["Bounds", *[f"  0 <= x{k:02d}" for k in range(1, 13)], "Real",
                         "  " + " ".join(f"x{k:02d}" for k in range(1, 13))]


def test_width_counts_utf8_bytes_not_characters(env):
    m = _om.PyModel("m", Min, env)
    x = m.add_variable("x", V.Binary)
    # 38 two-byte characters: the label "{key}: " ends at byte 80 (41 characters), so the
    # first term goes to a continuation line.
    m.add_constraint(x <= 1, "é" * 38)
    lines = str(m).split("\n")
    assert lines[4:6] == ["  " + "é" * 38 + ":", "    x <= 1"]


@pytest.mark.parametrize("objective,line", [
    (lambda x, y: 0 * x, "  "),
    (lambda x, y: 0 * x - 4, "  -4"),
    (lambda x, y: -x + y - 2.5, "  -x + y - 2.5"),
    (lambda x, y: -3 * x + 2, "  -3 * x + 2"),
], ids=["empty", "constant only", "unit coefficients", "negative first coefficient"])
def test_objective_line(env, objective, line):
    m = _om.PyModel("m", Min, env)
    x, y = m.add_variable("x", V.Binary), m.add_variable("y", V.Binary)
    m.objective = objective(x, y)
    assert str(m).split("\n")[2] == line


def test_empty_left_side_leaves_two_spaces_before_the_comparator(env):
    m = _om.PyModel("m", Min, env)
    x = m.add_variable("x", V.Binary)
    m.add_constraint(x - x <= 1, "k")
    assert str(m).split("\n")[3:5] == ["Subject To", "  k:  <= 1"]


def test_unused_variables_appear_in_bounds_and_sections(env):
    m = _om.PyModel("m", Min, env)
    b = m.add_variable("b", V.Binary)
    m.add_variable("s", V.Spin)
    m.add_variable("u", V.Real, _om.PyUnbounded, _om.PyUnbounded)
    m.add_variable("k", V.Integer, _om.PyUnbounded, 5)
    ~b
    assert str(m).split("\n") == [
        "Model: m", "Minimize", "  ", "Bounds", "  u unbounded", "  k <= 5", "Binary", "  b",
        "InvertedBinary", "  ~b", "Spin", "  s", "Integer", "  k", "Real", "  u",
    ]


def test_a_variable_removed_by_another_model_reads_deleted(env):
    m = demo(env)
    other = _om.PyModel("other", Min, env)
    other.substitute(env.get_variable("r"), env.get_variable("n"))  # removes r
    text = str(m)
    assert "  3 * x * y + 2 * x - n + 0.5 * <deleted> + 1.5" in text
    assert "  cap: 2 * n - <deleted> >= -3" in text
    with pytest.raises(_om.PyVariableNotExistingError):
        repr(m)


def test_metadata_does_not_show(env):
    m = demo(env)
    before = (str(m), repr(m))
    m._metadata["k"] = 1
    assert (str(m), repr(m)) == before
