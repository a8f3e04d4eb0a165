#pragma once

#include "engine/dsp/SineTable.h"

#include <cmath>
#include <cstdint>

// The band-limited and phase-distortion oscillator shapes of the strings and the synth's
// oscillator 2 and sub. Phases are in cycles; dt is the phase increment per sample. Everything
// here is inline because it runs per sample for every key and voice.

// The PolyBLEP correction of a unit step at phase 0: the two-sample polynomial that smooths a
// jump of 2 over the sample before and the sample after the wrap.
inline float polyBlepResidual (float t, float dt) noexcept
{
    if (t < dt)
    {
        const float u = t / dt;
        return 2.0f * u - u * u - 1.0f;
    }
    if (t > 1.0f - dt)
    {
        const float u = (t - 1.0f) / dt;
        return u * u + 2.0f * u + 1.0f;
    }
    return 0.0f;
}

// Band-limited sawtooth rising from -1 to 1 over a cycle, t in [0, 1].
inline float polyBlepSaw (float t, float dt) noexcept
{
    return (2.0f * t - 1.0f) - polyBlepResidual (t, dt);
}

inline float wrapOnce (float t) noexcept
{
    return t >= 1.0f ? t - 1.0f : t;
}

// One sample of the strings' divide-down oscillator: saw, pulse (the difference of two saws a
// pulse width apart) or their mix. The phase may run past 1 (footages above the master).
inline float stringsOscillator (double phase, float dt, bool useSaw, bool usePulse, float pulseWidth) noexcept
{
    const float t = (float) (phase - std::floor (phase));
    const float saw = polyBlepSaw (t, dt);
    float s = useSaw ? saw : 0.0f;
    if (usePulse)
        s += (saw - polyBlepSaw (wrapOnce (t + pulseWidth), dt)) * 0.8f;
    if (useSaw && usePulse)
        s *= 0.6f;
    return s;
}

// The sub oscillator's band-limited square, +1 over the first half cycle.
inline float subSquare (float t, float dt) noexcept
{
    return (t < 0.5f ? 1.0f : -1.0f) + polyBlepResidual (t, dt) - polyBlepResidual (wrapOnce (t + 0.5f), dt);
}

// The phase-distortion shapes of oscillator 2 ("PD Saw" .. "PD Reso Trap"): shape 0 .. 7, phase b
// in [0, 1), amount c in [0, 1]. Not band-limited. Their cosine is a short polynomial after a
// quarter-turn reduction, within a float's last bit or two of the library cosine and four lanes at a time.
float pdShape (int shape, float b, float c) noexcept;

// Oscillator 2's shapes by index, as the wave choice lists them.
enum Osc2Shape : int
{
    osc2Saw = 0,
    osc2Pulse = 1,
    osc2Triangle = 2,
    osc2Sine = 3,
    osc2SawSquare = 4,
    osc2FirstPd = 5,
    osc2ShapeCount = 13
};

// One sample of oscillator 2 at phase s in [0, 1) with increment dt; pd is the shape amount and
// pulseWidth = 0.45 pd + 0.05 (passed in so that it is computed once per sub-block).
inline float osc2Sample (int shape, float s, float dt, float pd, float pulseWidth) noexcept
{
    switch (shape)
    {
        case osc2Saw:       return polyBlepSaw (s, dt);
        case osc2Pulse:     return polyBlepSaw (s, dt) - polyBlepSaw (wrapOnce (s + pulseWidth), dt);
        case osc2Triangle:  return 1.0f - 4.0f * std::abs (s - 0.5f);
        case osc2Sine:      return sineAt (s);
        case osc2SawSquare:
        {
            const float saw = polyBlepSaw (s, dt);
            return 0.5f * (saw - polyBlepSaw (wrapOnce (s + 0.5f), dt)) + 0.5f * saw;
        }
        default:            return pdShape (shape - osc2FirstPd, s, pd);
    }
}

// Whether the oscillators below run on the kernel here. Without one named, the widest that runs is
// taken; every one gives the very same values, which the tests hold them to.
bool oscillatorKernelAvailable (LaneKernel kernel) noexcept;

// n samples of oscillator 2 at the given phases, with the shape decided once for the whole run:
// four samples at a time where the processor allows, eight for the band-limited shapes with AVX2,
// with the very values of the one-by-one path (the scalar kernel), which the tests hold them to.
void renderOsc2 (int shape, const float* phases, float* out, int n, float dt, float pd) noexcept;
void renderOsc2 (LaneKernel kernel, int shape, const float* phases, float* out, int n, float dt, float pd) noexcept;

// n samples of the sub oscillator at the given phases (subSquare of each), four or eight at a time
// where the processor allows, with the very values of the one-by-one path. A kernel the processor
// lacks runs scalar.
void renderSubSquare (const float* phases, float* out, int n, float dt) noexcept;
void renderSubSquare (LaneKernel kernel, const float* phases, float* out, int n, float dt) noexcept;

// Keeps a phase in [0, 1) after an increment: an increment above one cycle per sample (high keys
// with the octave, coarse tune or sweep raised) would otherwise leave it above 1.
inline float wrapToCycle (float phase) noexcept
{
    if (phase >= 1.0f)
        phase -= 1.0f;
    if (phase >= 1.0f)
        phase -= std::floor (phase);
    return phase;
}

// One sub-block of a synth voice's oscillators: oscillator 1's eight copies read from their
// wavetable level and summed in copy order, and the phases of oscillator 2 (restarted by copy 0's
// wraps under hard sync, where the wrap fell between samples) and of the sub oscillator.
struct SynthOscillatorRun
{
    const float* table = nullptr;       // oscillator 1's wavetable level
    const float* increment = nullptr;   // oscillator 1's eight copies; copy 0 is the reference
    float osc2Increment = 0.0f;
    float subIncrement = 0.0f;
    bool sync = false;
    float syncScale = 0.0f;             // oscillator 2's phase per phase of copy 0

    float* osc1 = nullptr;              // n samples: the eight copies' sum
    float* first = nullptr;             // n samples: copy 0 alone
    float* osc2Phases = nullptr;        // n phases of oscillator 2
    float* subPhases = nullptr;         // n phases of the sub oscillator

    // The noise source's n draws (the engine's xorshift generator, whose state moves on by n)
    // ride along, so that the generator's chain overlaps the oscillators.
    std::uint32_t* randomState = nullptr;
    std::uint32_t* draws = nullptr;
};

// Runs n samples from the given phases (osc1Phase: eight copies) and moves them on, the copies
// four or eight at a time where the processor allows. A kernel the processor lacks runs scalar.
void runSynthOscillators (const SynthOscillatorRun& run, float* osc1Phase, float& osc2Phase, float& subPhase, int n) noexcept;
void runSynthOscillators (LaneKernel kernel, const SynthOscillatorRun& run, float* osc1Phase, float& osc2Phase,
                          float& subPhase, int n) noexcept;
