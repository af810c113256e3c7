# lexo: top-level commands.
#   make demo        build everything and run the lexo tool on examples/:
#                    compile, info, lookup through two dictionaries,
#                    decompile and compile again
#   make test        configure, build and run every test, then again under
#                    AddressSanitizer+UndefinedBehaviorSanitizer and the
#                    thread tests under ThreadSanitizer.
#                    SANITIZE=0 skips the sanitizer runs (quick local runs).
#                    The full form also runs the big-endian suite
#                    (BIGENDIAN=0 skips it; BIGENDIAN=1 adds it to the quick
#                    form) and replays the fuzz corpora (FUZZ=0 / FUZZ=1).
#   make test-bigendian  cross-build everything for s390x (big-endian) and
#                    run every test under user-mode emulation
#   make build       the production build only (build/, what make install
#                    installs and make bench measures; the tests run in
#                    build-test/, with the checking heap)
#   make test-fuzz   build the libFuzzer targets (clang) and run each over its
#                    seed and regression corpus (part of the full make test;
#                    FUZZ=0 skips it)
#   make fuzz        run every fuzz target for FUZZ_TIME seconds (default 60)
#   make fuzz-seeds  rewrite seed corpora with the component's writers
#   make bench       build and run the benchmarks, then lexo compile of a
#                    generated 4-million-entry text, then the summary tables.
#                    BENCH_SCALE=7 adds 10^7 keys to the scaling table;
#                    BENCH_FILTER=regex runs only some benchmarks;
#                    BENCH_COMPILE=0 skips the compile run; LEXO_BENCH_CMUDICT,
#                    LEXO_BENCH_FRENCH, LEXO_BENCH_SKK name other lexicon files,
#                    LEXO_BENCH_SYNTHETIC=1 uses the synthetic stand-ins.
#   make install PREFIX=/usr/local

JOBS     ?= $(shell nproc 2>/dev/null || echo 2)
SANITIZE ?= 1
PREFIX   ?= /usr/local
CMAKE    ?= cmake
CTEST    ?= ctest
BIGENDIAN ?= $(SANITIZE)
FUZZ     ?= $(SANITIZE)
FUZZ_TIME ?= 60
BENCH_SCALE ?= 6
BENCH_FILTER ?= .
BENCH_COMPILE ?= 1
COMPILE_ENTRIES ?= 4000000
export LEXO_BENCH_CMUDICT LEXO_BENCH_FRENCH LEXO_BENCH_SKK LEXO_BENCH_SYNTHETIC

# The big-endian cross build: its own GoogleTest, built once from the
# sources Debian ships, then the project with the s390x toolchain file.
BE_BUILD     := build-s390x
BE_GTEST     := build-s390x-gtest
BE_TOOLCHAIN := $(CURDIR)/cmake/s390x-linux-gnu.cmake
GTEST_SOURCE ?= /usr/src/googletest

.PHONY: all setup build demo test test-plain test-asan test-tsan test-bigendian test-fuzz fuzz fuzz-build fuzz-seeds bench install clean

all: build

setup:
	@scripts/setup.sh

# The production configuration: make build, make install and make bench
# build the library the same way (the plain heap); the test and sanitizer
# builds add the heap checks.
RELEASE_FLAGS := -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSVCBASE_HEAP_CHECKS=OFF -DLEXO_BUILD_TESTS=OFF
CHECK_FLAGS   := -DSVCBASE_HEAP_CHECKS=ON

build: setup
	$(CMAKE) -S . -B build $(RELEASE_FLAGS)
	$(CMAKE) --build build -j $(JOBS)

demo: build
	@scripts/demo.sh build/tools/lexo build/demo

test-plain: setup
	$(CMAKE) -S . -B build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CHECK_FLAGS)
	$(CMAKE) --build build-test -j $(JOBS)
	$(CTEST) --test-dir build-test --output-on-failure -j $(JOBS) --timeout 600 -O build-test/ctest-run.log

test-asan: setup
	$(CMAKE) -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DLEXO_SANITIZE=address,undefined $(CHECK_FLAGS)
	$(CMAKE) --build build-asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  $(CTEST) --test-dir build-asan --output-on-failure -j $(JOBS) --timeout 900 -O build-asan/ctest-run.log

test-tsan: setup
	$(CMAKE) -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLEXO_SANITIZE=thread $(CHECK_FLAGS)
	$(CMAKE) --build build-tsan -j $(JOBS) --target thread_tests
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  $(CTEST) --test-dir build-tsan --output-on-failure -j $(JOBS) --timeout 900 -L 'threads' -O build-tsan/ctest-run.log

test-bigendian: setup
	@scripts/setup.sh bigendian
	@if [ ! -f $(BE_GTEST)/prefix/lib/cmake/GTest/GTestConfig.cmake ]; then \
	  $(CMAKE) -S $(GTEST_SOURCE) -B $(BE_GTEST)/build -DCMAKE_TOOLCHAIN_FILE=$(BE_TOOLCHAIN) \
	    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=$(CURDIR)/$(BE_GTEST)/prefix && \
	  $(CMAKE) --build $(BE_GTEST)/build -j $(JOBS) && \
	  $(CMAKE) --install $(BE_GTEST)/build; \
	fi
	$(CMAKE) -S . -B $(BE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_TOOLCHAIN_FILE=$(BE_TOOLCHAIN) \
	  -DGTest_DIR=$(CURDIR)/$(BE_GTEST)/prefix/lib/cmake/GTest -DLEXO_BUILD_FUZZ_REPLAY=ON $(CHECK_FLAGS)
	$(CMAKE) --build $(BE_BUILD) -j $(JOBS)
	$(CTEST) --test-dir $(BE_BUILD) --output-on-failure -j $(JOBS) --timeout 900 -O $(BE_BUILD)/ctest-run.log

# The fuzz targets: clang, the library instrumented for coverage and built
# with AddressSanitizer and UndefinedBehaviorSanitizer.
fuzz-build: setup
	@scripts/setup.sh fuzz
	$(CMAKE) -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DLEXO_BUILD_TESTS=OFF -DLEXO_BUILD_FUZZ=ON -DLEXO_SANITIZE=fuzzer-no-link,address,undefined $(CHECK_FLAGS)
	$(CMAKE) --build build-fuzz -j $(JOBS) --target fuzz_all

test-fuzz: fuzz-build
	$(CTEST) --test-dir build-fuzz --output-on-failure -j $(JOBS) --timeout 900 -O build-fuzz/ctest-run.log

fuzz: fuzz-build
	scripts/fuzz.sh build-fuzz $(FUZZ_TIME)

fuzz-seeds: fuzz-build
	rm -rf build-fuzz/seeds
	build-fuzz/fuzz/fuzz_seeds build-fuzz/seeds
	for t in image_readonly image_editable text probes; do \
	  rm -rf fuzz/corpus/$$t && mkdir -p fuzz/corpus/$$t && cp build-fuzz/seeds/$$t/* fuzz/corpus/$$t/; \
	done
	for f in tests/data/exchange/*.img; do \
	  for t in image_readonly image_editable probes; do cp $$f fuzz/corpus/$$t/exchange-$$(basename $$f); done; \
	done
	for f in tests/data/exchange/*.txt; do \
	  { printf '\000'; cat $$f; } > fuzz/corpus/text/exchange-$$(basename $$f); \
	done

TEST_RUNS := test-plain
ifneq ($(SANITIZE),0)
TEST_RUNS += test-asan test-tsan
endif
ifneq ($(BIGENDIAN),0)
TEST_RUNS += test-bigendian
endif
ifneq ($(FUZZ),0)
TEST_RUNS += test-fuzz
endif
# Every run leaves its ctest output in its build directory; make test ends
# with one line of all their totals (scripts/test_summary.sh).
LOG_test-plain     := plain=build-test/ctest-run.log
LOG_test-asan      := asan=build-asan/ctest-run.log
LOG_test-tsan      := tsan=build-tsan/ctest-run.log
LOG_test-bigendian := bigendian=$(BE_BUILD)/ctest-run.log
LOG_test-fuzz      := fuzz=build-fuzz/ctest-run.log
RUN_LOGS := $(foreach r,$(TEST_RUNS),$(LOG_$(r)))
test:
	@rm -f $(foreach l,$(RUN_LOGS),$(lastword $(subst =, ,$(l))))
	@$(MAKE) --no-print-directory $(TEST_RUNS); status=$$?; scripts/test_summary.sh $(RUN_LOGS); exit $$status

bench: setup
	@scripts/setup.sh bench
	$(CMAKE) -S . -B build-bench $(RELEASE_FLAGS) -DLEXO_BUILD_BENCH=ON
	$(CMAKE) --build build-bench -j $(JOBS)
	BENCH_SCALE=$(BENCH_SCALE) BENCH_FILTER='$(BENCH_FILTER)' BENCH_COMPILE=$(BENCH_COMPILE) \
	  COMPILE_ENTRIES=$(COMPILE_ENTRIES) scripts/bench_run.sh build-bench

install: build
	$(CMAKE) --install build --prefix $(PREFIX)

clean:
	rm -rf build build-test build-asan build-tsan build-bench build-fuzz $(BE_BUILD) $(BE_GTEST)
