// How a fuzzer reports a broken expectation: one line naming the fuzzer and what broke on
// standard error, then abort, which libFuzzer records as a crash and keeps the input of.
//
// Each fuzzer defines `fuzzer_name`.
#ifndef TESSIVANE_FUZZ_FUZZ_CHECK_H
#define TESSIVANE_FUZZ_FUZZ_CHECK_H

#include <cstdio>
#include <cstdlib>

namespace tessivane {

extern const char fuzzer_name[];

[[noreturn]] inline void fail(const char* what)
{
    std::fprintf(stderr, "%s: %s\n", fuzzer_name, what);
    std::abort();
}

inline void require(bool condition, const char* what)
{
    if (!condition)
        fail(what);
}

}  // namespace tessivane

#endif
