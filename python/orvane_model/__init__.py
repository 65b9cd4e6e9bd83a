"""orvane_model: optimisation modelling with a native C++ core."""

from orvane_model import _om

__version__ = _om.__version__
