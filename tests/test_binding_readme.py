"""The binding layer's README shows code as it is: every `// excerpt of <file>` block is a
verbatim excerpt of that file (pieces between `// ...` lines), so the example compiles with the
module and cannot drift from it."""

import re
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[1]
README = ROOT / "src" / "binding" / "README.md"


def excerpts():
    text = README.read_text(encoding="utf-8")
    for block in re.findall(r"```cpp\n(.*?)```", text, flags=re.S):
        first, _, body = block.partition("\n")
        match = re.fullmatch(r"// excerpt of (\S+)", first)
        assert match, f"a cpp block of the README names no source file: {first!r}"
        for piece in re.split(r"^// \.\.\.\n", body, flags=re.M):
            if piece.strip():
                yield match.group(1), piece.strip("\n")


@pytest.mark.parametrize("path,piece", list(excerpts()))
def test_readme_code_is_an_excerpt_of_the_source(path, piece):
    source = (ROOT / path).read_text(encoding="utf-8")
    assert piece in source, f"not found verbatim in {path}:\n{piece}"


def test_readme_shows_code():
    assert len({path for path, _ in excerpts()}) >= 2
