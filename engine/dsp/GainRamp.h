#pragma once

#include "engine/dsp/ExactCompare.h"

#include <cmath>

// A gain taken once per sub-block that moves to a new value linearly over the next sub-block
// instead of jumping, so that a fader moved between host blocks sounds as a slope, not a step.
// A steady value is returned exactly, as if there were no ramp; the first value after a reset is
// taken at once.
class GainRamp
{
public:
    // Sets up the next n samples toward target.
    void next (float target, int n) noexcept
    {
        // A value that was not a number is not ramped from: the new one is taken at once.
        if (! settled || exactlyEqual (target, value) || n <= 1 || ! std::isfinite (value))
        {
            start = value = target;
            step = 0.0f;
            ramping = false;
            settled = true;
            return;
        }
        start = value;
        step = (target - value) / (float) n;
        value = target;
        ramping = true;
    }

    // The gain of sample k of the sub-block set up by next(); the last one reaches the target.
    float at (int k) const noexcept { return ramping ? start + step * (float) (k + 1) : value; }

    float target() const noexcept { return value; }

    // False when every sample of the sub-block gets target() exactly.
    bool isRamping() const noexcept { return ramping; }

    void reset() noexcept { settled = false; }

private:
    float value = 0.0f;
    float start = 0.0f;
    float step = 0.0f;
    bool ramping = false;
    bool settled = false;
};
