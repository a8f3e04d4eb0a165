#pragma once

#include "engine/dsp/CpuFeatures.h"
#include "engine/dsp/DelayLine.h"

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 #define TESK_REVERB_LANES 1
#else
 #define TESK_REVERB_LANES 0
#endif
#define TESK_REVERB_WIDE_LANES (TESK_REVERB_LANES && TESK_AVX2_KERNELS)

#include <array>
#include <vector>

// What the engine hands the master echo and reverb for one sub-block.
struct MasterFxParams
{
    float echoBeats = 0.75f;      // echo time in beats, 0.25 .. 2
    float echoFeedback = 0.35f;   // 0 .. 1
    float echoDamping = 0.6f;     // feedback low-pass, 0 .. 1
    float echoMix = 1.0f;         // 0 dry .. 1 wet
    float reverbSize = 0.5f;      // decay and line scale, 0 .. 1
    float reverbDamping = 0.4f;   // line low-pass, 0 .. 1
    float reverbPreDelay = 0.15f; // 0 .. 1 of 100 ms
    float reverbMix = 1.0f;       // 0 dry .. 1 wet
    double bpm = 120.0;           // host tempo
};

// Tempo-synchronised ping-pong echo on the echo send bus.
class EchoEffect
{
public:
    void prepare (double newSampleRate);
    void reset() noexcept;
    void process (float* left, float* right, int numSamples, const MasterFxParams& params) noexcept;

    double sampleRate = 48000.0;
    DelayLine leftLine, rightLine;
    // Held in double: in float the glide stalls several samples short of a long target, because
    // the per-sample step falls below half a float step long before the distance closes.
    double currentDelay = 0.0; // samples; 0 means unset, snap at the next block
    float dampLeft = 0.0f, dampRight = 0.0f;
    // Once the lines hold nothing but a tail below hearing, silence in gives silence out without
    // running the lines; only the delay glide and the write position move on.
    bool asleep = true;
    int quietSamples = 0;   // since the last push a tail could still be heard in

private:
    // What the settings make of the loop, worked out again only when one moves.
    double glideStep = 0.0;
    float dampingFor = -1.0f, dampStep = 1.0f;
    float mixFor = -1.0f, wet = 0.0f, dry = 1.0f;

    void runResting (float* left, float* right, int numSamples, float delay, float feedback, float& taken,
                     float& loudestPush) noexcept;
};

// Eight-line feedback-delay-network reverb on the reverb send bus.
class ReverbFdn
{
public:
    static constexpr int numLines = 8;

    void prepare (double newSampleRate);
    void reset() noexcept;
    void process (float* left, float* right, int numSamples, const MasterFxParams& params) noexcept;

    double sampleRate = 48000.0;
    DelayLine preDelay;
    std::array<DelayLine, numLines> lines;
    std::array<float, numLines> lineLengths {};
    std::array<float, numLines> dampStates {};
    std::array<float, numLines> modPhases {};
    std::array<float, numLines> modSin {}, modCos {};
    int modCounter = 0;     // samples since the modulation was last taken from the table, of 32
    bool asleep = true;     // as the echo's
    int quietSamples = 0;

    // The widest kernel the lines may take: four at a time in lanes where the processor has them,
    // all eight at once where it has AVX2, the narrower where it lacks that; the scalar kernel is
    // the one-by-one loop, their twin. Tests name a narrower one to hold the paths to each other.
    LaneKernel kernel = laneCap();
    static bool kernelAvailable (LaneKernel kernel) noexcept;

    // The longest stretch run as one piece: the read positions of a whole piece are found first.
    static constexpr int maxBlock = 64;

private:
    // What the settings make of the lines; worked out again only when a setting moves.
    struct Coefficients
    {
        float size = -1.0f, damping = -1.0f, preDelay = -1.0f, mix = -1.0f; // the settings they are for
        std::array<float, numLines> length {}, loss {};
        float wet = 0.0f, dry = 1.0f, dampStep = 1.0f, preDelaySamples = 1.0f;
    };
    Coefficients coefficients;
    void updateCoefficients (const MasterFxParams& params) noexcept;

    // Per line the phase step of its modulation and the rotation by it, fixed by the rate.
    std::array<float, numLines> modStep {}, modRotationSin {}, modRotationCos {};

    // Moves the modulation on by count samples; with delays, writes each sample's modulated
    // read position of every line there.
    void modulate (float (*delays)[numLines], int count) noexcept;
    void advancePhases (int count) noexcept;   // the phases alone, as modulate moves them
    void refreshModulation() noexcept;
    std::array<float, numLines> modulationCentres() const noexcept;

#if TESK_REVERB_LANES
    struct ModulationLane
    {
        __m128 sine, cosine, phase, rotationSin, rotationCos, step, centre;
        __m128 next() noexcept; // this sample's read positions; turns the sine on by one sample
        void advancePhase (int samples) noexcept;
    };
    ModulationLane modulationLane (int half, const float* centre) const noexcept;
    void storeModulation (const ModulationLane& low, const ModulationLane& high) noexcept;

    // A piece of the stream whose reads all lie further back than it is long; moves the
    // modulation on as it goes.
    void runLanes (float* blockLeft, float* blockRight, int count, const float* input, float* const* data,
                   const int* sizes, int* writes, float* damp, float& loudestPush) noexcept;
    // Its first step: every line's damped read of each sample of the piece into y.
    void readLanes (int count, float* const* data, const int* sizes, const int* writes, float* damp,
                    float (*y)[numLines]) noexcept;
 #if TESK_REVERB_WIDE_LANES
    TESK_AVX2_TARGET void readWideLanes (int count, float* const* data, const int* sizes, const int* writes,
                                         float* damp, float (*y)[numLines]) noexcept;
 #endif
#endif
};

// Look-ahead peak limiter with a hard clip on the final output; `window` is the latency.
class OutputLimiter
{
public:
    void prepare (double sampleRate);
    void reset() noexcept;
    void process (float* left, float* right, int numSamples) noexcept;

    std::vector<float> delayLeft, delayRight;
    std::vector<float> peaks;
    int window = 72;
    int position = 0;
    float gain = 1.0f;
    float attack = 0.1f;
    float release = 0.999f;
    float windowPeak = 0.0f; // the largest value in `peaks`, kept so most samples need no scan
    int silentRun = 0;       // consecutive exact zeros taken in, up to the window

    // A loud stretch runs in pieces, the work of each sample that does not wait for the gain in
    // lanes; the one-by-one loop is their twin, which tests name as the scalar kernel.
    LaneKernel kernel = laneCap();
};
