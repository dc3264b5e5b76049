// Checks for the fuzz targets: a failed check prints where and why, then aborts so that libFuzzer keeps
// the input.
#pragma once

#include <cstdio>
#include <cstdlib>

// Wrapped in do/while(0) so the macro is one statement that takes a trailing semicolon and can
// stand under an unbraced if, as in "if (value != 0) FUZZ_CHECK(...)"; #cond prints the
// condition's source text, and cond is evaluated once.
#define FUZZ_CHECK(cond)                                                                  \
    do {                                                                                  \
        if (!(cond)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                 \
        }                                                                                 \
    } while (0)

// The arguments after cond go to fprintf unchanged, so the first must be a printf format; they are
// evaluated only when the check fails, and the message follows the condition text on the same
// line.
#define FUZZ_CHECK_MSG(cond, ...)                                                         \
    do {                                                                                  \
        if (!(cond)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s: ", __FILE__, __LINE__, #cond); \
            std::fprintf(stderr, __VA_ARGS__);                                            \
            std::fputc('\n', stderr);                                                     \
            std::abort();                                                                 \
        }                                                                                 \
    } while (0)
