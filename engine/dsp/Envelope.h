#pragma once

#include <cmath>
#include <cstdint>

// Five-state envelope: linear attack to 1, one-pole decay toward sustain, one-pole release to
// silence. The owner starts and stops it through trigger() and release(); setup() only changes the
// rates and the sustain level, never the state or the current value.
struct Envelope
{
    enum State : std::int32_t { idle = 0, attack = 1, decay = 2, sustaining = 3, releasing = 4 };

    std::int32_t state = idle;
    float value = 0.0f;
    float attackIncrement = 1.0f;
    float decayCoefficient = 0.0f;
    float releaseCoefficient = 0.0f;
    float sustain = 1.0f;

    // Times in seconds. Each one-pole stage falls to about 1 % (e^-4.6) of its distance within the
    // stated time; the attack takes at least one sample.
    void setup (float attackSeconds, float decaySeconds, float sustainLevel, float releaseSeconds,
                float sampleRate) noexcept;

    // Restarts the attack from the current value (no jump to 0).
    void trigger() noexcept { state = attack; }

    // Releasing a silent envelope leaves it silent.
    void release() noexcept
    {
        if (state != idle)
            state = releasing;
    }

    bool isActive() const noexcept { return state != idle; }

    // One sample; returns the new value.
    float tick() noexcept
    {
        switch (state)
        {
            case attack:
                value += attackIncrement;
                if (value >= 1.0f)
                {
                    value = 1.0f;
                    state = decay;
                }
                break;
            case decay:
                value = (value - sustain) * decayCoefficient + sustain;
                if (std::abs (value - sustain) < 1.0e-4f)
                {
                    value = sustain;
                    state = sustaining;
                }
                break;
            case sustaining:
                value = sustain;
                break;
            case releasing:
                value *= releaseCoefficient;
                if (value < 1.0e-5f)
                {
                    value = 0.0f;
                    state = idle;
                }
                break;
            default:
                break;
        }
        return value;
    }

    // Multiplies n samples by the envelope's next n values, as tick() before each would; a held
    // sustain is one value for them all.
    void applyTo (float* x, int n) noexcept
    {
        if (state == sustaining)
        {
            value = sustain;
            const float e = value;
            for (int i = 0; i < n; ++i)
                x[i] *= e;
            return;
        }
        for (int i = 0; i < n; ++i)
            x[i] *= tick();
    }

    // Adds n samples times the envelope's next n values into out, as tick() before each would.
    void addTo (const float* x, float* out, int n) noexcept
    {
        if (state == sustaining)
        {
            value = sustain;
            const float e = value;
            for (int i = 0; i < n; ++i)
                out[i] += x[i] * e;
            return;
        }
        for (int i = 0; i < n; ++i)
            out[i] += x[i] * tick();
    }

    // Runs n samples and returns the value after the last one (the unchanged value when n <= 0).
    float advance (int n) noexcept
    {
        for (int i = 0; i < n; ++i)
        {
            if (state == idle)
                break;
            if (state == sustaining)
            {
                value = sustain;
                break;
            }
            tick();
        }
        return value;
    }
};
