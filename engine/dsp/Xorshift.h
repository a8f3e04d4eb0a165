#pragma once

#include <cstdint>

// One step of the engine's xorshift32 generator: every random draw of the engine and its
// generators, whichever loop takes it, is this step, so that they all take the one sequence.
constexpr std::uint32_t xorshiftStep (std::uint32_t x) noexcept
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}
