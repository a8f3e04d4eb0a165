#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

// Whether n samples are all exact zeros (of either sign): the test by which the engine's parts
// skip work on silence, so that nothing is skipped that a sum could still hear. The bits are
// gathered without an early exit, which the compiler turns into a few wide loads per sub-block
// instead of a compare and branch per sample; silence, the common case, reads everything anyway.
inline bool isSilent (const float* x, int n) noexcept
{
    std::uint32_t bits = 0;
    for (int i = 0; i < n; ++i)
    {
        std::uint32_t u;
        std::memcpy (&u, x + i, sizeof (u));
        bits |= u;
    }
    return (bits & 0x7fffffffu) == 0;
}

// The largest magnitude among n samples (0 for none).
inline float peakOf (const float* x, int n) noexcept
{
    float peak = 0.0f;
    for (int i = 0; i < n; ++i)
        peak = std::max (peak, std::abs (x[i]));
    return peak;
}
