# Kestrelpoint: `make run` and `make test` do all set-up on a fresh Debian machine.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
export KP_WERROR ?= $(if $(CI),ON,OFF)
# ccache keys on paths relative to the checkout, so every worktree of it hits the same cache.
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= true

.PHONY: all deps format-check build build-asan build-tsan build-fuzz run test fuzz bench install package clean format

all: build

deps:
	@bash scripts/install-deps.sh

build: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

build-asan: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)

build-tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)

build-fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)

run: build
	@bash scripts/run.sh build/default

# Every test of the default build, every test again under ASan+UBSan, the threaded units under
# TSan, then the fuzzers over their corpora.
test: format-check build build-asan build-tsan build-fuzz
	ctest --preset default -j $(JOBS)
	ctest --preset asan -j $(JOBS)
	ctest --preset tsan -j $(JOBS)
	@bash scripts/fuzz.sh check

# make fuzz [FUZZ_SECONDS=600] [FUZZ_TARGET=name]: new inputs are kept outside the checkout.
FUZZ_SECONDS ?= 600
fuzz: build-fuzz
	FUZZ_SECONDS=$(FUZZ_SECONDS) bash scripts/fuzz.sh run $(FUZZ_TARGET)

bench: build
	@bash bench/run.sh build/default

install: build
	cmake --install build/default
	@bash packaging/post-install.sh

# make package: the Debian package of the default build, build/kestrelpoint_<version>_<arch>.deb;
# install it with: sudo apt install ./build/kestrelpoint_*.deb
package: build
	cmake --build --preset default --target package
	cp -f build/default/kestrelpoint_*.deb build/

# make lint: clang-tidy over common/ and server/; fails on any finding.
.PHONY: lint
lint: deps
	cmake --preset default
	JOBS=$(JOBS) bash scripts/lint.sh

format: deps
	@bash scripts/format.sh apply

# Every C++ file in the project's clang-format style; make test starts with it.
format-check: deps
	@bash scripts/format.sh check

clean:
	rm -rf build
