# SPDX-License-Identifier: Apache-2.0
# Quick start: `make demo` runs the demonstration, `make test` builds and runs the tests.
# Each target installs missing Debian packages when run as root, or names them and stops.

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
ENSURE := scripts/ensure-packages
BUILD_PACKAGES := cmake make g++ gcc pkg-config python3
# zelvo-sim: options, scenario files and plots; zelvo-run and zelvo-sim --serve: Modbus TCP.
SIM_PACKAGES := libcli11-dev libtomlplusplus-dev python3-matplotlib libmodbus-dev
# The Python module, its tests and the notebook, all against Debian's python3.
PYTHON_PACKAGES := pybind11-dev python3-dev python3-numpy python3-pytest python3-scipy \
	python3-matplotlib jupyter-nbconvert python3-ipykernel python3-nbformat python3-nbclient \
	mypy python3-venv python3-pip python3-build
# valgrind: the instruction-count check of the hot blocks (skipped where it is missing).
# python3: the golden trace's field tables are written from the headers at build time. pytest: the
# plotting script's tests and the Python module's.
# mbpoll: an independent Modbus client for zelvo-run's tests.
TEST_PACKAGES := $(BUILD_PACKAGES) libgtest-dev valgrind python3 $(SIM_PACKAGES) $(PYTHON_PACKAGES) \
	mbpoll
# rt-tests: cyclictest, beside which zelvo-run's wake-up latency is measured.
BENCH_PACKAGES := $(BUILD_PACKAGES) libbenchmark-dev $(SIM_PACKAGES) rt-tests
# Seconds that `make bench` gives cyclictest and zelvo-run each.
LATENCY_SECONDS ?= 10
# Arguments of zelvo_bench, e.g. BENCH_ARGS=--benchmark_filter=ZelvoPID for one block.
BENCH_ARGS ?= --benchmark_repetitions=5 --benchmark_display_aggregates_only=true
SANITIZE_PACKAGES := $(TEST_PACKAGES)
TSAN_PACKAGES := $(TEST_PACKAGES) libtsan2
FUZZ_PACKAGES := cmake make clang-14 libclang-rt-14-dev
# Seconds that `make fuzz` gives each fuzz target.
FUZZ_SECONDS ?= 60
FUZZ_FRESH ?= 0
DEMO_PACKAGES := $(BUILD_PACKAGES) $(SIM_PACKAGES)
GOLDEN_PACKAGES := $(BUILD_PACKAGES) python3 clang-14
# The controller targets: cross compilers, GoogleTest's sources (built for each target), picolibc
# for bare metal, and the emulators.
CROSS_PACKAGES := $(BUILD_PACKAGES) python3 googletest g++-arm-linux-gnueabihf \
	g++-powerpc-linux-gnu g++-i686-linux-gnu gcc-arm-none-eabi picolibc-arm-none-eabi \
	libstdc++-arm-none-eabi-picolibc qemu-user qemu-system-arm g++-aarch64-linux-gnu
# Targets of `make test-cross`, a subset for one run, e.g. CROSS_TARGETS=cortex-m4f.
CROSS_TARGETS ?=
# The documentation site: Doxygen reads the headers, Sphinx with Breathe renders, matplotlib draws
# what the blocks did; its check opens pages in Debian's Chromium through playwright-core (npm).
# The pages' examples run against the Python module (zelvo-sim's engine, pybind11); MathJax renders
# the formulas, served with the site.
DOCS_PACKAGES := $(BUILD_PACKAGES) doxygen python3-sphinx python3-breathe python3-matplotlib \
	libjs-mathjax libcli11-dev libtomlplusplus-dev pybind11-dev python3-dev python3-numpy
DOCS_TEST_PACKAGES := $(DOCS_PACKAGES) chromium nodejs
DEMO_OUT := out/demo
# The web workbench: the library and the simulation engine in WebAssembly (Debian's emscripten;
# its tools need Debian's Node modules on NODE_PATH), uPlot and playwright-core from npm, the
# tests in Debian's headless Chromium against the native zelvo-sim.
WEB_PACKAGES := cmake make python3 emscripten nodejs libtomlplusplus-dev
WEB_TEST_PACKAGES := $(WEB_PACKAGES) chromium $(TEST_PACKAGES)
WEB_OUT := build/web
WEB_PORT ?= 8321

# The library, the tools and the examples in every standard build type, warnings as errors (the
# optimisers warn differently), and Release once more with clang-14 (it warns differently); no tests.
BUILD_TYPES := Debug Release RelWithDebInfo MinSizeRel
BUILD_TYPES_PACKAGES := $(BUILD_PACKAGES) $(SIM_PACKAGES) clang-14

.PHONY: all demo test python bench-python test-sanitize test-tsan test-shared build-types \
	test-web web web-serve test-golden test-cross golden-update fuzz bench docs test-docs format \
	clean test-make-orders

all: test

# The heater scenario of zelvo-sim: both tuning experiments, the PID loop with each result, the
# summary on the terminal and the trace, summary and plots in $(DEMO_OUT)/.
demo:
	@$(ENSURE) $(DEMO_PACKAGES)
	cmake --preset default -DZELVO_BUILD_TESTS=OFF
	cmake --build --preset default -j $(JOBS) --target zelvo-sim
	./build/default/tools/zelvo-sim heater --out $(DEMO_OUT) --plot --python /usr/bin/python3
	@echo
	@echo "The demo's plots, trace.csv and summary.json are in $(DEMO_OUT)/:"
	@ls -1 $(DEMO_OUT)/*.png | sed 's/^/  /'

test:
	@$(ENSURE) $(TEST_PACKAGES)
	cmake --preset default -DZELVO_BUILD_TESTS=ON
	cmake --build --preset default -j $(JOBS)
	ctest --preset default -j $(JOBS)

# The Python package in build/default/python (PYTHONPATH=$PWD/build/default/python); a fresh
# tree is configured without the tests, which need libgtest-dev (`make test` turns them on).
python:
	@$(ENSURE) $(BUILD_PACKAGES) $(SIM_PACKAGES) $(PYTHON_PACKAGES)
	cmake --preset default $(if $(wildcard build/default/CMakeCache.txt),,-DZELVO_BUILD_TESTS=OFF)
	cmake --build --preset default -j $(JOBS) --target python

# run() over 10^6 cycles against a C++ loop, and the cost of one call from Python.
bench-python: python
	cmake --build --preset default -j $(JOBS) --target python_bench_loop
	PYTHONPATH=$(CURDIR)/build/default/python /usr/bin/python3 python/bench/bench_python.py \
		build/default/python/python_bench_loop

test-sanitize:
	@$(ENSURE) $(SANITIZE_PACKAGES)
	cmake --preset sanitize
	cmake --build --preset sanitize -j $(JOBS)
	ctest --preset sanitize -j $(JOBS)

test-tsan:
	@$(ENSURE) $(TSAN_PACKAGES)
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS)

# The tests against the shared library, the installed package's consumers included.
test-shared:
	@$(ENSURE) $(TEST_PACKAGES)
	cmake --preset shared
	cmake --build --preset shared -j $(JOBS)
	ctest --preset shared -j $(JOBS)

build-types:
	@$(ENSURE) $(BUILD_TYPES_PACKAGES)
	@set -e; for type in $(BUILD_TYPES); do \
	    echo "== $$type"; \
	    cmake -S . -B build/type-$$type -DCMAKE_BUILD_TYPE=$$type -DZELVO_BUILD_TESTS=OFF \
	          -DZELVO_WARNINGS_AS_ERRORS=ON > /dev/null; \
	    cmake --build build/type-$$type -j $(JOBS); \
	done; \
	echo "== Release, clang-14"; \
	CC=clang-14 CXX=clang++-14 cmake -S . -B build/type-clang-Release -DCMAKE_BUILD_TYPE=Release \
	      -DZELVO_BUILD_TESTS=OFF -DZELVO_WARNINGS_AS_ERRORS=ON > /dev/null; \
	cmake --build build/type-clang-Release -j $(JOBS)

# The golden trace natively with GCC and Clang at -O0, -O2 and -Os.
test-golden:
	@$(ENSURE) $(GOLDEN_PACKAGES)
	JOBS=$(JOBS) scripts/test-golden

# The test suite on armhf, aarch64, ppc32 and i686 Linux under qemu-user; the golden trace and
# the example port on Cortex-M0, M3, M4F, M7 and M33 under qemu-system-arm; the footprint table
# and the Cortex-M instruction counts against their budgets. One line per target.
test-cross:
	@$(ENSURE) $(CROSS_PACKAGES)
	JOBS=$(JOBS) scripts/test-cross $(CROSS_TARGETS)

# Every make target in a few orders on fresh clones of the current commit, each order on one
# build tree: the targets work, and make test runs the same tests whatever ran before it.
# ORDERS: the orders to run (targets joined by commas), e.g. ORDERS="demo,test python,test".
ORDERS ?=
test-make-orders:
	@$(ENSURE) $(WEB_TEST_PACKAGES) git
	JOBS=$(JOBS) scripts/test-make-orders $(ORDERS)

# Writes tests/golden/expected_hashes.txt from a native build's golden trace, after a change
# that alters a block's results on purpose or adds a block.
golden-update:
	@$(ENSURE) $(BUILD_PACKAGES) python3
	JOBS=$(JOBS) scripts/golden-update

# Replays each fuzz target's committed corpus, then fuzzes each target for FUZZ_SECONDS
# (FUZZ_FRESH=1: without the working corpus of earlier runs).
fuzz:
	@$(ENSURE) $(FUZZ_PACKAGES)
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	ctest --preset fuzz -j $(JOBS)
	FUZZ_FRESH=$(FUZZ_FRESH) scripts/fuzz $(FUZZ_SECONDS)

# Every block against its floor, 16 instances round-robin: Google Benchmark's table, then ns per
# call, the floor's ns and the ratio (the best of the repetitions).
bench:
	@$(ENSURE) $(BENCH_PACKAGES)
	cmake --preset bench
	cmake --build --preset bench -j $(JOBS) --target zelvo_bench zelvo-run zelvo-sim \
		zelvo_run_cycle_bench
	./build/bench/bench/zelvo_bench $(BENCH_ARGS)
	./build/bench/tools/run/zelvo_run_cycle_bench
	/usr/bin/python3 tools/run/bench/latency.py ./build/bench/tools/run/zelvo-run \
		./build/bench/tools/zelvo-sim $(LATENCY_SECONDS)

# The workbench's site in $(WEB_OUT)/: the page, zelvo.js and zelvo.wasm, uPlot; and the golden
# trace for Node (build/wasm/tests/golden), which make test-web runs.
web: export NODE_PATH := /usr/share/nodejs$(if $(NODE_PATH),:$(NODE_PATH))
web: web/node_modules/.package-lock.json
	@$(ENSURE) $(WEB_PACKAGES)
	emcmake cmake -S . -B build/wasm -DCMAKE_BUILD_TYPE=Release -DZELVO_BUILD_WEB=ON \
	    -DZELVO_BUILD_TESTS=OFF -DZELVO_GOLDEN_TRACE=ON -DZELVO_WEB_OUT=$(CURDIR)/$(WEB_OUT)
	cmake --build build/wasm -j $(JOBS)

# npm comes with NodeSource's nodejs; Debian packages it on its own.
web/node_modules/.package-lock.json: web/package.json web/package-lock.json
	@$(ENSURE) nodejs
	@command -v npm >/dev/null || $(ENSURE) npm
	cd web && npm ci --no-audit --no-fund

# Serves the workbench on localhost (WEB_PORT) until stopped, with the documentation under /docs/
# once it is built (make docs).
web-serve: web
	node web/serve.mjs $(WEB_OUT) $(WEB_PORT) build/docs/html

# Screenshots of the page as tested, and the re-simulation time, in build/web-test/.
test-web: web
	@$(ENSURE) $(WEB_TEST_PACKAGES)
	cmake --preset default
	cmake --build --preset default -j $(JOBS) --target zelvo-sim golden_trace
	cd web && ZELVO_WEB_SITE=$(CURDIR)/$(WEB_OUT) ZELVO_SIM=$(CURDIR)/build/default/tools/zelvo-sim \
	    ZELVO_GOLDEN_WASM=$(CURDIR)/build/wasm/tests/golden/golden_trace.js \
	    ZELVO_GOLDEN=$(CURDIR)/build/default/tests/golden/golden_trace \
	    ZELVO_WEB_SHOTS=$(CURDIR)/build/web-test node --test tests/

# The documentation site into build/docs/html; warnings (an undocumented public member, a broken
# reference, a missing picture) fail the build.
docs:
	@$(ENSURE) $(DOCS_PACKAGES)
	cmake --preset docs
	cmake --build --preset docs -j $(JOBS)
	@echo "The documentation is in build/docs/html/index.html"

# Builds the site, then opens its index and pages in headless Chromium; screenshots in
# build/docs/screenshots/.
test-docs: docs
	@$(ENSURE) $(DOCS_TEST_PACKAGES)
	@command -v npm >/dev/null || $(ENSURE) npm
	cd docs/test && npm ci --no-audit --no-fund --loglevel=error
	node docs/test/check_pages.mjs build/docs/html build/docs/screenshots

format:
	@$(ENSURE) clang-format
	git ls-files '*.c' '*.h' '*.cpp' '*.hpp' | xargs clang-format -i

clean:
	rm -rf build
