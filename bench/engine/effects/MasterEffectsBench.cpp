/*
 * Each benchmark prepares one effect, wraps its in-place process call in a lambda and hands that
 * to a shared timing loop. The effect is built once outside the loop, so its internal state
 * carries from pass to pass while the audio buffers are refilled. The drive type and amp model
 * come from the benchmark argument set at registration.
 */
#include "engine/effects/DriveAmp.h"
#include "engine/effects/MasterEffects.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

// Cost of the master and distortion effects in ns per sample at 48 kHz, run as the engine runs
// them: 32-sample sub-blocks of a noisy stereo signal.
namespace
{
constexpr double benchRate = 48000.0;
// Must divide blockLength exactly, since runBench passes full sub-blocks only: 512 / 32 gives 16
// calls a pass, and a remainder would carry the last call past the buffers' end.
constexpr int subBlock = 32;
constexpr int blockLength = 512;

struct NoisyStereo
{
    NoisyStereo() : left (blockLength), right (blockLength)
    {
        // Xorshift needs a non-zero seed, because zero would stay zero; a fixed one repeats the
        // same signal in every run.
        std::uint32_t seed = 0x2545f491;
        for (int i = 0; i < blockLength; ++i)
        {
            seed ^= seed << 13; seed ^= seed >> 17; seed ^= seed << 5;
            // One draw serves both channels, low 16 bits left and high 16 right: 0 maps to -0.5
            // and 65535 to 0.5 * (2 - 1) = 0.5.
            left[(size_t) i] = 0.5f * ((float) (seed & 0xffff) / 32767.5f - 1.0f);
            right[(size_t) i] = 0.5f * ((float) (seed >> 16) / 32767.5f - 1.0f);
        }
    }
    std::vector<float> left, right;
};

template <typename ProcessSubBlock>
void runBench (benchmark::State& state, ProcessSubBlock&& process)
{
    NoisyStereo source;
    std::vector<float> left (blockLength), right (blockLength);
    for (auto _ : state)
    {
        left = source.left; // fresh input each pass, so feedback paths stay at a musical level
        right = source.right;
        for (int start = 0; start < blockLength; start += subBlock)
            process (left.data() + start, right.data() + start, subBlock);
        benchmark::DoNotOptimize (left.data());
        benchmark::ClobberMemory();
    }
    // The inverted rate is elapsed seconds over samples, with the refill copies included in the
    // time.
    const double samples = (double) state.iterations() * blockLength;
    state.counters["per_sample"] = benchmark::Counter (samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void echoBench (benchmark::State& state)
{
    EchoEffect echo;
    echo.prepare (benchRate);
    MasterFxParams params;
    params.echoFeedback = 0.6f;
    runBench (state, [&] (float* l, float* r, int n) { echo.process (l, r, n, params); });
}

void reverbBench (benchmark::State& state)
{
    ReverbFdn reverb;
    reverb.prepare (benchRate);
    const MasterFxParams params;
    runBench (state, [&] (float* l, float* r, int n) { reverb.process (l, r, n, params); });
}

void limiterBench (benchmark::State& state)
{
    OutputLimiter limiter;
    limiter.prepare (benchRate);
    runBench (state, [&] (float* l, float* r, int n) {
        // Peaks of 0.5 become 1.25 on the left; this loop is timed with the limiter.
        for (int i = 0; i < n; ++i)
            l[i] *= 2.5f; // loud enough to keep the limiter working
        limiter.process (l, r, n);
    });
}

void driveBench (benchmark::State& state)
{
    DriveEffect drive;
    drive.prepare (benchRate);
    const DriveSettings settings { (int) state.range (0), 0.6f, 0.5f };
    runBench (state, [&] (float* l, float* r, int n) { drive.process (l, r, n, settings); });
}

void ampBench (benchmark::State& state)
{
    AmpEffect amp;
    amp.prepare (benchRate);
    const AmpSettings settings { (int) state.range (0), 1, 0.7f, 0.6f, 0.4f, 0.6f, 0.5f };
    runBench (state, [&] (float* l, float* r, int n) { amp.process (l, r, n, settings); });
}

// A tone knob being turned: every sub-block recomputes all sixteen biquads.
void ampMovingToneBench (benchmark::State& state)
{
    AmpEffect amp;
    amp.prepare (benchRate);
    AmpSettings settings { 0, 1, 0.7f, 0.6f, 0.4f, 0.6f, 0.5f };
    int step = 0;
    runBench (state, [&] (float* l, float* r, int n) {
        // The step count runs on across passes, so the value climbs from 0 to 0.99 and returns to
        // 0 every 100 calls.
        settings.ampbass = 0.01f * (float) (step++ % 100);
        amp.process (l, r, n, settings);
    });
}
} // namespace

BENCHMARK (echoBench)->Name ("Echo");
BENCHMARK (reverbBench)->Name ("Reverb");
BENCHMARK (limiterBench)->Name ("Limiter");
BENCHMARK (driveBench)->Name ("Drive/type")->DenseRange (0, 2);
BENCHMARK (ampBench)->Name ("Amp/model")->DenseRange (0, 3);
BENCHMARK (ampMovingToneBench)->Name ("AmpMovingTone");
