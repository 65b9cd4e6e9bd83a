# A few kilobytes of zstd frames that expand to gigabytes: every decoder reads the message as it
# is decompressed, refuses it at the first byte that decides it or skips what it does not know as
# it streams, and gives what the same message gives uncompressed, within a small memory margin.
import json
import os
import subprocess
import sys

import pytest

from pbwire import f_bytes, f_doubles, f_packed, f_strings, varint

# One child process per group of cases: before each decode it caps its address space just above
# what it uses, so a decoder that grew by hundreds of megabytes fails with MemoryError, and it
# reports each decode's outcome and the growth of its resident peak. A case is a decoder, a
# version, the parts of one zstd frame (stored bytes, or [byte, count] for RLE blocks) and the
# plain message whose outcome is the expected one.
CHILD = r"""
import json, resource, sys
from orvane_model import _om
from pbwire import enveloped, zstd_frame_of

def status(key):
    for line in open("/proc/self/status"):
        if line.startswith(key + ":"):
            return int(line.split()[1]) * 1024

env = _om.PyEnvironment()
decoders = {
    "expression": lambda d: _om.PyExpression.decode(d, env),
    "collection": lambda d: _om.PyConstraintCollection.decode(d, env),
    "model": _om.PyModel.decode,
    "environment": _om.PyEnvironment.decode,
    "solution": _om.PySolution.decode,
    "record": _om.PyTransformationRecord.decode,
}

def outcome(decode, data):
    try:
        return "value " + type(decode(data)).__name__
    except Exception as e:
        return f"{type(e).__name__}: {e}"

headroom = int(sys.argv[1])
results = []
for case in json.loads(sys.stdin.read()):
    decode = decoders[case["decoder"]]
    parts = [bytes.fromhex(p) if isinstance(p, str) else tuple(p) for p in case["parts"]]
    bomb = enveloped(zstd_frame_of(parts), case["version"], compressed=True)
    expected = outcome(decode, enveloped(bytes.fromhex(case["plain"]), case["version"]))
    resource.setrlimit(resource.RLIMIT_AS, (status("VmSize") + headroom, resource.RLIM_INFINITY))
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    before = status("VmRSS")
    got = outcome(decode, bomb)
    grown = status("VmHWM") - before
    resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
    results.append(dict(case, input=len(bomb), expected=expected, got=got, grown=grown))
print(json.dumps(results))
"""

MIB = 1 << 20
DECODERS = ["expression", "collection", "model", "environment", "solution", "record"]
# Address space a decode may add (the zstd window and the spools' plain budget fit well within),
# and the resident growth it may show: the target is 64 MB beside the object, which here is small.
HEADROOM = 256 * MIB
MARGIN = 64 * 10**6


def top_level_bombs(size, versions=(0, 1)):
    # The whole message made of one byte: zero (tag 0, refused at once) and 0x78 (a run of
    # two-byte fields numbered 15, unknown to most messages), in the version envelopes given.
    return [{"decoder": d, "version": v, "parts": [[byte, size]],
             "plain": (bytes([byte]) * 4096).hex()}
            for byte in (0x00, 0x78) for v in versions for d in DECODERS]


def nested_bombs(size):
    # The bomb inside a field: the objective of a model, a left-hand side and the names of a
    # collection; what the plain message gives is the oracle, with the run kept short.
    def head(number, n):
        return varint(number << 3 | 2) + varint(n)

    sense = f_bytes(5, b"Minimize")
    one = f_doubles(2, [1.0]) + f_packed(3, [0])
    cases = []
    for byte in (0x00, 0x78):
        cases.append({"decoder": "model", "version": 0,
                      "parts": [head(1, size).hex(), [byte, size], sense.hex()],
                      "plain": (head(1, 64) + bytes([byte]) * 64 + sense).hex()})
        cases.append({"decoder": "collection", "version": 0,
                      "parts": [head(1, size).hex(), [byte, size], (one + f_strings(4, ["c"])).hex()],
                      "plain": (head(1, 64) + bytes([byte]) * 64 + one + f_strings(4, ["c"])).hex()})
    # Names of 34 '"' each (key, length and name: 36 bytes), never used: no left-hand side.
    cases.append({"decoder": "collection", "version": 0, "parts": [[0x22, 36 * (size // 36)]],
                  "plain": (b"\x22" * 36 * 100).hex()})
    return cases


def run_cases(cases):
    here = os.path.dirname(__file__)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([here] + [p for p in sys.path if p]))
    run = subprocess.run([sys.executable, "-c", CHILD, str(HEADROOM)], input=json.dumps(cases),
                         env=env, capture_output=True, text=True, timeout=900)
    assert run.returncode == 0, run.stderr
    results = json.loads(run.stdout)
    assert len(results) == len(cases)
    for r in results:
        where = f"{r['decoder']} version {r['version']} parts {str(r['parts'])[:60]}"
        assert r["input"] < 200_000, where
        assert r["got"] == r["expected"], where
        # AddressSanitizer keeps freed memory in quarantine: resident figures mean nothing there
        # (the address-space cap still stands).
        if not sanitized():
            assert r["grown"] < MARGIN, f"{where}: grew {r['grown'] / MIB:.0f} MiB"


def sanitized():
    return "libasan" in os.environ.get("LD_PRELOAD", "")


def test_bombs_are_read_as_they_stream():
    size = 512 * MIB
    run_cases(top_level_bombs(size) + nested_bombs(size))


def test_six_gibibyte_bombs():
    # Twelve times the size: what a decoder holds must not grow with it. (Version 0 only; the
    # envelope's version changes nothing about how the message is read.)
    if sanitized():
        pytest.skip("6 GiB of instrumented reading takes minutes; the 512 MiB cases run here")
    run_cases(top_level_bombs(6144 * MIB, versions=(0,)))


# 8,193 zero bytes at level 3 with one bit of the frame's content size flipped: zstd reads the
# output in steps of at most 8 KiB, and this frame then says its destination is too small (with
# larger steps zstd decodes it by another path and names another error).
DAMAGED_FRAME = bytes.fromhex("28b52ffd60001f4d00001000000100fcdf032c")


def test_a_damaged_frame_names_the_same_zstd_error_in_every_decoder():
    from orvane_model import _om
    from pbwire import enveloped

    env = _om.PyEnvironment()
    data = enveloped(DAMAGED_FRAME, 0, compressed=True)
    decoders = [
        _om.PyModel.decode,
        lambda d: _om.PyConstraintCollection.decode(d, env),
        lambda d: _om.PyExpression.decode(d, env),
        _om.PyEnvironment.decode,
        _om.PySolution.decode,
        _om.PyTransformationRecord.decode,
    ]
    for decode in decoders:
        with pytest.raises(OSError, match="^Destination buffer is too small$"):
            decode(data)


def test_ctrl_c_stops_a_long_decode():
    # Seconds of skipping unknown fields (6 GiB of them): a Ctrl-C from another process stops the
    # decode with KeyboardInterrupt well before it would have ended.
    import signal
    import time

    from orvane_model import _om
    from pbwire import enveloped, rle_zstd_frame
    from test_interrupt import send_sigint

    data = enveloped(rle_zstd_frame(0x78, 6144 * MIB), 0, compressed=True)
    env = _om.PyEnvironment()
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    raised = None
    try:
        try:
            start = time.perf_counter()
            sender = send_sigint()
            _om.PyExpression.decode(data, env)
        except KeyboardInterrupt as exc:
            raised = exc
            elapsed = time.perf_counter() - start
        finally:
            sender.wait()
            for _ in range(1000):
                pass
            signal.signal(signal.SIGINT, previous)
    except KeyboardInterrupt as exc:
        raised = raised or exc
        elapsed = None
    assert raised is not None, "no signal arrived"
    assert elapsed is not None, "the signal was taken after the decode ended"
