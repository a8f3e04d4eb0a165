#pragma once

#include "engine/dsp/CpuFeatures.h"
#include "engine/dsp/FastMath.h"

#include <cmath>
#include <cstdint>

// One trapezoidal (zero-delay-feedback) state-variable stage. setup code writes g, k and the derived
// gains; svfTick leaves the low-pass, band-pass and high-pass outputs of the last sample.
struct SvfStage
{
    float g = 0.0f;   // prewarped gain tan (pi fc / sr)
    float k = 1.0f;   // damping, 1 / Q
    float a1 = 0.0f;
    float a2 = 0.0f;
    float a3 = 0.0f;
    float ic1eq = 0.0f;
    float ic2eq = 0.0f;
    float low = 0.0f;
    float band = 0.0f;
    float high = 0.0f;

    // Silences the stage; the coefficients stay.
    void clearState() noexcept
    {
        ic1eq = ic2eq = low = band = high = 0.0f;
    }
};

// Writes g, k, a1, a2, a3 of a stage for a cutoff already limited to the usable range.
inline void setSvfCoefficients (SvfStage& stage, float g, float k) noexcept
{
    stage.g = g;
    stage.k = k;
    stage.a1 = 1.0f / (1.0f + g * (g + k));
    stage.a2 = g * stage.a1;
    stage.a3 = g * stage.a2;
}

inline void svfTick (SvfStage& s, float x) noexcept
{
    const float u = x - s.ic2eq;
    const float bp = s.a1 * s.ic1eq + s.a2 * u;
    const float lp = s.ic2eq + s.a2 * s.ic1eq + s.a3 * u;
    s.ic1eq = 2.0f * bp - s.ic1eq;
    s.ic2eq = 2.0f * lp - s.ic2eq;
    s.band = bp;
    s.low = lp;
    s.high = x - s.k * bp - lp;
}

// The section filter types; "Vowel" (5) has its own filter and never runs through SectionFilter.
enum SectionFilterType : std::int32_t
{
    filterLp24 = 0,
    filterLp12 = 1,
    filterBandPass = 2,
    filterHighPass = 3,
    filterNotch = 4,
    filterVowel = 5
};

// Whether the block saturation and processFilterLanes run on the kernel here. Without one named, the
// widest that runs is taken; every one gives the very same values.
bool filterLaneKernelAvailable (LaneKernel kernel) noexcept;

// fastTanh (gain x) / root over n samples in place: SectionFilter::saturate's values, several
// samples at a time.
void saturateBlock (float* x, int n, float gain, float root) noexcept;
void saturateBlock (LaneKernel kernel, float* x, int n, float gain, float root) noexcept;

// The section filter: optional drive into one state-variable stage, or two in series for LP24.
struct SectionFilter
{
    SvfStage stage1;
    SvfStage stage2;   // run by LP24 only
    std::int32_t type = filterLp24;
    float drive = 0.0f;
    float driveGain = 1.0f;   // 1 + 6 drive, and its square root, kept by setupSectionFilter
    float driveRoot = 1.0f;
    // What the coefficients were last worked out from (a type of -1: nothing yet), so that a
    // setup with the same inputs costs a comparison.
    struct Inputs
    {
        std::int32_t type = -1;
        float cutoff = 0.0f, resonance = 0.0f, drive = 0.0f, sampleRate = 0.0f;
    } inputs;

    void clearState() noexcept
    {
        stage1.clearState();
        stage2.clearState();
    }

    bool drives() const noexcept { return drive > 0.001f; }

    float saturate (float x) const noexcept { return fastTanh (driveGain * x) / driveRoot; }

    float process (float x) noexcept
    {
        if (drives())
            x = saturate (x);
        return filterOnly (x);
    }

    // n samples in place; the same values as process() sample by sample.
    void processBlock (float* x, int n) noexcept
    {
        if (drives())
            saturateBlock (x, n, driveGain, driveRoot);
        filterBlock (x, n);
    }

    // processBlock without the drive: the stages alone.
    void filterBlock (float* x, int n) noexcept
    {
        // The stages live in locals through the loops, so the stores into x do not force them
        // back to memory every sample.
        SvfStage a = stage1, b = stage2;
        switch (type)
        {
            case filterLp24:
                for (int i = 0; i < n; ++i)
                {
                    svfTick (a, x[i]);
                    svfTick (b, a.low);
                    x[i] = b.low;
                }
                break;
            case filterLp12:     for (int i = 0; i < n; ++i) { svfTick (a, x[i]); x[i] = a.low; } break;
            case filterBandPass: for (int i = 0; i < n; ++i) { svfTick (a, x[i]); x[i] = a.band; } break;
            case filterHighPass: for (int i = 0; i < n; ++i) { svfTick (a, x[i]); x[i] = a.high; } break;
            case filterNotch:    for (int i = 0; i < n; ++i) { svfTick (a, x[i]); x[i] = a.low + a.high; } break;
            default:             for (int i = 0; i < n; ++i) svfTick (a, x[i]); break;
        }
        stage1 = a;
        stage2 = b;
    }

private:
    float filterOnly (float x) noexcept
    {
        svfTick (stage1, x);

        switch (type)
        {
            case filterLp24:
                svfTick (stage2, stage1.low);
                return stage2.low;
            case filterLp12:      return stage1.low;
            case filterBandPass:  return stage1.band;
            case filterHighPass:  return stage1.high;
            case filterNotch:     return stage1.low + stage1.high;
            default:              return x;
        }
    }
};

// Turns cutoff (Hz), resonance (0..1) and drive (0..1) into coefficients; the integrator states are
// kept so that a change between sub-blocks does not click.
void setupSectionFilter (SectionFilter& filter, int type, float cutoffHz, float resonance, float drive,
                         float sampleRate) noexcept;

// The modulated cutoff law shared by PARA and POLY filters, in Hz and always within 20 .. 20000.
// Settings is any record with the section fields cutoff, key, fenv, fvel, flfodep and lfoValue
// (a section's settings in the snapshot).
template <typename Settings>
float filterCutoff (const Settings& s, float note, float envelope, float velocity) noexcept
{
    const float octaves = (note - 60.0f) * s.key / 12.0f + envelope * s.fenv
                        + (velocity - 0.5f) * 2.0f * s.fvel + s.lfoValue * 2.0f * s.flfodep;
    const float fc = s.cutoff * std::exp2 (octaves);
    if (! (fc > 20.0f))   // also catches NaN
        return 20.0f;
    return fc < 20000.0f ? fc : 20000.0f;
}


// Filters of the same type side by side over their own sub-blocks of n samples, in place: the very
// values each filter's processBlock gives (the same operations in the same order, several lanes at
// a time where the processor allows). Any number of lanes, each with its own drive; filters of
// different types run one by one.
void processFilterLanes (SectionFilter* const* filters, float* const* samples, int lanes, int n) noexcept;
void processFilterLanes (LaneKernel kernel, SectionFilter* const* filters, float* const* samples, int lanes,
                         int n) noexcept;

// Gathers keys' filters and sub-blocks for processFilterLanes, up to width at a time; flushInto
// filters the gathered lanes and adds them to a sum in the order they were gathered. The width
// fills two vectors of eight lanes or four of four, whose independent runs overlap in time.
struct FilterLanes
{
    static constexpr int width = 16;
    static constexpr int maxSamples = 32;

    float samples[width][maxSamples];
    SectionFilter* filters[width] {};
    int count = 0;

    // The next lane's sub-block, filtered with this filter at the flush.
    float* next (SectionFilter& filter) noexcept
    {
        filters[count] = &filter;
        return samples[count++];
    }

    bool full() const noexcept { return count == width; }

    // Filters the gathered lanes in place; they stay gathered.
    void filter (int n) noexcept
    {
        float* lanes[width];
        for (int l = 0; l < count; ++l)
            lanes[l] = samples[l];
        processFilterLanes (filters, lanes, count, n);
    }

    void flushInto (float* sum, int n) noexcept
    {
        filter (n);
        for (int l = 0; l < count; ++l)
            for (int i = 0; i < n; ++i)
                sum[i] += samples[l][i];
        count = 0;
    }
};
