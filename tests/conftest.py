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
    # Solutions from plain data through the kernel's column additions: columns are
    # (name, kind, values) with kind 0 Binary, 1 Spin, 2 Integer, 3 Real.
    return hooks.make_solution


@pytest.fixture
def worked(make_solution):
    # Sense Min; x Binary, y Integer, z Real; sample 0 feasible with count 2, sample 1 not.
    return make_solution([("x", 0, [1, 0]), ("y", 2, [3, 10]), ("z", 3, [0.5, 2.25])],
                         counts=[2, 1], raw_energies=[-1.5, 3.0], obj_values=[-1.5, 3.0],
                         feasible=[True, False])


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
