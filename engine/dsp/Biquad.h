#pragma once

// Second-order section in transposed direct form II; coefficients normalised by a0.
// A default Biquad is a wire.
struct Biquad
{
    float b0 = 1.0f;
    float b1 = 0.0f;
    float b2 = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
    float z1 = 0.0f;
    float z2 = 0.0f;

    float process (float x) noexcept
    {
        const float y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }

    void reset() noexcept { z1 = z2 = 0.0f; }
};

// Filter shapes of makeBiquad; any other number designs the high shelf.
enum BiquadType : int
{
    biquadLowPass = 0,
    biquadHighPass = 1,
    biquadBandPass = 2,   // 0 dB at the centre
    biquadPeak = 3,
    biquadHighShelf = 4   // slope 1
};

// Cookbook designs. The frequency is limited to 0.45 of the sample rate; gainDb is used by the
// peaking and shelving shapes only. Writes the five coefficients and leaves z1, z2.
void makeBiquad (Biquad& biquad, int type, float frequency, float q, float gainDb, float sampleRate) noexcept;
