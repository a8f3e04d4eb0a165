#pragma once

#include "engine/dsp/Biquad.h"
#include "engine/dsp/CpuFeatures.h"

#include <array>

// The strings' voicing: high-pass, body peak and low-pass of the chosen preset, then a 4 kHz high
// shelf for the brilliance. Coefficients are kept between calls and recomputed only when the voicing
// or the brilliance changes.
struct VoicingEq
{
    float sampleRate = 48000.0f;
    float lastBrilliance = -100.0f;
    int lastVoicing = -1;   // -1 forces the next process() to compute
    // High-pass, peak, low-pass, high shelf, in processing order; identical for both channels.
    std::array<Biquad, 4> leftChain {};
    std::array<Biquad, 4> rightChain {};
    LaneKernel kernel = laneCap();   // the scalar kernel runs the channels one by one, the lanes' reference

    struct Preset
    {
        float highPassHz, peakHz, peakGainDb, lowPassHz;
    };

    // "Violin", "Viola", "Cello", "Full".
    static constexpr Preset presets[4] {
        { 200.0f, 3000.0f, 6.0f, 6500.0f },
        { 140.0f, 1800.0f, 4.0f, 4800.0f },
        {  55.0f,  350.0f, 4.0f, 3200.0f },
        {  70.0f, 1200.0f, 2.0f, 6500.0f },
    };

    // Smaller brilliance changes than this (dB) keep the current coefficients.
    static constexpr float brillianceThreshold = 0.01f;

    void process (float* left, float* right, int n, int voicing, float brillianceDb) noexcept;
    // Silences the filters; the coefficients and the cache stay.
    void reset() noexcept;
};
