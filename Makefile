# make example: build, install and run the quickstart.  make test: build, install, ctest + pytest.
# Any CPython from 3.11 on: make test PYTHON=/path/to/python3.13 (each version builds in its own
# tree, build/py<version>, and gets its Python packages installed by `deps`).
PYTHON ?= python3
APT_PACKAGES := g++ cmake ninja-build pkg-config libzstd-dev libgtest-dev
PY_PACKAGES := numpy pytest scikit-build-core highspy
JOBS ?= $(shell nproc)
PY_EXE := $(shell $(PYTHON) -c 'import sys; print(sys.executable)' 2>/dev/null)
PY_VERSION := $(shell $(PYTHON) -c 'import sys; print("%d.%d" % sys.version_info[:2])' 2>/dev/null)
BUILD_DIR := build/py$(PY_VERSION)

.PHONY: all deps build test example bench clean devtest

all: build

deps:
	@missing=""; for p in $(APT_PACKAGES); do \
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
build: deps
	CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) $(PYTHON) -m pip install -q --no-build-isolation \
	  -C build-dir=$(BUILD_DIR) -C cmake.define.OM_BUILD_TESTS=ON \
	  -C cmake.define.OM_LOCK_CHECKS=$(LOCK_CHECKS) .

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

example: build
	$(PYTHON) examples/quickstart.py
	$(PYTHON) examples/transform.py

bench: deps
	@dpkg -s libbenchmark-dev >/dev/null 2>&1 || apt-get install -y -qq libbenchmark-dev
	cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DOM_BUILD_BENCHMARKS=ON
	cmake --build build/bench -j $(JOBS)

clean:
	rm -rf build

# Side-by-side development without pip: `make devtest B=build/name` builds the kernel, tests and
# extension in its own tree (the test build of the package is staged in $(B)/pkg) and runs
# ctest + pytest against it. CMAKE_ARGS passes more options to cmake.
B ?= build/dev
devtest:
	cmake -S . -B $(B) -G Ninja -DCMAKE_BUILD_TYPE=Release -DOM_BUILD_TESTS=ON \
	  -DOM_BUILD_EXTENSION=ON -DPython_EXECUTABLE=$(PY_EXE) $(CMAKE_ARGS) >/dev/null
	cmake --build $(B) -j $(JOBS)
	ctest --test-dir $(B) --output-on-failure -j $(JOBS)
	PYTHONPATH=$(B)/pkg $(PYTHON) -m pytest -q -p no:cacheprovider tests
