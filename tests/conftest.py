import importlib.machinery
import importlib.util
import os
import subprocess
import sys
import textwrap

import pytest

from orvane_model import _om


def _load_hooks():
    # The test hooks are a second module in the shared object of test builds only: they must
    # share `_om`'s classes, so they cannot come from a shared object of their own, and the
    # installed package carries none of them.
    loader = importlib.machinery.ExtensionFileLoader("_om_testhooks", _om.__file__)
    spec = importlib.util.spec_from_file_location("_om_testhooks", _om.__file__, loader=loader)
    try:
        module = importlib.util.module_from_spec(spec)
    except ImportError as error:
        raise RuntimeError(
            f"{_om.__file__} has no test hooks: run the tests on a test build "
            "(make test or make devtest)"
        ) from error
    loader.exec_module(module)
    return module


@pytest.fixture(scope="session")
def hooks():
    return _load_hooks()


@pytest.fixture
def env():
    # A fresh environment for each test: variable names and indices start over.
    return _om.PyEnvironment()


@pytest.fixture(scope="session")
def make_solution(hooks):
    # Solutions from plain data through the kernel's column additions, for shapes the
    # constructors do not make (unfolded duplicates, timings with chosen instants, tables of any
    # shape): columns are (name, kind, values) with kind 0 Binary, 1 Spin, 2 Integer, 3 Real.
    return hooks.make_solution


@pytest.fixture
def worked():
    # Sense Min; x Binary, y Integer, z Real; sample 0 feasible with count 2, sample 1 not.
    V = _om.PyVtype
    return _om.PySolution([{"x": 1, "y": 3, "z": 0.5}, {"x": 0, "y": 10, "z": 2.25}],
                          [2, 1], [-1.5, 3.0], [-1.5, 3.0], [True, False], None, None, None,
                          None, None, [V.Binary, V.Integer, V.Real], None)


def _run_isolated(code, timeout=60):
    # A fresh interpreter that sees the same paths (the test folder included, so `conftest` and
    # `holders` import there too); a hang fails the test after `timeout` seconds instead of
    # stopping the run.
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    result = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=env,
                            capture_output=True, text=True, timeout=timeout)
    assert result.returncode == 0, result.stderr


@pytest.fixture
def run_isolated():
    return _run_isolated
