SHELL := /bin/bash
# Drives CMake.  `make test` and `make test-target` install what they need on
# a fresh Debian machine (when run as root) and run the whole suite.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

HOST_PACKAGES = cmake ninja-build g++ pkg-config libfreetype-dev googletest libpng-dev
TARGET_PACKAGES = $(HOST_PACKAGES) g++-mipsel-linux-gnu qemu-user binutils-mipsel-linux-gnu

HOST_BUILD = $(BUILD_DIR)/host
TARGET_BUILD = $(BUILD_DIR)/mipsel
SYSROOT = $(abspath $(BUILD_DIR)/sysroot-mipsel)

.PHONY: all bench bench-build bench-report bench-target bench-target-build demo fuzz memcheck test test-target deps deps-target package example-check package-check clean

all: deps
	cmake -S . -B $(HOST_BUILD) -G Ninja -DKQ_SANITIZE=ON
	cmake --build $(HOST_BUILD)

DEMO_TEXT = Hello, kqfontrender! Ünïcödé àçcênts
DEMO_STYLE = --size 48 --fill '\#FFFFD040' --outline-width 2 --outline-color '\#FF203080' \
	--shadow-offset 4 --shadow-color '\#A0000000'

# Renders a sample line with outline and shadow in both pixel formats.
demo: all
	$(HOST_BUILD)/kqrender $(DEMO_STYLE) --format argb8888 -o $(BUILD_DIR)/demo-argb8888.png "$(DEMO_TEXT)"
	$(HOST_BUILD)/kqrender $(DEMO_STYLE) --format argb2222 -o $(BUILD_DIR)/demo-argb2222.png "$(DEMO_TEXT)"
	@echo "demo pictures: $(abspath $(BUILD_DIR)/demo-argb8888.png) $(abspath $(BUILD_DIR)/demo-argb2222.png)"

deps:
	@scripts/deps.sh $(HOST_PACKAGES)

deps-target:
	@scripts/deps.sh $(TARGET_PACKAGES)
	@scripts/mipsel-sysroot.sh $(SYSROOT)

test: all
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --test-dir $(HOST_BUILD) --output-on-failure -j $(JOBS)

test-target: deps-target
	cmake -S . -B $(TARGET_BUILD) -G Ninja \
		-DCMAKE_TOOLCHAIN_FILE=$(abspath cmake/toolchains/mipsel-linux-gnu.cmake) \
		-DKQ_MIPSEL_SYSROOT=$(SYSROOT)
	cmake --build $(TARGET_BUILD)
	ctest --test-dir $(TARGET_BUILD) --output-on-failure -j $(JOBS)

# The whole suite under valgrind memcheck, in a build without sanitizers.
memcheck: deps
	@scripts/deps.sh valgrind
	cmake -S . -B $(BUILD_DIR)/memcheck -G Ninja -DKQ_SANITIZE=OFF -DKQ_BUILD_TOOLS=OFF
	cmake --build $(BUILD_DIR)/memcheck
	scripts/memcheck.sh $(BUILD_DIR)/memcheck

BENCH_BUILD = $(BUILD_DIR)/bench
BENCH_ARGS ?=

# Benchmarks in a Release build without sanitizers: times per line against
# the floor and SDL2_ttf (kqbench; BENCH_ARGS go to it, such as
# --benchmark_filter=line/), then instructions per line under callgrind, then
# heap and stack per operation (kqfootprint).
bench: bench-build
	$(BENCH_BUILD)/bench/kqbench $(BENCH_ARGS)
	bench/instructions.sh $(BENCH_BUILD)
	LD_BIND_NOW=1 $(BENCH_BUILD)/bench/kqfootprint

bench-build: deps
	@scripts/deps.sh libbenchmark-dev libsdl2-ttf-dev valgrind
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DKQ_SANITIZE=OFF -DKQ_BUILD_BENCH=ON \
		-DKQ_BUILD_TESTS=OFF -DKQ_BUILD_TOOLS=OFF
	cmake --build $(BENCH_BUILD)

# The same counts on the target: kqcount cross-built against a sysroot that
# also holds Debian's mipsel SDL2_ttf and everything it links, run under
# qemu-user with the kqinsn plugin, in a Release and a MinSizeRel build
# (build/bench-mipsel-release, build/bench-mipsel-minsizerel), printed by
# bench/instructions.sh --target, then heap and stack per operation on the
# target (kqfootprint under qemu).  Not part of CI.  `make bench-target-build`
# only builds them.
BENCH_TARGET_SYSROOT = $(abspath $(BUILD_DIR)/sysroot-mipsel-bench)
BENCH_TARGET_SDL = libsdl2-ttf-2.0-0:mipsel libsdl2-ttf-dev:mipsel libsdl2-dev:mipsel
BENCH_TARGET_TYPES = Release MinSizeRel

bench-target-build: deps-target
	@scripts/mipsel-sysroot.sh $(BENCH_TARGET_SYSROOT) $(BENCH_TARGET_SDL)
	@set -e; for type in $(BENCH_TARGET_TYPES); do \
		dir=$(BUILD_DIR)/bench-mipsel-$$(echo $$type | tr A-Z a-z); \
		cmake -S . -B $$dir -G Ninja -DCMAKE_TOOLCHAIN_FILE=$(abspath cmake/toolchains/mipsel-linux-gnu.cmake) \
			-DKQ_MIPSEL_SYSROOT=$(BENCH_TARGET_SYSROOT) -DCMAKE_BUILD_TYPE=$$type -DKQ_BUILD_BENCH=ON \
			-DKQ_BUILD_TESTS=OFF -DKQ_BUILD_TOOLS=OFF; \
		cmake --build $$dir -j $(JOBS); \
	done

bench-target: bench-target-build
	bench/instructions.sh --target $(BUILD_DIR)/bench-mipsel-release $(BUILD_DIR)/bench-mipsel-minsizerel
	$(BUILD_DIR)/bench-mipsel-release/bench/kqcount-qemu --no-count $(abspath $(BUILD_DIR))/bench-mipsel-release/bench/kqfootprint

# Every count and footprint on both machines, as the Markdown tables of
# bench/README.md's results.
bench-report: bench-build bench-target-build
	bench/report.sh $(BENCH_BUILD) $(BUILD_DIR)/bench-mipsel-release $(BUILD_DIR)/bench-mipsel-minsizerel

FUZZ_SECONDS ?= 60
FUZZ_BUILD = $(BUILD_DIR)/fuzz
FUZZERS = fuzz_font_bytes fuzz_layout_draw

# Runs each fuzz target for FUZZ_SECONDS from the seed corpus (kept unchanged
# in the repository; new inputs go to the build tree).  Some mutated fonts
# make FreeType allocate a lot for a moment (peaks near 1.9 GB were seen with
# ASan); the memory limit leaves room for that above libFuzzer's 2 GB default.
fuzz:
	@scripts/deps.sh clang libclang-rt-14-dev $(HOST_PACKAGES)
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DKQ_FUZZ=ON -DKQ_BUILD_TESTS=OFF -DKQ_BUILD_TOOLS=OFF
	cmake --build $(FUZZ_BUILD)
	@set -e; for fuzzer in $(FUZZERS); do \
		corpus=$(FUZZ_BUILD)/corpus/$${fuzzer#fuzz_}; mkdir -p $$corpus; \
		echo "== $$fuzzer for $(FUZZ_SECONDS) s"; \
		ASAN_OPTIONS=detect_leaks=1 $(FUZZ_BUILD)/fuzz/$$fuzzer -max_total_time=$(FUZZ_SECONDS) -max_len=65536 -rss_limit_mb=4096 \
			-artifact_prefix=$(FUZZ_BUILD)/ -print_final_stats=1 $$corpus fuzz/corpus/$${fuzzer#fuzz_} \
			> $(FUZZ_BUILD)/$$fuzzer.log 2>&1 || { tail -n 60 $(FUZZ_BUILD)/$$fuzzer.log; exit 1; }; \
		grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units)' $(FUZZ_BUILD)/$$fuzzer.log; \
	done

# Debian packages of the library, its -dev files and the desktop stand-in.
package: deps
	cmake -S . -B $(BUILD_DIR)/package -G Ninja -DKQ_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr
	cmake --build $(BUILD_DIR)/package
	cd $(BUILD_DIR)/package && cpack
	@ls $(BUILD_DIR)/package/*.deb

# Installs the packages with dpkg (as root), builds and runs the example against them, removes them.
package-check: package
	scripts/check-package.sh $(BUILD_DIR)

# Installs into temporary prefixes for both machines and builds and runs the example against them.
example-check: deps-target
	scripts/check-example.sh $(BUILD_DIR) $(SYSROOT)

clean:
	rm -rf $(BUILD_DIR)
