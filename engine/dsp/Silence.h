#pragma once

// Whether n samples are all exact zeros: the test by which the engine's parts skip work on
// silence, so that nothing is skipped that a sum could still hear.
inline bool isSilent (const float* x, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        if (x[i] != 0.0f)
            return false;
    return true;
}
