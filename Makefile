# Thin wrapper around CMake. Every target installs what it needs first.
JOBS   ?= $(shell nproc)
BUILD  ?= build
CMAKE_FLAGS ?=

.PHONY: deps build test test-asan test-tsan fuzz play bench clean

deps:
	scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 300

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: deps
	$(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DCMAKE_BUILD_TYPE=Debug -DPV_SANITIZE=address,undefined -DPV_BUILD_BENCH=OFF"

# The threaded subsystems under ThreadSanitizer.
TSAN_LABELS ?= platform|vqfoundation|model|items|document|render|engine
test-tsan: deps
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPV_SANITIZE=thread -DPV_BUILD_BENCH=OFF
	cmake --build build-tsan -j $(JOBS)
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  ctest --test-dir build-tsan --output-on-failure -j $(JOBS) --timeout 300 -L '$(TSAN_LABELS)'

# Fuzzes under ASan and UBSan (libFuzzer, so clang): property-list reading and writing, FUZZ_JOBS
# processes of FUZZ_RUNS inputs each, from the seed corpus, new inputs going to build-fuzz/corpus;
# then the phone remote's frames for PHONE_REMOTE_FUZZ_SECONDS, from a generated seed corpus (one
# valid message per command), new inputs going to build-fuzz/phone-remote-corpus.
FUZZ_RUNS ?= 1000000
FUZZ_JOBS ?= 2
PHONE_REMOTE_FUZZ_SECONDS ?= 60
fuzz: deps
	cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DPV_SANITIZE=address,undefined -DPV_FUZZ=ON -DPV_BUILD_BENCH=OFF
	cmake --build build-fuzz -j $(JOBS) --target PropertyListFuzzer PhoneRemoteFuzzer PhoneRemoteSeeds
	mkdir -p build-fuzz/corpus build-fuzz/phone-remote-corpus build-fuzz/phone-remote-seeds
	cd build-fuzz && ./fuzz/PropertyListFuzzer -runs=$(FUZZ_RUNS) -jobs=$(FUZZ_JOBS) -workers=$(FUZZ_JOBS) \
	  -dict=../fuzz/property-list.dict -max_len=8192 corpus ../fuzz/corpus/property-list
	cd build-fuzz && ./fuzz/PhoneRemoteSeeds phone-remote-seeds && \
	  ./fuzz/PhoneRemoteFuzzer -max_total_time=$(PHONE_REMOTE_FUZZ_SECONDS) -max_len=65536 -malloc_limit_mb=512 \
	  phone-remote-corpus phone-remote-seeds

play: build
	@if [ -x $(BUILD)/Player/pvplayer ]; then \
	  $(BUILD)/Player/pvplayer examples/Demo.pvs; \
	else \
	  echo "The player is not built yet: only the core libraries and their tests exist so far."; \
	  exit 1; \
	fi

# Writes the demo show that `make play` plays (committed; written again from scratch).
demo: build
	rm -rf examples/Demo.pvs
	$(BUILD)/tests/write-demo examples/Demo.pvs

bench: build
	bench/run-all $(BUILD)

clean:
	rm -rf build build-asan build-tsan build-fuzz
