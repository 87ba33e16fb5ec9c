#pragma once

// The shape every fuzz entry point has, so that libFuzzer (clang) and our own mutation loop
// (FuzzMain.cpp) can both drive it. An entry point reads the bytes as its reader would, then
// checks that the answer is one the reader may give; a wrong answer stops the run like a crash.

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// Optional: run once before the first input, with the program's arguments.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace zelk::fuzz {

// Stops the run (abort, which libFuzzer and the mutation loop treat as a crash and whose input
// they keep) with `what` and the place of the check, when `condition` is false.
// (The builtins stand in for std::source_location, which clang 14 lacks with libstdc++.)
void expect(bool condition, std::string_view what, const char* file = __builtin_FILE(), int line = __builtin_LINE());

// Called before a failed expect() aborts; the mutation loop keeps the input there.
void setFailureHook(void (*hook)());

} // namespace zelk::fuzz
