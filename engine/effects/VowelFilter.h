#pragma once

#include "engine/dsp/SectionFilter.h"

#include <array>

// Three parallel formant band-passes per channel (Q 7), moved through the vowels A, E, I, O, U by a
// position 0 .. 1 and scaled by a formant ratio. The output replaces the input (no dry path).
struct VowelFilter
{
    static constexpr int numFormants = 3;
    static constexpr int numVowels = 5;

    float sampleRate = 48000.0f;
    // Formants 0, 1, 2 of the left channel, then of the right.
    std::array<SvfStage, 2 * numFormants> stages {};

    // Formant frequencies in Hz of A, E, I, O, U, the order the position runs through.
    static constexpr float formants[numVowels][numFormants] {
        { 730.0f, 1090.0f, 2440.0f },
        { 530.0f, 1840.0f, 2480.0f },
        { 270.0f, 2290.0f, 3010.0f },
        { 570.0f,  840.0f, 2410.0f },
        { 300.0f,  870.0f, 2240.0f },
    };

    // Sets the formants for this position and ratio (every call; the integrator states are kept),
    // then filters n samples of both channels in place.
    void process (float* left, float* right, int n, float position, float formantRatio) noexcept;
    void reset() noexcept;
};
