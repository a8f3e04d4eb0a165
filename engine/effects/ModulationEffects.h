#pragma once

#include "engine/dsp/CpuFeatures.h"
#include "engine/dsp/DelayLine.h"
#include "engine/dsp/GainRamp.h"
#include "engine/dsp/SectionFilter.h"

#include <cstdint>

// The six modulation insert effects. Each is prepared for a sample rate (the only allocation),
// reset to silence, and processes both channels of a sub-block in place. Each process() takes the
// plain values it reads; the overload taking a settings record reads the fields of the same names
// from it (the section's effect settings of the snapshot), so the chain can hand its record over
// whole. Until the first prepare() every effect leaves its input untouched.

// Two-rotor speaker: a crossover splits the mono sum into horn and drum bands, each spun through a
// doppler delay and an amplitude modulation. No dry path.
struct RotaryEffect
{
    float sampleRate = 48000.0f;
    float hornSpeed = 0.8f;   // Hz, gliding toward the target of the current speed switch
    float drumSpeed = 0.65f;
    float hornPhase = 0.0f;   // cycles
    float drumPhase = 0.3f;
    SvfStage crossover;
    DelayLine hornDelay;
    DelayLine drumDelay;

    // The widest kernel it may take: horn and drum, left and right, in four lanes where the
    // processor has them, and a sample's eight rotor sines in one eight-lane lookup where it has
    // AVX2; the scalar kernel is the one-by-one loop, their twin. Tests name a narrower one to hold
    // the paths to each other.
    LaneKernel kernel = laneCap();

    // What the settings and the rate give, kept from one sub-block to the next until they change.
    struct Derived
    {
        bool glidesTaken = false;
        bool glidesFast = false;     // the speed switch and rate the rotors' glide factors are for
        float glidesRate = 0.0f;
        float hornGlide = 0.0f, drumGlide = 0.0f;
        bool shaperTaken = false;
        float shaperDrive = 0.0f;    // the drive gain the shaper's normalising gain is for
        float shaperNormalise = 1.0f;
        float crossoverRate = 0.0f;  // the rate the crossover's coefficients are for; 0 none yet
    } derived;

    void prepare (double newSampleRate);
    void reset() noexcept;
    void process (float* left, float* right, int numSamples,
                  bool fast, float balance, float drive, float width) noexcept;

    // n samples of silence through a silenced effect: the rotors turn on, the lines move on.
    void skipSilence (int numSamples, bool fast) noexcept;

    template <typename Settings>
    void process (float* left, float* right, int numSamples, const Settings& s) noexcept
    {
        process (left, right, numSamples, s.rotaryFast, s.rotbal, s.rotdrv, s.rotwid);
    }

    template <typename Settings>
    void skipSilence (int numSamples, const Settings& s) noexcept { skipSilence (numSamples, s.rotaryFast); }
};

// Ensemble chorus of 3 ("Three-phase", type 0) or 6 ("Lattice", type 1) modulated voices spread
// across the stereo field, smoothed by a one-pole low-pass at 7 kHz.
struct EnsembleEffect
{
    float sampleRate = 48000.0f;
    float slowPhase = 0.0f;
    float fastPhase = 0.0f;
    float smoothLeft = 0.0f;
    float smoothRight = 0.0f;
    float smoothCoefficient = 1.0f;
    DelayLine delay;
    GainRamp dryGain, wetGain;   // the mix, ramped over a block when it changes

    void prepare (double newSampleRate);
    void reset() noexcept;
    void process (float* left, float* right, int numSamples,
                  int type, float depth, float mix) noexcept;

    // n samples of silence through a silenced effect: the oscillators run on, the line moves on.
    void skipSilence (int numSamples, int type) noexcept;

    template <typename Settings>
    void process (float* left, float* right, int numSamples, const Settings& s) noexcept
    {
        process (left, right, numSamples, s.enstype, s.ensdep, s.ensmix);
    }

    template <typename Settings>
    void skipSilence (int numSamples, const Settings& s) noexcept { skipSilence (numSamples, s.enstype); }
};

// Choir of 2 to 8 slowly drifting voices, 12 ms apart plus 4.5 ms per voice, spread left to right.
struct ChoirEffect
{
    static constexpr int maxVoices = 8;

    float sampleRate = 48000.0f;
    float slowPhases[maxVoices] {};
    float fastPhases[maxVoices] {};
    DelayLine delay;
    GainRamp dryGain, wetGain;   // the mix, ramped over a block when it changes

    void prepare (double newSampleRate);
    void reset() noexcept;
    void process (float* left, float* right, int numSamples,
                  float singers, float drift, float mix) noexcept;

    // n samples of silence through a silenced effect: the voices drift on, the line moves on.
    void skipSilence (int numSamples, float singers) noexcept;

    template <typename Settings>
    void process (float* left, float* right, int numSamples, const Settings& s) noexcept
    {
        process (left, right, numSamples, s.vxsing, s.vxdrift, s.vxmix);
    }

    template <typename Settings>
    void skipSilence (int numSamples, const Settings& s) noexcept { skipSilence (numSamples, s.vxsing); }

    // The number of voices for a singer setting: nearest integer, halves to even, within 2 .. 8.
    static int voiceCount (float singers) noexcept;

    // The voices run four at a time in lanes where the processor has them; the one-by-one loop is
    // their twin, which tests name as the scalar kernel.
    LaneKernel kernel = laneCap();

    // What the voice count, the rate and the mix give, kept from one sub-block to the next until
    // they change. Entries past the voice count stay 0.
    struct Voicing
    {
        int voices = 0;   // the count and rate the arrays are for; 0 none yet
        float rate = 0.0f;
        float gainLeft[maxVoices] {}, gainRight[maxVoices] {}, spacing[maxVoices] {};
        float slowIncrement[maxVoices] {}, fastIncrement[maxVoices] {};
    } voicing;

    struct MixWeights
    {
        bool taken = false;
        float mix = 0.0f;   // the mix and voice count the weights are for
        int voices = 0;
        float dry = 0.0f, wet = 0.0f;
    } mixWeights;

private:
    void processLanes (float* left, float* right, int numSamples, int voices, float ms, float driftDepth,
                       const float* gainLeft, const float* gainRight, const float* spacing,
                       const float* slowIncrement, const float* fastIncrement) noexcept;
};

// Four first-order all-pass stages per channel with feedback, swept between 200 Hz and 4 kHz; the
// right channel's sweep runs a quarter cycle ahead.
struct PhaserEffect
{
    float sampleRate = 48000.0f;
    float phase = 0.0f;
    float feedbackLeft = 0.0f;
    float feedbackRight = 0.0f;
    float stagesLeft[4] {};
    float stagesRight[4] {};
    bool prepared = false;

    void prepare (double newSampleRate);
    void reset() noexcept;
    void process (float* left, float* right, int numSamples,
                  bool bypass, float rate, float depth, float feedback) noexcept;

    // n samples of silence through a silenced effect: the sweep runs on.
    void skipSilence (int numSamples, bool bypass, float rate) noexcept;

    template <typename Settings>
    void process (float* left, float* right, int numSamples, const Settings& s) noexcept
    {
        process (left, right, numSamples, s.phbyp, s.phrate, s.phdep, s.phfb);
    }

    template <typename Settings>
    void skipSilence (int numSamples, const Settings& s) noexcept { skipSilence (numSamples, s.phbyp, s.phrate); }
};

// One modulated delay per channel, 7 to 11.5 ms, the right tap a quarter cycle ahead.
struct ChorusEffect
{
    float sampleRate = 48000.0f;
    float phase = 0.0f;
    DelayLine leftDelay;
    DelayLine rightDelay;
    GainRamp dryGain, wetGain;   // the mix, ramped over a block when it changes

    void prepare (double newSampleRate);
    void reset() noexcept;
    void process (float* left, float* right, int numSamples,
                  float rate, float depth, float mix) noexcept;

    // n samples of silence through a silenced effect: the sweep runs on, the lines move on.
    void skipSilence (int numSamples, float rate) noexcept;

    template <typename Settings>
    void process (float* left, float* right, int numSamples, const Settings& s) noexcept
    {
        process (left, right, numSamples, s.chrate, s.chdep, s.chmix);
    }

    template <typename Settings>
    void skipSilence (int numSamples, const Settings& s) noexcept { skipSilence (numSamples, s.chrate); }
};

// Amplitude tremolo with an auto-pan swing from the same oscillator.
struct TremoloEffect
{
    float sampleRate = 48000.0f;
    float phase = 0.0f;
    bool prepared = false;

    void prepare (double newSampleRate);
    void reset() noexcept;
    void process (float* left, float* right, int numSamples,
                  float rate, float depth, float pan) noexcept;

    // n samples of silence: the oscillator runs on.
    void skipSilence (int numSamples, float rate) noexcept;

    template <typename Settings>
    void process (float* left, float* right, int numSamples, const Settings& s) noexcept
    {
        process (left, right, numSamples, s.trrate, s.trdep, s.trpan);
    }

    template <typename Settings>
    void skipSilence (int numSamples, const Settings& s) noexcept { skipSilence (numSamples, s.trrate); }
};
