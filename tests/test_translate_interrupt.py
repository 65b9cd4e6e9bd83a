"""A Ctrl-C stops an LP or MPS read or write long before it would end: the KeyboardInterrupt is
raised from the call, and no model or text comes back."""

import os
import signal
import subprocess
import sys
import time

import pytest

from orvane_model._om import PyLpTranslator as Lp
from orvane_model._om import PyMpsTranslator as Mps

# Reads a delay per line from stdin, sleeps it, then sends SIGINT to the test process: a Ctrl-C
# from outside, since no thread of this process runs while a call holds the GIL. Started once,
# so that its start-up is not on the clock.
SENDER = r"""
import os, signal, sys, time
pid = int(sys.argv[1])
for line in sys.stdin:
    time.sleep(float(line))
    os.kill(pid, signal.SIGINT)
    print("sent", flush=True)
"""


@pytest.fixture(scope="module")
def sigint_after():
    sender = subprocess.Popen([sys.executable, "-c", SENDER, str(os.getpid())],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)

    def cue(delay):
        sender.stdin.write(f"{delay}\n")
        sender.stdin.flush()

    def wait_sent():
        assert sender.stdout.readline() == "sent\n"

    yield cue, wait_sent
    sender.stdin.close()
    sender.wait(timeout=10)
    sender.stdout.close()


def lp_text(rows=100_000, per_row=10, num_vars=20_000):
    # A linear MIP of about 15 MB: an objective over every variable, rows of ten terms, bounds
    # and generals.
    lines = ["Minimize", " obj: " + " + ".join(f"{j % 9 + 1} x{j}" for j in range(num_vars)),
             "Subject To"]
    for i in range(rows):
        terms = " + ".join(f"{(i + k) % 97 / 4} x{(i * 7 + k * 131) % num_vars}"
                           for k in range(per_row))
        lines.append(f" c{i}: {terms} <= {i % 1000 + 10}")
    lines.append("Bounds")
    lines.extend(f" 0 <= x{j} <= {j % 20 + 1}" for j in range(0, num_vars, 3))
    lines.append("Generals")
    lines.append(" " + " ".join(f"x{j}" for j in range(0, num_vars, 7)))
    lines.append("End")
    return "\n".join(lines)


@pytest.fixture(scope="module")
def texts(tmp_path_factory):
    lp = lp_text()
    model = Lp.to_om(lp)
    mps = Mps.from_om(model)
    folder = tmp_path_factory.mktemp("interrupt")
    (folder / "m.lp").write_text(lp)
    (folder / "m.mps").write_text(mps)
    return {"lp": lp, "mps": mps, "lp_path": folder / "m.lp", "mps_path": folder / "m.mps",
            "model": model, "out": folder / "out"}


CASES = {
    "LP text": lambda t: Lp.to_om(t["lp"]),
    "LP file": lambda t: Lp.to_om(t["lp_path"]),
    "LP file named by a str": lambda t: Lp.to_om(str(t["lp_path"])),
    "MPS text": lambda t: Mps.to_om(t["mps"]),
    "MPS file": lambda t: Mps.to_om(t["mps_path"]),
    "LP written to a str": lambda t: Lp.from_om(t["model"]),
    "LP written to a file": lambda t: Lp.from_om(t["model"], t["out"]),
    "MPS written to a str": lambda t: Mps.from_om(t["model"]),
    "MPS written to a file": lambda t: Mps.from_om(t["model"], t["out"]),
}


@pytest.mark.parametrize("case", CASES)
def test_ctrl_c_stops_the_call_early(case, texts, sigint_after):
    cue, wait_sent = sigint_after
    run = CASES[case]
    start = time.perf_counter()
    run(texts)
    full = time.perf_counter() - start

    returned = "nothing"
    elapsed = None
    raised = False
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    # The exception is caught here, never left to pytest: should the call ignore the signal, it
    # is raised once the call has returned, and pytest would take it for a Ctrl-C of its own run.
    try:
        try:
            cue(0.15 * full)
            start = time.perf_counter()
            returned = run(texts)
        except KeyboardInterrupt:
            elapsed = time.perf_counter() - start
            raised = True
        finally:
            wait_sent()
            for _ in range(1000):  # a late signal is taken here at the latest
                pass
            signal.signal(signal.SIGINT, previous)
    except KeyboardInterrupt:
        pass
    assert raised, "the call ended without the KeyboardInterrupt"
    assert returned == "nothing"
    # Sent at 15% of the full call's time: a call that polled only at its end (or not at all)
    # would take the whole of it.
    assert elapsed < 0.5 * full, (elapsed, full)
