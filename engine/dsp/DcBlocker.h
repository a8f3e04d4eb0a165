#pragma once

#include "engine/dsp/CpuFeatures.h"
#include "engine/dsp/ExactCompare.h"
#include "engine/dsp/Silence.h"

#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
#endif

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
        fadePole = silentPole;
        reset();
    }

    void reset() noexcept
    {
        lastInput = 0.0f;
        lastOutput = 0.0f;
    }

    bool isSilent() const noexcept { return isExactlyZero (lastInput) && isExactlyZero (lastOutput); }

    // Whether what the filter holds when its input falls silent fades at the quick silent corner
    // (the default) or dies away at its own corner, as under a steady signal. After a drive or an
    // amp a note ends on a step of the DC their curves gave it, some -60 dBFS: left to its own
    // corner, that step ends as smoothly as it always has.
    void setQuickFade (bool quick) noexcept { fadePole = quick ? silentPole : pole; }

    void process (float* x, int n) noexcept
    {
        if (! processSilence (x, n))
            runFrom (lastInput, lastOutput, x, n);
    }

    // Two blockers (a stereo pair) over their channels: side by side in two lanes where the
    // processor allows, with the very operations of process() per lane, so each channel gets the
    // samples process() gives it.
    static void processPair (DcBlocker& first, DcBlocker& second, float* x, float* y, int n) noexcept
    {
#if defined(__SSE2__) || defined(_M_X64)
        if (! fourLanesRun())
        {
            first.process (x, n);
            second.process (y, n);
            return;
        }
        const bool firstDone = first.processSilence (x, n);
        const bool secondDone = second.processSilence (y, n);
        if (firstDone || secondDone)
        {
            if (! firstDone)
                first.runFrom (first.lastInput, first.lastOutput, x, n);
            if (! secondDone)
                second.runFrom (second.lastInput, second.lastOutput, y, n);
            return;
        }
        const __m128 pole = _mm_setr_ps (first.pole, second.pole, 0.0f, 0.0f);
        __m128 previousIn = _mm_setr_ps (first.lastInput, second.lastInput, 0.0f, 0.0f);
        __m128 previousOut = _mm_setr_ps (first.lastOutput, second.lastOutput, 0.0f, 0.0f);
        for (int k = 0; k < n; ++k)
        {
            const __m128 in = _mm_setr_ps (x[k], y[k], 0.0f, 0.0f);
            previousOut = _mm_add_ps (_mm_sub_ps (in, previousIn), _mm_mul_ps (pole, previousOut));
            previousIn = in;
            alignas (16) float out[4];
            _mm_store_ps (out, previousOut);
            x[k] = out[0];
            y[k] = out[1];
        }
        alignas (16) float ins[4], outs[4];
        _mm_store_ps (ins, previousIn);
        _mm_store_ps (outs, previousOut);
        first.finish (ins[0], outs[0]);
        second.finish (ins[1], outs[1]);
#else
        first.process (x, n);
        second.process (y, n);
#endif
    }

private:
    // Silence in and nothing left to fade: true once handled (or nothing to do).
    bool processSilence (float* x, int n) noexcept
    {
        const bool silent = isExactlyZero (lastInput) && ::isSilent (x, n);

        if (! silent)
            return false;
        float out = lastOutput;
        if (isExactlyZero (out))
            return true;
        for (int k = 0; k < n; ++k)
        {
            out *= fadePole;
            x[k] = out;
        }
        lastOutput = std::abs (out) < 1.0e-7f ? 0.0f : out;
        return true;
    }

    void runFrom (float previousIn, float previousOut, float* x, int n) noexcept
    {
        for (int k = 0; k < n; ++k)
        {
            const float in = x[k];
            const float out = in - previousIn + pole * previousOut;
            previousIn = in;
            previousOut = out;
            x[k] = out;
        }
        finish (previousIn, previousOut);
    }

    void finish (float previousIn, float previousOut) noexcept
    {
        if (! std::isfinite (previousIn) || ! std::isfinite (previousOut))
            previousIn = previousOut = 0.0f;
        // A steady input (the offset a drive gives on silence) ends in exactly zero, not in a
        // denormal that never quite leaves.
        if (std::abs (previousOut) < 1.0e-15f)
            previousOut = 0.0f;
        lastInput = previousIn;
        lastOutput = previousOut;
    }

    float pole = 0.99961f;
    float silentPole = 0.99478f;
    float fadePole = 0.99478f;
    float lastInput = 0.0f;
    float lastOutput = 0.0f;
};
