# SPDX-License-Identifier: MIT
SHELL := /bin/bash
# Drives CMake.  `make test` and `make test-target` install what they need on
# a fresh Debian machine (when run as root) and run the whole suite.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
# The project's own builds treat warnings as errors; WERROR=OFF for a compiler
# newer than the one CI uses.
WERROR ?= ON

# System fonts that the tests of the additions draw with (a face by style, bitmap
# strikes, metrics over formats).
TEST_FONT_PACKAGES = fonts-dejavu-core fonts-dejavu-extra fonts-wine fonts-urw-base35 xfonts-terminus
HOST_PACKAGES = cmake ninja-build g++ pkg-config libfreetype-dev googletest libpng-dev abigail-tools \
	$(TEST_FONT_PACKAGES)

# SHAPING=ON builds and tests the library with KQ_WITH_SHAPING (HarfBuzz and
# FriBidi), in build folders of its own; the shaping tests read the fonts of
# the packages named here.
SHAPING ?= OFF
SHAPING_PACKAGES = libharfbuzz-dev libfribidi-dev fonts-noto-core fonts-urw-base35 fonts-freefont-ttf \
	fonts-dejavu-core fonts-lohit-deva fonts-material-design-icons-iconfont fonts-linuxlibertine fonts-khmeros
SHAPING_TARGET_PACKAGES = libharfbuzz0b:mipsel libfribidi0:mipsel libharfbuzz-dev:mipsel libfribidi-dev:mipsel
ifeq ($(SHAPING),ON)
HOST_PACKAGES += $(SHAPING_PACKAGES)
VARIANT = -shaping
SYSROOT_PACKAGES = $(SHAPING_TARGET_PACKAGES)
endif
TARGET_PACKAGES = $(HOST_PACKAGES) g++-mipsel-linux-gnu qemu-user binutils-mipsel-linux-gnu

HOST_BUILD = $(BUILD_DIR)/host$(VARIANT)
TARGET_BUILD = $(BUILD_DIR)/mipsel$(VARIANT)
SYSROOT = $(abspath $(BUILD_DIR)/sysroot-mipsel$(VARIANT))

.PHONY: all abi-record bench bench-build bench-shaped bench-shaped-target bench-report bench-target bench-target-build demo fuzz memcheck survey target test \
	test-target deps deps-target package example-check package-check format format-check lint clean

all: deps
	cmake -S . -B $(HOST_BUILD) -G Ninja -DKQ_SANITIZE=ON -DKQ_WERROR=$(WERROR) -DKQ_WITH_SHAPING=$(SHAPING)
	cmake --build $(HOST_BUILD) -j $(JOBS)

DEMO_TEXT = Hello, kqfontrender! Ünïcödé àçcênts
DEMO_STYLE = --size 48 --fill '\#FFFFD040' --outline-width 2 --outline-color '\#FF203080' \
	--shadow-offset 4 --shadow-color '\#A0000000'
# The same look in colours that the one-byte format stores exactly (two bits
# a channel), so that kqrender has no lost bits to warn about.
DEMO_STYLE_2222 = --size 48 --fill '\#FFFFFF55' --outline-width 2 --outline-color '\#FF0000AA' \
	--shadow-offset 4 --shadow-color '\#AA000000'
DEMO_BUILD = $(BUILD_DIR)/demo
DEMO_PACKAGES = cmake ninja-build g++ pkg-config libfreetype-dev libpng-dev

# Renders a sample line with outline and shadow in both pixel formats.  Only
# the renderer is built, optimised and without sanitizers.
demo:
	@scripts/deps.sh $(DEMO_PACKAGES)
	cmake -S . -B $(DEMO_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
	cmake --build $(DEMO_BUILD) --target kqrender -j $(JOBS)
	$(DEMO_BUILD)/kqrender $(DEMO_STYLE) --format argb8888 -o $(BUILD_DIR)/demo-argb8888.png "$(DEMO_TEXT)"
	$(DEMO_BUILD)/kqrender $(DEMO_STYLE_2222) --format argb2222 -o $(BUILD_DIR)/demo-argb2222.png "$(DEMO_TEXT)"
	@echo "demo pictures: $(abspath $(BUILD_DIR)/demo-argb8888.png) $(abspath $(BUILD_DIR)/demo-argb2222.png)"

deps:
	@scripts/deps.sh $(HOST_PACKAGES)

deps-target:
	@scripts/deps.sh $(TARGET_PACKAGES)
	@scripts/mipsel-sysroot.sh $(SYSROOT) $(SYSROOT_PACKAGES)

# What the ABI check accepted as additions to the library (a function or a
# constant that the record does not hold yet), printed after the suite, as
# ctest shows a passing test's output only with -V: `make abi-record` takes
# them into the records.
ABI_ADDITIONS = grep -h 'ABI addition to libkqfontrender' $(1)/Testing/Temporary/LastTest.log \
	| sed 's/^-- /warning: /; s/$$/ (not in the ABI record: make abi-record)/' || true

test: all
	cd $(HOST_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --output-on-failure -j $(JOBS)
	@$(call ABI_ADDITIONS,$(HOST_BUILD))

target: deps-target
	cmake -S . -B $(TARGET_BUILD) -G Ninja \
		-DCMAKE_TOOLCHAIN_FILE=$(abspath cmake/toolchains/mipsel-linux-gnu.cmake) \
		-DKQ_MIPSEL_SYSROOT=$(SYSROOT) -DKQ_WERROR=$(WERROR) -DKQ_WITH_SHAPING=$(SHAPING)
	cmake --build $(TARGET_BUILD) -j $(JOBS)

TARGET_MINSIZEREL_BUILD = $(BUILD_DIR)/mipsel-minsizerel

# The suite on the target, then the ABI of the MinSizeRel build that firmware
# ships, through its copy with debug information (only that is built).
test-target: target
	cd $(TARGET_BUILD) && ctest --output-on-failure -j $(JOBS)
	@$(call ABI_ADDITIONS,$(TARGET_BUILD))
	cmake -S . -B $(TARGET_MINSIZEREL_BUILD) -G Ninja \
		-DCMAKE_TOOLCHAIN_FILE=$(abspath cmake/toolchains/mipsel-linux-gnu.cmake) \
		-DKQ_MIPSEL_SYSROOT=$(SYSROOT) -DKQ_WERROR=$(WERROR) -DCMAKE_BUILD_TYPE=MinSizeRel
	cmake --build $(TARGET_MINSIZEREL_BUILD) --target kqfontrender_abi_copy -j $(JOBS)
	cd $(TARGET_MINSIZEREL_BUILD) && ctest --output-on-failure -R '^abi_record$$'
	@$(call ABI_ADDITIONS,$(TARGET_MINSIZEREL_BUILD))

# Records the ABI of both machines' shared objects in abi/ (abidw's record and
# the table of the headers' constants), which the suites compare every build
# with (for a release that adds to it or changes its SONAME).
abi-record: all target
	cmake --build $(HOST_BUILD) --target kq_abi_record -j $(JOBS)
	cmake --build $(TARGET_BUILD) --target kq_abi_record -j $(JOBS)

# The whole suite under valgrind memcheck, in a build without sanitizers.
memcheck: deps
	@scripts/deps.sh valgrind
	cmake -S . -B $(BUILD_DIR)/memcheck$(VARIANT) -G Ninja -DKQ_SANITIZE=OFF -DKQ_BUILD_TOOLS=OFF -DKQ_WERROR=$(WERROR) \
		-DKQ_WITH_SHAPING=$(SHAPING)
	cmake --build $(BUILD_DIR)/memcheck$(VARIANT) -j $(JOBS)
	scripts/memcheck.sh $(BUILD_DIR)/memcheck$(VARIANT)

.PHONY: tsan
TSAN_BUILD = $(BUILD_DIR)/tsan

# The thread test in a ThreadSanitizer build without the other sanitizers:
# only the library's objects, the desktop stand-in and that test are built.
tsan: deps
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DKQ_TSAN=ON -DKQ_SANITIZE=OFF -DKQ_BUILD_TOOLS=OFF -DKQ_WERROR=$(WERROR)
	cmake --build $(TSAN_BUILD) --target test_concurrency -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 $(TSAN_BUILD)/tests/test_concurrency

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
	@scripts/deps.sh libbenchmark-dev libsdl2-ttf-dev valgrind fonts-noto-cjk
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DKQ_SANITIZE=OFF -DKQ_BUILD_BENCH=ON \
		-DBUILD_TESTING=OFF -DKQ_BUILD_TOOLS=OFF -DKQ_WERROR=$(WERROR)
	cmake --build $(BENCH_BUILD)

# Shaped lines against unshaped ones and SDL2_ttf's HarfBuzz path: widths
# and instructions per line on the desktop (bench/shaped.sh).  Not part of CI.
BENCH_SHAPED_BUILD = $(BUILD_DIR)/bench-shaping
bench-shaped: deps
	@scripts/deps.sh libbenchmark-dev libsdl2-ttf-dev valgrind $(SHAPING_PACKAGES)
	cmake -S . -B $(BENCH_SHAPED_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DKQ_SANITIZE=OFF -DKQ_BUILD_BENCH=ON \
		-DBUILD_TESTING=OFF -DKQ_BUILD_TOOLS=OFF -DKQ_WERROR=$(WERROR) -DKQ_WITH_SHAPING=ON
	cmake --build $(BENCH_SHAPED_BUILD) -j $(JOBS)
	bench/shaped.sh $(BENCH_SHAPED_BUILD)

# What Debian's fonts draw, for the bounds the library sets: the widest and
# tallest glyph boxes of every face installed, and the ink of shaped samples
# of many scripts against KQFontRenderGetFontMetrics (bench/survey.sh, which
# prints bench/README.md's tables).  Not part of CI; it takes some minutes.
SURVEY_PACKAGES = fonts-noto-core fonts-noto-extra fonts-noto-cjk fonts-khmeros fonts-thai-tlwg \
	fonts-hosny-amiri fonts-nafees fonts-tibetan-machine fonts-ddc-uchen fonts-monlam fonts-sil-padauk \
	fonts-sil-scheherazade fonts-linuxlibertine fonts-stix fonts-lmodern fonts-texgyre fonts-oflb-asana-math \
	fonts-urw-base35 fonts-lobster fonts-levien-typoscript fonts-dancingscript fonts-kaushanscript \
	fonts-ebgaramond-extra
survey: deps
	@scripts/deps.sh libbenchmark-dev libsdl2-ttf-dev $(SHAPING_PACKAGES) $(SURVEY_PACKAGES)
	cmake -S . -B $(BENCH_SHAPED_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DKQ_SANITIZE=OFF -DKQ_BUILD_BENCH=ON \
		-DBUILD_TESTING=OFF -DKQ_BUILD_TOOLS=OFF -DKQ_WERROR=$(WERROR) -DKQ_WITH_SHAPING=ON
	cmake --build $(BENCH_SHAPED_BUILD) --target kqsurvey -j $(JOBS)
	bench/survey.sh $(BENCH_SHAPED_BUILD) $(JOBS)

# The shaped lines' instructions on the target: kqshaped cross-built (Release)
# against a sysroot with SDL2_ttf, HarfBuzz and FriBidi, counted under qemu.
BENCH_SHAPED_TARGET_BUILD = $(BUILD_DIR)/bench-mipsel-shaping
BENCH_SHAPED_TARGET_SYSROOT = $(abspath $(BUILD_DIR)/sysroot-mipsel-bench-shaping)
bench-shaped-target: deps-target
	@scripts/mipsel-sysroot.sh $(BENCH_SHAPED_TARGET_SYSROOT) $(BENCH_TARGET_SDL) $(SHAPING_TARGET_PACKAGES)
	cmake -S . -B $(BENCH_SHAPED_TARGET_BUILD) -G Ninja -DCMAKE_TOOLCHAIN_FILE=$(abspath cmake/toolchains/mipsel-linux-gnu.cmake) \
		-DKQ_MIPSEL_SYSROOT=$(BENCH_SHAPED_TARGET_SYSROOT) -DCMAKE_BUILD_TYPE=Release -DKQ_BUILD_BENCH=ON \
		-DBUILD_TESTING=OFF -DKQ_BUILD_TOOLS=OFF -DKQ_WITH_SHAPING=ON
	cmake --build $(BENCH_SHAPED_TARGET_BUILD) -j $(JOBS)
	bench/shaped.sh --target $(BENCH_SHAPED_TARGET_BUILD)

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
			-DBUILD_TESTING=OFF -DKQ_BUILD_TOOLS=OFF; \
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
FUZZERS = fuzz_font_bytes fuzz_layout_draw fuzz_shaped_layout

# Runs each fuzz target for FUZZ_SECONDS from the seed corpus (kept unchanged
# in the repository; new inputs go to the build tree).  Some mutated fonts
# make FreeType allocate a lot for a moment (peaks near 1.9 GB were seen with
# ASan); the memory limit leaves room for that above libFuzzer's 2 GB default.
# The fuzz build has shaping, for the shaped-line target.
fuzz:
	@scripts/deps.sh clang libclang-rt-14-dev $(HOST_PACKAGES) $(SHAPING_PACKAGES)
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DKQ_FUZZ=ON -DBUILD_TESTING=OFF -DKQ_BUILD_TOOLS=OFF -DKQ_WERROR=$(WERROR) \
		-DKQ_WITH_SHAPING=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@set -e; for fuzzer in $(FUZZERS); do \
		corpus=$(FUZZ_BUILD)/corpus/$${fuzzer#fuzz_}; mkdir -p $$corpus; \
		echo "== $$fuzzer for $(FUZZ_SECONDS) s"; \
		ASAN_OPTIONS=detect_leaks=1 $(FUZZ_BUILD)/fuzz/$$fuzzer -max_total_time=$(FUZZ_SECONDS) -max_len=65536 -rss_limit_mb=4096 \
			-artifact_prefix=$(FUZZ_BUILD)/ -print_final_stats=1 $$corpus fuzz/corpus/$${fuzzer#fuzz_} \
			> $(FUZZ_BUILD)/$$fuzzer.log 2>&1 || { tail -n 60 $(FUZZ_BUILD)/$$fuzzer.log; exit 1; }; \
		grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units)' $(FUZZ_BUILD)/$$fuzzer.log; \
	done

# Debian packages of the library, its -dev files and the desktop stand-in,
# built afresh with the distribution's hardening flags.
PACKAGE_PACKAGES = dpkg-dev file
BUILDFLAGS = CFLAGS="$$(dpkg-buildflags --get CFLAGS) $$(dpkg-buildflags --get CPPFLAGS)" \
	CXXFLAGS="$$(dpkg-buildflags --get CXXFLAGS) $$(dpkg-buildflags --get CPPFLAGS)" \
	LDFLAGS="$$(dpkg-buildflags --get LDFLAGS)"
package: deps
	@scripts/deps.sh $(PACKAGE_PACKAGES)
	rm -rf $(BUILD_DIR)/package
	$(BUILDFLAGS) cmake -S . -B $(BUILD_DIR)/package -G Ninja -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release \
		-DCMAKE_INSTALL_PREFIX=/usr -DKQ_DEBIAN_PACKAGE=ON -DKQ_WERROR=$(WERROR)
	cmake --build $(BUILD_DIR)/package -j $(JOBS)
	cd $(BUILD_DIR)/package && cpack
	@ls $(BUILD_DIR)/package/*.deb

# Runs lintian on every package and checks the symbols file, installs the
# packages with dpkg (as root), builds and runs the example against them,
# removes them.
package-check: package
	@scripts/deps.sh lintian fonts-dejavu-core
	scripts/check-package.sh $(BUILD_DIR)

# Installs into temporary prefixes for both machines and builds and runs the example against them.
example-check: deps-target
	scripts/check-example.sh $(BUILD_DIR) $(SYSROOT)

# Rewrites every C and C++ file of the tree as .clang-format says (Debian 12's
# clang-format 14; other versions may lay out a few lines differently).
format:
	@scripts/deps.sh clang-format
	scripts/format.sh

# Fails, naming the files, when make format would change any file.
format-check:
	@scripts/deps.sh clang-format
	scripts/format.sh --check

LINT_BUILD = $(BUILD_DIR)/lint

# clang-tidy (the checks of .clang-tidy) and cppcheck over the library's
# sources, as configured for the desktop with shaping, so that every source
# file is read; any finding fails.
lint: deps
	@scripts/deps.sh clang-tidy cppcheck libharfbuzz-dev libfribidi-dev
	cmake -S . -B $(LINT_BUILD) -G Ninja -DKQ_SANITIZE=OFF -DBUILD_TESTING=OFF -DKQ_BUILD_TOOLS=OFF -DKQ_WITH_SHAPING=ON
	scripts/lint.sh $(LINT_BUILD)

clean:
	rm -rf $(BUILD_DIR)
