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
