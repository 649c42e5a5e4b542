# The two set-up commands:
#   make demo   installs what is missing (as root), builds, runs the bundled demo
#   make test   installs what is missing (as root), builds, runs every test
# Both work on a fresh Debian 12 machine.

SHELL := /bin/bash
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= $(if $(CI),-DTARNWICK_WERROR=ON,)

.PHONY: all deps build build-asan demo test lint fuzz clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

build-asan: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARNWICK_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)

demo: build
	@scripts/demo.sh $(BUILD)

test: build build-asan lint
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS) -LE e2e

# clang-tidy with the short list of checks in .clang-tidy, over our own code.
LINT_SOURCES = $(shell git ls-files 'src/*.cpp' 'shell/*.cpp' 'zipcore/*.cpp' 'zipmaster/*.cpp' 'delzip/*.cpp' 2>/dev/null)
lint: build
	@scripts/install-deps.sh clang-tidy
	@echo "clang-tidy on $(words $(LINT_SOURCES)) files"
	@set -o pipefail; printf '%s\n' $(LINT_SOURCES) | xargs -P $(JOBS) -n 4 clang-tidy -p $(BUILD) --quiet 2>&1 \
	  | { grep -v 'warnings generated\.$$' || true; }

# Not part of `make test`: runs each parser's fuzzer for FUZZ_SECONDS.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
fuzz:
	@scripts/install-deps.sh clang libclang-rt-14-dev
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target directory_fuzz script_fuzz
	mkdir -p $(FUZZ_BUILD)/corpus/directory $(FUZZ_BUILD)/corpus/script
	$(FUZZ_BUILD)/directory_fuzz -max_total_time=$(FUZZ_SECONDS) $(FUZZ_BUILD)/corpus/directory fuzz/corpus/directory
	$(FUZZ_BUILD)/script_fuzz -max_total_time=$(FUZZ_SECONDS) $(FUZZ_BUILD)/corpus/script fuzz/corpus/script

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
