#pragma once

#include <cstdio>
#include <cstdlib>

// A property that must hold for every input. A failure prints where and aborts, which libFuzzer
// records as a crash and saves the input (unlike assert, this stays on in optimised builds).
#define FUZZ_CHECK(cond)                                                               \
  do {                                                                                 \
    if (!(cond)) {                                                                     \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                    \
    }                                                                                  \
  } while (0)
