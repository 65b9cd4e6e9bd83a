"""Long operations stop at a pending signal with the handler's exception, operands unchanged."""

import os
import signal
import subprocess
import sys
import threading

import pytest

from orvane_model._om import PyEnvironment, PyVariable, PyVtype, quicksum


def state(e):
    return (
        e.get_offset(),
        [(v.name, c) for v, c in e.linear_items()],
        [(a.name, b.name, c) for a, b, c in e.quadratic_items()],
        [(tuple(v.name for v in vs), c) for vs, c in e.higher_order_items()],
    )


def sixty_squared():
    # 1,830 terms; a product of it with itself forms 3.3 million monomials: seconds of work, so
    # the signal lands while the operation runs, and an operation that ignored it would end
    # (failing the test) rather than hang.
    env = PyEnvironment()
    xs = [PyVariable(f"x{i}", PyVtype.Integer, env=env) for i in range(60)]
    return quicksum(xs) ** 2


def power(e):
    return e ** 2


def power_in_place(e):
    e **= 2


def product(e):
    return e * e


def product_in_place(e):
    e *= e


def by_ctrl_c(stop):
    """Ctrl-C as a terminal sends it: SIGINT from another process, whose default handler raises
    KeyboardInterrupt. (A thread of this process could not run: the operation holds the GIL.)"""
    sender = subprocess.Popen([
        sys.executable, "-c",
        f"import os, signal, time; time.sleep(0.1); os.kill({os.getpid()}, signal.SIGINT)",
    ])
    return KeyboardInterrupt, sender.wait


def by_alarm_handler(stop):
    """A Python handler of another signal: its exception is the one raised."""

    def handler(signum, frame):
        if not stop.is_set():
            raise TimeoutError("alarm")

    previous = signal.signal(signal.SIGALRM, handler)
    signal.setitimer(signal.ITIMER_REAL, 0.1)

    def restore():
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)

    return TimeoutError, restore


def raised_in(exc, fn):
    tb = exc.__traceback__
    while tb is not None:
        if tb.tb_frame.f_code is fn.__code__:
            return True
        tb = tb.tb_next
    return False


@pytest.mark.parametrize("operation", [power, power_in_place, product, product_in_place])
@pytest.mark.parametrize("send", [by_ctrl_c, by_alarm_handler])
def test_long_operation_stops_at_a_signal(operation, send):
    e = sixty_squared()
    before = state(e)
    stop = threading.Event()
    expected, cleanup = send(stop)
    raised = None
    # The exception is caught here, never left to pytest: should the operation ignore the signal,
    # it is raised once the operation has returned, and pytest would take it for a Ctrl-C of its
    # own run.
    try:
        try:
            operation(e)
        except expected as exc:
            raised = exc
        finally:
            stop.set()
            cleanup()
            for _ in range(1000):  # a late signal is taken here at the latest
                pass
    except expected as exc:
        raised = raised or exc
    assert raised is not None, "no signal arrived"
    assert raised_in(raised, operation), "the signal was taken after the operation ended"
    assert state(e) == before
    # Neither borrowed nor locked any more.
    e += 1.0
    assert e.get_offset() == 1.0
