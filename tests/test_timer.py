"""PyTimer and PyTiming: the wall clock, UTC datetimes, durations, QPU time, equality."""

import datetime
import math

import pytest

from orvane_model import _om

UTC = datetime.timezone.utc
EPOCH = datetime.datetime(1970, 1, 1, tzinfo=UTC)


def _make(start, end, qpu):
    """A timing with given instants ((secs, nanos) pairs); only the test hook sets them."""
    from conftest import _load_hooks
    s = _load_hooks().make_solution([], timing=(start[0], start[1], end[0], end[1], qpu))
    return s.runtime


def test_classes_cannot_be_instantiated():
    timing_cls = type(_om.PyTimer.start().stop())
    assert timing_cls.__name__ == "PyTiming" and not hasattr(_om, "PyTiming")
    for cls in (_om.PyTimer, timing_cls):
        with pytest.raises(TypeError):
            cls()
    assert _om.PyTimer.start.__text_signature__ == "()"
    assert _om.PyTimer.start.__doc__ == "Create a timer that starts counting immediately."
    assert _om.PyTimer.stop.__text_signature__ == "($self)"
    assert _om.PyTimer.stop.__doc__ == "Stop the timer, and get the resulting `Timing` object."
    assert timing_cls.add_qpu.__text_signature__ == "($self, value)"


def test_timer_stops_from_one_start():
    timer = _om.PyTimer.start()
    before = datetime.datetime.now(UTC)
    first, second = timer.stop(), timer.stop()
    assert first.start == second.start and first.end <= second.end
    assert first.start.tzinfo is UTC and abs(first.start - before) < datetime.timedelta(seconds=5)
    assert first.qpu is None and first.total_seconds >= 0.0
    assert isinstance(first.total, datetime.timedelta)


def test_instants_and_durations():
    t = _make((1, 999_999_999), (1, 999_999_999), None)
    assert t.start == EPOCH + datetime.timedelta(seconds=1, microseconds=999_999)
    assert t.total == datetime.timedelta(0) and t.total_seconds == 0.0
    t = _make((100, 0), (101, 999_999_999), None)
    assert t.total_seconds == 1.999999999
    assert t.total == datetime.timedelta(seconds=1, microseconds=999_999)
    # Before the epoch (reachable only through other roads): floor division keeps it exact.
    assert _make((-1, 500_000_000), (0, 0), None).start == EPOCH - datetime.timedelta(
        microseconds=500_000)


def test_end_before_start_is_a_runtime_error():
    t = _make((10, 500_000_000), (9, 0), 2.0)
    message = ("Solution timing could not be computed correctly. Reason: internal OrvaneModel "
               "error: 'second time provided was later than self'")
    for prop in ("total", "total_seconds"):
        with pytest.raises(RuntimeError) as info:
            getattr(t, prop)
        assert str(info.value) == message
    assert t.start > t.end and t.qpu == 2.0 and str(t).startswith("Timing(start=")


def test_qpu_setter_and_add_qpu():
    t = _om.PyTimer.start().stop()
    t.add_qpu(2.5)
    assert t.qpu == 2.5
    t.add_qpu(0.5)
    assert t.qpu == 3.0
    with pytest.raises(ValueError) as info:
        t.add_qpu(-1)
    assert str(info.value) == "QPU time must not be negative." and t.qpu == 3.0
    with pytest.raises(TypeError) as info:
        t.add_qpu(None)
    assert info.value.__notes__ == ["while processing 'value'"]
    t.qpu = None
    assert t.qpu is None
    t.qpu = 3
    assert t.qpu == 3.0 and type(t.qpu) is float
    t.qpu = -0.0
    assert math.copysign(1.0, t.qpu) == -1.0
    t.qpu = math.nan
    assert math.isnan(t.qpu)
    with pytest.raises(ValueError):
        t.qpu = -1.0
    assert math.isnan(t.qpu)
    with pytest.raises(TypeError) as info:
        t.qpu = "a"
    assert info.value.__notes__ == ["while processing 'value'"]
    with pytest.raises(AttributeError, match="property has no deleter"):
        del t.qpu


def test_borrow_order_of_setter_and_add_qpu():
    t = _om.PyTimer.start().stop()

    class ReadsTiming:
        def __float__(self):
            t.qpu  # a read of the same timing
            return 1.0

    t.qpu = ReadsTiming()  # converted before the borrow is taken
    assert t.qpu == 1.0
    with pytest.raises(RuntimeError, match="Already mutably borrowed"):
        t.add_qpu(ReadsTiming())  # the borrow is held while converting
    assert t.qpu == 1.0


def test_equality_and_hash():
    a = _make((1, 0), (2, 0), None)
    b = _make((1, 0), (2, 0), None)
    assert a == b and not (a != b)
    b.qpu = 1.0
    assert a != b
    a.qpu = math.nan
    assert a != a
    assert not (a == 5) and a != 5
    with pytest.raises(TypeError):
        a < b
    with pytest.raises(TypeError):
        hash(a)
    assert str(a) == repr(a) and str(a).startswith("Timing(start=1970-01-01T00:00:01")


def test_timings_are_copies():
    t = _om.PyTimer.start().stop()
    env = _om.PyEnvironment()
    _om.PyVariable("x", _om.PyVtype.Binary, env=env)
    s = _om.PySolution.from_dict({"x": 1}, env, None, t, None, None, None, None)
    t.qpu = 5.0
    assert s.runtime.qpu is None
    r = s.runtime
    r.qpu = 2.0
    assert s.runtime.qpu is None
