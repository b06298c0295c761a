# Front door: `make run` builds and starts the program (with its pages and the starter bot), `make test`
# builds and runs every test.
# CMAKE_FLAGS passes options to every configure (CI: -DMAROVEX_WERROR=ON).
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
RELEASE_DIR ?= build-release
SANITIZE_DIR ?= build-sanitize
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

# The steps of `make test`, in order; each further kind of test adds its target here.
TEST_STEPS := test-unit test-pages

.PHONY: deps configure build test $(TEST_STEPS) release bench sanitize run clean

deps:
	scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: $(TEST_STEPS)

test-unit: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# The page tests drive Debian's chromium against the built program; T= picks files by name.
test-pages: build
	cd web && MAROVEX_BUILD_DIR="$(abspath $(BUILD_DIR))" JOBS="$(JOBS)" node test/run.mjs $(T)

# An optimised build of everything in a folder of its own; the benchmarks run there.
release: deps
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(RELEASE_DIR) -j $(JOBS)

bench: release
	@for b in $(RELEASE_DIR)/bench/*_bench; do echo "== $$b"; $$b; done

# The tests under AddressSanitizer and UndefinedBehaviorSanitizer; the first finding fails its test.
sanitize: deps
	cmake -S . -B $(SANITIZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMAROVEX_SANITIZE=ON \
	  -DMAROVEX_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(SANITIZE_DIR) -j $(JOBS)
	ctest --test-dir $(SANITIZE_DIR) --output-on-failure -j $(JOBS)

# What `make run` needs: the program, its pages and the starter bot; the tests and benchmarks are left
# to `make build` and `make test`.
RUN_TARGETS := marovex marovex_pages marovex_starter_bot

# The program runs in the foreground from run/ (git ignores it), where log-config.xml and logs/ land.
run: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target $(RUN_TARGETS)
	@mkdir -p run
	@cd run && exec $(abspath $(BUILD_DIR))/web/marovex

clean:
	rm -rf $(BUILD_DIR) $(RELEASE_DIR) $(SANITIZE_DIR)
