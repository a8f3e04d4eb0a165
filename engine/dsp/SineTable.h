#pragma once

#include <array>
#include <cmath>

// One period of sine in 4096 intervals plus a guard entry equal to sin 2 pi, so that linear
// interpolation never reads past the end. Shared by every oscillator and LFO of the engine.
constexpr int sineTableIntervals = 4096;

using SineTableData = std::array<float, sineTableIntervals + 1>;

SineTableData buildSineTable();

// Built on the first call (thread-safe); the engine calls it once at construction so that no
// audio callback pays for the build. Inline so that a lookup costs a guard test, not a call.
inline const SineTableData& sineTable()
{
    static const SineTableData table = buildSineTable();
    return table;
}

namespace SineTableDetail
{
    // f in [0, 1]; f == 1 (a phase a hair below a whole cycle) reads entry 0, as does anything
    // that is not a finite number, so no entry past the guard is ever touched.
    inline float lookup (const SineTableData& table, float f) noexcept
    {
        float p = f * (float) sineTableIntervals;
        if (! (p >= 0.0f && p < (float) sineTableIntervals))
            p = 0.0f;
        const int i = (int) p;
        const float frac = p - (float) i;
        const float a = table[(size_t) i];
        return a + (table[(size_t) i + 1] - a) * frac;
    }
}

// Sine of a phase in cycles; any real value, wrapped to its fraction.
inline float sineAt (float phase) noexcept
{
    return SineTableDetail::lookup (sineTable(), phase - std::floor (phase));
}

// The same with the table fetched once by the caller: hot loops hoist the one-time-initialisation
// check out of the loop this way.
inline float sineAt (const SineTableData& table, float phase) noexcept
{
    return SineTableDetail::lookup (table, phase - std::floor (phase));
}

// Sine of a phase already in [0, 1) (double-precision tonewheel phases); no wrapping.
inline float sineAtUnit (double phase) noexcept
{
    return SineTableDetail::lookup (sineTable(), (float) phase);
}

// sineAt of n phases into out (which may be phase itself): the very values sineAt gives, four at a
// time where the processor allows. For the loops whose modulation runs ahead of their sound.
void sineAtBlock (const SineTableData& table, const float* phase, float* out, int n) noexcept;

// The same for phases already in [0, 1] (single-precision tonewheel phases): no wrapping, the very
// values sineAtUnit gives.
void sineAtUnitBlock (const SineTableData& table, const float* phase, float* out, int n) noexcept;
