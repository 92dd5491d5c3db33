# The two set-up commands: `make run` and `make test`.
BUILD_DIR ?= build
BUILD_TYPE ?= Release
JOBS ?= $(shell nproc)
CTEST_ARGS ?=
# The benchmark programs are built by `make bench` only, so `make test` stays short.
BENCH ?= OFF

.PHONY: run test deps configure build managed-tools test-tools bench clean

run: build
	$(MAKE) --no-print-directory managed-tools
	./$(BUILD_DIR)/app/qorva

# The codex agent, the runner and the Node it runs on, from the same lockfiles
# the tests use, into the managed tools folder: the folder "tools" of the
# working folder the server resolves (its configuration, the same .env), where
# it finds them with no variable set. Assumes the build has run.
managed-tools:
	@tools="$$($(abspath $(BUILD_DIR))/app/qorva --print-tools-dir)" && \
	  bash scripts/install-codex.sh $(BUILD_DIR) "$$tools" && \
	  bash scripts/install-runner.sh $(BUILD_DIR) "$$tools"

# Tests that drive a browser or an agent take a "heavy" slot: half as many as
# there are cores, at least two (see qorva_test_schedule in
# cmake/QorvaTargets.cmake). They spend most of their time waiting for pages
# and agents, so on two cores one slot left a core idle for half the suite.
HEAVY_SLOTS ?= $(shell n=$$(( $(JOBS) / 2 )); [ $$n -ge 2 ] || n=2; echo $$n)
# Tests run two to a core: most of them wait on a server, a page or an agent
# far more than they compute, and one to a core left the cores half idle
# (a two-core run kept less than half its processor time busy, and took
# 23 min instead of 16).
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 2 )))

# After ctest's own closing lines (which name a skipped test "(Skipped)"),
# each test that skipped itself is named with its reason (a share, a full
# disk, a mount this machine cannot make); ctest's exit status is kept.
test: build test-tools
	printf '{"version":{"major":1,"minor":0},"local":[{"heavy":[{"id":"slots","slots":%s}]}]}\n' $(HEAVY_SLOTS) \
	  > $(BUILD_DIR)/test-resources.json
	cd $(BUILD_DIR) && { ctest --output-on-failure -j $(TEST_JOBS) --resource-spec-file test-resources.json $(CTEST_ARGS); \
	  rc=$$?; bash $(CURDIR)/scripts/test-skips.sh .; exit $$rc; }

deps:
	bash scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DQORVA_BUILD_BENCH=$(BENCH)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Outside programs the tests run for real (the codex agent), into the build folder.
test-tools: deps
	bash scripts/install-codex.sh $(BUILD_DIR)

bench:
	$(MAKE) build BENCH=ON
	@for b in $(BUILD_DIR)/bench/bench_*; do echo "== $$b"; $$b; done

clean:
	rm -rf $(BUILD_DIR)
