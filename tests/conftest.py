import importlib.machinery
import importlib.util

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
