# make run    installs what is missing, builds everything and starts Vondo
# make test   installs what is missing, builds everything and runs every test (prints each stage's time)
# make check  the quick loop on a built tree: lint, type checks, vitest and the native unit tests
# make test-one T=Name   one native test (ctest name or regex) or one whole-app check (words of its name)
SHELL := /bin/bash
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_TYPE ?= RelWithDebInfo
# A compiler warning fails the build; SANITIZE=address,undefined builds with those sanitizers.
WERROR ?= ON
SANITIZE ?=
SANITIZE_BUILD ?= build-asan
# An existing llama.cpp build to link instead of building one (otherwise the machine's llama cache serves).
LLAMA_DIR ?=
# Built front-end pages to embed; STUB_ASSETS=ON packs a one-page stand-in instead (native unit tests only).
STUB_ASSETS ?= OFF
# The in-shell suites' pages, built once beside the normal build and shared by the sanitizer build.
PAGE_TESTS ?= $(abspath build)/page-tests

# Compiler cache: outside the checkout, shared by every clone on this machine. Paths under the checkout
# are hashed relative to it and the build folder is left out of the hash, so a fresh clone in another
# folder finds what an earlier clone compiled.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
export CCACHE_MAXSIZE ?= 10G

# Stage times of `make test` (scripts/stages); one log for the normal and the sanitizer pass.
export STAGE_LOG ?= $(abspath build)/stage-times
stage-start = @scripts/stages start $(STAGE_LOG) '$(1)'
stage-end = @scripts/stages end $(STAGE_LOG) '$(1)'

# Suites run as wide as the machine: native tests with one job per core, the whole-app checks in
# groups of features, each group in a private desktop of its own (about one group per two cores).
CTEST_JOBS ?= $(JOBS)
DESKTOP_GROUPS ?= $(shell n=$$(( $(JOBS) / 2 )); [ $$n -lt 1 ] && n=1; [ $$n -gt 4 ] && n=4; echo $$n)

.PHONY: all deps frontend native native-build run test test-stages check test-one lint typecheck tidy \
  test-ts test-vitest test-pages test-native test-desktop test-sanitize bench clean \
  deb test-package

all: native

deps:
	$(call stage-start,deps)
	scripts/install-deps
	$(call stage-end,deps)

# The pages, and the in-shell suites' pages the native tests load (type checks are their own stage).
frontend: deps
	$(call stage-start,front-end build)
	npx vite build --config apps/desktop/vite.config.ts --logLevel warn
	VONDO_PAGE_TESTS_OUT=$(PAGE_TESTS) npx vite build --config apps/desktop/test/in-shell/vite.config.ts --logLevel warn
	$(call stage-end,front-end build)

native: frontend native-build

# CMake alone, over whatever front end is there (the sanitizer pass reuses the one built before it).
native-build:
	$(call stage-start,$(if $(SANITIZE),sanitizer build,native build))
	cmake -S apps/desktop/native -B $(BUILD) -DCMAKE_BUILD_TYPE=$(CMAKE_TYPE) -DVONDO_WERROR=$(WERROR) \
	  -DVONDO_SANITIZE=$(SANITIZE) -DVONDO_LLAMA_DIR=$(LLAMA_DIR) -DVONDO_STUB_ASSETS=$(STUB_ASSETS) \
	  -DVONDO_PAGE_TESTS_DIR=$(PAGE_TESTS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)
	$(call stage-end,$(if $(SANITIZE),sanitizer build,native build))

# The Debian package build/vondo_<version>_amd64.deb, from the same CMake project (cmake/package.cmake).
# A desktop entry or AppStream file that does not validate fails it.
deb: native
	$(call stage-start,package build)
	desktop-file-validate apps/desktop/native/packaging/com.vondo.desktop.desktop
	appstreamcli validate --no-net apps/desktop/native/packaging/com.vondo.desktop.metainfo.xml
	cmake --build $(BUILD) -j $(JOBS) --target vondo_package_files
	cd $(BUILD) && cpack -G DEB >cpack.log 2>&1 || { cat cpack.log; exit 1; }
	mv -f $(BUILD)/cpack/vondo_*_amd64.deb $(BUILD)/
	$(call stage-end,package build)

# The package's checks: lintian, its desktop entry and metadata, and the installed program in a private
# desktop (installs and removes the package system-wide: needs root).
test-package: deb
	$(call stage-start,package checks)
	scripts/test-package $(BUILD)
	$(call stage-end,package checks)

run: native
	$(BUILD)/vondo

# Lint and module cycles fail the build.
lint: deps
	$(call stage-start,lint)
	npx eslint --max-warnings 0 --cache --cache-location $(abspath build)/eslint-cache .
	node scripts/check-cycles.mjs
	scripts/check-format
	$(call stage-end,lint)

typecheck: deps
	$(call stage-start,tsc)
	npx tsc -p packages/core
	npx tsc -p apps/desktop
	npx tsc -p bench
	$(call stage-end,tsc)

test-vitest: deps
	$(call stage-start,vitest)
	npx vitest run
	$(call stage-end,vitest)

test-ts: lint typecheck test-vitest

# clang-tidy over the back end, the shell and the manifest (the checks and why some are off: .clang-tidy).
# Files whose preprocessed text, flags and checks are unchanged since a clean run are not looked at again.
tidy: native
	$(call stage-start,clang-tidy)
	scripts/tidy-cached $(BUILD) $(JOBS) '$(abspath apps/desktop/native)/(src|shell|manifest)/'
	$(call stage-end,clang-tidy)

# Every built page in Chromium under the release policy: boots with no console error or violation.
test-pages: frontend
	$(call stage-start,page checks)
	node apps/desktop/test/pages/check-pages.mjs
	$(call stage-end,page checks)

test-native: native
	$(call stage-start,$(if $(SANITIZE),sanitizer ctest,ctest))
	scripts/desktop-session ctest --test-dir $(BUILD) --output-on-failure -j $(CTEST_JOBS) \
	  || { echo "ctest failed: the failing tests and their output are above"; exit 1; }
	$(call stage-end,$(if $(SANITIZE),sanitizer ctest,ctest))

test-desktop: native
	$(call stage-start,$(if $(SANITIZE),sanitizer whole-app checks,whole-app checks))
	scripts/desktop-checks $(BUILD) $(DESKTOP_GROUPS)
	$(call stage-end,$(if $(SANITIZE),sanitizer whole-app checks,whole-app checks))

# The native suites and the whole-app checks once more, built with AddressSanitizer and UBSan. A report
# aborts the process that made it and is kept under $(SANITIZE_BUILD)/sanitizer; any report fails the run.
SANITIZER_LOGS = $(abspath $(SANITIZE_BUILD))/sanitizer
# The program's own helper processes start with the web process guard preloaded ahead of the sanitizer
# runtime; the guard defines no function the runtime intercepts, so the order does not matter.
SANITIZER_ENV = ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:verify_asan_link_order=0:log_path=$(SANITIZER_LOGS)/asan \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:log_path=$(SANITIZER_LOGS)/ubsan
SANITIZE_ARGS = BUILD=$(SANITIZE_BUILD) SANITIZE=address,undefined LLAMA_DIR=$(LLAMA_DIR)
test-sanitize: frontend
	$(MAKE) --no-print-directory native-build $(SANITIZE_ARGS)
	rm -rf $(SANITIZER_LOGS) && mkdir -p $(SANITIZER_LOGS)
	VONDO_SESSION_ENV="$(SANITIZER_ENV)" $(MAKE) --no-print-directory -o native test-native $(SANITIZE_ARGS)
	VONDO_SESSION_ENV="$(SANITIZER_ENV)" $(MAKE) --no-print-directory -o native test-desktop $(SANITIZE_ARGS)
	@if [ -n "$$(ls -A $(SANITIZER_LOGS))" ]; then cat $(SANITIZER_LOGS)/*; echo "sanitizer reports above"; exit 1; fi

test-stages: test-ts test-pages tidy test-native test-desktop test-package test-sanitize

test:
	@scripts/stages begin $(STAGE_LOG)
	@$(MAKE) --no-print-directory test-stages \
	  || { scripts/stages report $(STAGE_LOG); echo "make test FAILED: see the stage marked FAILED and the error above it"; exit 1; }
	@scripts/stages report $(STAGE_LOG)

# The quick loop for whoever changes the code, on a built tree: no page build, no display.
# The native unit tests run with no display and no session bus, in a throw-away home.
check: lint typecheck test-vitest
	@[ -x $(BUILD)/tests/vondo_tests ] || { echo "make check needs a built tree: make native (or STUB_ASSETS=ON make native-build)"; exit 2; }
	cmake --build $(BUILD) -j $(JOBS) --target vondo_tests
	home=$$(mktemp -d) && trap 'rm -rf "$$home"' EXIT && \
	  env -i PATH="$$PATH" LANG=C.UTF-8 HOME="$$home" XDG_RUNTIME_DIR="$$home" \
	    DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent ctest --test-dir $(BUILD) -L unit -j $(CTEST_JOBS) --output-on-failure

# One native test (T=ctest name or regex) or, when no native test matches, one whole-app check by words of
# its name, inside a private desktop.
test-one:
	@[ -n "$(T)" ] || { echo 'usage: make test-one T=NameOrWords'; exit 2; }
	@if ctest --test-dir $(BUILD) -N -R '$(T)' | grep -q 'Total Tests: [1-9]'; then \
	  scripts/desktop-session ctest --test-dir $(BUILD) -R '$(T)' --output-on-failure; \
	else \
	  VONDO_CHECKS='$(T)' scripts/desktop-session /usr/bin/python3 apps/desktop/native/tests/desktop/run.py \
	    $(BUILD)/vondo $(BUILD)/vondo_db_probe; \
	fi

bench: native
	bench/startup $(BUILD)/vondo

# A copy made with xclip to its committed clip and library-change event, in the real program (minutes).
.PHONY: bench-capture-e2e
bench-capture-e2e: native
	bench/capture-e2e $(BUILD)/vondo $(BUILD)/vondo_db_probe

# LAN discovery between two namespaces with the embedded mDNS responder (root; a few minutes).
.PHONY: bench-discovery
bench-discovery: native
	bench/discovery $(BUILD)

# The real program at 10,000 / 100,000 / 1,000,000 clips beside the peer (libraries kept in build/; the first
# run writes them, the 1,000,000-clip one for a while).
.PHONY: bench-scale
bench-scale: native
	cmake --build $(BUILD) -j $(JOBS) --target vondo_bench_in_shell
	bench/scale $(BUILD)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) apps/desktop/dist
