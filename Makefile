# make run   — install what is missing, build the release, install the desktop entry for
#              the current user and start ZELK on the user's display
# make test  — install what is missing, build with ASan+UBSan and run every test,
#              then run the tests labelled "threads" under ThreadSanitizer
# make bench — build and run the benchmarks
# make fuzz  — run every fuzz entry point for a while (libFuzzer through clang where installed,
#              else the mutation loop); FUZZ_SECONDS per reader, default 600
.PHONY: run test bench fuzz deps

deps:
	@bash scripts/install-deps

run: deps
	cmake --preset release >/dev/null
	cmake --build --preset release --target zelk
	bash scripts/install-desktop-entry build/release/src/zelk
	ZELK_LOG_STDERR=1 ./build/release/src/zelk

test: deps
	cmake --preset debug >/dev/null
	cmake --build --preset debug
	ctest --preset debug
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan
	ctest --preset tsan

bench: deps
	cmake --preset release >/dev/null
	cmake --build --preset release
	bash scripts/run-benchmarks build/release/bench

fuzz: deps
	bash scripts/fuzz
