"""Helpers shared by the test files: holder objects and expression shapes."""


class EnvHolder:
    """Any object holding an environment in `_env` is accepted where an environment is."""

    def __init__(self, env):
        self._env = env


class VarHolder:
    """Any object holding a variable in `_v` is accepted where a variable is."""

    def __init__(self, v):
        self._v = v


class ExprHolder:
    """Any object holding an expression in `_expr` is accepted where an expression is."""

    def __init__(self, e):
        self._expr = e


class BoundsHolder:
    """Any object holding bounds in `_b` is accepted where bounds are."""

    def __init__(self, b):
        self._b = b


class CellHolder:
    """Holds a constraint (or the hooks' test cell, read the same way) in `_c`."""

    def __init__(self, c):
        self._c = c


def _lookup_fails(self):
    raise ValueError("hidden")


class RaisingHolder:
    """Every holder attribute raises when looked up: the object holds nothing readable."""

    _env = _v = _expr = _b = _c = _s = property(_lookup_fails)


def linear_shape(e):
    """Offset and linear terms by name (zero biases included)."""
    return (e.get_offset(), [(v.name, c) for v, c in e.linear_items()])


def shape(e):
    """Offset, linear, quadratic and higher-order terms by name (zero biases included)."""
    return linear_shape(e) + (
        [(a.name, b.name, c) for a, b, c in e.quadratic_items()],
        sorted((tuple(v.name for v in vs), c) for vs, c in e.higher_order_items()),
    )


class SolutionHolder:
    """Any object holding a solution in `_s` is accepted where a solution is compared."""

    def __init__(self, s):
        self._s = s
