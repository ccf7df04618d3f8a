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
# pixman is the reference that the tests of the draw targets' source-over
# compare with; the library never links it.
HOST_PACKAGES = cmake ninja-build g++ pkg-config libfreetype-dev googletest libpng-dev abigail-tools \
	libpixman-1-dev $(TEST_FONT_PACKAGES)
TEST_TARGET_PACKAGES = libpixman-1-0:mipsel libpixman-1-dev:mipsel

# SHAPING=ON builds and tests the library with KQ_WITH_SHAPING (HarfBuzz and
# FriBidi), in build folders of its own, running the tests labelled shaping;
# the shaping tests read the fonts of the packages named here.
SHAPING ?= OFF
SHAPING_PACKAGES = libharfbuzz-dev libfribidi-dev fonts-noto-core fonts-noto-cjk fonts-urw-base35 fonts-freefont-ttf \
	fonts-dejavu-core fonts-lohit-deva fonts-material-design-icons-iconfont fonts-linuxlibertine fonts-khmeros
SHAPING_TARGET_PACKAGES = libharfbuzz0b:mipsel libfribidi0:mipsel libharfbuzz-dev:mipsel libfribidi-dev:mipsel
SYSROOT_PACKAGES = $(TEST_TARGET_PACKAGES)
ifeq ($(SHAPING),ON)
HOST_PACKAGES += $(SHAPING_PACKAGES)
VARIANT = -shaping
SYSROOT_PACKAGES += $(SHAPING_TARGET_PACKAGES)
endif

# LINE_BREAKING=ON builds the library with KQ_WITH_LINE_BREAKING (ICU), in
# build folders of their own.  The tests read Unicode's own line breaking
# tests (unicode-data) and GNU Unifont.
LINE_BREAKING ?= OFF
LINE_BREAKING_PACKAGES = libicu-dev unicode-data fonts-unifont
LINE_BREAKING_TARGET_PACKAGES = libicu72:mipsel libicu-dev:mipsel
ifeq ($(LINE_BREAKING),ON)
HOST_PACKAGES += $(LINE_BREAKING_PACKAGES)
VARIANT := $(VARIANT)-linebreaking
SYSROOT_PACKAGES += $(LINE_BREAKING_TARGET_PACKAGES)
endif

# The library is the same in every build but for the module of an option, so
# a build with one option builds and runs only the tests labelled with it
# (tests/CMakeLists.txt): `make test`, `make test-target` and `make memcheck`
# with SHAPING=ON run the label shaping, with LINE_BREAKING=ON the label
# line_breaking, with both every test; TEST_LABEL= runs every test.
ifeq ($(SHAPING)$(LINE_BREAKING),ONOFF)
TEST_LABEL ?= shaping
endif
ifeq ($(SHAPING)$(LINE_BREAKING),OFFON)
TEST_LABEL ?= line_breaking
endif
BUILD_SELECTION = $(if $(TEST_LABEL),--target kq_$(TEST_LABEL)_tests)
CTEST_SELECTION = $(if $(TEST_LABEL),-L '^$(TEST_LABEL)$$')
MEMCHECK_SELECTION = $(if $(TEST_LABEL),--label $(TEST_LABEL))
OPTIONS = -DKQ_WITH_SHAPING=$(SHAPING) -DKQ_WITH_LINE_BREAKING=$(LINE_BREAKING)
TARGET_PACKAGES = $(HOST_PACKAGES) g++-mipsel-linux-gnu qemu-user binutils-mipsel-linux-gnu

HOST_BUILD = $(BUILD_DIR)/host$(VARIANT)
TARGET_BUILD = $(BUILD_DIR)/mipsel$(VARIANT)
SYSROOT = $(abspath $(BUILD_DIR)/sysroot-mipsel$(VARIANT))

.PHONY: all abi-record bench bench-build bench-shaped bench-shaped-target bench-report bench-target bench-target-build demo fuzz memcheck survey target test \
	test-target deps deps-target package example-check package-check format format-check lint clean

all: deps
	cmake -S . -B $(HOST_BUILD) -G Ninja -DKQ_SANITIZE=ON -DKQ_WERROR=$(WERROR) $(OPTIONS)
	cmake --build $(HOST_BUILD) -j $(JOBS) $(BUILD_SELECTION)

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
		ctest --output-on-failure -j $(JOBS) $(CTEST_SELECTION)
	@$(call ABI_ADDITIONS,$(HOST_BUILD))

target: deps-target
	cmake -S . -B $(TARGET_BUILD) -G Ninja \
		-DCMAKE_TOOLCHAIN_FILE=$(abspath cmake/toolchains/mipsel-linux-gnu.cmake) \
		-DKQ_MIPSEL_SYSROOT=$(SYSROOT) -DKQ_WERROR=$(WERROR) $(OPTIONS)
	cmake --build $(TARGET_BUILD) -j $(JOBS) $(BUILD_SELECTION)

TARGET_MINSIZEREL_BUILD = $(BUILD_DIR)/mipsel-minsizerel

# The suite on the target, then the ABI of the MinSizeRel build that firmware
# ships, through its copy with debug information (only that is built; the
# build with shaping leaves it to the one without, as it does not change).
test-target: target
	cd $(TARGET_BUILD) && ctest --output-on-failure -j $(JOBS) $(CTEST_SELECTION)
	@$(call ABI_ADDITIONS,$(TARGET_BUILD))
ifeq ($(TEST_LABEL),)
	cmake -S . -B $(TARGET_MINSIZEREL_BUILD) -G Ninja \
		-DCMAKE_TOOLCHAIN_FILE=$(abspath cmake/toolchains/mipsel-linux-gnu.cmake) \
		-DKQ_MIPSEL_SYSROOT=$(SYSROOT) -DKQ_WERROR=$(WERROR) -DCMAKE_BUILD_TYPE=MinSizeRel
	cmake --build $(TARGET_MINSIZEREL_BUILD) --target kqfontrender_abi_copy -j $(JOBS)
	cd $(TARGET_MINSIZEREL_BUILD) && ctest --output-on-failure -R '^abi_record$$'
	@$(call ABI_ADDITIONS,$(TARGET_MINSIZEREL_BUILD))
endif

# Records the ABI of both machines' shared objects in abi/ (abidw's record and
# the table of the headers' constants), which the suites compare every build
# with (for a release that adds to it or changes its SONAME).
abi-record: all target
	cmake --build $(HOST_BUILD) --target kq_abi_record -j $(JOBS)
	cmake --build $(TARGET_BUILD) --target kq_abi_record -j $(JOBS)

# The whole suite under valgrind memcheck, in a build without sanitizers
# (with an option, the test programs of its label).
memcheck: deps
	@scripts/deps.sh valgrind
	cmake -S . -B $(BUILD_DIR)/memcheck$(VARIANT) -G Ninja -DKQ_SANITIZE=OFF -DKQ_BUILD_TOOLS=OFF -DKQ_WERROR=$(WERROR) \
		$(OPTIONS)
	cmake --build $(BUILD_DIR)/memcheck$(VARIANT) -j $(JOBS) $(BUILD_SELECTION)
	scripts/memcheck.sh $(MEMCHECK_SELECTION) $(BUILD_DIR)/memcheck$(VARIANT)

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
# The library whose drawing bench/draw.sh compares with (its "today"): the
# commit before drawing onto draw targets.
BENCH_BASE ?= 49eb15d

# Benchmarks in a Release build without sanitizers: times per line against
# the floor and SDL2_ttf (kqbench; BENCH_ARGS go to it, such as
# --benchmark_filter=line/), then instructions per line under callgrind, then
# heap and stack per operation (kqfootprint).
bench: bench-build
	$(BENCH_BUILD)/bench/kqbench $(BENCH_ARGS)
	bench/instructions.sh $(BENCH_BUILD)
	LD_BIND_NOW=1 $(BENCH_BUILD)/bench/kqfootprint
	JOBS=$(JOBS) bench/baseline.sh $(BENCH_BASE) $(BUILD_DIR)/bench-base
	JOBS=$(JOBS) bench/draw.sh --baseline $(BUILD_DIR)/bench-base $(BENCH_BUILD)

bench-build: deps
	@scripts/deps.sh libbenchmark-dev libsdl2-ttf-dev libpixman-1-dev valgrind fonts-noto-cjk
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DKQ_SANITIZE=OFF -DKQ_BUILD_BENCH=ON \
		-DBUILD_TESTING=OFF -DKQ_BUILD_TOOLS=OFF -DKQ_WERROR=$(WERROR)
	cmake --build $(BENCH_BUILD) -j $(JOBS)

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
# target (kqfootprint under qemu).  Not part of CI, which counts the same
# through make docs-check.  `make bench-target-build`
# only builds them.
BENCH_TARGET_SYSROOT = $(abspath $(BUILD_DIR)/sysroot-mipsel-bench)
BENCH_TARGET_SDL = libsdl2-ttf-2.0-0:mipsel libsdl2-ttf-dev:mipsel libsdl2-dev:mipsel $(TEST_TARGET_PACKAGES)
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
	JOBS=$(JOBS) bench/baseline.sh $(BENCH_BASE) $(BUILD_DIR)/bench-base-mipsel \
		-DCMAKE_TOOLCHAIN_FILE=$(abspath cmake/toolchains/mipsel-linux-gnu.cmake) -DKQ_MIPSEL_SYSROOT=$(BENCH_TARGET_SYSROOT)
	JOBS=$(JOBS) bench/draw.sh --target --baseline $(BUILD_DIR)/bench-base-mipsel $(BUILD_DIR)/bench-mipsel-release

# Every count and footprint on both machines, as the Markdown tables of
# bench/README.md's results, then every figure of the documents checked
# (bench-check).
bench-report: bench-build bench-target-build
	bench/report.sh $(BENCH_BUILD) $(BUILD_DIR)/bench-mipsel-release $(BUILD_DIR)/bench-mipsel-minsizerel
	$(MAKE) bench-check

# The figures that README.md, docs/ and bench/README.md state, each listed in
# docs/figures.tsv with what measures it (scripts/figures.py).  docs-measure
# measures those that CI checks (sizes, the header, kqrender's examples, heap
# and stack, instruction counts on both machines) into
# build/figures/measured/; docs-check fails, naming the document, the stated
# and the measured figure, when one no longer holds within its precision;
# docs-update writes the measured values into the documents instead, for
# review with git diff.  bench-check and bench-update do the same for the
# figures that take longer (kqbench's times, shaped lines on both machines,
# the heap of shaped CJK lines).
FIGURES_BUILD = $(BUILD_DIR)/figures
FIGURES_MEASURED = $(FIGURES_BUILD)/measured
FIGURES_PACKAGES = python3 valgrind libpng-dev $(SHAPING_PACKAGES) fonts-noto-cjk
FIGURES_BENCH_MEASURED = $(FIGURES_BUILD)/measured-bench
.PHONY: docs-measure docs-check docs-update bench-measure bench-check bench-update

docs-measure: bench-build bench-target-build
	@scripts/deps.sh $(FIGURES_PACKAGES)
	$(MAKE) deps-target SHAPING=ON
	cmake -S . -B $(FIGURES_BUILD)/docs -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DKQ_WITH_SHAPING=ON \
		-DKQ_WERROR=$(WERROR) >/dev/null
	cmake --build $(FIGURES_BUILD)/docs --target kqrender -j $(JOBS)
	cc -O2 -o $(FIGURES_BUILD)/png_ink tests/png_ink.c $$(pkg-config --cflags --libs libpng)
	rm -rf $(FIGURES_MEASURED) && mkdir -p $(FIGURES_MEASURED)
	scripts/figures/api.sh $(FIGURES_BUILD)/docs >$(FIGURES_MEASURED)/api.txt
	JOBS=$(JOBS) scripts/figures/sizes.sh $(BUILD_DIR) $(SYSROOT) $(abspath $(BUILD_DIR)/sysroot-mipsel-shaping) \
		>$(FIGURES_MEASURED)/sizes.txt
	scripts/figures/drawn.sh $(FIGURES_BUILD)/docs/kqrender $(FIGURES_BUILD)/png_ink >$(FIGURES_MEASURED)/drawn.txt
	scripts/figures/footprint.sh $(BENCH_BUILD) $(BUILD_DIR)/bench-mipsel-release >$(FIGURES_MEASURED)/footprint.txt
	JOBS=$(JOBS) scripts/figures/counts.sh $(BENCH_BUILD) $(BUILD_DIR)/bench-mipsel-release \
		$(BUILD_DIR)/bench-mipsel-minsizerel >$(FIGURES_MEASURED)/counts.txt 2>$(FIGURES_MEASURED)/counts.log

docs-check: docs-measure
	scripts/figures.py check --run ci $(FIGURES_MEASURED)/*.txt
	scripts/figures.py selftest $(FIGURES_MEASURED)/*.txt

docs-update: docs-measure
	scripts/figures.py update --run ci $(FIGURES_MEASURED)/*.txt

bench-measure: docs-measure bench-shaped bench-shaped-target
	rm -rf $(FIGURES_BENCH_MEASURED) && mkdir -p $(FIGURES_BENCH_MEASURED)
	scripts/figures/shaped.sh $(BENCH_SHAPED_BUILD) $(BENCH_SHAPED_TARGET_BUILD) >$(FIGURES_BENCH_MEASURED)/shaped.txt
	scripts/figures/footprint.sh $(BENCH_SHAPED_BUILD) $(BENCH_SHAPED_TARGET_BUILD) fps \
		>$(FIGURES_BENCH_MEASURED)/footprint-shaped.txt
	scripts/figures/times.sh $(BENCH_BUILD) >$(FIGURES_BENCH_MEASURED)/times.txt 2>$(FIGURES_BENCH_MEASURED)/times.log

bench-check: bench-measure
	scripts/figures.py check --run bench $(FIGURES_MEASURED)/*.txt $(FIGURES_BENCH_MEASURED)/*.txt

bench-update: bench-measure
	scripts/figures.py update --run bench $(FIGURES_MEASURED)/*.txt $(FIGURES_BENCH_MEASURED)/*.txt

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
# built afresh with the distribution's hardening flags, with shaping (as
# Debian's own text libraries link HarfBuzz).  TARGET=mipsel cross-builds the
# MIPS32 packages (no kqrender) into $(BUILD_DIR)/package-mipsel against a
# sysroot of Debian's mipsel packages, whose dpkg database gives
# dpkg-shlibdeps their dependencies.
TARGET ?=
# The build options the packages are built with, and what they need on the
# building machine and in the target's sysroot.  Line breaking
# (-DKQ_WITH_LINE_BREAKING=ON with ICU: libicu-dev, libicu72:mipsel and
# libicu-dev:mipsel) joins here once it is part of the library.
PACKAGE_OPTIONS = -DKQ_WITH_SHAPING=ON
PACKAGE_PACKAGES = dpkg-dev file libharfbuzz-dev libfribidi-dev
PACKAGE_TARGET_PACKAGES = $(SHAPING_TARGET_PACKAGES)
PACKAGE_SYSROOT = $(abspath $(BUILD_DIR)/sysroot-mipsel-shaping)
ifeq ($(TARGET),mipsel)
PACKAGE_BUILD = $(BUILD_DIR)/package-mipsel
PACKAGE_DEPS = deps-package-mipsel
PACKAGE_HOST_ARCH = DEB_HOST_ARCH=mipsel
PACKAGE_CROSS = -DCMAKE_TOOLCHAIN_FILE=$(abspath cmake/toolchains/mipsel-linux-gnu.cmake) \
	-DKQ_MIPSEL_SYSROOT=$(PACKAGE_SYSROOT) -DKQ_SHLIBDEPS_ADMINDIR=$(PACKAGE_SYSROOT)/dpkg-db
else ifeq ($(TARGET),)
PACKAGE_BUILD = $(BUILD_DIR)/package
PACKAGE_DEPS = deps
else
$(error TARGET=$(TARGET): make package knows TARGET=mipsel or no TARGET)
endif
BUILDFLAGS = CFLAGS="$$($(PACKAGE_HOST_ARCH) dpkg-buildflags --get CFLAGS) $$($(PACKAGE_HOST_ARCH) dpkg-buildflags --get CPPFLAGS)" \
	CXXFLAGS="$$($(PACKAGE_HOST_ARCH) dpkg-buildflags --get CXXFLAGS) $$($(PACKAGE_HOST_ARCH) dpkg-buildflags --get CPPFLAGS)" \
	LDFLAGS="$$($(PACKAGE_HOST_ARCH) dpkg-buildflags --get LDFLAGS)"

.PHONY: deps-package-mipsel
deps-package-mipsel:
	@scripts/deps.sh $(TARGET_PACKAGES) $(PACKAGE_PACKAGES)
	@scripts/mipsel-sysroot.sh $(PACKAGE_SYSROOT) $(PACKAGE_TARGET_PACKAGES)

package: $(PACKAGE_DEPS)
	@scripts/deps.sh $(PACKAGE_PACKAGES)
	rm -rf $(PACKAGE_BUILD)
	$(BUILDFLAGS) cmake -S . -B $(PACKAGE_BUILD) -G Ninja -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release \
		-DCMAKE_INSTALL_PREFIX=/usr -DKQ_DEBIAN_PACKAGE=ON $(PACKAGE_OPTIONS) -DKQ_WERROR=$(WERROR) $(PACKAGE_CROSS)
	cmake --build $(PACKAGE_BUILD) -j $(JOBS)
	cd $(PACKAGE_BUILD) && cpack
	@ls $(PACKAGE_BUILD)/*.deb

# Runs lintian on every package and checks the symbols file, installs the
# packages with dpkg (as root), builds and runs the example and a shaped line
# against them, removes them.  TARGET=mipsel checks the cross-built packages
# instead: lintian, symbols, contents and dependencies, and the example and a
# shaped line built against them and run under qemu-user.
package-check: package
	@scripts/deps.sh lintian fonts-dejavu-core
	scripts/check-package.sh $(BUILD_DIR) $(TARGET)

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

# The calls between the files of src/ form no circle (scripts/file-calls.sh,
# from GCC's call graphs);
# clang-tidy (the checks of .clang-tidy) and cppcheck over the library's
# sources, as configured for the desktop with shaping and line breaking and,
# for the stand-ins of the options, without them, so that every source file
# is read; any finding fails.
lint: deps
	@scripts/deps.sh clang-tidy cppcheck libharfbuzz-dev libfribidi-dev libicu-dev pkg-config
	scripts/file-calls.sh
	cmake -S . -B $(LINT_BUILD) -G Ninja -DKQ_SANITIZE=OFF -DBUILD_TESTING=OFF -DKQ_BUILD_TOOLS=OFF -DKQ_WITH_SHAPING=ON \
		-DKQ_WITH_LINE_BREAKING=ON
	cmake -S . -B $(LINT_BUILD)-stand-ins -G Ninja -DKQ_SANITIZE=OFF -DBUILD_TESTING=OFF -DKQ_BUILD_TOOLS=OFF
	scripts/lint.sh $(LINT_BUILD) $(LINT_BUILD)-stand-ins

clean:
	rm -rf $(BUILD_DIR)
