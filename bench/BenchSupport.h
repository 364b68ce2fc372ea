#pragma once
// What the benchmark programs share: the statistics of their rounds and how they give up.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace Bench {

// The value below which `fraction` of the values lie (0.5: the median of an odd count).
inline double Percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(fraction * double(values.size())))];
}

inline double Median(std::vector<double> values)
{
    return Percentile(std::move(values), 0.5);
}

// How a figure stands against its goal, as every line prints it.
inline const char* Mark(bool met)
{
    return met ? "met" : "MISSED";
}

// A benchmark that cannot set itself up has no figure to give.
[[noreturn]] inline void Fail(const char* what, uint32_t code)
{
    std::fprintf(stderr, "%s: %s failed (%u)\n", program_invocation_short_name, what, code);
    std::exit(1);
}

}  // namespace Bench
