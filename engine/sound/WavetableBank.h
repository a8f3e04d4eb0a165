#pragma once

#include <vector>

// The 64 band-limited single-cycle wavetables of the synth's oscillator 1. Each table holds
// 10 mip levels; level L carries harmonics 1 .. max(1, 1023 >> L) and no DC. A level is one
// 2048-sample cycle followed by a guard sample equal to its first, for linear interpolation.
// Built once per process and immutable afterwards, so any thread may read it without a lock.
class WavetableBank
{
public:
    static constexpr int numTables = 64;
    static constexpr int numLevels = 10;
    static constexpr int cycleLength = 2048;
    static constexpr int levelStride = cycleLength + 1;
    static constexpr int tableStride = numLevels * levelStride;

    // The process-wide bank, built by the first caller; concurrent first callers wait for that one build.
    static const WavetableBank& get();

    // A fresh bank, computed from scratch every call (the cached one comes from get()).
    static WavetableBank build();

    // How many banks this process has computed so far.
    static int buildCount() noexcept;

    WavetableBank (WavetableBank&&) noexcept = default;
    WavetableBank& operator= (WavetableBank&&) noexcept = default;
    WavetableBank (const WavetableBank&) = delete;
    WavetableBank& operator= (const WavetableBank&) = delete;

    // Table t (clamped to 0 .. 63): numLevels consecutive levels of levelStride samples.
    const float* table (int t) const noexcept
    {
        return samples.data() + clampIndex (t, numTables) * tableStride;
    }

    // Level L (clamped to 0 .. 9) of table t: cycleLength samples plus the guard.
    const float* level (int t, int L) const noexcept
    {
        return table (t) + clampIndex (L, numLevels) * levelStride;
    }

    // Linear interpolation in one level at a phase in cycles. A phase outside [0, 1) (exactly 1,
    // above, negative or NaN) reads as phase 0, so a read never strays into the next level or
    // past the bank.
    static float read (const float* levelSamples, float phase) noexcept
    {
        const float position = phase * static_cast<float> (cycleLength);
        if (! (position >= 0.0f && position < static_cast<float> (cycleLength)))
            return levelSamples[0];
        const int i = static_cast<int> (position);
        const float frac = position - static_cast<float> (i);
        return levelSamples[i] + (levelSamples[i + 1] - levelSamples[i]) * frac;
    }

    float read (int t, int L, float phase) const noexcept { return read (level (t, L), phase); }

private:
    WavetableBank();

    static int clampIndex (int i, int count) noexcept { return i < 0 ? 0 : (i >= count ? count - 1 : i); }

    std::vector<float> samples;
};

// Amplitude of harmonic k of built-in table 0 .. 10; 0 for any other table or k < 1.
float harmonicRecipe (int table, int k) noexcept;

// Catalogue name of table 11 .. 63; the empty text for any other table.
const char* waveName (int table) noexcept;

// The mip level 0 .. 9 whose harmonics all fit below Nyquist for a fundamental of `frequency`
// (anything below 1 Hz counts as 1 Hz). A non-positive or NaN ratio gives the safest level, 9.
int mipLevelFor (float frequency, float sampleRate) noexcept;

// RMS of one 2048-sample cycle, summed in double precision.
float tableRms (const float* cycle) noexcept;
