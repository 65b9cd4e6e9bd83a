"""Helpers shared by the expression tests."""


class ExprHolder:
    """Any object holding an expression in `_expr` is accepted where an expression is."""

    def __init__(self, e):
        self._expr = e


class VarHolder:
    """Any object holding a variable in `_v` is accepted where a variable is."""

    def __init__(self, v):
        self._v = v


def linear_shape(e):
    """Offset and linear terms by name (zero biases included)."""
    return (e.get_offset(), [(v.name, c) for v, c in e.linear_items()])


def shape(e):
    """Offset, linear, quadratic and higher-order terms by name (zero biases included)."""
    return linear_shape(e) + (
        [(a.name, b.name, c) for a, b, c in e.quadratic_items()],
        sorted((tuple(v.name for v in vs), c) for vs, c in e.higher_order_items()),
    )
