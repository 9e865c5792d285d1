# The two commands that do all set-up on a fresh machine:
#   make demo   renders the demo songs through fmpplay.exe and WinFMP.dll under
#               Wine into out/ (WAV, tick trace, spectrogram each), and
#               out/demo-engine.wav through the PCM engine alone
#   make test   builds native, native-asan, native-tsan, win32 and the fuzz
#               targets and runs every suite (the fuzzers 15 s each)
# and make bench for the benchmarks (out/bench.json, out/bench-win32.json).

JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all tools demo test test-native test-asan test-tsan test-win32 test-fuzz bench bench-live fuzz clean dist dist-check

all: test

tools:
	@scripts/ensure-tools

demo: tools
	cmake --preset native
	cmake --build --preset native --target demo_engine demo_content songc pcmbank -j $(JOBS)
	mkdir -p out
	build/native/tools/demo_engine build/native out/demo-engine.wav
	cmake --preset win32
	cmake --build --preset win32 --target winfmp_dll winfmp_org fmpplay pcmbank songc winfmp_setup_exe -j $(JOBS)
	scripts/demo build/native build/win32 out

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

test: test-native test-asan test-tsan test-win32 test-fuzz

bench: tools
	scripts/bench

# fmpplay --play's audio path under Wine on a busy machine: the longest
# getpcmdata call, the 99.9th percentile and the underruns over 5 minutes of
# the TARQ demo at 20 ms and 100 ms of latency (LIVE_SECONDS sets the length).
bench-live: tools
	JOBS=$(JOBS) scripts/bench-live

# The release archive out/winfmp-VERSION-win32.zip (the DLL, the programs,
# the installer, the public header, docs/, README, LICENSE, SHA256SUMS),
# reproducible from the last commit. dist-check builds it once more from a
# clean clone in another folder and compares the archives byte for byte.
dist: tools
	JOBS=$(JOBS) scripts/dist

dist-check: dist
	JOBS=$(JOBS) scripts/dist-check out/winfmp-$$(sed -n 's/^set(WINFMP_RELEASE_VERSION \(.*\))$$/\1/p' CMakeLists.txt)-win32.zip

clean:
	rm -rf build out

# Coverage-guided fuzzing (clang, ASan and UBSan), every target at once for
# FUZZ_SECONDS: the bank loader, both drivers' Detect, each driver alone over
# arbitrary work-area sequences, the ADPCM decoder, the whole wrapper, song
# images, the song compiler (any text, with a short time limit per input) and
# the programs' WAV reader. One line per target: executions, seconds,
# coverage, findings. make test runs each for TEST_FUZZ_SECONDS.
FUZZ_SECONDS ?= 300
TEST_FUZZ_SECONDS ?= 15

fuzz: tools
	scripts/fuzz $(FUZZ_SECONDS)

test-fuzz: tools
	scripts/fuzz $(TEST_FUZZ_SECONDS)
