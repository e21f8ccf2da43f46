#pragma once
#include <cstdio>
#include <cstdlib>

// A broken property ends the run with the condition and its line, for the fuzzer to keep.
#define FUZZ_REQUIRE(condition) \
    ((condition) ? void() : ::quintrel::fuzz::fail(#condition, __FILE__, __LINE__))

namespace quintrel::fuzz {
[[noreturn]] inline void fail(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, condition);
    std::abort();
}
}  // namespace quintrel::fuzz
