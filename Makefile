# The two commands of the README:
#   make run [ARGS="..."]   install what is missing, build build/yantu, start it
#   make test               install what is missing, build, run every test:
#                           unit tests, GUI tests under a virtual X server,
#                           and the portable tests cross-built for AArch64
#                           under qemu-aarch64

BUILD       := build
CROSS_BUILD := build-aarch64
# SDL3 and Dear ImGui live outside the tree, so a fresh clone reuses them.
export YANTU_DEPS_DIR ?= $(HOME)/.cache/yantu-deps
# Shared machines: at most three jobs unless running as CI.
JOBS ?= $(shell n=$$(nproc); if [ -z "$$CI" ] && [ $$n -gt 3 ]; then n=3; fi; echo $$n)
export YANTU_JOBS := $(JOBS)
ARGS ?=

CMAKE_ARGS ?=
# WERROR=1 (CI) fails the build on any compiler warning. It reads the build's
# output instead of passing -Werror, so CI's compile commands equal a
# developer's and the compiler cache serves them (a cache hit replays the
# warnings the compiler printed).
WERROR ?=
SHELL := /bin/bash

.PHONY: run test bootstrap configure build unit-test gui-test aarch64-build aarch64-test

run: build
	./$(BUILD)/yantu $(ARGS)

# One after another, so a parallel make never mixes their outputs.
test: build
	$(MAKE) --no-print-directory unit-test
	$(MAKE) --no-print-directory gui-test
	$(MAKE) --no-print-directory aarch64-test

bootstrap:
	scripts/bootstrap

configure: bootstrap
	. "$(YANTU_DEPS_DIR)/deps.env" && \
	cmake -S . -B $(BUILD) -G Ninja \
	  -DYANTU_SDL3_DIR="$$YANTU_SDL3_DIR" -DYANTU_IMGUI_DIR="$$YANTU_IMGUI_DIR" $(CMAKE_ARGS)

build: configure
	set -o pipefail; cmake --build $(BUILD) -j $(JOBS) 2>&1 | tee $(BUILD)/build-output.txt
	$(if $(WERROR),scripts/no-warnings $(BUILD)/build-output.txt)

# A hung test must not eat the CI budget: five minutes each unless a test
# sets its own limit.
unit-test:
	ctest --test-dir $(BUILD) --output-on-failure --timeout 300 -j $(JOBS) -LE gui

gui-test:
	scripts/with-xvfb ctest --test-dir $(BUILD) --output-on-failure --timeout 300 -L gui

aarch64-build:
	. "$(YANTU_DEPS_DIR)/deps.env" && \
	cmake -S . -B $(CROSS_BUILD) -G Ninja \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
	  -DYANTU_AARCH64_ROOT="$$YANTU_AARCH64_ROOT" \
	  -DYANTU_FRONTEND=OFF -DYANTU_TESTROMS=OFF -DYANTU_BENCH=OFF $(CMAKE_ARGS)
	set -o pipefail; cmake --build $(CROSS_BUILD) -j $(JOBS) --target portable_tests 2>&1 | tee $(CROSS_BUILD)/build-output.txt
	$(if $(WERROR),scripts/no-warnings $(CROSS_BUILD)/build-output.txt)

aarch64-test: aarch64-build
	ctest --test-dir $(CROSS_BUILD) --output-on-failure --timeout 300 -j $(JOBS) -L portable
