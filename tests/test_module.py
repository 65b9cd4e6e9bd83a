from orvane_model import _om


def test_version():
    assert _om.__version__ == "0.6.11"
