"""Collections that are live views of a model's collection (made here through the test hooks, so
that the view kind is covered on its own)."""

import pytest

from orvane_model import _om

V = _om.PyVtype
C = _om.PyComparator
CC = _om.PyConstraintCollection


@pytest.fixture
def x(env):
    return _om.PyVariable("x", V.Binary, env=env)


@pytest.fixture
def views(hooks, env):
    """Two collection views of one new model."""
    first, _ = hooks.model_views(env)
    second = CC._from_capsule(first._to_capsule())
    return first, second


def keys(cc):
    return [k for k, _ in cc]


def test_changes_through_one_view_reach_every_view(views, x):
    a, b = views
    assert a.add_constraint(x <= 1, None) == "c0"
    b += (x >= 0, "g")
    a["g"] = x >= 1
    assert keys(a) == keys(b) == ["c0", "g"]
    assert str(b["g"]) == "x >= 1" and b["g"].name == "g"
    b.remove("c0")
    assert len(a) == 1 and "c0" not in a
    assert str(a) == "{g: x >= 1}"


def test_capsule_names_carry_the_kind(hooks, env):
    view, _ = hooks.model_views(env)
    assert '"builtins.capsule.PyConstraintCollectionContent.Model"' in repr(view._to_capsule())
    assert '"builtins.capsule.PyConstraintCollectionContent.Cc"' in repr(CC()._to_capsule())


def test_a_view_keeps_its_model_alive(hooks, env, x):
    view, objective = hooks.model_views(env)
    del objective
    view.add_constraint(x <= 1, "k")
    cap = view._to_capsule()
    del view
    assert keys(CC._from_capsule(cap)) == ["k"]


def test_views_compare_like_collections(views, x):
    a, b = views
    a.add_constraint(x <= 1, "k")
    standalone = CC()
    standalone.add_constraint(x <= 1, "k")
    assert a == b and a.equal_contents(b) and a == standalone and standalone == a
    a.add_constraint(_om.PyConstraint(x, float("nan"), C.Le), "n")
    assert not (a == b) and not a.equal_contents(b) and a != b


def test_iteration_snapshots_the_model(views, x):
    a, b = views
    a.add_constraint(x <= 1, "k")
    it = iter(a)
    b.add_constraint(x >= 0, "m")
    assert [k for k, _ in it] == ["k"]
    assert keys(a) == ["k", "m"]


def test_batches_between_views_of_one_model(run_isolated):
    run_isolated("""
        from conftest import _load_hooks
        from orvane_model import _om
        hooks = _load_hooks()

        env = _om.PyEnvironment()
        x = _om.PyVariable("x", _om.PyVtype.Binary, env=env)
        a, _ = hooks.model_views(env)
        b = _om.PyConstraintCollection._from_capsule(a._to_capsule())
        a.add_constraint(x <= 1, "k")
        assert a.add_constraints(b, "p") == ["pk"]
        assert b.add_constraints(a, "q") == ["qk", "qpk"]
        try:
            a += b
        except _om.PyDuplicateConstraintNameError:
            pass
        else:
            raise AssertionError("every key of the source is present")
        assert [k for k, _ in a] == ["k", "pk", "qk", "qpk"]
        assert a == b and a.equal_contents(b)
    """)
