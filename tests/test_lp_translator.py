"""PyLpTranslator: the worked document, the reader's refusals with their inputs, file handling,
argument errors, and the mended cases (texts of other writers: exponents, headers with text,
INTEGER, reversed bounds, tabs; names with commas and parentheses, FREE as a word, no lower
bound, writer refusals, a text without any header, deep nesting)."""

import os
import pathlib
import random

import pytest

from orvane_model import _om

Lp = _om.PyLpTranslator
Min, Max = _om.PySense.Min, _om.PySense.Max
V = _om.PyVtype
TranslationError = _om.PyTranslationError
Unb = _om.PyUnbounded


def notes(err):
    return getattr(err.value, "__notes__", [])


def worked_model():
    m = _om.PyModel("demo", Min, None)
    x = m.add_variable("x", V.Integer, 0, 10)
    y = m.add_variable("y", V.Real, -5, None)
    b = m.add_variable("b", V.Binary)
    m.add_variable("w", V.Real, Unb, Unb)
    m.set_objective(x * x + 3 * x * y + 2 * x - y + 4)
    m.add_constraint(x + 2 * y <= 8, "cap")
    m.add_constraint(b - x >= -1)
    return m


# The document is shared with the C++ writer tests; read as bytes, so that it stays exact
# (it ends without a line feed).
WORKED = (pathlib.Path(__file__).parent / "data" / "golden" / "worked.lp").read_bytes().decode()


def same_model(a, b):
    assert a.name == b.name
    assert a.sense == b.sense
    # By content, variables matched by name (the environments differ in what they hold besides).
    assert a.objective.equal_contents(b.objective) and b.objective.equal_contents(a.objective)
    assert [n for n, _ in a.constraints] == [n for n, _ in b.constraints]
    for (_, c), (_, d) in zip(a.constraints, b.constraints):
        assert c.equal_contents(d) and d.equal_contents(c), (c, d)
    for v in a.variables():
        w = b.get_variable(v.name)
        assert (w.vtype, str(w.bounds)) == (v.vtype, str(v.bounds)), v.name


def test_worked_document_and_its_reading():
    m = worked_model()
    assert Lp.from_om(m) == WORKED
    assert Lp.from_om(m, None) == WORKED
    back = Lp.to_om(WORKED)
    same_model(m, back)
    assert [v.name for v in back.environment.variables()] == ["b", "w", "x", "y"]
    assert back.environment.id != m.environment.id


def test_docstrings_and_signatures():
    assert Lp.to_om.__text_signature__ == "(file)"
    assert Lp.from_om.__text_signature__ == "(model, filepath=None)"
    assert Lp.to_om.__doc__.startswith("Translate an LP string or LP file into a OrvaneModel model.")
    assert Lp.from_om.__doc__ == "Serialize a OrvaneModel model back to LP text or write it to a file."
    assert Lp.__doc__ == ""
    with pytest.raises(TypeError):
        Lp()
    with pytest.raises(TypeError):
        type("Sub", (Lp,), {})


@pytest.mark.parametrize("text, message", [
    ("Minimize\n obj: x\n obj2: y\nEnd",
     "Multiple objectives found in LP file. Only a single objective is supported."),
    ("Minimize\n x\nMaximize\n y\nEnd",
     "Multiple objectives found in LP file. Only a single objective is supported."),
    ("Minimize\n x\nSOS\n s1: x:1\nEnd", "Unsupported section 's1: x:1'"),
    ("Minimize\n x\nSubject To\n c1: x + y\nBounds\nEnd",
     "No comparison operator found in constraint: c1: x + y"),
    ("Minimize\n x\nSubject To\n c1: x + y >= z\nEnd",
     "Invalid RHS value ' z' for constraint 'c1: x + y >= z'"),
    ("Minimize\n x\nBounds\n 1 <= x <= 2 <= 3\nEnd",
     "invalid bounds with '4' parts, expected '2' or '3': 1 <= x <= 2 <= 3"),
    ("Minimize\n x\nBounds\n 1 >= x >= 0\nEnd",
     "invalid bounds with '3' parts, expected '2': 1 >= x >= 0"),
    ("Minimize\n x\nBounds\n x < 3\nEnd", "unexpected bounds entry: x < 3"),
    ("Minimize\n x + y", "unexpected rest in LP file:  x + y"),
    ("Minimize\n x\vz\nEnd", "Unexpected character: \v"),
    ("junk\nMinimize\n x\nEnd",
     "unexpected text before the first section header in LP file, line 1: junk"),
    ("Minimize\n x\nBounds\n x >= abc\nEnd", "invalid bound value 'abc' in bounds entry: x >= abc"),
    ("Minimize\n x\nBounds\n 3 <= 4\nEnd", "bounds entry names no variable: 3 <= 4"),
    ("Minimize\n (x + y) ^ 2\nEnd", "expected a number or a variable before the caret (^) symbol"),
    ("Minimize\n x ^ 3\nEnd",
     "LP files do not support powering a variable with a power != 2.0, is '3' a number after "
     "the caret (^) symbol"),
    ("Minimize\n x ^ y\nEnd", "expected a number after the caret (^) symbol"),
    ("Minimize\n b\nBounds\n b <= 2\nBinaries\n b\nEnd",
     "Invalid upper bound for binary variable 'b'. Is 2, expected 1"),
    ("Minimize\n b\nBounds\n b >= 0.5\nBinaries\n b\nEnd",
     "Invalid lower bound for binary variable 'b'. Is 0.5, expected 0"),
    ("Minimize\n i\nBounds\n i <= 2.5\nGenerals\n i\nEnd",
     "Invalid bound for variable 'i'. Is 2.5, expected integer"),
])
def test_reader_refusals(text, message):
    with pytest.raises(TranslationError) as err:
        Lp.to_om(text)
    assert str(err.value) == "translation error: " + message


def test_reader_passes_kernel_errors_on():
    with pytest.raises(_om.PyDuplicateConstraintNameError, match="duplicate constraint name: c1"):
        Lp.to_om("Minimize\n x\nSubject To\n c1: x >= 1\n x <= 2\nEnd")
    with pytest.raises(_om.PyVariableNamesError):
        Lp.to_om("Minimize\n x\nBounds\n a b >= 1\nEnd")


def test_text_without_any_header_is_refused_naming_the_missing_file():
    with pytest.raises(TranslationError) as err:
        Lp.to_om("model.lp")
    assert str(err.value) == ("translation error: the text holds no LP section header, and no "
                              "file named 'model.lp' exists")
    m = Lp.to_om("End")
    assert (m.name, m.sense, m.num_variables, m.num_constraints) == ("unnamed", Min, 0, 0)


# ---- the mended cases ---------------------------------------------------------------------------

@pytest.mark.parametrize("text, plain", [
    # Numbers with an exponent, as other writers print them.
    ("Minimize\n obj: 8.3e-05 x + 3e5 y\nEnd", "Minimize\n obj: 0.000083 x + 300000 y\nEnd"),
    # A header followed by text on its line.
    ("Maximize obj: x + y\nSubject To\n c: x + y <= 1\nEnd",
     "Maximize\n obj: x + y\nSubject To\n c: x + y <= 1\nEnd"),
    # INTEGER declares generals, also right after binaries.
    ("Minimize\n b + i\nBinaries\n b\nINTEGER\n i\nEnd",
     "Minimize\n b + i\nBinaries\n b\nGenerals\n i\nEnd"),
    # Bound lines with the number first.
    ("Minimize\n x + y\nBounds\n 40 <= x\n 5 >= y\nEnd", "Minimize\n x + y\nBounds\n x >= 40\n y <= 5\nEnd"),
    # Tabs as white space.
    ("Minimize\n obj:\tx\t+ y\nSubject\tTo\n c:\tx\t<=\t1\nBounds\n y\t<=\t4\nEnd",
     "Minimize\n obj: x + y\nSubject To\n c: x <= 1\nBounds\n y <= 4\nEnd"),
])
def test_texts_of_other_writers_read_as_the_plain_text(text, plain):
    same_model(Lp.to_om(plain), Lp.to_om(text))


# A bracket group divided by a number: the divisor is one whole number, and only one equal to 2
# is taken. Each row is a document with x and y free; the objective row and the constraint row
# stand in its place. HiGHS reads the objectives alike (test_bracket_divisors_as_highs_reads_them);
# it refuses quadratic constraints of any form.
def divisor_doc(objective="x", constraint="x >= 1"):
    return (f"Minimize\n obj: {objective}\nSubject To\n c: {constraint}\n"
            "Bounds\n x free\n y free\nEnd\n")


def divisor_refusal(written):
    return ("translation error: Unexpected character: / (a bracket group can only be divided by "
            f"2: '{written}')")


DIVISOR_ROWS = [
    # (objective, constraint, the plain text it reads as, or the refusal)
    ("[ x ^ 2 ] / 20", "x >= 1", divisor_refusal("/ 20")),
    ("x", "[ x * y ] / 20 + x >= 1", divisor_refusal("/ 20")),
    ("[ x ^ 2 ] / 2.5", "x >= 1", divisor_refusal("/ 2.5")),
    ("[ x ^ 2 ] / 2e1", "x >= 1", divisor_refusal("/ 2e1")),
    ("[ x ^ 2 ] / 4", "x >= 1", divisor_refusal("/ 4")),
    ("[ x ^ 2 ] / +2", "x >= 1", divisor_refusal("/ +")),
    ("[ x ^ 2 ] / 2.0.0", "x >= 1", divisor_refusal("/ 2.0.0")),
    ("[ x ^ 2 ] /", "x >= 1", divisor_refusal("/")),
    ("[ x ^ 2 ] / 2.0", "x >= 1", divisor_doc("0.5 x ^ 2")),
    ("[ x ^ 2 ] / 2", "x >= 1", divisor_doc("0.5 x ^ 2")),
    ("[ x ^ 2 ] / 02", "x >= 1", divisor_doc("0.5 x ^ 2")),
    ("[ x ^ 2 ] / 2.", "x >= 1", divisor_doc("0.5 x ^ 2")),
    ("[ x ^ 2 ] / 20e-1", "x >= 1", divisor_doc("0.5 x ^ 2")),
    ("[ x ^ 2 ] / 0.2E+1", "x >= 1", divisor_doc("0.5 x ^ 2")),
    ("[ x ^ 2 ]/2 + x", "x >= 1", divisor_doc("0.5 x ^ 2 + x")),
    ("[ x ^ 2 ]", "x >= 1", divisor_doc("x ^ 2")),
    ("x", "[ x * y ] / 2.0 + x >= 1", divisor_doc("x", "0.5 x y + x >= 1")),
]


@pytest.mark.parametrize("objective, constraint, want", DIVISOR_ROWS)
def test_bracket_divisors(objective, constraint, want):
    text = divisor_doc(objective, constraint)
    if want.startswith("translation error: "):
        with pytest.raises(TranslationError) as err:
            Lp.to_om(text)
        assert str(err.value) == want
    else:
        same_model(Lp.to_om(want), Lp.to_om(text))


@pytest.mark.parametrize("objective", sorted({row[0] for row in DIVISOR_ROWS if "[" in row[0]}))
def test_bracket_divisors_as_highs_reads_them(tmp_path, objective):
    highspy = pytest.importorskip("highspy")
    path = tmp_path / "divisor.lp"
    path.write_text(divisor_doc(objective))
    h = highspy.Highs()
    h.setOptionValue("output_flag", False)
    theirs = h.readModel(str(path))
    try:
        ours = Lp.to_om(path)
    except TranslationError:
        assert theirs == highspy.HighsStatus.kError
        return
    assert theirs == highspy.HighsStatus.kOk
    # HiGHS holds 1/2 x'Qx: the diagonal entry of Q is twice our coefficient of x^2.
    model = h.getModel()
    assert [q for q in model.hessian_.value_ if q != 0] == \
        [2 * k for _, _, k in ours.objective.quadratic_items()]
    x = list(model.lp_.col_names_).index("x")
    assert model.lp_.col_cost_[x] == dict((v.name, k) for v, k in ours.objective.linear_items()).get(
        "x", 0.0)


def test_a_point_inside_a_name_is_refused_by_the_name_rule():
    with pytest.raises(_om.PyVariableNamesError, match="variable name 'x.1' invalid"):
        Lp.to_om("Minimize\n 2 x.1\nEnd")


def test_names_with_commas_and_parentheses_read_back():
    m = _om.PyModel("m", Min, None)
    xs = m.add_variables("x", (2, 2))
    y = m.add_variable("y(2,3)", V.Binary)
    m.set_objective(xs[0, 1] + 2 * y)
    m.add_constraint(xs[1, 0] + y <= 1, "c")
    text = Lp.from_om(m)
    assert " 1 x0,1 + 2 y(2,3)" in text
    same_model(m, Lp.to_om(text))
    # A group still multiplies where the parenthesis follows a space or holds one.
    g = Lp.to_om("Minimize\n (x + y) z + x(y + z)\nEnd")
    assert {v.name for v in g.variables()} == {"x", "y", "z"}


def test_free_counts_only_as_a_word_after_the_name():
    m = Lp.to_om("Minimize\n freedom + free\nBounds\n freedom <= 10\n free >= 1\nEnd")
    assert str(m.get_variable("freedom").bounds) == "Bounds(lower=0, upper=10)"
    assert str(Lp.to_om("Min\n f\nBounds\n f FREE\nEnd").get_variable("f").bounds) == (
        "Bounds(lower=Unbounded, upper=Unbounded)")
    assert str(m.get_variable("free").bounds) == "Bounds(lower=1, upper=Unbounded)"
    # Written between its two bounds, a variable named free is not a free declaration of the
    # lower bound.
    both = Lp.to_om("Minimize\n free\nBounds\n free >= -3\n free <= 5\nEnd")
    text = Lp.from_om(both)
    assert " -3 <= free <= 5\n" in text
    assert str(Lp.to_om(text).get_variable("free").bounds) == "Bounds(lower=-3, upper=5)"


def test_no_lower_bound_round_trips():
    m = _om.PyModel("m", Min, None)
    r = m.add_variable("r", V.Real, Unb, 4)
    i = m.add_variable("i", V.Integer, Unb, 7)
    m.set_objective(r + i)
    text = Lp.from_om(m)
    assert " -inf <= r <= 4\n -inf <= i <= 7\n" in text
    same_model(m, Lp.to_om(text))


@pytest.mark.parametrize("build, message", [
    (lambda m: m.set_objective(m.add_variable("x", V.Real) * float("inf")),
     "LP files cannot contain non-finite numbers: inf in the objective"),
    (lambda m: m.add_variable("x").inv(),
     "LP files cannot contain inverted binary variables: ~x"),
    (lambda m: m.set_objective(1 * m.add_variable("End", V.Binary)),
     "LP files cannot contain a binary or integer variable named 'End', a section keyword"),
    (lambda m: m.add_constraint(m.add_variable("x", V.Real) <= 1, "my row"),
     "LP files cannot contain the constraint name 'my row': it holds white space"),
    (lambda m: setattr(m, "name", "two\nlines"),
     "LP files cannot contain the model name 'two\nlines': it holds a line break"),
    (lambda m: m.add_variable("s", V.Spin), "LP files cannot contain variables of type SPIN"),
    (lambda m: m.set_objective(m.add_variable("a", V.Real) ** 3),
     "cannot create an LP file from a model with higher order terms"),
])
def test_writer_refusals(build, message):
    m = _om.PyModel("m", Min, None)
    build(m)
    with pytest.raises(TranslationError) as err:
        Lp.from_om(m)
    assert str(err.value) == "translation error: " + message


def test_deep_nesting_reads_without_exhausting_the_stack():
    depth = 200000
    m = Lp.to_om("Minimize\n" + "(" * depth + "2 x\n" + "[" * depth + " 3 y\nEnd")
    assert m.num_variables == 2


def test_products_of_groups_are_bounded_by_the_text():
    # Two written sums multiply out in full; twelve groups of four real variables would store
    # 4^12 monomials of degree 12 from a few hundred bytes, and are refused before expanding.
    # (Products of groups over the same variables merge and stay small.)
    names = [f"x{i}" for i in range(150)]
    groups = [[f"g{k}_{j}" for j in range(4)] for k in range(12)]
    others = [v for g in groups for v in g]
    bounds = "Bounds\n" + "".join(f" -1 <= {v} <= 1\n" for v in names + others)
    two = "(" + " + ".join(names) + ") (" + " + ".join(names) + ")"
    m = Lp.to_om("Minimize\n obj: " + two + "\n" + bounds + "End")
    assert len(list(m.objective.quadratic_items())) == 150 * 151 // 2
    many = "".join("(" + " + ".join(g) + ")" for g in groups)
    with pytest.raises(TranslationError) as err:
        Lp.to_om("Minimize\n obj: " + many + "\n" + bounds + "End")
    assert "products in this LP expression expand past" in str(err.value)
    with pytest.raises(TranslationError):
        Lp.to_om("Minimize\n obj: x0\nSubject To\n c: " + many + " <= 1\n" + bounds + "End")

# ---- files ----------------------------------------------------------------------------------------

def test_files_by_path_like_and_by_str(tmp_path):
    m = worked_model()
    p = tmp_path / "m.lp"
    p.write_text("old content that is replaced")
    assert Lp.from_om(m, p) is None
    assert p.read_text() == WORKED
    assert Lp.from_om(m, str(tmp_path / "s.lp")) is None
    a, b = Lp.to_om(p), Lp.to_om(str(p))
    same_model(a, b)
    assert a.environment.id != b.environment.id


def test_file_errors(tmp_path):
    with pytest.raises(TranslationError) as err:
        Lp.to_om(pathlib.Path(tmp_path / "missing.lp"))
    assert str(err.value) == "translation error: No such file or directory (os error 2)"
    with pytest.raises(TranslationError) as err:
        Lp.to_om(str(tmp_path))
    assert str(err.value) == "translation error: Is a directory (os error 21)"
    bad = tmp_path / "bad.lp"
    bad.write_bytes(b"Minimize\n x\xff\nEnd")
    with pytest.raises(TranslationError) as err:
        Lp.to_om(bad)
    assert str(err.value) == "translation error: stream did not contain valid UTF-8"
    target = tmp_path / "no" / "dir.lp"
    with pytest.raises(TranslationError, match=r"No such file or directory \(os error 2\)"):
        Lp.from_om(worked_model(), target)
    assert not target.parent.exists()


def test_a_fifo_is_refused_without_reading(tmp_path):
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    for arg in (str(fifo), fifo):
        with pytest.raises(TranslationError) as err:
            Lp.to_om(arg)
        assert str(err.value) == f"translation error: '{fifo}' is not a regular file"
    # Writing to a FIFO nobody reads fails instead of waiting.
    with pytest.raises(TranslationError, match=r"os error 6"):
        Lp.from_om(worked_model(), fifo)


@pytest.mark.parametrize("arg", [b"Minimize\n x\nEnd", 5, None])
def test_file_of_another_type(arg):
    with pytest.raises(TypeError) as err:
        Lp.to_om(arg)
    assert str(err.value).startswith(
        "failed to extract enum PyLpTranslatorToOmInput ('Str | Buf')\n- variant Str (Str): ")
    assert notes(err) == ["while processing 'file'"]


def test_from_om_arguments(tmp_path):
    class Holder:
        def __init__(self, m):
            self._m = m

    assert Lp.from_om(Holder(worked_model())) == WORKED
    assert Lp.from_om(model=worked_model(), filepath=None) == WORKED
    with pytest.raises(TypeError, match="Expected \\(Py\\)Model") as err:
        Lp.from_om(5)
    assert notes(err) == ["while processing 'model'"]
    with pytest.raises(TypeError) as err:
        Lp.from_om(worked_model(), 5)
    assert notes(err) == ["while processing 'filepath'"]
    with pytest.raises(TypeError) as err:
        Lp.from_om(worked_model(), b"/tmp/x.lp")
    assert notes(err) == ["while processing 'filepath'"]


# ---- round trips --------------------------------------------------------------------------------

def random_model(rng):
    m = _om.PyModel(f"r{rng.randrange(100)}", rng.choice([Min, Max]), None)
    vs = []
    for k in range(rng.randint(1, 6)):
        kind = rng.randrange(3)
        name = rng.choice(["x", "y(", "z,"]) + str(k) + ("" if kind else "")
        name = name + ")" if name.startswith("y(") else name
        if kind == 0:
            vs.append(m.add_variable(name, V.Binary))
        elif kind == 1:
            vs.append(m.add_variable(name, V.Integer, rng.choice([Unb, -2, 0]), rng.choice([Unb, 5])))
        else:
            vs.append(m.add_variable(name, V.Real, rng.choice([Unb, -1.5, 0]), rng.choice([Unb, 2.25])))
    num = lambda: rng.randint(-12, 12) / 4
    def expr(quad):
        e = num() + sum(num() * rng.choice(vs) for _ in range(3))
        if quad:
            e = e + num() * rng.choice(vs) * rng.choice(vs)
        return e
    m.set_objective(expr(rng.random() < 0.5))
    for k in range(rng.randrange(4)):
        m.add_constraint(rng.choice([lambda a, b: a <= b, lambda a, b: a >= b, lambda a, b: a == b])(
            expr(rng.random() < 0.3), num()), f"row{k}")
    return m


def test_random_models_round_trip():
    rng = random.Random(5)
    for _ in range(150):
        m = random_model(rng)
        same_model(m, Lp.to_om(Lp.from_om(m)))


def test_line_ends_and_the_active_environment(env):
    crlf = WORKED.replace("\n", "\r\n")
    with env:
        m = Lp.to_om(crlf)
        assert m.environment.id != env.id
        assert env.num_variables == 0
    same_model(Lp.to_om(WORKED), m)


# ==== LP writer: names (writer block; the reader's tests stay above) ============================

@pytest.mark.parametrize("name, reason", [
    ("c1[1]", "it holds '[', which"),
    ("c]", "it holds ']', which"),
    ("a+b", "it holds '+', which"),
    ("a-b", "it holds '-', which"),
    ("a*b", "it holds '*', which"),
    ("a^b", "it holds '^', which"),
    ("a<b", "it holds '<', which"),
    ("a>b", "it holds '>', which"),
    ("a=b", "it holds '=', which"),
    ("a:b", "it holds ':', which"),
    ("a\\b", "it holds '\\', which"),
    ("my row", "it holds white space"),
    ("a\tb", "it holds white space"),
])
def test_constraint_names_that_readers_take_apart_are_refused(name, reason):
    m = _om.PyModel("m", Min, None)
    m.add_constraint(m.add_variable("x", V.Real) <= 1, name)
    with pytest.raises(TranslationError) as err:
        Lp.from_om(m)
    if reason.endswith("which"):
        reason += " LP readers take for an operator, a bracket or a separator"
    assert str(err.value) == (
        f"translation error: LP files cannot contain the constraint name '{name}': {reason}")


@pytest.mark.parametrize("name", ["a/b", "a.b", "r(1,2)", "x!#$%&;?@_'`{}|~\"", "été", "st", "end"])
def test_other_constraint_names_are_written_and_read_back(name):
    m = _om.PyModel("m", Min, None)
    m.add_constraint(m.add_variable("x", V.Real) <= 1, name)
    text = Lp.from_om(m)
    assert f"\n {name}: 1 x <= 1\n" in text
    same_model(m, Lp.to_om(text))


def test_variables_named_like_keywords_stand_between_their_bounds():
    m = _om.PyModel("m", Min, None)
    names = {"st": (-5, None), "inf": (Unb, Unb), "End": (0, None), "bounds": (1, 3),
             "Infinity": (Unb, 2), "stx": (-5, None)}
    vs = [m.add_variable(n, V.Real, lo, up) for n, (lo, up) in names.items()]
    m.set_objective(_om.quicksum(vs))
    text = Lp.from_om(m)
    assert ("Bounds\n -5 <= st <= inf\n -inf <= inf <= inf\n 0 <= End <= inf\n 1 <= bounds <= 3\n"
            " -inf <= Infinity <= 2\n stx >= -5\n") in text
    same_model(m, Lp.to_om(text))
