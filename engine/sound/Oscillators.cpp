#include "engine/sound/Oscillators.h"

#include <algorithm>
#include <cmath>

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
