import importlib.machinery
import importlib.util

import pytest

from orvane_model import _om


def _load_hooks():
    # The test hooks live in the same shared object as `_om` but are a module of their own, so
    # that `_om` itself carries nothing but its public attributes.
    loader = importlib.machinery.ExtensionFileLoader("_om_testhooks", _om.__file__)
    spec = importlib.util.spec_from_file_location("_om_testhooks", _om.__file__, loader=loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


@pytest.fixture(scope="session")
def hooks():
    return _load_hooks()


@pytest.fixture
def env():
    # A fresh environment for each test: variable names and indices start over.
    return _om.PyEnvironment()
