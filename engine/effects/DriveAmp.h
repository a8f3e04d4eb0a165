#pragma once

#include "engine/dsp/Biquad.h"
#include "engine/dsp/CpuFeatures.h"

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 #define TESK_AMP_LANES 1
#else
 #define TESK_AMP_LANES 0
#endif

#include <array>

// The drive's saturation curve: 1 "Transistor", 2 "Fuzz", any other type "Valve".
float driveCurve (int type, float x);

// The section settings the drive reads.
struct DriveSettings
{
    int drvtype = 0;
    float drive = 0.2f;
    float drvtone = 0.5f;

    // From any record with the same fields (a section's effect settings).
    template <typename Settings>
    static DriveSettings from (const Settings& s) { return { s.drvtype, s.drive, s.drvtone }; }
};

// The section settings the amp reads.
struct AmpSettings
{
    int amptype = 0;
    int ampcab = 0;
    float ampgain = 0.35f;
    float ampbass = 0.5f;
    float ampmid = 0.5f;
    float amptreb = 0.5f;
    float amplevel = 0.5f;

    template <typename Settings>
    static AmpSettings from (const Settings& s)
    {
        return { s.amptype, s.ampcab, s.ampgain, s.ampbass, s.ampmid, s.amptreb, s.amplevel };
    }
};

// Saturation with a tone low-pass; replaces the signal, both channels alike.
class DriveEffect
{
public:
    void prepare (double newSampleRate);
    void reset() noexcept;
    void process (float* left, float* right, int numSamples, const DriveSettings& settings) noexcept;

    template <typename Settings>
    void process (float* left, float* right, int numSamples, const Settings& settings) noexcept
    {
        process (left, right, numSamples, DriveSettings::from (settings));
    }

    float sampleRate = 48000.0f;
    float stateLeft = 0.0f, stateRight = 0.0f;

    // The curve four samples at a time and both channels' low-pass side by side where the
    // processor has lanes; sample by sample is their twin, which tests name as the scalar kernel.
    LaneKernel kernel = laneCap();
};

// Amplifier and cabinet: input high-pass, asymmetric preamp, the model's tone low-pass, a
// three-band tone stack and four cabinet filters; replaces the signal, both channels alike.
class AmpEffect
{
public:
    struct AmpChannel
    {
        Biquad inputFilter, bassFilter, midFilter, trebleFilter;
        std::array<Biquad, 4> cabinetFilters;
        float preampState = 0.0f;
    };

    // What the coefficients depend on: model, cabinet and the tone controls in hundredths.
    struct Key
    {
        int model = -1, cabinet = -1, bass = -1, mid = -1, treble = -1;
        bool operator== (const Key& o) const
        {
            return model == o.model && cabinet == o.cabinet && bass == o.bass && mid == o.mid && treble == o.treble;
        }
    };

    void prepare (double newSampleRate);
    void reset() noexcept;
    void process (float* left, float* right, int numSamples, const AmpSettings& settings) noexcept;
    void updateCoefficients (const AmpSettings& settings) noexcept;

    template <typename Settings>
    void process (float* left, float* right, int numSamples, const Settings& settings) noexcept
    {
        process (left, right, numSamples, AmpSettings::from (settings));
    }

    float sampleRate = 48000.0f;
    std::array<AmpChannel, 2> channels;
    Key parameterKey; // model -1: nothing computed yet, never matches

    // Both channels run side by side in lanes where the processor has them; the one-by-one
    // filters and shaping are their twin, which tests name as the scalar kernel.
    LaneKernel kernel = laneCap();

private:
    // The input high-pass, preamp and model's tone low-pass of one channel.
    void processChannel (AmpChannel& channel, float* samples, int numSamples, int model, float preGain,
                         float toneStep) noexcept;
    // The tone stack, cabinet and output level of one channel.
    void processTone (AmpChannel& channel, float* samples, int numSamples, float outputGain) noexcept;
#if TESK_AMP_LANES
    // The whole amp for both channels side by side, the twin of processChannel and processTone.
    void processLanes (float* left, float* right, int numSamples, bool shapesAfterTone, float preGain, float toneStep,
                       float outputGain) noexcept;
#endif
};
