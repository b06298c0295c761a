# Front door: `make run` builds and starts the program, `make test` builds and runs every test.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)

.PHONY: deps configure build test test-pages bench run clean

deps:
	scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The page tests drive Debian's chromium against the built program; T= picks files by name.
PAGE_TESTS = cd web && MAROVEX_BUILD_DIR="$(abspath $(BUILD_DIR))" JOBS="$(JOBS)" node test/run.mjs $(T)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)
	$(PAGE_TESTS)

test-pages: build
	$(PAGE_TESTS)

bench: build
	@for b in $(BUILD_DIR)/bench/*_bench; do echo "== $$b"; $$b; done

# The program runs in the foreground from run/ (git ignores it), where log-config.xml and logs/ land.
run: build
	@mkdir -p run
	@cd run && exec $(abspath $(BUILD_DIR))/web/marovex

clean:
	rm -rf $(BUILD_DIR)
