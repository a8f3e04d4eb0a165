#pragma once

#include "engine/dsp/Silence.h"

#include <cmath>

// First-order high-pass at a few hertz that removes the DC an asymmetric waveform or drive
// leaves in a signal and changes nothing musical (under 0.03 dB at 40 Hz). Once its input has
// fallen silent, the little the filter still holds dies away within some tens of milliseconds
// instead of seconds and then ends exactly, so that silence after sound is exactly zero again (so
// does the answer to a steady offset); a state that is no longer a number is cleared.
class DcBlocker
{
public:
    static constexpr double cornerHz = 3.0;
    static constexpr double silentCornerHz = 40.0;   // how fast the remainder fades in silence

    void prepare (double sampleRate) noexcept
    {
        constexpr double twoPi = 6.283185307179586;
        pole = (float) std::exp (-twoPi * cornerHz / sampleRate);
        silentPole = (float) std::exp (-twoPi * silentCornerHz / sampleRate);
        reset();
    }

    void reset() noexcept
    {
        lastInput = 0.0f;
        lastOutput = 0.0f;
    }

    bool isSilent() const noexcept { return lastInput == 0.0f && lastOutput == 0.0f; }

    // Takes x as the input last seen: where a paused signal is expected to resume.
    void holdInputAt (float x) noexcept { lastInput = std::isfinite (x) ? x : 0.0f; }

    void process (float* x, int n) noexcept
    {
        const bool silent = lastInput == 0.0f && ::isSilent (x, n);

        if (silent)
        {
            float out = lastOutput;
            if (out == 0.0f)
                return;
            for (int k = 0; k < n; ++k)
            {
                out *= silentPole;
                x[k] = out;
            }
            lastOutput = std::abs (out) < 1.0e-7f ? 0.0f : out;
            return;
        }

        float previousIn = lastInput;
        float previousOut = lastOutput;
        for (int k = 0; k < n; ++k)
        {
            const float in = x[k];
            const float out = in - previousIn + pole * previousOut;
            previousIn = in;
            previousOut = out;
            x[k] = out;
        }

        if (! std::isfinite (previousIn) || ! std::isfinite (previousOut))
            previousIn = previousOut = 0.0f;
        // A steady input (the offset a drive gives on silence) ends in exactly zero, not in a
        // denormal that never quite leaves.
        if (std::abs (previousOut) < 1.0e-15f)
            previousOut = 0.0f;
        lastInput = previousIn;
        lastOutput = previousOut;
    }

private:
    float pole = 0.99961f;
    float silentPole = 0.99478f;
    float lastInput = 0.0f;
    float lastOutput = 0.0f;
};
