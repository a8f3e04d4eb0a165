/*
 * Turns stage times into the per-sample step and factors tick() applies, keeping exp out of the
 * sample loop.
 */
#include "engine/dsp/Envelope.h"

#include <algorithm>
#include <cmath>

void Envelope::setup (float attackSeconds, float decaySeconds, float sustainLevel, float releaseSeconds,
                      float sampleRate) noexcept
{
    // std::max (1, x) also turns a NaN product into 1.
    attackIncrement = 1.0f / std::max (1.0f, attackSeconds * sampleRate);
    // 0.1 s at 46000 Hz gives exp (-1 / 1000), about 0.999; zero seconds gives exp (-1), about
    // 0.37.
    decayCoefficient = std::exp (-1.0f / std::max (1.0f, decaySeconds * sampleRate / 4.6f));
    releaseCoefficient = std::exp (-1.0f / std::max (1.0f, releaseSeconds * sampleRate / 4.6f));
    sustain = sustainLevel;
}
