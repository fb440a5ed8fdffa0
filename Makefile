# make run   installs what is missing, builds everything and starts Vondo
# make test  installs what is missing, builds everything and runs every test
SHELL := /bin/bash
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_TYPE ?= RelWithDebInfo
# A compiler warning fails the build; SANITIZE=address,undefined builds with those sanitizers.
WERROR ?= ON
SANITIZE ?=
SANITIZE_BUILD ?= build-asan
# An existing llama.cpp build to link instead of building one (the sanitizer build reuses $(BUILD)'s).
LLAMA_DIR ?=

.PHONY: all deps frontend native deb test-package run test lint tidy test-ts test-pages test-native test-desktop test-sanitize bench clean

all: native

deps:
	scripts/install-deps

frontend: deps
	npm run build
	VONDO_PAGE_TESTS_OUT=$(abspath $(BUILD))/page-tests npm run build:page-tests

native: frontend
	cmake -S apps/desktop/native -B $(BUILD) -DCMAKE_BUILD_TYPE=$(CMAKE_TYPE) -DVONDO_WERROR=$(WERROR) \
	  -DVONDO_SANITIZE=$(SANITIZE) -DVONDO_LLAMA_DIR=$(LLAMA_DIR) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

# The Debian package build/vondo_<version>_amd64.deb, from the same CMake project (cmake/package.cmake).
# A desktop entry or AppStream file that does not validate fails it.
deb: native
	desktop-file-validate apps/desktop/native/packaging/com.vondo.desktop.desktop
	appstreamcli validate --no-net apps/desktop/native/packaging/com.vondo.desktop.metainfo.xml
	cmake --build $(BUILD) -j $(JOBS) --target vondo_package_files
	cd $(BUILD) && cpack -G DEB >cpack.log 2>&1 || { cat cpack.log; exit 1; }
	mv -f $(BUILD)/cpack/vondo_*_amd64.deb $(BUILD)/

# The package's checks: lintian, its desktop entry and metadata, and the installed program in a private
# desktop (installs and removes the package system-wide: needs root).
test-package: deb
	scripts/test-package $(BUILD)

run: native
	$(BUILD)/vondo

# Lint and module cycles fail the build.
lint: deps
	npx eslint --max-warnings 0 .
	node scripts/check-cycles.mjs
	scripts/check-format

# clang-tidy over the back end, the shell and the manifest (the checks and why some are off: .clang-tidy).
tidy: native
	run-clang-tidy -p $(BUILD) -j $(JOBS) -quiet '$(abspath apps/desktop/native)/(src|shell|manifest)/' >$(BUILD)/tidy.log 2>&1 \
	  || { grep -E -A3 'error:' $(BUILD)/tidy.log; echo "clang-tidy failed: $(BUILD)/tidy.log"; exit 1; }

test-ts: deps lint
	npx tsc -p packages/core
	npx tsc -p apps/desktop
	npx tsc -p bench
	npx vitest run

# Every built page in Chromium under the release policy: boots with no console error or violation.
test-pages: frontend
	node apps/desktop/test/pages/check-pages.mjs

test-native: native
	scripts/desktop-session ctest --test-dir $(BUILD) --output-on-failure -j 2

test-desktop: native
	scripts/desktop-session /usr/bin/python3 apps/desktop/native/tests/desktop/run.py $(BUILD)/vondo $(BUILD)/vondo_db_probe

# The native suites and the whole-app checks once more, built with AddressSanitizer and UBSan. A report
# aborts the process that made it and is kept under $(SANITIZE_BUILD)/sanitizer; any report fails the run.
SANITIZER_LOGS = $(abspath $(SANITIZE_BUILD))/sanitizer
SANITIZER_ENV = ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:log_path=$(SANITIZER_LOGS)/asan \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:log_path=$(SANITIZER_LOGS)/ubsan
test-sanitize:
	$(MAKE) native BUILD=$(SANITIZE_BUILD) SANITIZE=address,undefined LLAMA_DIR=$(abspath $(BUILD))/third_party/llama
	rm -rf $(SANITIZER_LOGS) && mkdir -p $(SANITIZER_LOGS)
	VONDO_SESSION_ENV="$(SANITIZER_ENV)" scripts/desktop-session \
	  ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j 2
	VONDO_SESSION_ENV="$(SANITIZER_ENV)" scripts/desktop-session /usr/bin/python3 \
	  apps/desktop/native/tests/desktop/run.py $(SANITIZE_BUILD)/vondo $(SANITIZE_BUILD)/vondo_db_probe
	@if [ -n "$$(ls -A $(SANITIZER_LOGS))" ]; then cat $(SANITIZER_LOGS)/*; echo "sanitizer reports above"; exit 1; fi

test: test-ts test-pages tidy test-native test-desktop test-sanitize

bench: native
	bench/startup $(BUILD)/vondo

# A copy made with xclip to its committed clip and library-change event, in the real program (minutes).
.PHONY: bench-capture-e2e
bench-capture-e2e: native
	bench/capture-e2e $(BUILD)/vondo $(BUILD)/vondo_db_probe

# The real program at 10,000 / 100,000 / 1,000,000 clips beside the peer (libraries kept in build/; the first
# run writes them, the 1,000,000-clip one for a while).
.PHONY: bench-scale
bench-scale: native
	cmake --build $(BUILD) -j $(JOBS) --target vondo_bench_in_shell
	bench/scale $(BUILD)

clean:
	rm -rf $(BUILD) apps/desktop/dist
