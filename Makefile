# Front door: `make run` and `make test` are all a newcomer needs.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE ?= cmake
GENERATOR ?= Ninja
FUZZ_SECONDS ?= 20
# One version lays out every source: another would move lines back and forth.
CLANG_FORMAT ?= clang-format-14

.PHONY: all deps build test run screenshots bench asan tsan fuzz fuzz-build format check-format clean

all: build

deps:
	@bash cmake/install-deps.sh

# configure BUILD-DIR EXTRA-FLAGS: configure once; later runs only rebuild.
define configure
	@test -f $(1)/build.ninja || $(CMAKE) -S . -B $(1) -G $(GENERATOR) $(2) >/dev/null || { rm -rf $(1); exit 1; }
endef

build: deps
	$(call configure,$(BUILD_DIR),-DCMAKE_BUILD_TYPE=Debug)
	@$(CMAKE) --build $(BUILD_DIR) -j $(JOBS)

# Layout is checked before the long build so an unformatted file fails at once.
test: check-format build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

run: build
	@bash cmake/run.sh $(BUILD_DIR)

# Every window in its main states, light and dark: $(BUILD_DIR)/screenshots/index.html.
screenshots: build
	@bash cmake/screenshots.sh $(BUILD_DIR)

asan: deps
	$(call configure,build-asan,-DCMAKE_BUILD_TYPE=Debug -DGLIM_SANITIZE=ON)
	@$(CMAKE) --build build-asan -j $(JOBS)
	@cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

# Reports from inside uninstrumented outside libraries are suppressed in cmake/tsan.supp;
# a report in our own code fails its test.
tsan: deps
	$(call configure,build-tsan,-DCMAKE_BUILD_TYPE=Debug -DGLIM_TSAN=ON)
	@$(CMAKE) --build build-tsan -j $(JOBS)
	@cd build-tsan && TSAN_OPTIONS="suppressions=$(CURDIR)/cmake/tsan.supp second_deadlock_stack=1" \
	  ctest --output-on-failure -j $(JOBS)

bench: deps
	$(call configure,build-bench,-DCMAKE_BUILD_TYPE=Release -DGLIM_BENCH=ON)
	@$(CMAKE) --build build-bench -j $(JOBS)
	@while read -r b; do [ -n "$$b" ] && echo "== $$b" && "$$b" || exit 1; done < build-bench/benchmarks.txt

# The fuzz targets built with clang and libFuzzer, each run once over its seeds.
fuzz-build: deps
	$(call configure,build-fuzz,-DCMAKE_BUILD_TYPE=RelWithDebInfo -DGLIM_FUZZ=ON -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16)
	@targets=$$(ls fuzz/*.cmake 2>/dev/null | xargs -rn1 basename | sed 's/\.cmake$$//'); \
	  [ -z "$$targets" ] || $(CMAKE) --build build-fuzz -j $(JOBS) --target $$targets
	@while read -r f; do [ -n "$$f" ] || continue; n=$$(basename "$$f"); log=build-fuzz/$$n.seeds.log; \
	  "$$f" -runs=0 -rss_limit_mb=2048 fuzz/corpus/$$n </dev/null >$$log 2>&1 || \
	  { tail -40 $$log; echo "$$n failed on its seeds; its output is in $$log"; exit 1; }; \
	  done < build-fuzz/fuzzers.txt

# CI also compiles the fuzz targets with clang, so code that only clang
# refuses fails here and not in a later `make fuzz`.
ifeq ($(CI),true)
test: fuzz-build
endif

fuzz: fuzz-build
	@while read -r f; do [ -n "$$f" ] || continue; n=$$(basename "$$f"); mkdir -p build-fuzz/corpus/$$n; \
	  echo "== $$n"; log=build-fuzz/$$n.log; \
	  if "$$f" -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=2048 build-fuzz/corpus/$$n fuzz/corpus/$$n </dev/null >$$log 2>&1; \
	  then tail -3 $$log; else tail -40 $$log; echo "$$n failed; its output is in $$log"; exit 1; fi; \
	  done < build-fuzz/fuzzers.txt

format:
	@git ls-files -z '*.cpp' '*.h' '*.c' | xargs -0 -r $(CLANG_FORMAT) -i

check-format: deps
	@bash cmake/check-format.sh $(CLANG_FORMAT)

clean:
	rm -rf $(BUILD_DIR) build-asan build-tsan build-bench build-fuzz
