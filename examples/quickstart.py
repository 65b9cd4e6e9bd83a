"""A first look at orvane_model."""

from orvane_model import _om

print("orvane_model", _om.__version__)
