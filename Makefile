# Two commands for a newcomer (see README.md):
#   make run   - install what is missing, build the window and the virtual
#                chip (nothing else), start the tool
#   make test  - install what is missing, build everything, run every test
BUILD ?= build
BUILD_WIN ?= build-win
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# Seconds each fuzz target runs under `make fuzz` (CI uses a short run).
FUZZ_SECONDS ?= 120
# Set to stop each fuzz target after that many executions (the long run).
FUZZ_RUNS ?=

.PHONY: all deps configure build build-run run test test-windows bench bench-windows fuzz package package-check package-windows clean

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Only what the run needs: the tests and benchmarks are most of the build
# and wait for `make test`.
build-run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target brennwerk brennwerk-sim

run: build-run
	@bash scripts/run.sh $(BUILD)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The core, the seam, brennwerk-cli and the window cross-built for Windows,
# tested under Wine (installs mingw-w64 and Wine, and builds Qt for Windows
# from Debian's source into a cache, on first use); then the zip of
# package-windows, unpacked and run in a fresh Wine prefix, the window on a
# virtual display.
test-windows: deps
	@bash scripts/test-windows.sh $(BUILD_WIN) $(BUILD)

# What a Windows user downloads: brennwerk.exe, brennwerk-cli.exe,
# targets.cfi, chipregs.cfi, the README for Windows and the licence in
# build-win/brennwerk-<version>-windows-x64.zip.
package-windows: deps
	@bash scripts/package-windows.sh $(BUILD_WIN)

bench: build
	@bash bench/run-all.sh $(BUILD)

# brennwerk-cli.exe under Wine against the native one, same commands.
bench-windows: deps
	@bash bench/windows-vs-linux.sh $(BUILD_WIN) $(BUILD)

fuzz: deps
	@FUZZ_RUNS=$(FUZZ_RUNS) bash fuzz/run.sh $(FUZZ_SECONDS)

# The Debian package (build/brennwerk_<version>_<arch>.deb), its contents,
# dependencies and hardening checked, and lintian run over it (any error or
# warning fails); package-check also installs it here, runs it and removes
# it again (root only).
package: build
	@cd $(BUILD) && cpack -G DEB
	@bash scripts/check-package.sh $(BUILD)

package-check: build
	@cd $(BUILD) && cpack -G DEB
	@bash scripts/check-package.sh $(BUILD) --install

clean:
	rm -rf $(BUILD) $(BUILD_WIN)
