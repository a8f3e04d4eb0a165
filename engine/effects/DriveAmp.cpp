#include "engine/effects/DriveAmp.h"

#include "engine/dsp/SampleRates.h"
#include "engine/dsp/FastMath.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace
{
constexpr float twoPi = 6.2831853f;

float usableSampleRate (double rate)
{
    return (float) SampleRates::clamped (rate);
}

float unitRange (float x)
{
    return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
}

// The valve curve and the amp's preamp lean their tanh to one side for even harmonics, and take
// off what that lean gives at zero, to the bit, so that silence in stays exactly silence out.
constexpr float valveBias = 0.15f;
constexpr float valveOffset = fastTanh (valveBias);
constexpr float preampBias = 0.2f;
const float preampOffset = tanhFloat (preampBias);
} // namespace

float driveCurve (int type, float x)
{
    switch (type)
    {
        case 1: return x / (std::abs (x) + 1.0f);
        case 2:
        {
            const float magnitude = 1.0f - std::exp (-3.0f * std::abs (x));
            return x >= 0.0f ? magnitude : -magnitude;
        }
        default: return fastTanh (x + valveBias) - valveOffset;
    }
}

//==============================================================================
void DriveEffect::prepare (double newSampleRate)
{
    sampleRate = usableSampleRate (newSampleRate);
}

void DriveEffect::reset() noexcept
{
    stateLeft = stateRight = 0.0f;
}

namespace
{
#if TESK_TANH_LANES
// samples[k] = four (samples[k..k+3]) over a run, the last few padded with zeros.
template <typename Four>
void inFours (float* samples, int numSamples, Four&& four) noexcept
{
    int k = 0;
    for (; k + 4 <= numSamples; k += 4)
        _mm_storeu_ps (samples + k, four (_mm_loadu_ps (samples + k)));
    if (k < numSamples)
    {
        alignas (16) float tail[4] = {};
        std::copy (samples + k, samples + numSamples, tail);
        _mm_store_ps (tail, four (_mm_load_ps (tail)));
        std::copy (tail, tail + (numSamples - k), samples + k);
    }
}
#endif

// Whether every sample is a zero of either sign, without stopping early so it runs in lanes.
bool allZero (const float* samples, int numSamples) noexcept
{
    std::uint32_t magnitudes = 0;
    for (int k = 0; k < numSamples; ++k)
    {
        std::uint32_t bits;
        std::memcpy (&bits, samples + k, sizeof bits);
        magnitudes |= bits & 0x7fffffffu;
    }
    return magnitudes == 0;
}

// driveCurve (type, gain * samples[k]) in place.
void driveRun (int type, float gain, float* samples, int numSamples, bool lanes) noexcept
{
#if TESK_TANH_LANES
    if (lanes && type != 2)
    {
        const __m128 g = _mm_set1_ps (gain);
        inFours (samples, numSamples, [type, g] (__m128 x)
        {
            x = _mm_mul_ps (g, x);
            if (type == 1)
                return _mm_div_ps (x, _mm_add_ps (_mm_andnot_ps (_mm_set1_ps (-0.0f), x), _mm_set1_ps (1.0f)));
            return _mm_sub_ps (fastTanhLanes (_mm_add_ps (x, _mm_set1_ps (valveBias))), _mm_set1_ps (valveOffset));
        });
        return;
    }
#endif
    (void) lanes;
    for (int k = 0; k < numSamples; ++k)
        samples[k] = driveCurve (type, gain * samples[k]);
}

#if TESK_AMP_LANES
__m128 pairAt (const float* left, const float* right, int k) noexcept
{
    return _mm_unpacklo_ps (_mm_load_ss (left + k), _mm_load_ss (right + k));
}

void storePair (__m128 v, float* left, float* right, int k) noexcept
{
    _mm_store_ss (left + k, v);
    _mm_store_ss (right + k, _mm_shuffle_ps (v, v, _MM_SHUFFLE (1, 1, 1, 1)));
}
#endif
} // namespace

void DriveEffect::process (float* left, float* right, int numSamples, const DriveSettings& settings) noexcept
{
    const float preGain = 12.0f * unitRange (settings.drive) + 1.0f;
    const float outputScale = 1.0f / std::sqrt (preGain);
    // One-pole low-pass from 1500 Hz (tone 0) to 12000 Hz (tone 1).
    const float toneStep = 1.0f - std::exp (-twoPi * 1500.0f * std::pow (8.0f, unitRange (settings.drvtone)) / sampleRate);
    const int type = settings.drvtype;
    const bool useLanes = kernel != LaneKernel::scalar && fourLanesRun();

    // The curve of every sample in place; a silent channel saturates the same zero every sample,
    // its curve is taken once. The library's exponential of "Fuzz" has no lanes: with lanes it is
    // taken in the low-pass's loop, whose chain of dependent steps then overlaps the calls.
#if TESK_AMP_LANES
    const bool curveInLowPass = useLanes && type == 2;
#else
    const bool curveInLowPass = false;
#endif
    const float curveOfSilence = driveCurve (type, 0.0f);
    bool shapeInLowPass[2] = { false, false };
    for (int c = 0; c < 2; ++c)
    {
        float* samples = c == 0 ? left : right;
        if (allZero (samples, numSamples))
            std::fill (samples, samples + numSamples, curveOfSilence);
        else if (curveInLowPass)
            shapeInLowPass[c] = true;
        else
            driveRun (type, preGain, samples, numSamples, useLanes);
    }

    // The tone low-pass, both channels side by side where the processor has lanes.
#if TESK_AMP_LANES
    if (useLanes)
    {
        __m128 state = _mm_setr_ps (stateLeft, stateRight, 0.0f, 0.0f);
        const __m128 step = _mm_set1_ps (toneStep), scale = _mm_set1_ps (outputScale), level = _mm_set1_ps (1.4f);
        auto lowPass = [&] (auto&& input)
        {
            for (int k = 0; k < numSamples; ++k)
            {
                state = _mm_add_ps (state, _mm_mul_ps (_mm_sub_ps (input (k), state), step));
                storePair (_mm_mul_ps (_mm_mul_ps (state, scale), level), left, right, k);
            }
        };
        if (shapeInLowPass[0] || shapeInLowPass[1])
            lowPass ([&] (int k)
            {
                const float l = shapeInLowPass[0] ? driveCurve (type, preGain * left[k]) : left[k];
                const float r = shapeInLowPass[1] ? driveCurve (type, preGain * right[k]) : right[k];
                return _mm_setr_ps (l, r, 0.0f, 0.0f);
            });
        else
            lowPass ([left, right] (int k) { return pairAt (left, right, k); });
        alignas (16) float states[4];
        _mm_store_ps (states, state);
        stateLeft = states[0];
        stateRight = states[1];
        return;
    }
#endif
    auto run = [&] (float* samples, float& state)
    {
        for (int k = 0; k < numSamples; ++k)
        {
            state += (samples[k] - state) * toneStep;
            samples[k] = state * outputScale * 1.4f;
        }
    };
    run (left, stateLeft);
    run (right, stateRight);
}

//==============================================================================
namespace
{
struct AmpModel
{
    float drive, toneHz, inputHz, bassHz, midHz, trebleHz, gain;
    bool shapesAfterTone; // "Stack": tanh (3 z) after the tone low-pass
};

constexpr AmpModel ampModels[4] = {
    //  D    tone   input bass  mid   treble gain
    { 6.0f, 7000.0f, 90.0f, 120.0f, 700.0f, 3200.0f, 0.7f, false },  // "Combo"
    { 30.0f, 5500.0f, 90.0f, 120.0f, 700.0f, 3200.0f, 0.7f, false }, // "British"
    { 90.0f, 4200.0f, 90.0f, 120.0f, 700.0f, 3200.0f, 0.45f, true }, // "Stack"
    { 12.0f, 3500.0f, 35.0f, 80.0f, 500.0f, 2500.0f, 0.7f, false },  // "Bass"
};

struct CabinetFilter
{
    int type;
    float hz, q, gainDb;
};

constexpr CabinetFilter cabinets[3][4] = {
    // "1x12 Open"
    { { biquadHighPass, 85.0f, 0.8f, 0.0f }, { biquadPeak, 115.0f, 1.2f, 3.0f },
      { biquadPeak, 2600.0f, 1.5f, -3.0f }, { biquadLowPass, 5200.0f, 0.8f, 0.0f } },
    // "4x12 Closed"
    { { biquadHighPass, 65.0f, 0.9f, 0.0f }, { biquadPeak, 100.0f, 1.0f, 5.0f },
      { biquadPeak, 1800.0f, 1.2f, 3.0f }, { biquadLowPass, 3800.0f, 0.9f, 0.0f } },
    // "Direct": four 0 dB peaks, wires
    { { biquadPeak, 1000.0f, 1.0f, 0.0f }, { biquadPeak, 1000.0f, 1.0f, 0.0f },
      { biquadPeak, 1000.0f, 1.0f, 0.0f }, { biquadPeak, 1000.0f, 1.0f, 0.0f } },
};

// The model indexes four-entry tables: anything outside them plays the nearest model.
int ampModelIndex (int amptype)
{
    return std::clamp (amptype, 0, 3);
}

int cabinetIndex (int ampcab)
{
    return ampcab == 0 || ampcab == 1 ? ampcab : 2;
}

int hundredths (float x)
{
    return (int) (unitRange (x) * 100.0f);
}
} // namespace

void AmpEffect::prepare (double newSampleRate)
{
    sampleRate = usableSampleRate (newSampleRate);
    parameterKey = Key {};
}

void AmpEffect::reset() noexcept
{
    for (auto& channel : channels)
    {
        channel.inputFilter.reset();
        channel.bassFilter.reset();
        channel.midFilter.reset();
        channel.trebleFilter.reset();
        for (auto& bq : channel.cabinetFilters)
            bq.reset();
        channel.preampState = 0.0f;
    }
}

void AmpEffect::updateCoefficients (const AmpSettings& settings) noexcept
{
    const Key key { ampModelIndex (settings.amptype), cabinetIndex (settings.ampcab), hundredths (settings.ampbass),
                    hundredths (settings.ampmid), hundredths (settings.amptreb) };
    if (key == parameterKey)
        return;
    parameterKey = key;

    const AmpModel& model = ampModels[key.model];
    const auto& cabinet = cabinets[key.cabinet];
    const float sr = sampleRate;
    // Both channels' filters share their coefficients: each is designed once, the right channel's
    // filter takes the left's and keeps its own state.
    auto design = [this, sr] (auto&& filterOf, int type, float hz, float q, float gainDb)
    {
        Biquad& first = filterOf (channels[0]);
        makeBiquad (first, type, hz, q, gainDb, sr);
        Biquad& second = filterOf (channels[1]);
        second.b0 = first.b0;
        second.b1 = first.b1;
        second.b2 = first.b2;
        second.a1 = first.a1;
        second.a2 = first.a2;
    };
    design ([] (AmpChannel& c) -> Biquad& { return c.inputFilter; }, biquadHighPass, model.inputHz, 0.707f, 0.0f);
    design ([] (AmpChannel& c) -> Biquad& { return c.bassFilter; }, biquadPeak, model.bassHz, 0.7f,
            (unitRange (settings.ampbass) - 0.5f) * 24.0f);
    design ([] (AmpChannel& c) -> Biquad& { return c.midFilter; }, biquadPeak, model.midHz, 0.8f,
            (unitRange (settings.ampmid) - 0.5f) * 20.0f);
    design ([] (AmpChannel& c) -> Biquad& { return c.trebleFilter; }, biquadHighShelf, model.trebleHz, 0.7f,
            (unitRange (settings.amptreb) - 0.5f) * 24.0f);
    for (size_t f = 0; f < std::size (cabinet); ++f)
        design ([f] (AmpChannel& c) -> Biquad& { return c.cabinetFilters[f]; }, cabinet[f].type, cabinet[f].hz,
                cabinet[f].q, cabinet[f].gainDb);
}

void AmpEffect::process (float* left, float* right, int numSamples, const AmpSettings& settings) noexcept
{
    updateCoefficients (settings);

    const int model = ampModelIndex (settings.amptype);
    const AmpModel& m = ampModels[model];
    const float preGain = m.drive * unitRange (settings.ampgain) + 1.0f;
    const float toneStep = 1.0f - std::exp (-twoPi * m.toneHz / sampleRate);
    const float outputGain = (1.5f * unitRange (settings.amplevel) + 0.25f) * m.gain / std::pow (preGain, 0.15f);
    const bool useLanes = kernel != LaneKernel::scalar && fourLanesRun();

#if TESK_AMP_LANES
    if (useLanes)
    {
        processLanes (left, right, numSamples, m.shapesAfterTone, preGain, toneStep, outputGain);
        return;
    }
#endif
    processChannel (channels[0], left, numSamples, model, preGain, toneStep);
    processChannel (channels[1], right, numSamples, model, preGain, toneStep);
    processTone (channels[0], left, numSamples, outputGain);
    processTone (channels[1], right, numSamples, outputGain);
}

void AmpEffect::processChannel (AmpChannel& ch, float* samples, int numSamples, int model, float preGain,
                                float toneStep) noexcept
{
    const bool shapes = ampModels[model].shapesAfterTone;
    // The preamp over the whole run with its state in registers; the filters after it follow.
    Biquad input = ch.inputFilter;
    float preamp = ch.preampState;
    for (int k = 0; k < numSamples; ++k)
    {
        const float h = input.process (samples[k]);
        const float s = tanhFloat (h * preGain + preampBias) - preampOffset;
        preamp += (s - preamp) * toneStep;
        samples[k] = shapes ? tanhFloat (3.0f * preamp) : preamp;
    }
    ch.inputFilter = input;
    ch.preampState = preamp;
}

// Each filter over the whole run with its state in registers: the same operations on the same
// values in the same order for every sample.
void AmpEffect::processTone (AmpChannel& ch, float* samples, int numSamples, float outputGain) noexcept
{
    auto run = [samples, numSamples] (Biquad& filter)
    {
        Biquad f = filter;
        for (int k = 0; k < numSamples; ++k)
            samples[k] = f.process (samples[k]);
        filter = f;
    };
    run (ch.bassFilter);
    run (ch.midFilter);
    run (ch.trebleFilter);
    for (auto& bq : ch.cabinetFilters)
        run (bq);
    for (int k = 0; k < numSamples; ++k)
        samples[k] *= outputGain;
}

#if TESK_AMP_LANES
namespace
{
// samples[k] = tanh (samples[k]) - offset, four samples at a time.
void shapeRun (float* samples, int numSamples, float offset) noexcept
{
    const __m128 o = _mm_set1_ps (offset);
    inFours (samples, numSamples, [o] (__m128 x) { return _mm_sub_ps (tanhFloatLanes (x), o); });
}

// The tone stack and cabinet of both channels, seven filters in four vectors: each vector holds two
// filters that follow each other, left and right of the first in its low lanes and of the second in
// its high lanes, the second a sample behind the first. Step n puts sample n into the bass filter
// and takes sample n - 3 out of the last cabinet filter; the first and last three steps leave the
// filters that have no sample there as they are. Where no shaping follows the preamp, its low-pass
// comes first.
template <bool withLowPass>
void runToneLanes (AmpEffect::AmpChannel& l, AmpEffect::AmpChannel& r, float* left, float* right, int numSamples,
                   __m128& preamp, float toneStep, float outputGain) noexcept
{
    auto& lc = l.cabinetFilters;
    auto& rc = r.cabinetFilters;
    Biquad* const order[4][4] = { { &l.bassFilter, &r.bassFilter, &l.midFilter, &r.midFilter },
                                  { &l.trebleFilter, &r.trebleFilter, &lc[0], &rc[0] },
                                  { &lc[1], &rc[1], &lc[2], &rc[2] },
                                  { &lc[3], &rc[3], nullptr, nullptr } };
    BiquadLanes pairs[4];
    for (int p = 0; p < 4; ++p)
        pairs[p] = BiquadLanes::of ({ order[p][0], order[p][1], order[p][2], order[p][3] });

    const __m128 step = _mm_set1_ps (toneStep), level = _mm_set1_ps (outputGain);
    __m128 out[4] = { _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps() };
    auto input = [&] (int n)
    {
        __m128 x = pairAt (left, right, n);
        if constexpr (withLowPass)
        {
            preamp = _mm_add_ps (preamp, _mm_mul_ps (_mm_sub_ps (x, preamp), step));
            x = preamp;
        }
        return x;
    };
    // Each vector's input: the high lanes of the one before it now, and its own low lanes of the
    // step before.
    auto feed = [&] (int p, __m128 first) { return _mm_shuffle_ps (first, out[p], _MM_SHUFFLE (1, 0, 3, 2)); };

    auto edgeStep = [&] (int n)
    {
        auto lanesAt = [n, numSamples] (int delay)
        {
            const int sample = n - delay;
            return sample >= 0 && sample < numSamples ? -1 : 0;
        };
        __m128 x = n < numSamples ? _mm_movelh_ps (input (n), out[0]) : _mm_movelh_ps (_mm_setzero_ps(), out[0]);
        for (int p = 0; p < 4; ++p)
        {
            const int low = lanesAt (p), high = lanesAt (p + 1);
            const __m128 active = _mm_castsi128_ps (_mm_setr_epi32 (low, low, high, high));
            const __m128 y = pairs[p].process (p == 0 ? x : feed (p, out[p - 1]), active);
            out[p] = y;
        }
        if (n >= 3 && n - 3 < numSamples)
            storePair (_mm_mul_ps (out[3], level), left, right, n - 3);
    };

    const int lastSteady = numSamples - 1;
    int n = 0;
    for (; n < 3 && n <= lastSteady + 3; ++n)
        edgeStep (n);
    for (; n <= lastSteady; ++n)
    {
        out[0] = pairs[0].process (_mm_movelh_ps (input (n), out[0]));
        out[1] = pairs[1].process (feed (1, out[0]));
        out[2] = pairs[2].process (feed (2, out[1]));
        out[3] = pairs[3].process (feed (3, out[2]));
        storePair (_mm_mul_ps (out[3], level), left, right, n - 3);
    }
    for (; n <= lastSteady + 3; ++n)
        edgeStep (n);

    for (int p = 0; p < 4; ++p)
        pairs[p].storeTo (order[p]);
}
} // namespace

// Both channels in the lanes of each filter and the preamp's tanh four samples at a time: per
// channel the very operations of processChannel and processTone in the same order (both channels'
// filters share their coefficients), so the two give the same samples bit for bit, as the tests
// hold them to.
void AmpEffect::processLanes (float* left, float* right, int numSamples, bool shapesAfterTone, float preGain,
                              float toneStep, float outputGain) noexcept
{
    AmpChannel& l = channels[0];
    AmpChannel& r = channels[1];

    // The input high-pass leaves the preamp's argument in place.
    BiquadLanes input = BiquadLanes::of (l.inputFilter, r.inputFilter);
    const __m128 gain = _mm_set1_ps (preGain), bias = _mm_set1_ps (preampBias);
    for (int k = 0; k < numSamples; ++k)
        storePair (_mm_add_ps (_mm_mul_ps (input.process (pairAt (left, right, k)), gain), bias), left, right, k);
    input.storeTo (l.inputFilter, r.inputFilter);

    shapeRun (left, numSamples, preampOffset);
    shapeRun (right, numSamples, preampOffset);

    __m128 preamp = _mm_setr_ps (l.preampState, r.preampState, 0.0f, 0.0f);
    if (shapesAfterTone)
    {
        const __m128 step = _mm_set1_ps (toneStep), three = _mm_set1_ps (3.0f);
        for (int k = 0; k < numSamples; ++k)
        {
            preamp = _mm_add_ps (preamp, _mm_mul_ps (_mm_sub_ps (pairAt (left, right, k), preamp), step));
            storePair (_mm_mul_ps (three, preamp), left, right, k);
        }
        shapeRun (left, numSamples, 0.0f);
        shapeRun (right, numSamples, 0.0f);
        runToneLanes<false> (l, r, left, right, numSamples, preamp, toneStep, outputGain);
    }
    else
        runToneLanes<true> (l, r, left, right, numSamples, preamp, toneStep, outputGain);

    alignas (16) float state[4];
    _mm_store_ps (state, preamp);
    l.preampState = state[0];
    r.preampState = state[1];
}
#endif
