import gc
import struct
import sys
import threading

import numpy as np
import pytest

from holders import EnvHolder, RaisingHolder
from pbwire import enveloped, f_bytes, f_doubles, f_packed, f_strings, f_varint, zstd_frame
from orvane_model import _om

PyEnvironment = _om.PyEnvironment
PyVariable = _om.PyVariable
V = _om.PyVtype
U = _om.PyUnbounded


def decoded(data):
    env = PyEnvironment.decode(data)
    return [(v.name, v.id, v.vtype) for v in env.variables()]


# ---- construction, identity, queries -------------------------------------------------------

def test_construction_and_identifiers():
    a, b = PyEnvironment(), PyEnvironment()
    assert a.id != b.id
    for env in (a, b):
        assert 0 <= env.id < 2**128
        assert (env.id >> 76) & 0xF == 4 and (env.id >> 62) & 0b11 == 0b10
        assert env.num_variables == 0 and env.variables() == []
    assert a != b and not (a == b) and a.equal_contents(b)
    assert str(a) == f"Environment {a.id}\n  "
    with pytest.raises(TypeError) as info:
        PyEnvironment(1)
    assert str(info.value) == "PyEnvironment() takes 0 positional arguments but 1 was given"
    with pytest.raises(TypeError, match="unexpected keyword argument 'x'"):
        PyEnvironment(x=1)
    with pytest.raises(TypeError):
        type("Sub", (PyEnvironment,), {})
    assert PyEnvironment.__text_signature__ == "()"


def test_queries(env):
    assert "x" not in env
    x = PyVariable("x", V.Binary, env=env)
    PyVariable("y", V.Real, env=env)
    x.inv()
    assert str(env) == f"Environment {env.id}\n  x, y, ~x"
    assert [(v.name, v.id) for v in env.variables()] == [("x", 0), ("y", 1), ("~x", 2)]
    assert env.num_variables == 3
    assert "x" in env and "~x" in env and "X" not in env
    got = env.get_variable("y")
    assert got.id == 1 and got is not env.get_variable("y")
    assert env.get_variable(name="~x").inv().id == 0
    with pytest.raises(_om.PyVariableNotExistingError) as info:
        env.get_variable("nope")
    assert str(info.value) == "variable does not exist: nope"


@pytest.mark.parametrize(
    "call,cls,note",
    [
        (lambda env: PyVariable("x", V.Binary, env=env) in env, TypeError, "varname"),
        (lambda env: 1 in env, TypeError, "varname"),
        (lambda env: env.get_variable(1), TypeError, "name"),
        (lambda env: env.equal_contents(5), TypeError, "other"),
        (lambda env: env.encode(compress=1), TypeError, "compress"),
        (lambda env: env.encode(level="3"), TypeError, "level"),
        (lambda env: env.encode(level=2**31), OverflowError, "level"),
        (lambda env: PyEnvironment.decode(bytearray(env.encode())), TypeError, "data"),
        (lambda env: PyEnvironment.deserialize(memoryview(env.encode())), TypeError, "data"),
        (lambda env: PyEnvironment._from_capsule(env), TypeError, "capsule"),
    ],
)
def test_argument_errors_carry_the_note(call, cls, note):
    with pytest.raises(cls) as info:
        call(PyEnvironment())
    assert info.value.__notes__ == [f"while processing '{note}'"]


def test_equal_contents_error_text():
    with pytest.raises(TypeError) as info:
        PyEnvironment().equal_contents(None)
    assert str(info.value) == "Expected (Py)Environment"


def test_comparison(env):
    x = PyVariable("x", V.Binary, env=env)
    assert x.environment == env and not (x.environment != env)
    assert env == EnvHolder(env) and EnvHolder(env) == env
    assert env != EnvHolder(EnvHolder(env))
    assert not (env == 5) and env != 5 and env != RaisingHolder()
    with pytest.raises(TypeError):
        env < env
    with pytest.raises(TypeError, match="unhashable"):
        hash(env)


def test_duck_typed_environment_argument(env):
    x = PyVariable("x", V.Binary, env=EnvHolder(env))
    assert x.environment == env and env.num_variables == 1
    assert env.equal_contents(EnvHolder(env))
    with pytest.raises(TypeError) as info:
        env.equal_contents(RaisingHolder())
    assert str(info.value) == "Expected (Py)Environment"
    assert info.value.__cause__ is None and info.value.__context__ is None


def test_equal_contents_compares_names_types_and_bounds():
    a, b = PyEnvironment(), PyEnvironment()
    PyVariable("x", V.Integer, env=a, upper=3)
    PyVariable("y", V.Binary, env=b)
    PyVariable("x", V.Integer, env=b, upper=3)
    assert not a.equal_contents(b)
    PyVariable("y", V.Binary, env=a)
    assert a.equal_contents(b) and b.equal_contents(a) and a != b
    c = PyEnvironment()
    PyVariable("x", V.Integer, env=c, upper=4)
    PyVariable("y", V.Binary, env=c)
    assert not a.equal_contents(c)
    nan = PyEnvironment()
    PyVariable("r", V.Real, env=nan, lower=float("nan"))
    assert not nan.equal_contents(nan)


# ---- encoding -------------------------------------------------------------------------------

def sample_environment():
    env = PyEnvironment()
    x = PyVariable("x", V.Binary, env=env)
    PyVariable("s", V.Spin, env=env)
    PyVariable("i", V.Integer, env=env, lower=-2, upper=7)
    PyVariable("r", V.Real, env=env, lower=U, upper=2.5)
    PyVariable("q", V.Real, env=env)
    x.inv()
    return env


@pytest.mark.parametrize(
    "kwargs",
    [{}, {"compress": True}, {"compress": False}, {"compress": None}, {"level": 1},
     {"level": 19}, {"level": None}, {"level": -5}, {"compress": np.bool_(True), "level": 0}],
)
@pytest.mark.parametrize("method,reader", [("encode", "decode"), ("serialize", "deserialize")])
def test_round_trip(kwargs, method, reader):
    env = sample_environment()
    data = getattr(env, method)(**kwargs)
    assert isinstance(data, bytes)
    back = getattr(PyEnvironment, reader)(data)
    assert type(back) is PyEnvironment
    assert back.equal_contents(env) and back != env and back.id != env.id
    assert [(v.name, v.id, v.vtype) for v in back.variables()] == [
        (v.name, v.id, v.vtype) for v in env.variables()
    ]
    assert repr(back.get_variable("i").bounds) == "Bounds(lower=-2, upper=7)"
    assert back.get_variable("x").inv().id == back.get_variable("~x").id == 5
    assert back.get_variable("~x").inv().name == "x"
    # The next index follows the highest decoded one.
    assert PyVariable("n", V.Binary, env=back).id == 6


def test_encoding_options_and_aliases_agree():
    env = sample_environment()
    assert env.encode() == env.serialize() == env.encode(True, 3) == env.encode(level=None)
    assert env.encode(compress=None) == env.encode(compress=False) == env.serialize(False)
    assert env.encode(compress=False) != env.encode()
    assert zstd_frame(env.encode())[:4] == b"\x28\xb5\x2f\xfd"


def test_exact_uncompressed_bytes(env):
    PyVariable("a", V.Binary, env=env)
    message = f_varint(2, 1) + f_packed(3, [0]) + f_strings(7, ["a"]) + f_varint(19, 1)
    assert env.encode(compress=False) == enveloped(message)


def test_legacy_and_unversioned_input():
    message = f_varint(2, 1) + f_packed(3, [0]) + f_strings(7, ["a"])
    assert decoded(message) == [("a", 0, V.Binary)]
    assert decoded(f_bytes(2, message)) == [("a", 0, V.Binary)]  # compression envelope only
    assert decoded(b"") == []


def test_version_one_input():
    # binary 0 "a" with its partner at 3, real 1 "r", next index 7.
    message = (
        f_packed(3, [0]) + f_packed(6, [1]) + f_strings(7, ["a"]) + f_strings(10, ["r"])
        + f_packed(15, [1]) + f_packed(16, [0]) + f_doubles(17, [-1.5]) + f_packed(21, [3])
        + f_packed(23, [1]) + f_varint(24, 7)
    )
    env = PyEnvironment.decode(enveloped(message, version=1))
    assert [(v.name, v.id) for v in env.variables()] == [("a", 0), ("r", 1), ("~a", 3)]
    assert env.get_variable("a").inv().id == 3
    assert repr(env.get_variable("r").bounds) == "Bounds(lower=-1.5, upper=Unbounded)"
    assert PyVariable("z", V.Binary, env=env).id == 7


DUP_INDEX = f_packed(3, [0, 0]) + f_strings(7, ["a", "b"])
DUP_NAME = f_packed(3, [0]) + f_packed(4, [1]) + f_strings(7, ["a"]) + f_strings(8, ["a"])
FAILURES = [
    (enveloped(DUP_INDEX), "decoding failed: duplicate variable index 0"),
    (enveloped(DUP_NAME), "decoding failed: duplicate variable name a"),
    (enveloped(DUP_INDEX, version=1), "decoding failed: duplicate variable index 0"),
    (enveloped(f_packed(3, [0, 5]) + f_strings(7, ["a", "b"]) + f_varint(24, 5), version=1),
     "decoding failed: next index 5 is not above the highest variable index 5"),
    (enveloped(f_packed(3, [0, 5]) + f_strings(7, ["a", "b"]) + f_varint(24, 0), version=1),
     "decoding failed: next index 0 is not above the highest variable index 5"),
    (enveloped(b"\x1a\x05\x01"),
     "decoding failed: failed to decode Protobuf message: SerEnvironment.binary: buffer underflow"),
    (enveloped(f_bytes(3, b"\xff")),
     "decoding failed: failed to decode Protobuf message: SerEnvironment.binary: invalid varint"),
    (enveloped(f_bytes(7, b"\xff\xfe")),
     "decoding failed: failed to decode Protobuf message: SerEnvironment.binary_names: "
     "invalid string value: data is not UTF-8 encoded"),
    (enveloped(f_bytes(2, b"")),
     "decoding failed: failed to decode Protobuf message: SerEnvironment.varcount: invalid wire "
     "type: LengthDelimited (expected Varint)"),
]


@pytest.mark.parametrize("data,text", FAILURES)
def test_decode_refusals(data, text):
    with pytest.raises(_om.PyDecodeError) as info:
        PyEnvironment.decode(data)
    assert str(info.value) == text


def test_truncated_and_foreign_frames_are_os_errors():
    frame = zstd_frame(sample_environment().encode())
    with pytest.raises(OSError) as info:
        PyEnvironment.decode(enveloped(frame[:-3], compressed=True))
    assert str(info.value) == "incomplete frame"
    # A frame header announcing 2^60 bytes of content: refused, never sized from the header.
    huge = b"\x28\xb5\x2f\xfd\xe0" + struct.pack("<Q", 1 << 60) + b"\x09\x00\x00x"
    with pytest.raises(OSError):
        PyEnvironment.decode(enveloped(huge, compressed=True))
    with pytest.raises(OSError):
        PyEnvironment.decode(enveloped(b"not zstd", compressed=True))


def test_counts_in_the_input_do_not_size_allocations():
    # Counts and capacity hints of 2^32 and 2^63 on a message without variables.
    data = enveloped(f_varint(2, 2**32 - 1) + f_varint(19, 2**63))
    assert decoded(data) == []
    # A long index list with one name: reserves for what the names can fill, then refuses.
    data = enveloped(f_packed(3, range(200_000)) + f_strings(7, ["a"]))
    with pytest.raises(_om.PyInternalPanicError):
        PyEnvironment.decode(data)


def test_inconsistent_data_and_unknown_versions_are_internal_panics():
    with pytest.raises(_om.PyInternalPanicError) as info:
        PyEnvironment.decode(enveloped(f_packed(3, [0, 1]) + f_strings(7, ["a"])))
    assert str(info.value).startswith("internal panic: ")
    with pytest.raises(_om.PyInternalPanicError):
        PyEnvironment.decode(enveloped(b"", version=2))


def test_inversion_refuses_a_name_taken_by_another_variable():
    # "~y" decoded as a real variable: y cannot create its partner.
    data = enveloped(f_packed(3, [0]) + f_packed(6, [1]) + f_strings(7, ["y"])
                     + f_strings(10, ["~y"]) + f_packed(15, [0]) + f_packed(16, [0]))
    env = PyEnvironment.decode(data)
    y = env.get_variable("y")
    with pytest.raises(_om.PyVariableExistsError) as info:
        y.inv()
    assert str(info.value) == "variable exists: ~y"
    assert env.num_variables == 2


def test_unlinked_inverted_binary_is_refused():
    # Refused at decoding: every later operation reads an inverted variable through its partner.
    for data in (enveloped(f_packed(21, [0]) + f_strings(22, ["~z"])),
                 bytes.fromhex("120b1209aa010100b201027e7a")):
        with pytest.raises(_om.PyDecodeError) as info:
            PyEnvironment.decode(data)
        assert str(info.value) == "decoding failed: inverted binary variable ~z has no binary partner"


@pytest.mark.parametrize("data,index", [
    (bytes.fromhex("120b12091a0480c2d72f3a0162"), 100_000_000),
    (enveloped(f_packed(6, [4 + 1024]) + f_strings(10, ["r"]) + f_packed(15, [0])
               + f_packed(16, [0])), 1028),
])
def test_indices_far_beyond_the_message_are_refused(data, index):
    # 13 bytes announcing index 10^8 would re-encode to hundreds of megabytes of ghost entries.
    with pytest.raises(_om.PyDecodeError) as info:
        PyEnvironment.decode(data)
    assert str(info.value) == (f"decoding failed: variable index {index} lies far beyond the 1 "
                               "variables and 0 ghost entries of the message")


def test_ghost_entries_pay_for_the_gaps_they_list():
    # What an environment whose variables below 5000 were removed writes: its ghosts.
    data = enveloped(f_packed(6, [5000]) + f_strings(10, ["r"]) + f_packed(15, [0])
                     + f_packed(16, [0]) + f_varint(19, 5001) + f_packed(20, range(1, 5000)))
    back = PyEnvironment.decode(data)
    assert [(v.name, v.id) for v in back.variables()] == [("r", 5000)]
    assert PyEnvironment.decode(back.encode()).get_variable("r").id == 5000


def test_docstrings():
    assert PyEnvironment.encode.__text_signature__ == "($self, compress=True, level=3)"
    assert PyEnvironment.encode.__doc__.startswith(
        "Serialize the environment into a compact binary format.")
    assert PyEnvironment.serialize.__doc__.startswith("Alias for `encode()`.")
    assert PyEnvironment.decode.__text_signature__ == "($cls, data)"
    assert PyEnvironment.deserialize.__doc__.startswith("Alias for `decode()`.")
    assert PyEnvironment.equal_contents.__text_signature__ == "($self, other)"
    assert PyEnvironment.__exit__.__text_signature__ == "($self, _exc_type, _exc_value, _traceback)"
    assert PyEnvironment.num_variables.__doc__ == (
        "Return the number of variables currently registered in the environment.")


def test_no_reference_leaks_on_argument_paths(env):
    holder = EnvHolder(env)
    data = env.encode()
    gc.collect()
    before = (sys.getrefcount(env), sys.getrefcount(holder), sys.getrefcount(data))
    for _ in range(200):
        env.equal_contents(holder)
        assert env == holder
        PyEnvironment.decode(data)
        with pytest.raises(TypeError):
            env.equal_contents(RaisingHolder())
    gc.collect()
    assert (sys.getrefcount(env), sys.getrefcount(holder), sys.getrefcount(data)) == before


# ---- capsules -------------------------------------------------------------------------------

def test_capsule_shares_the_environment(env):
    capsule = env._to_capsule()
    first = PyEnvironment._from_capsule(capsule)
    second = PyEnvironment._from_capsule(capsule=capsule)
    assert first is not env and first == env and second == env
    PyVariable("x", V.Binary, env=first)
    assert "x" in env and "x" in second
    del env, first
    gc.collect()
    assert second.num_variables == 1
    with pytest.raises(ValueError):
        PyEnvironment._from_capsule(_om.PyBounds()._to_capsule())
    with pytest.raises(ValueError):
        PyEnvironment._from_capsule(PyVariable("y", V.Binary, env=second)._to_capsule()[1])


# ---- the active environment -----------------------------------------------------------------

@pytest.fixture(autouse=True)
def no_active_environment():
    # Every test starts and ends without an active environment on the main thread.
    PyEnvironment().__exit__(None, None, None)
    yield
    PyEnvironment().__exit__(None, None, None)


def test_with_block(env):
    with env as active:
        assert active is not env and active == env
        ctx = PyEnvironment._from_ctx()
        assert ctx is not active and ctx == env
        assert PyVariable("x", V.Binary).environment == env
    with pytest.raises(_om.PyNoActiveEnvironmentFoundError) as info:
        PyEnvironment._from_ctx()
    assert str(info.value) == "no active environment found."


@pytest.mark.parametrize("second", ["same", "other"])
def test_nested_activation_is_refused(env, second):
    inner = env if second == "same" else PyEnvironment()
    with env:
        with pytest.raises(_om.PyMultipleActiveEnvironmentsError) as info:
            with inner:
                pass
        assert str(info.value) == "multiple active environments are not allowed"
        assert PyEnvironment._from_ctx() == env
    with pytest.raises(_om.PyNoActiveEnvironmentFoundError):
        PyEnvironment._from_ctx()


def test_exit_clears_whatever_is_active(env):
    env.__enter__()
    assert PyEnvironment().__exit__(1, 2, 3) is None
    with pytest.raises(_om.PyNoActiveEnvironmentFoundError):
        PyEnvironment._from_ctx()
    assert env.__exit__(None, None, None) is None
    with pytest.raises(TypeError, match="missing 1 required positional argument: '_traceback'"):
        env.__exit__(None, None)


def test_exception_in_block_propagates_and_clears(env):
    with pytest.raises(KeyError):
        with env:
            raise KeyError("k")
    with pytest.raises(_om.PyNoActiveEnvironmentFoundError):
        PyEnvironment._from_ctx()


def test_active_environment_keeps_its_environment_alive():
    PyEnvironment().__enter__()
    gc.collect()
    PyVariable("x", V.Binary)
    assert PyEnvironment._from_ctx().num_variables == 1


def run_in_thread(fn):
    result = {}

    def target():
        try:
            result["value"] = fn()
        except BaseException as exc:  # noqa: BLE001 - handed back to the test
            result["error"] = exc

    t = threading.Thread(target=target)
    t.start()
    t.join()
    return result


def test_activation_is_per_thread(env):
    with env:
        other = run_in_thread(lambda: PyVariable("x", V.Binary))
        assert isinstance(other["error"], _om.PyNoActiveEnvironmentFoundError)

        def own_block():
            mine = PyEnvironment()
            with mine:
                PyVariable("x", V.Binary)
                return PyEnvironment._from_ctx() == mine and mine.num_variables == 1

        assert run_in_thread(own_block)["value"] is True
        assert PyEnvironment._from_ctx() == env and env.num_variables == 0


def test_thread_ending_inside_a_block_releases_its_activation(env):
    assert "error" not in run_in_thread(lambda: env.__enter__())
    # The ended thread's activation affects nobody: this thread can enter the same environment.
    with env:
        PyVariable("x", V.Binary)
    assert isinstance(run_in_thread(PyEnvironment._from_ctx)["error"],
                      _om.PyNoActiveEnvironmentFoundError)
    assert env.num_variables == 1


def test_many_threads_with_their_own_environments():
    envs = [PyEnvironment() for _ in range(8)]
    barrier = threading.Barrier(len(envs))
    errors = []

    def work(env):
        try:
            with env:
                barrier.wait()
                for k in range(50):
                    PyVariable(f"v{k}", V.Binary)
                assert PyEnvironment._from_ctx() == env
        except BaseException as exc:  # noqa: BLE001
            errors.append(exc)

    threads = [threading.Thread(target=work, args=(e,)) for e in envs]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    assert [e.num_variables for e in envs] == [50] * len(envs)
