"""PyMpsTranslator: the worked document, the reader's refusals with their inputs, the header and
objective-row rules, zero objective entries, file handling and round trips."""

import functools
import pathlib
import random

import pytest

from orvane_model import _om

Mps = _om.PyMpsTranslator
Min, Max = _om.PySense.Min, _om.PySense.Max
V = _om.PyVtype
Unb = _om.PyUnbounded
TranslationError = _om.PyTranslationError


def notes(err):
    return getattr(err.value, "__notes__", [])


def worked_model():
    m = _om.PyModel("demo", Min, None)
    x = m.add_variable("x", V.Binary)
    n = m.add_variable("n", V.Integer, 0, 10)
    y = m.add_variable("y", V.Real, -1, 2.5)
    m.set_objective(2 * x + 3 * n - y + 4 * x * y + 1.5 * n * n + 7)
    m.add_constraint(x + n + 2 * y <= 8, "c0")
    return m


# The document is shared with the C++ writer tests; read as bytes, so that it stays exact
# (it ends without a line feed).
WORKED = (pathlib.Path(__file__).parent / "data" / "golden" / "worked.mps").read_bytes().decode()


def same_model(a, b):
    assert (a.name, a.sense) == (b.name, b.sense)
    assert a.objective.equal_contents(b.objective) and b.objective.equal_contents(a.objective)
    assert [n for n, _ in a.constraints] == [n for n, _ in b.constraints]
    for (_, c), (_, d) in zip(a.constraints, b.constraints):
        assert c.equal_contents(d) and d.equal_contents(c), (c, d)
    for v in a.variables():
        w = b.get_variable(v.name)
        assert (w.vtype, str(w.bounds)) == (v.vtype, str(v.bounds)), v.name


def test_worked_document_and_its_reading():
    m = worked_model()
    assert Mps.from_om(m) == WORKED
    back = Mps.to_om(WORKED)
    same_model(m, back)
    assert [v.name for v in back.environment.variables()] == ["n", "x", "y"]


def test_docstrings():
    assert Mps.to_om.__doc__ == "Translate an MPS string or file into a OrvaneModel model."
    assert Mps.from_om.__doc__ == "Serialize a OrvaneModel model back to MPS text or write it to a file."
    assert Mps.from_om.__text_signature__ == "(model, filepath=None)"
    assert Mps.__doc__ == ""


HEAD = "NAME m\nROWS\n N obj\n L c1\nCOLUMNS\n"


@pytest.mark.parametrize("text, message", [
    ("", "No objective row found in MPS file"),
    ("* only a comment\nENDATA\n", "No objective row found in MPS file"),
    ("N obj\nROWS\n", "Unexpected content before first section: N obj"),
    ("NAME m\nQCMATRIX\n", "QCMATRIX section requires constraint name"),
    ("OBJSENSE\n MAXIMISE\n", "Unexpected sense: MAXIMISE"),
    ("ROWS\n N\n", "Invalid ROWS line: N"),
    ("ROWS\n X c1\n", "Invalid row type 'X'"),
    (HEAD + " x obj\n", "Invalid COLUMNS line: x obj"),
    (HEAD + " x obj 1,5\n", "Invalid coefficient: 1,5"),
    (HEAD + "RHS\n RHS1 c1\n", "Invalid RHS line: RHS1 c1"),
    (HEAD + "RHS\n RHS1 c1 0x10\n", "Invalid RHS value: 0x10"),
    (HEAD + "RHS\nRANGES\n", "MPS files with a RANGES section are not supported"),
    (HEAD + "BOUNDS\n UP BND\n", "Invalid BOUNDS line: UP BND"),
    (HEAD + "BOUNDS\n XX BND x\n", "Invalid bound type: XX"),
    (HEAD + "BOUNDS\n up BND x\n", "Missing value for UP bound: up BND x"),
    (HEAD + "BOUNDS\n LO BND x\n", "Missing value for LO bound: LO BND x"),
    (HEAD + "BOUNDS\n FX BND x\n", "Missing value for FX bound: FX BND x"),
    (HEAD + "BOUNDS\n LI BND x\n", "Missing value for LI bound: LI BND x"),
    (HEAD + "BOUNDS\n UI BND x\n", "Missing value for UI bound: UI BND x"),
    (HEAD + "BOUNDS\n UP BND x 1_0\n", "Invalid bound value: 1_0"),
    (HEAD + "QUADOBJ\n x y\n", "Invalid quadratic line (expected 3 parts): x y"),
    (HEAD + "QCMATRIX c1\n x y z\n", "Invalid quadratic coefficient: z"),
    (HEAD + " x obj 1\nBOUNDS\n LI B x 2.5\n",
     "Invalid bound for integer variable 'x'. Is 2.5, expected integer"),
    (HEAD + " x obj 1\nBOUNDS\n BV B x\n UP B x 2\n",
     "Invalid upper bound for binary variable 'x'. Is 2, expected 1"),
    (HEAD + " x obj 1\nBOUNDS\n BV B x\n LO B x 0.5\n",
     "Invalid lower bound for binary variable 'x'. Is 0.5, expected 0"),
])
def test_reader_refusals(text, message):
    with pytest.raises(TranslationError) as err:
        Mps.to_om(text)
    assert str(err.value) == "translation error: " + message


def test_reader_passes_kernel_errors_on():
    with pytest.raises(_om.PyVariableNotExistingError, match="variable does not exist: y"):
        Mps.to_om(HEAD + " x obj 1\nQUADOBJ\n x y 1\n")
    with pytest.raises(_om.PyIllegalConstraintNameError):
        Mps.to_om("ROWS\n N obj\n L 1R\nCOLUMNS\n x 1R 1\n")
    with pytest.raises(_om.PyVariableNamesError):
        Mps.to_om("ROWS\n N obj\nCOLUMNS\n x.1 obj 1\n")


def test_headers_start_their_line_and_the_first_n_row_is_the_objective():
    # An indented keyword is data: a column named NAMEPLATE, a row named ROWS.
    m = Mps.to_om("ROWS\n N obj\n E ROWS\nCOLUMNS\n NAMEPLATE ROWS 1\n NAMEPLATE obj 2\nRHS\n R ROWS 3\n")
    assert m.name == "unnamed"
    assert [n for n, _ in m.constraints] == ["ROWS"]
    assert str(m.objective) == "2 NAMEPLATE"
    # Several N rows: the first in file order, with its own right-hand side.
    m = Mps.to_om("ROWS\n N b\n N a\n G c\nCOLUMNS\n x a 1 b 2\n x c 1\nRHS\n R a 3 b 4\n")
    assert str(m.objective) == "2 x - 4"
    # Constraints come in ROWS order.
    m = Mps.to_om("ROWS\n N o\n L z\n G a\n E m\nCOLUMNS\n x z 1 a 1\n x m 1\n")
    assert [n for n, _ in m.constraints] == ["z", "a", "m"]


@pytest.mark.parametrize("sense_lines, sense", [
    ("OBJSENSE MAX\n", Max),
    ("OBJSENSE max\n", Max),
    ("OBJSENSE Maximize\n", Max),
    ("OBJSENSE    MIN\n", Min),
    ("OBJSENSE minimize\n", Min),
    ("OBJSENSE\n    max\n", Max),
    ("OBJSENSE\n    MAXIMIZE\n", Max),
    ("OBJSENSE\nMAX\n", Max),
    ("OBJSENSE\n    Min\n", Min),
    ("", Min),
])
def test_sense_forms(sense_lines, sense):
    # Max objectives keep their coefficients: only the sense tells them apart.
    m = Mps.to_om("NAME m\n" + sense_lines + "ROWS\n N obj\nCOLUMNS\n x obj 1\n")
    assert m.sense == sense
    assert str(m.objective) == "x"


@pytest.mark.parametrize("sense_lines, message", [
    ("OBJSENSE MAXIMISE\n", "Unexpected sense: MAXIMISE"),
    ("OBJSENSE maxi\n", "Unexpected sense: maxi"),
    ("OBJSENSE MAX MIN\n", "Unexpected sense: MAX MIN"),
    ("OBJSENSE\n    upward\n", "Unexpected sense: upward"),
])
def test_unknown_sense_words_are_refused(sense_lines, message):
    with pytest.raises(TranslationError) as err:
        Mps.to_om(sense_lines + "ROWS\n N obj\n")
    assert str(err.value) == "translation error: " + message


# Files that other readers read differently, or that hold more than this reader supports, are
# refused with a message rather than read as another model.
@pytest.mark.parametrize("text, message", [
    # Fixed-format MPS with spaces in names: the fields would shift.
    ("NAME fx\nROWS\n N  COST\n L  LIM 1\nCOLUMNS\n    X  COST  1.0  LIM 1  2.0\n",
     "Invalid ROWS line: L  LIM 1"),
    ("ROWS\n N COST\n L LIM\nCOLUMNS\n    X  COST  1.0  LIM 1  2.0\n",
     "Invalid COLUMNS line: X  COST  1.0  LIM 1  2.0"),
    ("ROWS\n N COST\n L LIM\nCOLUMNS\n    MY X  LIM  1.0\n", "Invalid COLUMNS line: MY X  LIM  1.0"),
    ("ROWS\n N o\n L c\nCOLUMNS\n x c 1\nRHS\n R c 1 2\n", "Invalid RHS line: R c 1 2"),
    ("ROWS\n N o\nCOLUMNS\n x o 1\nBOUNDS\n UP B MY X 1\n", "Invalid BOUNDS line: UP B MY X 1"),
    # Duplicates: HiGHS keeps the first value, other readers the last.
    ("ROWS\n N o\n L c\nCOLUMNS\n x c 1\n x c 3\n",
     "Duplicate COLUMNS entry for variable 'x' in row 'c'"),
    ("ROWS\n N o\n L c\nCOLUMNS\n x c 1\nRHS\n R c 4\n R c 7\n", "Duplicate RHS entry for row 'c'"),
    ("ROWS\n N o\n L c\n G c\n", "Duplicate row name: c"),
    # Sections and markers of other dialects.
    ("ROWS\n N o\n L c\nCOLUMNS\n x c 1\nRHS\n R c 4\nRANGES\n R c 2\n",
     "MPS files with a RANGES section are not supported"),
    ("ROWS\n N o\nCOLUMNS\n x o 1\nSOS\n S1 SOS s1 1\n",
     "MPS files with a SOS section are not supported"),
    ("ROWS\n N o\nCOLUMNS\n x o 1\nQMATRIX\n x x 2\n",
     "MPS files with a QMATRIX section are not supported"),
    ("OBJNAME cost\nROWS\n N o\n N cost\n", "MPS files with a OBJNAME section are not supported"),
    ("ROWS\n N o\nCOLUMNS\n S 'MARKER' 'SOSORG'\n x o 1\n", "Unsupported marker: 'SOSORG'"),
    ("ROWS\n N o\nCOLUMNS\n x o 1\nBOUNDS\n SC B x 5\n", "Invalid bound type: SC"),
])
def test_what_would_be_misread_is_refused(text, message):
    with pytest.raises(TranslationError) as err:
        Mps.to_om(text)
    assert str(err.value) == "translation error: " + message


def test_markers_and_other_reader_conventions():
    # Only MARKER itself (quoted or bare) makes a marker line: a row whose name merely holds
    # the word keeps its coefficient.
    m = Mps.to_om("ROWS\n N o\n L MARKERS\nCOLUMNS\n M MARKER INTORG\n i MARKERS 2 o 1\n"
                  " M 'MARKER' 'INTEND'\n x MARKERS 3\nRHS\n R o -5 MARKERS 4\n")
    assert str(m.constraints["MARKERS"]) == "2 i + 3 x <= 4"
    # A marker integer without bounds is binary; the objective row's right-hand side is the
    # negated constant (both as HiGHS reads them).
    assert m.get_variable("i").vtype == V.Binary
    assert str(m.objective) == "i + 5"
    # An UP bound below zero leaves the lower bound at zero, as HiGHS does.
    m = Mps.to_om("ROWS\n N o\nCOLUMNS\n x o 1\nBOUNDS\n UP B x -5\n")
    assert str(m.get_variable("x").bounds) == "Bounds(lower=0, upper=-5)"


@pytest.mark.parametrize("bound_lines, vtype, bounds", [
    # 1e20 and beyond in a side's own direction is no bound (CBC writes 1e+30 for none).
    (" UP B x 1e+30\n", V.Real, "Bounds(lower=0, upper=Unbounded)"),
    (" UP B x 1e20\n", V.Real, "Bounds(lower=0, upper=Unbounded)"),
    (" UP B x inf\n", V.Real, "Bounds(lower=0, upper=Unbounded)"),
    (" LO B x -1e30\n UP B x 4\n", V.Real, "Bounds(lower=Unbounded, upper=4)"),
    (" UI B x 1e+30\n", V.Integer, "Bounds(lower=0, upper=Unbounded)"),
    (" LI B x -1e+30\n UI B x 5\n", V.Integer, "Bounds(lower=Unbounded, upper=5)"),
    # Below the convention's magnitude, or beyond it against the side's direction, a number.
    (" UP B x 9.9e19\n", V.Real, "Bounds(lower=0, upper=99000000000000000000)"),
    (" LO B x 1e30\n", V.Real, "Bounds(lower=1000000000000000000000000000000, upper=Unbounded)"),
])
def test_bounds_of_1e20_and_beyond_are_no_bounds(bound_lines, vtype, bounds):
    m = Mps.to_om("ROWS\n N o\nCOLUMNS\n x o 1\nBOUNDS\n" + bound_lines)
    x = m.get_variable("x")
    assert (x.vtype, str(x.bounds)) == (vtype, bounds)


def test_zero_objective_entries_keep_every_variable():
    m = _om.PyModel("m", Min, None)
    q = m.add_variable("q", V.Real, -2, 3)
    i = m.add_variable("i", V.Integer, Unb, 4)
    b = m.add_variable("b", V.Binary)
    # Each variable occurs only in quadratic terms.
    m.set_objective(q * q)
    m.add_constraint(i * q + q * b <= 1, "c")
    text = Mps.from_om(m)
    for line in ("    q  OBJ  0.0\n", "    i  OBJ  0.0\n", "    b  OBJ  0.0\n"):
        assert line in text
    back = Mps.to_om(text)
    assert {v.name: (v.vtype, str(v.bounds)) for v in back.environment.variables()} == {
        "q": (V.Real, "Bounds(lower=-2, upper=3)"),
        "i": (V.Integer, "Bounds(lower=Unbounded, upper=4)"),
        "b": (V.Binary, "Bounds(lower=0, upper=1)"),
    }


@pytest.mark.parametrize("build, message", [
    (lambda m: m.add_variable("s", V.Spin), "MPS files cannot contain variables of type Spin"),
    (lambda m: m.add_variable("x").inv(), "MPS files cannot contain variables of type InvertedBinary"),
    (lambda m: m.set_objective(m.add_variable("a", V.Real) ** 3),
     "MPS files cannot contain higher-order objective terms"),
    (lambda m: m.add_constraint(m.add_variable("a", V.Real) ** 3 <= 1, "c"),
     "MPS files cannot contain higher-order constraint terms"),
    (lambda m: setattr(m, "name", "my model"),
     "MPS files cannot contain names with white space: model 'my model'"),
    (lambda m: m.add_constraint(m.add_variable("a", V.Real) <= 1, "a b"),
     "MPS files cannot contain names with white space: constraint 'a b'"),
])
def test_writer_refusals(build, message):
    m = _om.PyModel("m", Min, None)
    build(m)
    with pytest.raises(TranslationError) as err:
        Mps.from_om(m)
    assert str(err.value) == "translation error: " + message


def test_files(tmp_path):
    p = tmp_path / "m.mps"
    p.write_text("earlier")
    assert Mps.from_om(worked_model(), p) is None
    assert p.read_text() == WORKED
    same_model(Mps.to_om(p), Mps.to_om(str(p)))
    with pytest.raises(TranslationError, match=r"No such file or directory \(os error 2\)"):
        Mps.to_om(tmp_path / "missing.mps")
    with pytest.raises(TypeError) as err:
        Mps.to_om(3.5)
    assert str(err.value).startswith("failed to extract enum PyMpsTranslatorToOmInput ('Str | Buf')")
    assert notes(err) == ["while processing 'file'"]


def test_random_models_round_trip():
    rng = random.Random(3)
    for round_ in range(150):
        m = _om.PyModel(f"m{round_}", rng.choice([Min, Max]), None)
        vs = []
        for k in range(rng.randint(1, 6)):
            kind = rng.randrange(3)
            if kind == 0:
                vs.append(m.add_variable(f"b{k}", V.Binary))
            elif kind == 1:
                vs.append(m.add_variable(f"i{k}", V.Integer, rng.choice([Unb, -3, 2]), rng.choice([Unb, 5])))
            else:
                vs.append(m.add_variable(f"r{k}", V.Real, rng.choice([Unb, -1.5, 0]), rng.choice([Unb, 2.25])))
        num = lambda: rng.randint(-12, 12) / 4
        m.set_objective(num() + sum(num() * rng.choice(vs) for _ in range(3)) + num() * rng.choice(vs) * rng.choice(vs))
        for k in range(rng.randrange(4)):
            lhs = sum(num() * rng.choice(vs) for _ in range(3)) + num() * rng.choice(vs) * rng.choice(vs)
            m.add_constraint(rng.choice([lhs <= num(), lhs >= num(), lhs == num()]), f"r{k}x")
        same_model(m, Mps.to_om(Mps.from_om(m)))


def test_line_ends_and_tabs_read_alike():
    tabs = WORKED.replace("\n", "\r\n").replace("  ", "\t")
    same_model(Mps.to_om(WORKED), Mps.to_om(tabs))


@functools.lru_cache(maxsize=None)
def shared_large_model(unicode_tail):
    return large_model(unicode_tail)


def large_model(unicode_tail):
    # More than a megabyte of text in either format (the writers hand their text on a chunk at
    # a time), quadratic terms in the objective and in constraints, every variable type the
    # formats take; a constraint named in Greek at the end makes the text non-ASCII only late.
    m = _om.PyModel("big", Max, None)
    xs = [m.add_variable(f"x{k}", V.Binary) for k in range(420)]
    ns = [m.add_variable(f"n{k}", V.Integer, -3, 40) for k in range(30)]
    rs = [m.add_variable(f"r{k}", V.Real, Unb, 2.5) for k in range(30)]
    rng = random.Random(11)
    obj = _om.quicksum(rng.randint(-9, 9) * 0.25 * xs[i] * xs[j]
                       for i in range(len(xs)) for j in range(i + 1, len(xs)))
    m.set_objective(obj + _om.quicksum(ns) - 2 * _om.quicksum(rs) + 7)
    for k in range(200):
        a, b, c = rng.sample(range(len(xs)), 3)
        m.add_constraint(xs[a] * xs[b] + 3 * xs[c] + ns[k % 30] - rs[k % 30] <= k, f"c{k}")
    if unicode_tail:
        m.add_constraint(xs[0] + ns[0] >= -1, "λόγος")
    return m


@pytest.mark.parametrize("translator", [_om.PyMpsTranslator, _om.PyLpTranslator])
@pytest.mark.parametrize("unicode_tail", [False, True])
def test_file_and_text_are_byte_identical(tmp_path, translator, unicode_tail):
    m = shared_large_model(unicode_tail)
    text = translator.from_om(m)
    assert len(text) > 1 << 20
    assert text.isascii() != unicode_tail
    path = tmp_path / "m.out"
    assert translator.from_om(m, path) is None
    assert path.read_bytes() == text.encode()
    if translator is _om.PyMpsTranslator:  # the LP round trip has its own tests
        back = translator.to_om(path)
        assert back.objective.equal_contents(_om.PyMpsTranslator.to_om(text).objective)


@pytest.mark.parametrize("translator", [_om.PyMpsTranslator, _om.PyLpTranslator])
def test_a_refused_model_leaves_the_file_untouched(tmp_path, translator):
    m = large_model(False)
    m.add_variable("s", V.Spin)
    path = tmp_path / "m.out"
    path.write_text("earlier")
    with pytest.raises(TranslationError):
        translator.from_om(m, path)
    assert path.read_text() == "earlier"
    missing = tmp_path / "never.out"
    with pytest.raises(TranslationError):
        translator.from_om(m, missing)
    assert not missing.exists()


def same_contents(a, b):
    assert (a.name, a.sense) == (b.name, b.sense)
    assert a.objective.equal_contents(b.objective)
    assert [n for n, _ in a.constraints] == [n for n, _ in b.constraints]
    for (_, c), (_, d) in zip(a.constraints, b.constraints):
        assert c.equal_contents(d)


@pytest.mark.parametrize("line_end, last_line_end", [("\n", ""), ("\r\n", "\r\n"), ("\n", "\n")])
def test_files_are_read_a_line_at_a_time_as_the_text_is(tmp_path, line_end, last_line_end):
    # Lines cross the chunks in which the file is read.
    text = Mps.from_om(shared_large_model(True))
    assert len(text) > 1 << 20
    path = tmp_path / "m.mps"
    path.write_bytes((text.replace("\n", line_end) + last_line_end).encode())
    same_contents(Mps.to_om(path), Mps.to_om(text))
    same_contents(Mps.to_om(str(path)), Mps.to_om(text))


@pytest.mark.parametrize("tail", [b"", b"ENDATA\n", b"BOUNDS\n XX B x\n"])
def test_invalid_utf8_anywhere_in_a_file_is_refused_as_such(tmp_path, tail):
    # Even after the end of the reading, or after a line that the reader refuses.
    path = tmp_path / "m.mps"
    path.write_bytes(b"ROWS\n N obj\nCOLUMNS\n x obj 1\n" + tail + b"* \xff\xfe\n")
    with pytest.raises(TranslationError) as err:
        Mps.to_om(path)
    assert str(err.value) == "translation error: stream did not contain valid UTF-8"
    path.write_bytes(b"ROWS\n N obj\nCOLUMNS\n x obj 1\n" + tail)
    if tail.startswith(b"BOUNDS"):
        with pytest.raises(TranslationError, match="Invalid bound type: XX"):
            Mps.to_om(path)
    else:
        assert str(Mps.to_om(path).objective) == "x"
