# make run   installs what is missing, builds everything and starts Vondo
# make test  installs what is missing, builds everything and runs every test
SHELL := /bin/bash
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_TYPE ?= RelWithDebInfo

.PHONY: all deps frontend native run test lint test-ts test-pages test-native test-desktop bench clean

all: native

deps:
	scripts/install-deps

frontend: deps
	npm run build
	VONDO_PAGE_TESTS_OUT=$(abspath $(BUILD))/page-tests npm run build:page-tests

native: frontend
	cmake -S apps/desktop/native -B $(BUILD) -DCMAKE_BUILD_TYPE=$(CMAKE_TYPE) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

run: native
	$(BUILD)/vondo

# Lint and module cycles fail the build.
lint: deps
	npx eslint --max-warnings 0 .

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

test: test-ts test-pages test-native test-desktop

bench: native
	bench/startup $(BUILD)/vondo

# A copy made with xclip to its committed clip and library-change event, in the real program (minutes).
.PHONY: bench-capture-e2e
bench-capture-e2e: native
	bench/capture-e2e $(BUILD)/vondo $(BUILD)/vondo_db_probe

clean:
	rm -rf $(BUILD) apps/desktop/dist
