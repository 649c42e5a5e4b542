# The two set-up commands (both work on a fresh Debian 12 machine):
#   make demo   installs what is missing (as root), builds, runs the bundled demo
#   make test   installs what is missing (as root), builds, runs every test
# The quick loop while working (CI runs `make test`):
#   make check  installs what the build lacks, builds, runs the unit tests

SHELL := /bin/bash
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= $(if $(CI),-DTARNWICK_WERROR=ON,)

.PHONY: all deps build build-asan demo check test lint fuzz fuzz-build fuzz-smoke windows windows-test dist dist-test clean

all: build

# Each target installs the groups of Debian packages it needs (the groups and
# their packages are listed in scripts/packages.txt).
DEPS = scripts/install-deps.sh
deps:
	@$(DEPS) build readers window lint fuzz windows dist wine

build:
	@$(DEPS) build
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

build-asan:
	@$(DEPS) build
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARNWICK_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)

demo: build
	@$(DEPS) readers
	@scripts/demo.sh $(BUILD)

# The unit tests of the release build: the tests not labelled e2e (see
# tests/CMakeLists.txt), the same ones the sanitizer build runs.
check: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE e2e

test: build build-asan lint fuzz-smoke windows dist
	@$(DEPS) readers window
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS) -LE e2e
	$(MAKE) --no-print-directory windows-test
	$(MAKE) --no-print-directory dist-test

# clang-tidy with the short list of checks in .clang-tidy, over our own code
# (the Windows sources, *_win32.cpp, are not in the Linux build's compile
# commands; the cross build checks them with its warnings).
LINT_SOURCES = $(shell git ls-files 'src/*.cpp' 'text/*.cpp' 'shell/*.cpp' 'zipcore/*.cpp' 'zipmaster/*.cpp' 'delzip/*.cpp' ':!:*_win32.cpp' 2>/dev/null)
lint: build
	@$(DEPS) lint
	@echo "clang-tidy on $(words $(LINT_SOURCES)) files"
	@set -o pipefail; printf '%s\n' $(LINT_SOURCES) | xargs -P $(JOBS) -n 4 clang-tidy -p $(BUILD) --quiet 2>&1 \
	  | { grep -v 'warnings generated\.$$' || true; }

# Not part of `make test`: runs each fuzzer for FUZZ_SECONDS, keeping what it
# finds in $(FUZZ_BUILD)/corpus.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS = directory script command_line add keep
fuzz-build:
	@$(DEPS) build fuzz
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(FUZZ_TARGETS:%=%_fuzz)

fuzz: fuzz-build
	@set -e; for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$t; \
	  $(FUZZ_BUILD)/$${t}_fuzz -max_total_time=$(FUZZ_SECONDS) $(FUZZ_BUILD)/corpus/$$t \
	    $$(ls -d fuzz/corpus/$$t fuzz/regressions/$$t 2>/dev/null); \
	done

# Part of `make test`: the named regression inputs and the committed corpus
# once each, then FUZZ_SMOKE_SECONDS of fresh fuzzing per target. A failing
# target's output and input stay in the folder it names.
FUZZ_SMOKE_SECONDS ?= 5
fuzz-smoke: fuzz-build
	@set -e; for t in $(FUZZ_TARGETS); do \
	  scratch=$$(mktemp -d /tmp/fuzz-smoke-$$t.XXXXXX); mkdir $$scratch/new; \
	  if $(FUZZ_BUILD)/$${t}_fuzz -max_total_time=$(FUZZ_SMOKE_SECONDS) -timeout=10 -artifact_prefix=$$scratch/ \
	      $$scratch/new $$(ls -d fuzz/corpus/$$t fuzz/regressions/$$t 2>/dev/null) >$$scratch/log 2>&1; then \
	    echo "fuzz-smoke $$t: $$(grep -o 'Done [0-9]* runs' $$scratch/log)"; rm -rf $$scratch; \
	  else \
	    tail -n 40 $$scratch/log; echo "fuzz-smoke $$t FAILED: see $$scratch"; exit 1; \
	  fi; \
	done

# The Windows build, cross-compiled with mingw-w64 into $(WINDOWS_BUILD):
# tarnwick.exe, DelZip179.dll, zipadd.exe and the test programs.
# windows-test runs them under Wine, in Xvfb with Openbox, and reads the
# packages they write back with the readers.
WINDOWS_BUILD ?= build-windows
windows:
	@$(DEPS) build windows
	cmake -S . -B $(WINDOWS_BUILD) -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)

windows-test: windows
	@$(DEPS) readers window wine
	tests/windows/engine_smoke.sh $(WINDOWS_BUILD)
	python3 -B tests/windows/shell_check.py $(WINDOWS_BUILD)/shell_demo.exe
	python3 -B tests/windows/test_installer.py $(WINDOWS_BUILD) $(BUILD)

# The release archives in dist/, named by the VERSION file: tarnwick and its
# library (on Linux its window module too) built as they ship (Release,
# TARNWICK_DIST) in build folders of their own, packed with the guide and the
# demo's script by scripts/pack-dist.py. The same commit gives the same bytes.
VERSION := $(shell cat VERSION)
DIST ?= dist
DIST_BUILD ?= build-dist
DIST_WINDOWS_BUILD ?= build-dist-windows
DIST_FLAGS = -DCMAKE_BUILD_TYPE=Release -DTARNWICK_DIST=ON $(CMAKE_FLAGS)
dist:
	@$(DEPS) build windows dist
	cmake -S . -B $(DIST_BUILD) -G Ninja $(DIST_FLAGS)
	cmake --build $(DIST_BUILD) -j $(JOBS) --target tarnwick tarnwick-window DelZip179
	cmake -S . -B $(DIST_WINDOWS_BUILD) -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake $(DIST_FLAGS)
	cmake --build $(DIST_WINDOWS_BUILD) -j $(JOBS) --target tarnwick DelZip179
	python3 -B scripts/pack-dist.py $(VERSION) $(DIST_BUILD) $(DIST_WINDOWS_BUILD) $(DIST)

# Part of `make test`: the archives as a player gets them, the Linux one in
# a bare root with only the C library, the Windows one under Wine.
dist-test: dist
	@$(DEPS) readers wine
	python3 -B tests/dist/test_dist.py $(DIST)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(WINDOWS_BUILD) $(DIST_BUILD) $(DIST_WINDOWS_BUILD) $(DIST)
