"""Long operations stop at a Ctrl-C: the SIGINT handler's exception is raised (KeyboardInterrupt
by default), the operands are unchanged, and the handler runs only once the operation has let go
of them."""

import os
import signal
import subprocess
import sys
import textwrap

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


class Raised(Exception):
    pass


def raise_own(signum, frame):
    raise Raised()


def do_nothing(signum, frame):
    pass


def send_sigint():
    """Ctrl-C as a terminal sends it, from another process: no thread of this one could run
    while the operation holds the GIL."""
    return subprocess.Popen([
        sys.executable, "-c",
        f"import os, signal, time; time.sleep(0.1); os.kill({os.getpid()}, signal.SIGINT)",
    ])


def raised_in(exc, fn):
    tb = exc.__traceback__
    while tb is not None:
        if tb.tb_frame.f_code is fn.__code__:
            return True
        tb = tb.tb_next
    return False


@pytest.mark.parametrize("operation", [power, power_in_place, product, product_in_place])
@pytest.mark.parametrize("handler, expected", [
    (signal.default_int_handler, KeyboardInterrupt),
    (raise_own, Raised),
    (do_nothing, KeyboardInterrupt),  # the operation ends all the same
])
def test_long_operation_stops_at_ctrl_c(operation, handler, expected):
    e = sixty_squared()
    before = state(e)
    previous = signal.signal(signal.SIGINT, handler)
    raised = None
    # The exception is caught here, never left to pytest: should the operation ignore the signal,
    # it is raised once the operation has returned, and pytest would take it for a Ctrl-C of its
    # own run.
    try:
        try:
            sender = send_sigint()
            operation(e)
        except expected as exc:
            raised = exc
        finally:
            sender.wait()
            for _ in range(1000):  # a late signal is taken here at the latest
                pass
            signal.signal(signal.SIGINT, previous)
    except expected as exc:
        raised = raised or exc
    assert raised is not None, "no signal arrived"
    assert raised_in(raised, operation), "the signal was taken after the operation ended"
    assert state(e) == before
    # Neither borrowed nor locked any more.
    e += 1.0
    assert e.get_offset() == 1.0


def test_handler_may_change_the_operands():
    # The handler writes the right operand of the running product, which the product reads under
    # its lock: run in a child process, so that a handler run under the lock fails the test by
    # the timeout instead of hanging the run.
    script = textwrap.dedent(f"""
        import os, signal, subprocess, sys
        sys.path.insert(0, {os.path.dirname(__file__)!r})
        from test_interrupt import sixty_squared, send_sigint, state
        a = sixty_squared()
        b = a * 1.0
        a_before, b_before = state(a), state(b)
        def handler(signum, frame):
            global b
            b += 2.0
            raise TimeoutError("handled")
        signal.signal(signal.SIGINT, handler)
        sender = send_sigint()
        try:
            a * b
        except TimeoutError:
            pass
        sender.wait()
        assert state(a) == a_before
        assert b.get_offset() == 2.0 and state(b)[1:] == b_before[1:]
        print("ok")
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          timeout=120, env=dict(os.environ))
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "ok"
