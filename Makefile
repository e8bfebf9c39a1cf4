# Thin wrapper around CMake. Every target installs what it needs first.
JOBS   ?= $(shell nproc)
BUILD  ?= build
CMAKE_FLAGS ?=

.PHONY: deps build test test-asan test-tsan fuzz fuzz-build fuzz-seeds play bench clean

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

# Fuzzes under ASan and UBSan (libFuzzer, so clang; in build-fuzz): each target of FUZZ_TARGETS
# for FUZZ_SECONDS in FUZZ_JOBS processes, from its seeds in fuzz/corpus, in its own folder
# build-fuzz/fuzzing/<target>: the inputs it finds in corpus/, the processes' logs, and findings
# (crashes, leaks, timeouts, running out of memory) as crash-, leak-, timeout- and oom- files.
# `make fuzz-<target>` fuzzes one; FUZZ_FLAGS adds libFuzzer options (-runs=N in place of time).
FUZZ_TARGETS = PropertyListFuzzer PhoneRemoteFuzzer DocumentFuzzer KeyedArchiveFuzzer RTFFuzzer ImageHeaderFuzzer
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 2
FUZZ_FLAGS ?=
FUZZ_CORPUS_PropertyListFuzzer = property-list
FUZZ_CORPUS_PhoneRemoteFuzzer = phone-remote
FUZZ_CORPUS_DocumentFuzzer = document
FUZZ_CORPUS_KeyedArchiveFuzzer = keyed-archive
FUZZ_CORPUS_RTFFuzzer = rtf
FUZZ_CORPUS_ImageHeaderFuzzer = image-header
FUZZ_OPTIONS_PropertyListFuzzer = -dict=$(CURDIR)/fuzz/property-list.dict -max_len=8192
# Each opened show leaves entries in process-wide caches (known uuids, fonts), so libFuzzer would
# scan the heap for leaks after nearly every input: 95 % of the time. Leaks are still reported
# when each fuzzing process ends.
FUZZ_OPTIONS_DocumentFuzzer = -dict=$(CURDIR)/fuzz/property-list.dict -max_len=65536 -detect_leaks=0
FUZZ_OPTIONS_KeyedArchiveFuzzer = -dict=$(CURDIR)/fuzz/property-list.dict -max_len=65536
FUZZ_OPTIONS_RTFFuzzer = -dict=$(CURDIR)/fuzz/rtf.dict -max_len=8192
fuzz: $(addprefix fuzz-,$(FUZZ_TARGETS))

fuzz-build: deps
	cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DPV_SANITIZE=address,undefined -DPV_FUZZ=ON -DPV_BUILD_BENCH=OFF
	cmake --build build-fuzz -j $(JOBS) --target $(FUZZ_TARGETS)

fuzz-%: fuzz-build
	mkdir -p build-fuzz/fuzzing/$*/corpus
	cd build-fuzz/fuzzing/$* && LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitizer/lsan.supp:intercept_tls_get_addr=0 \
	  ../../fuzz/$* -max_total_time=$(FUZZ_SECONDS) -jobs=$(FUZZ_JOBS) -workers=$(FUZZ_JOBS) \
	  -timeout=25 -rss_limit_mb=2048 -malloc_limit_mb=1024 $(FUZZ_OPTIONS_$*) $(FUZZ_FLAGS) \
	  corpus $(CURDIR)/fuzz/corpus/$(FUZZ_CORPUS_$*)

# Writes the generated seeds into fuzz/corpus again (committed; each file under its own name).
fuzz-seeds: build
	$(BUILD)/tests/write-fuzz-seeds fuzz/corpus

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
