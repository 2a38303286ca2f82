# Entry points for people and CI. Every target first installs whatever is
# missing of the whole package list, scripts/deps.txt (scripts/install-deps.sh).

BUILD        ?= build
JOBS         ?= $(shell nproc)
FUZZ_SECONDS ?= 60
FUZZERS      := fuzz_decimal fuzz_order fuzz_decrypt fuzz_report_spec fuzz_photo fuzz_sealed fuzz_base64 fuzz_hub
BENCH_ARGS   ?= --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
                --benchmark_report_aggregates_only=true

# Compiler cache keys relative to the project, so that every clone of it (CI
# builds a fresh one each time) finds what an earlier one compiled.
export CCACHE_BASEDIR   ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1

.PHONY: all deps test tsan run install fuzz bench load clean

all: test

deps:
	@scripts/install-deps.sh

# Tests under AddressSanitizer and UndefinedBehaviorSanitizer, warnings as errors;
# run twice: pinned to UTC and the C.UTF-8 locale, then under a zone with summer time
# and the Russian locale, where date and number faults show; then the network's
# and the tunnel's tests again under ThreadSanitizer.
TEST_TZ     ?= Europe/Berlin
TEST_LOCALE ?= ru_RU.UTF-8
test: deps
	cmake -S . -B $(BUILD)/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVARKEL_SANITIZE=ON -DVARKEL_WERROR=ON
	cmake --build $(BUILD)/test -j $(JOBS)
	cd $(BUILD)/test && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS)
	cd $(BUILD)/test && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
		VARKEL_TEST_TZ=$(TEST_TZ) VARKEL_TEST_LOCALE=$(TEST_LOCALE) ctest --output-on-failure -j $(JOBS)
	$(MAKE) --no-print-directory tsan

# The network's and the tunnel's tests under ThreadSanitizer: the hub's socket
# thread, its request threads, the tunnel's component readers and the clients
# of the tests share their state.
tsan: deps
	cmake -S . -B $(BUILD)/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVARKEL_TSAN=ON -DVARKEL_WERROR=ON
	cmake --build $(BUILD)/tsan -j $(JOBS) --target varkel_net_tests varkel_tunnel_tests
	cd $(BUILD)/tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j $(JOBS) -R 'varkel_(net|tunnel)_tests'

# Builds and starts the program on the user's data folder (ARGS=--demo for the demo
# base). Without a display it runs the self-test into a fresh folder instead.
run: deps
	cmake -S . -B $(BUILD)/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARKEL_TESTS=OFF
	cmake --build $(BUILD)/release -j $(JOBS) --target telm
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
		$(BUILD)/release/telm $(ARGS); \
	else \
		dir=$$(mktemp -d "$${TMPDIR:-/tmp}/telm-selftest.XXXXXX"); \
		echo "No display (DISPLAY and WAYLAND_DISPLAY are empty): running the self-test into $$dir"; \
		QT_QPA_PLATFORM=offscreen $(BUILD)/release/telm --selftest "$$dir" && \
		cat "$$dir/selftest.txt" && \
		for f in sample.pdf sample.xlsx telm-dark.png telm-light.png telm-small.png; do echo "  $$dir/$$f"; done; \
	fi

# Installs the program under PREFIX (default /usr/local): the executable with its
# resources and Qt's Russian translation beside it.
PREFIX ?= /usr/local
install: deps
	cmake -S . -B $(BUILD)/install -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARKEL_TESTS=OFF -DVARKEL_INSTALLED=ON
	cmake --build $(BUILD)/install -j $(JOBS) --target telm
	cmake --install $(BUILD)/install --prefix $(PREFIX)

# Each fuzz target runs for FUZZ_SECONDS on its committed seeds; new finds stay in $(BUILD)/fuzz.
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(BUILD)/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DVARKEL_FUZZ=ON -DVARKEL_TESTS=OFF
	cmake --build $(BUILD)/fuzz -j $(JOBS) --target $(FUZZERS)
	@set -e; for t in $(FUZZERS); do \
		mkdir -p $(BUILD)/fuzz/corpus/$$t; \
		echo "== $$t ($(FUZZ_SECONDS) s)"; \
		$(BUILD)/fuzz/$$t -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
			$(BUILD)/fuzz/corpus/$$t fuzz/seeds/$$t; \
	done

# Release build of the benchmarks; each store path runs beside bare SQLite doing
# the same statements, and the run ends with the table of ratios (docs/performance.md).
bench: deps
	cmake -S . -B $(BUILD)/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARKEL_BENCH=ON -DVARKEL_TESTS=OFF
	cmake --build $(BUILD)/bench -j $(JOBS) --target varkel_bench
	$(BUILD)/bench/varkel_bench $(BENCH_ARGS)

# The hub under load, faults and attack on loopback (LOAD_ARGS: sections to run).
load: deps
	cmake -S . -B $(BUILD)/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARKEL_BENCH=ON -DVARKEL_TESTS=OFF
	cmake --build $(BUILD)/bench -j $(JOBS) --target varkel_hub_load
	$(BUILD)/bench/varkel_hub_load $(LOAD_ARGS)

clean:
	rm -rf $(BUILD)
