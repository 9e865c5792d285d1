# The two commands that do all set-up on a fresh machine:
#   make demo   renders out/demo-engine.wav through the PCM engine
#   make test   builds native, native-asan and win32 and runs every suite
# and make bench for the benchmarks (out/bench.json, out/bench-win32.json).

JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all tools demo test test-native test-asan test-tsan test-win32 bench fuzz clean

all: test

tools:
	@scripts/ensure-tools

demo: tools
	cmake --preset native
	cmake --build --preset native --target demo_engine -j $(JOBS)
	mkdir -p out
	build/native/tools/demo_engine build/native out/demo-engine.wav

test-native: tools
	cmake --preset native
	cmake --build --preset native -j $(JOBS)
	ctest --preset native -j $(JOBS)

test-asan: tools
	cmake --preset native-asan
	cmake --build --preset native-asan -j $(JOBS)
	ctest --preset native-asan -j $(JOBS)

# The wrapper's concurrency tests under ThreadSanitizer.
test-tsan: tools
	cmake --preset native-tsan
	cmake --build --preset native-tsan --target wrapper_tests -j $(JOBS)
	ctest --preset native-tsan -R '^wrapper_tests$$'

test-win32: tools
	cmake --preset win32
	cmake --build --preset win32 -j $(JOBS)
	ctest --preset win32 -j $(JOBS)

test: test-native test-asan test-tsan test-win32

bench: tools
	scripts/bench

clean:
	rm -rf build out

# Coverage-guided fuzzing (clang), FUZZ_SECONDS for each target (a minute by
# default): the bank loader and the mixer, then the whole wrapper driven by
# arbitrary songs, rates and host work-area contents.
FUZZ_SECONDS ?= 60

fuzz: tools
	cmake -S . -B build/fuzz -G Ninja -DWINFMP_FUZZ=ON -DWINFMP_TESTS=OFF \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build/fuzz --target bank_file_fuzz song_fuzz
	mkdir -p build/fuzz/corpus build/fuzz/corpus-song
	build/fuzz/bank_file_fuzz -max_total_time=$(FUZZ_SECONDS) -max_len=8192 build/fuzz/corpus
	build/fuzz/song_fuzz -max_total_time=$(FUZZ_SECONDS) -max_len=4096 build/fuzz/corpus-song
