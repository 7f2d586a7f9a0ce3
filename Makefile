# make demo   build and run the quickstart example
# make test   build, then run the core tests (ctest) and the Python tests (pytest)
# make bench  build and run the benchmarks against NumPy, pandas, pyarrow, polars ...
# make test-sanitize  build with AddressSanitizer + UndefinedBehaviorSanitizer and run every test
#                     under them (the installed package is left alone); not part of `make test`

PYTHON ?= python3
NATIVE_BUILD := build/native
SANITIZE_BUILD := build/sanitize

.PHONY: deps install test test-core test-python test-sanitize demo bench clean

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

# The interpreter is not instrumented, so the sanitizer runtimes are preloaded
# (with tests/sanitize/thread_exit_shadow.cpp, which clears the stack's shadow
# before the interpreter ends a thread); leak detection is off because the
# interpreter keeps memory until exit. The sanitizer's operator new aborts
# where a normal build throws bad_alloc, so the tests of allocations too large
# to serve (named *memory_error*) are left out.
SANITIZE_STAGE := $(SANITIZE_BUILD)/stage
SANITIZE_ENV := LD_PRELOAD="$$(c++ -print-file-name=libasan.so) $$(c++ -print-file-name=libubsan.so) \
	$(CURDIR)/$(SANITIZE_BUILD)/libthread_exit_shadow.so" \
	ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

test-sanitize: deps
	cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DKORVANE_SANITIZE=ON -DKORVANE_BUILD_TESTS=ON \
		-DCMAKE_BUILD_TYPE=RelWithDebInfo -DPython_EXECUTABLE="$$($(PYTHON) -c 'import sys; print(sys.executable)')" >/dev/null
	cmake --build $(SANITIZE_BUILD)
	ASAN_OPTIONS=detect_leaks=0 ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j 4
	rm -rf $(SANITIZE_STAGE) && mkdir -p $(SANITIZE_STAGE)
	cp -r python/korvane $(SANITIZE_STAGE)/ && cp $(SANITIZE_BUILD)/_*.so $(SANITIZE_STAGE)/korvane/
	$(SANITIZE_ENV) PYTHONPATH=$(SANITIZE_STAGE) $(PYTHON) -m pytest tests -p no:cacheprovider \
		-k "not memory_error"

demo: install
	PYTHON=$(PYTHON) scripts/install-deps.sh matplotlib
	$(PYTHON) examples/quickstart.py

bench: install
	PYTHON=$(PYTHON) scripts/install-deps.sh h3ronpy scikit-learn powerlaw
	$(PYTHON) bench/run.py

clean:
	rm -rf build
