# lexo: top-level commands.
#   make test        configure, build and run every test, then again under
#                    AddressSanitizer+UndefinedBehaviorSanitizer and the
#                    thread tests under ThreadSanitizer.
#                    SANITIZE=0 skips the sanitizer runs (quick local runs).
#   make build       the plain build only
#   make bench       build and run the benchmarks
#   make install PREFIX=/usr/local

JOBS     ?= $(shell nproc 2>/dev/null || echo 2)
SANITIZE ?= 1
PREFIX   ?= /usr/local
CMAKE    ?= cmake
CTEST    ?= ctest

.PHONY: all setup build test test-plain test-asan test-tsan bench install clean

all: build

setup:
	@scripts/setup.sh

build: setup
	$(CMAKE) -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
	$(CMAKE) --build build -j $(JOBS)

test-plain: build
	$(CTEST) --test-dir build --output-on-failure -j $(JOBS) --timeout 600

test-asan: setup
	$(CMAKE) -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DLEXO_SANITIZE=address,undefined
	$(CMAKE) --build build-asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  $(CTEST) --test-dir build-asan --output-on-failure -j $(JOBS) --timeout 900

test-tsan: setup
	$(CMAKE) -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLEXO_SANITIZE=thread
	$(CMAKE) --build build-tsan -j $(JOBS) --target thread_tests
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  $(CTEST) --test-dir build-tsan --output-on-failure -j $(JOBS) --timeout 900 -L 'threads'

ifeq ($(SANITIZE),0)
test: test-plain
else
test: test-plain test-asan test-tsan
endif

bench: setup
	@scripts/setup.sh bench
	$(CMAKE) -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DLEXO_BUILD_BENCH=ON -DLEXO_BUILD_TESTS=OFF -DSVCBASE_HEAP_CHECKS=OFF
	$(CMAKE) --build build-bench -j $(JOBS)
	build-bench/bench/lexo_bench --benchmark_counters_tabular=true

install: build
	$(CMAKE) --install build --prefix $(PREFIX)

clean:
	rm -rf build build-asan build-tsan build-bench
