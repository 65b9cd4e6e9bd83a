# make example: build, install and run the quickstart.  make test: build, install, ctest + pytest.
PYTHON ?= python3
APT_PACKAGES := g++ cmake ninja-build pkg-config libzstd-dev libgtest-dev
PY_PACKAGES := numpy pytest scikit-build-core
JOBS ?= $(shell nproc)
BUILD_DIR := build/py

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
	@$(PYTHON) -c "import numpy, pytest, scikit_build_core" 2>/dev/null || \
	  $(PYTHON) -m pip install -q $(PY_PACKAGES)

build: deps
	CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) $(PYTHON) -m pip install -q --no-build-isolation \
	  -C build-dir=$(BUILD_DIR) -C cmake.define.OM_BUILD_TESTS=ON .

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)
	$(PYTHON) -m pytest -q tests

example: build
	$(PYTHON) examples/quickstart.py

bench: deps
	@dpkg -s libbenchmark-dev >/dev/null 2>&1 || apt-get install -y -qq libbenchmark-dev
	cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DOM_BUILD_BENCHMARKS=ON
	cmake --build build/bench -j $(JOBS)

clean:
	rm -rf build

# Side-by-side development without pip: `make devtest B=build/name` builds the kernel, tests and
# extension in its own tree, stages the package there and runs ctest + pytest against it.
B ?= build/dev
devtest:
	cmake -S . -B $(B) -G Ninja -DCMAKE_BUILD_TYPE=Release -DOM_BUILD_TESTS=ON -DOM_BUILD_EXTENSION=ON >/dev/null
	cmake --build $(B) -j $(JOBS)
	mkdir -p $(B)/pkg/orvane_model
	cp python/orvane_model/*.py $(B)/pkg/orvane_model/
	cp $(B)/_om*.so $(B)/pkg/orvane_model/
	ctest --test-dir $(B) --output-on-failure -j $(JOBS)
	PYTHONPATH=$(B)/pkg $(PYTHON) -m pytest -q -p no:cacheprovider tests
