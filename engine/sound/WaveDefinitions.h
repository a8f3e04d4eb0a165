#pragma once

#include <array>

// One catalogue wave: either a harmonic amplitude law or a shape drawn in the time domain
// and analysed. Row r of `waveDefinitions` describes wavetable 11 + r.
struct WaveDefinition
{
    using Law = float (*) (int k, float p1, float p2);

    static constexpr int drawnShape = 0;
    static constexpr int harmonicLaw = 1;

    const char* name;
    const char* category;
    int kind;           // drawnShape or harmonicLaw
    float p1;           // law parameter, or the shape code of a drawn shape
    float p2;
    Law harmonic;       // amplitude of harmonic k >= 1; null for drawn shapes

    // The drawn shape of code p1 at phase x (0 .. 1).
    float shapeValue (float x) const noexcept;
};

constexpr int numWaveDefinitions = 53;
constexpr int firstCatalogueTable = 11;

extern const std::array<WaveDefinition, numWaveDefinitions> waveDefinitions;
