# make demo   build and run the quickstart example
# make test   build, then run the core tests (ctest) and the Python tests (pytest)
# make bench  build and run the benchmarks against NumPy, pandas, pyarrow, polars ...

PYTHON ?= python3
NATIVE_BUILD := build/native
SANITIZE_BUILD := build/sanitize

.PHONY: deps install test test-core test-python demo bench clean

deps:
	PYTHON=$(PYTHON) scripts/install-deps.sh

install: deps
	$(PYTHON) -m pip install -q --disable-pip-version-check --no-build-isolation .

test-core: deps
	cmake -S . -B $(NATIVE_BUILD) -G Ninja -DKORVANE_BUILD_PYTHON=OFF -DKORVANE_BUILD_TESTS=ON >/dev/null
	cmake --build $(NATIVE_BUILD)
	ctest --test-dir $(NATIVE_BUILD) --output-on-failure -j 4

test-python: install
	$(PYTHON) -m pytest tests

test: test-core test-python

demo: install
	PYTHON=$(PYTHON) scripts/install-deps.sh matplotlib
	$(PYTHON) examples/quickstart.py

bench: install
	$(PYTHON) bench/run.py

clean:
	rm -rf build
