/*
 * Blends the formants of two neighbouring vowels into three resonant stages per channel, then
 * replaces each sample with the weighted sum of its channel's band outputs; the stage states run
 * on between calls until reset().
 */
#include "engine/effects/VowelFilter.h"

#include <algorithm>
#include <cmath>

void VowelFilter::process (float* left, float* right, int n, float position, float formantRatio) noexcept
{
    // NaN positions land on vowel A.
    const float c = std::clamp (std::isnan (position) ? 0.0f : 4.0f * position, 0.0f, 3.999f);
    // The cap at 3.999 keeps vowel + 1 within the table. Position 0.6 gives c = 2.4, so 0.6 * 270
    // + 0.4 * 570 = 390 Hz for the first formant at ratio 1.
    const int vowel = (int) c;
    const float f = c - (float) vowel;
    const float upper = 0.45f * sampleRate;
    const float k = 1.0f / 7.0f;

    for (int j = 0; j < numFormants; ++j)
    {
        const float formant = ((1.0f - f) * formants[vowel][j] + f * formants[vowel + 1][j]) * formantRatio;
        const float limited = formant < upper ? formant : upper;   // NaN takes the upper limit
        // Between 10 Hz and 0.45 of the rate the tangent stays positive and finite, even for a
        // zero ratio.
        const float fc = std::max (10.0f, limited);
        const float g = std::tan (3.14159265358979f * fc / sampleRate);
        setSvfCoefficients (stages[(size_t) j], g, k);
        setSvfCoefficients (stages[(size_t) (numFormants + j)], g, k);
    }

    auto run = [] (SvfStage* s, float* samples, int count) noexcept
    {
        for (int i = 0; i < count; ++i)
        {
            const float x = samples[i];
            svfTick (s[0], x);
            svfTick (s[1], x);
            svfTick (s[2], x);
            samples[i] = 2.2f * (s[0].band + 0.7f * s[1].band + 0.45f * s[2].band);
        }
    };
    run (stages.data(), left, n);
    run (stages.data() + numFormants, right, n);
}

void VowelFilter::reset() noexcept
{
    for (auto& stage : stages)
        stage.clearState();
}
