# Thin wrappers: install dependencies, configure, build, run tests with their services.
# `make test` is the one command that proves a checkout; CI runs exactly that.

BUILD      ?= build
FUZZ_BUILD ?= build-fuzz
TSAN_BUILD ?= build-tsan
ASAN_BUILD ?= build-asan
FUZZ_RUNS  ?= 10000000
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=
FUZZ_SECONDS ?= 30
SOAK_JOINS ?= 500
SOAK_RESTARTS ?= 50

.PHONY: all deps configure build host run test asan tsan check-sanitizers bench soak fuzz fuzz-smoke fuzz-long \
        snapshots clean

all: build

deps:
	scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DTOVARI_WERROR=ON $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The host on this session's X display; see the README for what it needs.
host: build
	$(BUILD)/host/tovari-host --headless

# The server with accounts and the browser client, and the host signed in to it on $DISPLAY (or
# on a private Xvfb desktop when there is none); prints the address to open. Data (account,
# device secret, certificate) in $XDG_DATA_HOME/tovari-run. LISTEN=0.0.0.0 serves the network
# over TLS; PORT picks the port.
run: build
	scripts/run-local $(BUILD)

# Pictures of the interface into docs/snapshots: the ones the tests compare the drawing with.
# Drawn offscreen; no display is needed.
snapshots: build
	mkdir -p docs/snapshots
	TOVARI_SNAPSHOT_DIR=$(CURDIR)/docs/snapshots $(BUILD)/host/tovari-host

# Every label but bench, inside a loopback-only network namespace with Xvfb, PulseAudio and
# a keyring of its own; the services are stopped whatever the outcome.
test: build
	scripts/with-test-services ctest --test-dir $(BUILD) --label-exclude bench \
	  --output-on-failure --timeout 600 -j $(JOBS)

# The same suite under AddressSanitizer with UndefinedBehaviorSanitizer, and under
# ThreadSanitizer; the server and host the tests start are the sanitized builds too. The
# programs are ended by signal, before a sanitizer's exit status could tell of a report, so
# every process writes its reports into BUILD/sanitizer-reports, and any report there fails
# the run (scripts/sanitized-suite).
asan: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DTOVARI_WERROR=ON -DTOVARI_SANITIZE=address,undefined $(CMAKE_ARGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	scripts/sanitized-suite $(ASAN_BUILD) address $(JOBS)

tsan: deps
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DTOVARI_WERROR=ON -DTOVARI_SANITIZE=thread $(CMAKE_ARGS)
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	scripts/sanitized-suite $(TSAN_BUILD) thread $(JOBS)

# Both, one after the other; the second runs even when the first found something.
check-sanitizers:
	@status=0; $(MAKE) asan || status=1; $(MAKE) tsan || status=1; exit $$status

# Benchmarks print `BENCH <name> <value> <unit>` lines; run them on a quiet machine.
bench: build
	scripts/with-test-services ctest --test-dir $(BUILD) --label-regex bench --output-on-failure --verbose \
	  | grep -E '^([0-9]+: )?BENCH ' | sed -E 's/^[0-9]+: //'

# One headless host under SOAK_JOINS client sessions (join, answer, connect, channels open,
# leave) and SOAK_RESTARTS restarts of the signaling server;
# prints what the host holds before and after and fails on a crash, 5 MB or more of memory
# growth, or more descriptors or threads.
soak: build
	scripts/with-test-services $(BUILD)/tests/bench/soak --joins $(SOAK_JOINS) --restarts $(SOAK_RESTARTS)

fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DTOVARI_FUZZ=ON \
	  -DTOVARI_BUILD_TESTS=OFF $(CMAKE_ARGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

# Each fuzz target for FUZZ_RUNS executions, one after the other, growing its corpus in
# tests/fuzz/corpus/<target> and then merging it back to the inputs that add coverage.
fuzz-long: fuzz
	scripts/fuzz-long $(FUZZ_BUILD) $(FUZZ_RUNS)

# Each fuzz target for FUZZ_SECONDS, starting from its seed corpus. Not part of `make test`.
fuzz-smoke: fuzz
	scripts/fuzz-smoke $(FUZZ_BUILD) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD) $(TSAN_BUILD) $(ASAN_BUILD)
