# Build, test, run and benchmark the terminal. Every target first installs the
# Debian packages it needs (scripts/install-deps does nothing when they are there).

BUILD      ?= build
BUILD_SAN  ?= build-asan
BUILD_TSAN ?= build-tsan
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: all deps build test run bench demo package sanitize tsan fuzz screenshots clean

all: build

deps:
	@scripts/install-deps

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j$(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

run: build
	@scripts/run

demo: build
	@scripts/demo

# Every screen in its main states as PNG files, without a desktop.
screenshots: build
	rm -rf $(BUILD)/screenshots
	QT_QPA_PLATFORM=offscreen $(BUILD)/zolt-screenshots $(BUILD)/screenshots

bench: build
	@scripts/bench $(BUILD)

# The Debian package, in $(BUILD)/ (zolt-pdv_<version>_<arch>.deb).
package: build
	cd $(BUILD) && cpack -G DEB

# The same tests under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: deps
	cmake -S . -B $(BUILD_SAN) -DCMAKE_BUILD_TYPE=Debug -DZOLT_SANITIZE=ON -DZOLT_BENCH=OFF $(CMAKE_ARGS)
	cmake --build $(BUILD_SAN) -j$(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(BUILD_SAN) --output-on-failure -j$(JOBS)

# The same tests under ThreadSanitizer: a report fails its test. The
# suppressions are only for reports wholly inside Qt and the libraries below it
# (tools/tsan.supp).
TSAN_TESTS ?= .
tsan: deps
	cmake -S . -B $(BUILD_TSAN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOLT_TSAN=ON -DZOLT_BENCH=OFF $(CMAKE_ARGS)
	cmake --build $(BUILD_TSAN) -j$(JOBS)
	TSAN_OPTIONS="suppressions=$(CURDIR)/tools/tsan.supp die_after_fork=0 second_deadlock_stack=1 history_size=4" \
	  ctest --test-dir $(BUILD_TSAN) --output-on-failure -j$(JOBS) -R '$(TSAN_TESTS)'

# libFuzzer targets, built with clang; FUZZ_SECONDS per target.
FUZZ_SECONDS ?= 30
fuzz: deps
	@scripts/fuzz $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(BUILD_SAN) $(BUILD_TSAN) build-fuzz
