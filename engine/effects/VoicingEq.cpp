/*
 * Runs both channels of a block in place through four biquads in series. The coefficients are
 * designed on the left chain and copied to the right, while each channel keeps its own filter
 * state from call to call. Two paths then do the filtering, side by side in lanes or one channel
 * after the other, and both start from the chains and leave their states there.
 */
#include "engine/effects/VoicingEq.h"

#include <algorithm>
#include <cmath>

void VoicingEq::process (float* left, float* right, int n, int voicing, float brillianceDb) noexcept
{
    // A NaN stored in lastBrilliance would make every later threshold comparison false, so
    // non-finite values count as 0 dB.
    const float brilliance = std::isfinite (brillianceDb) ? brillianceDb : 0.0f;

    // The difference is taken from the last applied value, so slow moves add up: steps of 0.004 dB
    // recompute at the third, 0.012.
    if (voicing != lastVoicing || std::abs (brilliance - lastBrilliance) > brillianceThreshold)
    {
        const auto& p = presets[std::clamp (voicing, 0, 3)];
        auto& chain = leftChain;
        makeBiquad (chain[0], biquadHighPass, p.highPassHz, 0.707f, 0.0f, sampleRate);
        makeBiquad (chain[1], biquadPeak, p.peakHz, 1.2f, p.peakGainDb, sampleRate);
        makeBiquad (chain[2], biquadLowPass, p.lowPassHz, 0.707f, 0.0f, sampleRate);
        makeBiquad (chain[3], biquadHighShelf, 4000.0f, 0.707f, brilliance, sampleRate);
        // Only the coefficients are copied; assigning the whole biquad would overwrite the right
        // channel's filter state with the left's.
        for (size_t b = 0; b < chain.size(); ++b)
        {
            auto& r = rightChain[b];
            r.b0 = chain[b].b0;
            r.b1 = chain[b].b1;
            r.b2 = chain[b].b2;
            r.a1 = chain[b].a1;
            r.a2 = chain[b].a2;
        }
        lastVoicing = voicing;
        lastBrilliance = brilliance;
    }

#if TESK_BIQUAD_LANES
    if (kernel != LaneKernel::scalar && fourLanesRun())
    {
        // Left and right side by side: per lane the operations of the one-by-one loop below.
        BiquadLanes stages[4] = { BiquadLanes::of (leftChain[0], rightChain[0]), BiquadLanes::of (leftChain[1], rightChain[1]),
                                  BiquadLanes::of (leftChain[2], rightChain[2]), BiquadLanes::of (leftChain[3], rightChain[3]) };
        for (int i = 0; i < n; ++i)
        {
            __m128 x = _mm_setr_ps (left[i], right[i], 0.0f, 0.0f);
            for (auto& stage : stages)
                x = stage.process (x);
            alignas (16) float out[4];
            _mm_store_ps (out, x);
            left[i] = out[0];
            right[i] = out[1];
        }
        // Without this the next call would resume from the states before this block.
        for (size_t b = 0; b < 4; ++b)
            stages[b].storeTo (leftChain[b], rightChain[b]);
        return;
    }
#endif

    auto run = [] (std::array<Biquad, 4>& chain, float* samples, int count) noexcept
    {
        for (int i = 0; i < count; ++i)
        {
            float x = samples[i];
            for (auto& biquad : chain)
                x = biquad.process (x);
            samples[i] = x;
        }
    };
    run (leftChain, left, n);
    run (rightChain, right, n);
}

void VoicingEq::reset() noexcept
{
    for (auto& biquad : leftChain)
        biquad.reset();
    for (auto& biquad : rightChain)
        biquad.reset();
}
