"""The examples run as `make example` runs them, and `make example` runs every one of them."""
import os
import pathlib
import re
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent


def make_example_scripts():
    # The recipe of the `example` target: the lines up to the first blank one.
    recipe = (ROOT / "Makefile").read_text().split("\nexample:", 1)[1].split("\n\n", 1)[0]
    return re.findall(r"examples/([\w.]+\.py)", recipe)


def test_make_example_runs_every_example():
    assert sorted(make_example_scripts()) == sorted(
        p.name for p in (ROOT / "examples").glob("*.py"))


# A line of each example's output that says its last step worked.
@pytest.mark.parametrize("script, last", [
    ("quickstart.py", "round trip: True True [12.0, 11.0]"),
    ("transform.py", "bytes; True"),
    ("custom_pass.py", "best with x3 taken: {'x0': 1, 'x1': 0, 'x2': 0, 'x3': 1} value 10.0"),
])
def test_example_runs(script, last):
    # The package this suite tests, in a fresh interpreter that turns warnings into errors.
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    result = subprocess.run([sys.executable, "-W", "error", str(ROOT / "examples" / script)],
                            env=env, capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert last in result.stdout.splitlines()[-1]
