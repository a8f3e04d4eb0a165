#include "engine/effects/DriveAmp.h"

#include "engine/dsp/SampleRates.h"
#include "engine/dsp/FastMath.h"

#include <algorithm>
#include <cmath>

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
        default: return fastTanh (x + 0.15f) - 0.1489f; // offset by ~tanh 0.15 so silence stays silent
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

void DriveEffect::process (float* left, float* right, int numSamples, const DriveSettings& settings) noexcept
{
    const float preGain = 12.0f * unitRange (settings.drive) + 1.0f;
    const float outputScale = 1.0f / std::sqrt (preGain);
    // One-pole low-pass from 1500 Hz (tone 0) to 12000 Hz (tone 1).
    const float toneStep = 1.0f - std::exp (-twoPi * 1500.0f * std::pow (8.0f, unitRange (settings.drvtone)) / sampleRate);
    const int type = settings.drvtype;

    // A silent channel saturates the same zero every sample: its curve is taken once.
    const float curveOfSilence = driveCurve (type, 0.0f);
    auto run = [&] (float* samples, float& state)
    {
        bool silent = true;
        for (int k = 0; k < numSamples; ++k)
            silent = silent && samples[k] == 0.0f;
        if (silent)
        {
            for (int k = 0; k < numSamples; ++k)
            {
                state += (curveOfSilence - state) * toneStep;
                samples[k] = state * outputScale * 1.4f;
            }
            return;
        }
        for (int k = 0; k < numSamples; ++k)
        {
            const float y = driveCurve (type, preGain * samples[k]);
            state += (y - state) * toneStep;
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
    for (auto& channel : channels)
    {
        makeBiquad (channel.inputFilter, biquadHighPass, model.inputHz, 0.707f, 0.0f, sr);
        makeBiquad (channel.bassFilter, biquadPeak, model.bassHz, 0.7f, (unitRange (settings.ampbass) - 0.5f) * 24.0f, sr);
        makeBiquad (channel.midFilter, biquadPeak, model.midHz, 0.8f, (unitRange (settings.ampmid) - 0.5f) * 20.0f, sr);
        makeBiquad (channel.trebleFilter, biquadHighShelf, model.trebleHz, 0.7f, (unitRange (settings.amptreb) - 0.5f) * 24.0f, sr);
        for (size_t f = 0; f < channel.cabinetFilters.size(); ++f)
            makeBiquad (channel.cabinetFilters[f], cabinet[f].type, cabinet[f].hz, cabinet[f].q, cabinet[f].gainDb, sr);
    }
}

void AmpEffect::process (float* left, float* right, int numSamples, const AmpSettings& settings) noexcept
{
    updateCoefficients (settings);

    const int model = ampModelIndex (settings.amptype);
    const AmpModel& m = ampModels[model];
    const float preGain = m.drive * unitRange (settings.ampgain) + 1.0f;
    const float toneStep = 1.0f - std::exp (-twoPi * m.toneHz / sampleRate);
    const float outputGain = (1.5f * unitRange (settings.amplevel) + 0.25f) * m.gain / std::pow (preGain, 0.15f);

    processChannel (channels[0], left, numSamples, model, preGain, toneStep);
    processChannel (channels[1], right, numSamples, model, preGain, toneStep);
#if TESK_AMP_LANES
    if (useLanes)
    {
        processToneLanes (left, right, numSamples, outputGain);
        return;
    }
#endif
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
        const float s = std::tanh (h * preGain + 0.2f) - 0.1974f; // asymmetric; tanh 0.2 = 0.19738
        preamp += (s - preamp) * toneStep;
        samples[k] = shapes ? std::tanh (3.0f * preamp) : preamp;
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
// The tone stack and cabinet of both channels side by side, left and right in two lanes: per
// channel the very operations of processTone in the same order (both channels' filters share their
// coefficients), so the two give the same samples bit for bit, as the tests hold them to.
void AmpEffect::processToneLanes (float* left, float* right, int numSamples, float outputGain) noexcept
{
    constexpr int numFilters = 7;
    Biquad* filters[2][numFilters];
    for (size_t c = 0; c < 2; ++c)
    {
        auto& ch = channels[c];
        Biquad* list[numFilters] = { &ch.bassFilter, &ch.midFilter, &ch.trebleFilter, &ch.cabinetFilters[0],
                                     &ch.cabinetFilters[1], &ch.cabinetFilters[2], &ch.cabinetFilters[3] };
        std::copy (std::begin (list), std::end (list), filters[c]);
    }
    __m128 b0[numFilters], b1[numFilters], b2[numFilters], a1[numFilters], a2[numFilters], z1[numFilters], z2[numFilters];
    for (int f = 0; f < numFilters; ++f)
    {
        const Biquad& l = *filters[0][f];
        const Biquad& r = *filters[1][f];
        b0[f] = _mm_setr_ps (l.b0, r.b0, 0.0f, 0.0f);
        b1[f] = _mm_setr_ps (l.b1, r.b1, 0.0f, 0.0f);
        b2[f] = _mm_setr_ps (l.b2, r.b2, 0.0f, 0.0f);
        a1[f] = _mm_setr_ps (l.a1, r.a1, 0.0f, 0.0f);
        a2[f] = _mm_setr_ps (l.a2, r.a2, 0.0f, 0.0f);
        z1[f] = _mm_setr_ps (l.z1, r.z1, 0.0f, 0.0f);
        z2[f] = _mm_setr_ps (l.z2, r.z2, 0.0f, 0.0f);
    }
    const __m128 gain = _mm_set1_ps (outputGain);
    for (int k = 0; k < numSamples; ++k)
    {
        __m128 x = _mm_setr_ps (left[k], right[k], 0.0f, 0.0f);
        for (int f = 0; f < numFilters; ++f)
        {
            const __m128 y = _mm_add_ps (_mm_mul_ps (b0[f], x), z1[f]);
            z1[f] = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (b1[f], x), _mm_mul_ps (a1[f], y)), z2[f]);
            z2[f] = _mm_sub_ps (_mm_mul_ps (b2[f], x), _mm_mul_ps (a2[f], y));
            x = y;
        }
        alignas (16) float out[4];
        _mm_store_ps (out, _mm_mul_ps (x, gain));
        left[k] = out[0];
        right[k] = out[1];
    }
    for (int f = 0; f < numFilters; ++f)
    {
        alignas (16) float s1[4], s2[4];
        _mm_store_ps (s1, z1[f]);
        _mm_store_ps (s2, z2[f]);
        filters[0][f]->z1 = s1[0];
        filters[1][f]->z1 = s1[1];
        filters[0][f]->z2 = s2[0];
        filters[1][f]->z2 = s2[1];
    }
}
#endif
