#include "engine/sound/Oscillators.h"

#include "engine/sound/WavetableBank.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
 #include <emmintrin.h>
 #define TESK_SYNTH_LANES 1
#else
 #define TESK_SYNTH_LANES 0
#endif

namespace
{
constexpr float twoPi = 6.28318530717958647692f;

// The phase-distortion carrier: a cosine that starts at its trough, so every shape starts at -1.
inline float pdCosine (float p) noexcept
{
    return -std::cos (twoPi * p);
}

// The knee moves from mid-cycle (a plain cosine) towards the start as the amount rises.
inline float pdSaw (float b, float c) noexcept
{
    const float d = 0.5f - 0.49f * c;
    return pdCosine (b < d ? b * 0.5f / d : (b - d) * 0.5f / (1.0f - d) + 0.5f);
}

inline float pdPulse (float b, float c) noexcept
{
    return pdCosine (std::min (b / (1.0f - 0.95f * c), 1.0f));
}

// The resonant shapes: a cosine at 1 + 15 c times the fundamental under a falling window.
inline float pdResonance (float b, float c) noexcept
{
    return std::cos (twoPi * b * (1.0f + 15.0f * c));
}

template <typename Shape>
void renderRun (const float* phases, float* out, int n, Shape&& shape) noexcept
{
    for (int i = 0; i < n; ++i)
        out[i] = shape (phases[i]);
}
} // namespace

float pdShape (int shape, float b, float c) noexcept
{
    const float d = 0.5f - 0.49f * c;

    switch (shape)
    {
        case 0: return pdSaw (b, c);
        case 1:
        {
            const float q = (b < 0.5f ? b : b - 0.5f) / d;
            return pdCosine (0.5f * std::min (q, 1.0f) + (b < 0.5f ? 0.0f : 0.5f));
        }
        case 2: return pdPulse (b, c);
        case 3: return pdCosine (2.0f * (b < d ? b * 0.5f / d : (b - d) * 0.5f / (1.0f - d) + 0.5f));
        case 4: return b < 0.5f ? pdSaw (2.0f * b, c) : pdPulse (2.0f * b - 1.0f, c);
        case 5: return -(1.0f - b) * pdResonance (b, c);
        case 6: return -(1.0f - std::abs (2.0f * b - 1.0f)) * pdResonance (b, c);
        case 7: return -std::min (2.0f * (1.0f - b), 1.0f) * pdResonance (b, c);
        default: return 0.0f;
    }
}

void renderOsc2 (int shape, const float* phases, float* out, int n, float dt, float pd) noexcept
{
    const float pulseWidth = 0.45f * pd + 0.05f;

    switch (shape)
    {
        case osc2Saw:
            renderRun (phases, out, n, [dt] (float s) { return osc2Sample (osc2Saw, s, dt, 0.0f, 0.0f); });
            break;
        case osc2Pulse:
            renderRun (phases, out, n, [=] (float s) { return osc2Sample (osc2Pulse, s, dt, pd, pulseWidth); });
            break;
        case osc2Triangle:
            renderRun (phases, out, n, [] (float s) { return osc2Sample (osc2Triangle, s, 0.0f, 0.0f, 0.0f); });
            break;
        case osc2Sine:
            renderRun (phases, out, n, [] (float s) { return osc2Sample (osc2Sine, s, 0.0f, 0.0f, 0.0f); });
            break;
        case osc2SawSquare:
            renderRun (phases, out, n, [dt] (float s) { return osc2Sample (osc2SawSquare, s, dt, 0.0f, 0.0f); });
            break;
        default:
        {
            const int pd0 = std::clamp (shape - osc2FirstPd, 0, osc2ShapeCount - 1 - osc2FirstPd);
            renderRun (phases, out, n, [=] (float s) { return pdShape (pd0, s, pd); });
            break;
        }
    }
}

// Oscillator 1's copies 1 .. 7 over n samples, added to osc (which holds copy 0) in copy order:
// the same values as a WavetableBank::read and wrapToCycle per copy and sample.
void addDetunedCopies (const float* table, float* phase, const float* increment, float* osc, int n, bool lanes) noexcept
{
    if (n <= 0)
        return;
    int from = 0;   // the first sample the scalar loop takes
#if TESK_SYNTH_LANES
    if (lanes)
    {
    // Copies 1 .. 4 and 5 .. 7 in two groups of four lanes; the eighth lane turns idly.
    constexpr float length = (float) WavetableBank::cycleLength;
    const __m128 one = _mm_set1_ps (1.0f);
    const __m128 size = _mm_set1_ps (length);
    const __m128 zero = _mm_setzero_ps();
    __m128 p[2] = { _mm_setr_ps (phase[1], phase[2], phase[3], phase[4]), _mm_setr_ps (phase[5], phase[6], phase[7], 0.0f) };
    const __m128 step[2] = { _mm_setr_ps (increment[1], increment[2], increment[3], increment[4]),
                             _mm_setr_ps (increment[5], increment[6], increment[7], 0.0f) };
    alignas (16) std::int32_t index[8];
    alignas (16) float frac[8], before[8], after[8];
    int i = 0;
    for (; i < n; ++i)
    {
        for (int g = 0; g < 2; ++g)
        {
            const __m128 position = _mm_mul_ps (p[g], size);
            const __m128 valid = _mm_and_ps (_mm_cmpge_ps (position, zero), _mm_cmplt_ps (position, size));
            const __m128 inside = _mm_and_ps (position, valid);   // an outside phase reads sample 0 as is
            const __m128i at = _mm_cvttps_epi32 (inside);
            _mm_store_si128 (reinterpret_cast<__m128i*> (index + 4 * g), at);
            _mm_store_ps (frac + 4 * g, _mm_sub_ps (inside, _mm_cvtepi32_ps (at)));
            _mm_store_ps (before + 4 * g, p[g]);
            __m128 moved = _mm_add_ps (p[g], step[g]);
            moved = _mm_sub_ps (moved, _mm_and_ps (_mm_cmpge_ps (moved, one), one));
            _mm_store_ps (after + 4 * g, moved);
            p[g] = moved;
        }
        float sum = osc[i];
        for (int c = 0; c < 7; ++c)
        {
            const float a = table[index[c]];
            sum += a + (table[index[c] + 1] - a) * frac[c];
        }
        osc[i] = sum;

        bool once = true;   // one cycle off was enough for every copy
        for (int c = 0; c < 7; ++c)
            once = once && after[c] < 1.0f;
        if (! once)
        {
            // A second wrap: this sample's steps one copy at a time, the rest by the loop below.
            for (int c = 0; c < 7; ++c)
                phase[c + 1] = wrapToCycle (before[c] + increment[c + 1]);
            from = i + 1;
            break;
        }
    }
    if (i == n)
    {
        for (int c = 0; c < 7; ++c)
            phase[c + 1] = after[c];
        return;
    }
    }
#endif
    for (int i = from; i < n; ++i)
    {
        float sum = osc[i];
        for (int c = 1; c < 8; ++c)
        {
            sum += WavetableBank::read (table, phase[c]);
            phase[c] = wrapToCycle (phase[c] + increment[c]);
        }
        osc[i] = sum;
    }
}
