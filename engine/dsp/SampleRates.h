#pragma once

#include <algorithm>
#include <cmath>

// The one range of sample rates the engine and every effect run at. The engine refuses a rate
// outside it (and stays as it was); an effect prepared on its own holds the rate to it, so both
// always agree on the rate they run at, and the latency follows from that same rate.
namespace SampleRates
{
constexpr double minimum = 1000.0;
constexpr double maximum = 768000.0;
constexpr double fallback = 48000.0;   // for a rate that is no usable number at all

inline bool isUsable (double rate) noexcept
{
    return std::isfinite (rate) && rate >= minimum && rate <= maximum;
}

// A rate a host could not mean becomes the fallback; the rest is held to the range.
inline double clamped (double rate) noexcept
{
    if (! std::isfinite (rate) || rate <= 0.0)
        return fallback;
    return std::clamp (rate, minimum, maximum);
}
} // namespace SampleRates
