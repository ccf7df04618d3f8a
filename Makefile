# Drives CMake.  `make test` and `make test-target` install what they need on
# a fresh Debian machine (when run as root) and run the whole suite.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

HOST_PACKAGES = cmake ninja-build g++ pkg-config libfreetype-dev googletest libpng-dev
TARGET_PACKAGES = $(HOST_PACKAGES) g++-mipsel-linux-gnu qemu-user binutils-mipsel-linux-gnu

HOST_BUILD = $(BUILD_DIR)/host
TARGET_BUILD = $(BUILD_DIR)/mipsel
SYSROOT = $(abspath $(BUILD_DIR)/sysroot-mipsel)

.PHONY: all test test-target deps deps-target package example-check clean

all: deps
	cmake -S . -B $(HOST_BUILD) -G Ninja -DKQ_SANITIZE=ON
	cmake --build $(HOST_BUILD)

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

# Debian packages of the library, its -dev files and the desktop stand-in.
package: deps
	cmake -S . -B $(BUILD_DIR)/package -G Ninja -DKQ_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr
	cmake --build $(BUILD_DIR)/package
	cd $(BUILD_DIR)/package && cpack
	@ls $(BUILD_DIR)/package/*.deb

# Installs into temporary prefixes for both machines and builds and runs the example against them.
example-check: deps-target
	scripts/check-example.sh $(BUILD_DIR) $(SYSROOT)

clean:
	rm -rf $(BUILD_DIR)
