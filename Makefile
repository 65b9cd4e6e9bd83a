# make example: install the package, run the examples.  make test: build, install, ctest + pytest.
# Any CPython from 3.11 on: make test PYTHON=/path/to/python3.13 (each version builds in its own
# tree, build/py<version>, and gets its Python packages installed by `deps`).
PYTHON ?= python3
APT_PACKAGES := g++ cmake ninja-build pkg-config libzstd-dev libgtest-dev
PY_PACKAGES := numpy pytest scikit-build-core highspy
JOBS ?= $(shell nproc)
PY_EXE := $(shell $(PYTHON) -c 'import sys; print(sys.executable)' 2>/dev/null)
PY_VERSION := $(shell $(PYTHON) -c 'import sys; print("%d.%d" % sys.version_info[:2])' 2>/dev/null)
BUILD_DIR := build/py$(PY_VERSION)

.PHONY: all deps build test example bench clean devtest sanitize tsan fuzz fuzz-deps format \
  format-check format-deps

all: build

deps:
	@missing=""; for p in $(APT_PACKAGES) $(EXTRA_APT_PACKAGES); do \
	  dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  SUDO=""; [ "$$(id -u)" = 0 ] || SUDO=sudo; \
	  $$SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq $$missing; \
	fi
	@$(PYTHON) -c "import numpy, pytest, scikit_build_core, highspy" 2>/dev/null || \
	  $(PYTHON) -m pip install -q $(PY_PACKAGES)

# LOCK_CHECKS=ON builds with the lock-rule checks (CI runs one interpreter that way).
LOCK_CHECKS ?= OFF
# WERROR=ON turns compiler warnings into errors: on in every build this file makes, the checks
# (sanitize, tsan, fuzz with clang, bench) included (make example shares make test's tree and
# configuration, so both set it alike); WERROR=OFF on the command line turns it off. A plain
# `pip install .` builds without it.
WERROR ?= ON
PIP_INSTALL = CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) $(PYTHON) -m pip install -q --no-build-isolation \
	  -C build-dir=$(BUILD_DIR) -C cmake.define.OM_BUILD_TESTS=ON \
	  -C cmake.define.OM_LOCK_CHECKS=$(LOCK_CHECKS) -C cmake.define.OM_WERROR=$(WERROR)
build: deps
	$(PIP_INSTALL) .

# The Python tests need the test hooks (src/python/testhooks.cpp): a second module inside `_om`'s
# shared object, because the hooks must use `_om`'s own classes (a shared object of their own
# would carry a second copy of every class). The installed package must not carry them. So the
# one build tree that `pip install .` fills builds both: the installed `_om`, and from the same
# compiled objects plus the hooks a test build of the package staged in $(BUILD_DIR)/pkg, which
# is never installed. pytest runs on the staged build; the installed package is checked to
# import and to have no hooks. One compilation serves both, which keeps CI short.
test: build
	$(PYTHON) -I -c "import ctypes; from orvane_model import _om; \
	  assert not hasattr(ctypes.CDLL(_om.__file__), 'PyInit__om_testhooks'), 'hooks installed'"
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)
	PYTHONPATH=$(BUILD_DIR)/pkg $(PYTHON) -m pytest -q -p no:cacheprovider tests

# The installed package alone: only the target `_om` is built, not the C++ tests or the test
# build. The configuration is the one of `build`, so the two share the tree without
# reconfiguring it, and each builds only what the other has not.
example: deps
	$(PIP_INSTALL) -C build.targets=_om .
	$(PYTHON) examples/quickstart.py
	$(PYTHON) examples/transform.py
	$(PYTHON) examples/custom_pass.py

# The C++ micro-benchmarks (built, not run); their library is installed as `deps` installs its own.
bench:
	@$(MAKE) --no-print-directory deps EXTRA_APT_PACKAGES=libbenchmark-dev
	cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DOM_BUILD_BENCHMARKS=ON \
	  -DOM_WERROR=$(WERROR)
	cmake --build build/bench -j $(JOBS)

clean:
	rm -rf build

# Side-by-side development without pip: `make devtest B=build/name` builds the kernel, tests and
# extension in its own tree (the test build of the package is staged in $(B)/pkg) and runs
# ctest + pytest against it. CMAKE_ARGS passes more options to cmake.
B ?= build/dev
devtest:
	cmake -S . -B $(B) -G Ninja -DCMAKE_BUILD_TYPE=Release -DOM_BUILD_TESTS=ON \
	  -DOM_BUILD_EXTENSION=ON -DOM_WERROR=$(WERROR) -DPython_EXECUTABLE=$(PY_EXE) \
	  $(CMAKE_ARGS) >/dev/null
	cmake --build $(B) -j $(JOBS)
	ctest --test-dir $(B) --output-on-failure -j $(JOBS)
	PYTHONPATH=$(B)/pkg $(PYTHON) -m pytest -q -p no:cacheprovider tests

# ---- format --------------------------------------------------------------------------------

# The house format (.clang-format, Google with 100 columns) over the C++ of src/ and tests/cpp/:
# `make format-check` fails on the first file that differs (CI runs it first), `make format`
# rewrites them. Debian 12's clang-format (14): another version may break lines differently.
FORMAT_FILES = $(shell git ls-files 'src/*.cpp' 'src/*.h' 'tests/cpp/*.cpp' 'tests/cpp/*.h')
format-deps:
	@$(MAKE) --no-print-directory deps EXTRA_APT_PACKAGES=clang-format
format-check: format-deps
	@clang-format --dry-run --Werror $(FORMAT_FILES) && \
	  echo "format: $(words $(FORMAT_FILES)) files as .clang-format has them"
format: format-deps
	@clang-format -i $(FORMAT_FILES)

# ---- sanitizers and fuzzing (each in a build tree of its own) -------------------------------

# ASan + UBSan (no recovery from UB) for the C++ tests and the extension, then ctest and the whole
# pytest suite on that build. The interpreter is not instrumented: the ASan runtime must come
# first, hence the preload, and libstdc++ right after it, or ASan finds no C++ throw to wrap when
# the extension throws (the interpreter itself loads no libstdc++). PYTHONMALLOC=malloc lets ASan
# see every Python object; allocator_may_return_null keeps a refused huge allocation an error
# (the tests ask for MemoryError there), not an abort. Leak checks stay with ctest: CPython keeps much of what it allocates
# until exit (interned objects, type caches), which LSan would report on every run.
SAN_B ?= build/sanitize
ASAN_LIB = $(shell gcc -print-file-name=libasan.so) $(shell g++ -print-file-name=libstdc++.so.6)
sanitize: deps
	cmake -S . -B $(SAN_B) -G Ninja -DCMAKE_BUILD_TYPE=Release -DOM_BUILD_TESTS=ON \
	  -DOM_BUILD_EXTENSION=ON -DOM_SANITIZE=ON -DOM_WERROR=$(WERROR) \
	  -DPython_EXECUTABLE=$(PY_EXE) >/dev/null
	cmake --build $(SAN_B) -j $(JOBS)
	ctest --test-dir $(SAN_B) --output-on-failure -j $(JOBS)
	LD_PRELOAD="$(ASAN_LIB)" ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:allocator_may_return_null=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 PYTHONMALLOC=malloc \
	  PYTHONPATH=$(SAN_B)/pkg $(PYTHON) -m pytest -q -p no:cacheprovider tests

# ThreadSanitizer on the C++ tests (the lock tests of tests/cpp/core run several threads), built
# with the default compiler (g++). CI runs it: about 11 minutes on 2 cores, build included.
TSAN_B ?= build/tsan
tsan: deps
	cmake -S . -B $(TSAN_B) -G Ninja -DCMAKE_BUILD_TYPE=Release -DOM_BUILD_TESTS=ON \
	  -DOM_TSAN=ON -DOM_WERROR=$(WERROR) >/dev/null
	cmake --build $(TSAN_B) -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --test-dir $(TSAN_B) --output-on-failure -j $(JOBS)

# libFuzzer targets (tests/fuzz/README.md), built with clang; clang is installed only here.
FUZZ_B ?= build/fuzz
FUZZ_SECONDS ?= 60
fuzz-deps:
	@$(MAKE) --no-print-directory deps EXTRA_APT_PACKAGES=clang
fuzz: fuzz-deps
	cmake -S . -B $(FUZZ_B) -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ \
	  -DOM_BUILD_FUZZ=ON -DOM_WERROR=$(WERROR) >/dev/null
	cmake --build $(FUZZ_B) -j $(JOBS)
	tests/fuzz/run.sh $(FUZZ_B) $(FUZZ_SECONDS)
