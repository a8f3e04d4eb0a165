#include "engine/sound/Oscillators.h"
#include "engine/sound/WavetableBank.h"

#include <benchmark/benchmark.h>

// The bank is built while the processor is constructed, which plug-in scanners do for every
// scan: this is the time a fresh bank costs (it must stay well under 150 ms in a release build).
static void BM_WavetableBankBuild (benchmark::State& state)
{
    for (auto _ : state)
    {
        auto bank = WavetableBank::build();
        benchmark::DoNotOptimize (bank.table (0));
        benchmark::ClobberMemory();
    }
}
BENCHMARK (BM_WavetableBankBuild)->Unit (benchmark::kMillisecond)->MinTime (1.0);

// One voice's oscillator 1 per sample: eight interpolated reads of a level at detuned phases.
static void BM_WavetableEightReads (benchmark::State& state)
{
    const auto& bank = WavetableBank::get();
    const float* level = bank.level (1, 4);
    float phases[8] = { 0.0f, 0.11f, 0.23f, 0.37f, 0.41f, 0.59f, 0.67f, 0.83f };
    const float increments[8] = { 0.0091f, 0.0092f, 0.0093f, 0.0094f, 0.0087f, 0.0088f, 0.0089f, 0.0090f };
    for (auto _ : state)
    {
        float sum = 0.0f;
        for (int i = 0; i < 8; ++i)
        {
            sum += WavetableBank::read (level, phases[i]);
            phases[i] += increments[i];
            if (phases[i] >= 1.0f)
                phases[i] -= 1.0f;
        }
        benchmark::DoNotOptimize (sum);
    }
}
BENCHMARK (BM_WavetableEightReads);

// One synth voice's oscillators over a 32-sample sub-block on each kernel (0 scalar, 1 four lanes,
// 2 eight lanes): oscillator 1's eight detuned copies with hard sync, oscillator 2's and the sub's
// phases and the noise draws.
static void BM_SynthOscillatorSubBlock (benchmark::State& state)
{
    const auto kernel = (LaneKernel) state.range (0);
    if (! oscillatorKernelAvailable (kernel))
    {
        state.SkipWithError ("kernel not available here");
        return;
    }
    const float* level = WavetableBank::get().level (1, 4);
    float phases[8] = { 0.0f, 0.11f, 0.23f, 0.37f, 0.41f, 0.59f, 0.67f, 0.83f };
    const float increments[8] = { 0.0091f, 0.0092f, 0.0093f, 0.0094f, 0.0087f, 0.0088f, 0.0089f, 0.0090f };
    constexpr int n = 32;
    float osc1[n], first[n], osc2Phases[n], subPhases[n];
    std::uint32_t draws[n];
    std::uint32_t random = 0x2468aceu;
    float osc2Phase = 0.0f, subPhase = 0.0f;
    SynthOscillatorRun run;
    run.table = level;
    run.increment = increments;
    run.osc2Increment = 0.0123f;
    run.subIncrement = 0.5f * increments[0];
    run.sync = true;
    run.syncScale = run.osc2Increment / increments[0];
    run.osc1 = osc1;
    run.first = first;
    run.osc2Phases = osc2Phases;
    run.subPhases = subPhases;
    run.randomState = &random;
    run.draws = draws;
    for (auto _ : state)
    {
        runSynthOscillators (kernel, run, phases, osc2Phase, subPhase, n);
        benchmark::DoNotOptimize (osc1);
        benchmark::ClobberMemory();
    }
}
BENCHMARK (BM_SynthOscillatorSubBlock)->DenseRange (0, 2);
