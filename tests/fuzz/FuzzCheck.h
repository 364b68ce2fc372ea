#pragma once
// How a fuzz target says that an invariant broke: the invariant's words on stderr, then an
// abort, which libFuzzer reports with the input that caused it.

#include <cstdio>
#include <cstdlib>

namespace Fuzz {

inline void Check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

}  // namespace Fuzz
