/*
 * Times each modulation effect through one template that builds the effect, feeds it repeatable
 * noise and counts only the processing. A benchmark is a one-line function naming the effect type
 * and its settings, either the defaults or a copy with one field changed. The effect keeps its
 * state between passes, while its input is restored each time.
 */
#include "engine/EngineSettings.h"
#include "engine/effects/ModulationEffects.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace
{
// Runs one effect at 48 kHz in the engine's 32-sample sub-blocks over a 4800-sample stretch of
// noise and reports the cost per sample.
template <typename Fx>
void runEffect (benchmark::State& state, const EffectSettings& settings)
{
    // A whole number of sub-blocks, 4800 / 32 = 150 calls, so the last one ends exactly at the
    // buffers' end. A pass taking 480 microseconds would report 100 ns per sample.
    constexpr int length = 4800;
    constexpr int subBlock = 32;
    std::vector<float> left (length), right (length);
    std::uint32_t seed = 0x1234567u;
    for (int i = 0; i < length; ++i)
    {
        seed ^= seed << 13; seed ^= seed >> 17; seed ^= seed << 5;
        left[(size_t) i] = 0.5f * ((float) seed / 2147483648.0f - 1.0f);
        // The right channel is the left inverted, so the two are in opposite phase throughout.
        right[(size_t) i] = -left[(size_t) i];
    }
    const std::vector<float> sourceLeft = left, sourceRight = right;

    Fx fx;
    fx.prepare (48000.0);
    for (auto _ : state)
    {
        // Processing overwrites the buffers, so the noise is copied back before each pass with the
        // clock stopped, keeping the copies out of the result.
        state.PauseTiming();
        left = sourceLeft;
        right = sourceRight;
        state.ResumeTiming();
        for (int pos = 0; pos < length; pos += subBlock)
            fx.process (left.data() + pos, right.data() + pos, subBlock, settings);
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
        benchmark::ClobberMemory();
    }
    // Seconds per sample, shown with its SI prefix ("n" for ns).
    state.counters["per_sample"] = benchmark::Counter ((double) length, benchmark::Counter::kIsIterationInvariantRate
                                                                            | benchmark::Counter::kInvert);
}

// Starts from default settings and returns the altered copy. The parameter is a plain function
// pointer, so a lambda passed here cannot capture anything.
EffectSettings with (void (*change) (EffectSettings&))
{
    EffectSettings s;
    change (s);
    return s;
}
} // namespace

static void BM_RotaryEffect (benchmark::State& s)         { runEffect<RotaryEffect> (s, EffectSettings()); }
static void BM_RotaryEffectFast (benchmark::State& s)     { runEffect<RotaryEffect> (s, with ([] (EffectSettings& x) { x.rotaryFast = true; })); }
static void BM_EnsembleEffect (benchmark::State& s)       { runEffect<EnsembleEffect> (s, EffectSettings()); }
static void BM_EnsembleEffectLattice (benchmark::State& s){ runEffect<EnsembleEffect> (s, with ([] (EffectSettings& x) { x.enstype = 1; })); }
static void BM_ChoirEffect (benchmark::State& s)          { runEffect<ChoirEffect> (s, EffectSettings()); }
static void BM_ChoirEffectEightVoices (benchmark::State& s){ runEffect<ChoirEffect> (s, with ([] (EffectSettings& x) { x.vxsing = 8.0f; })); }
static void BM_PhaserEffect (benchmark::State& s)         { runEffect<PhaserEffect> (s, EffectSettings()); }
static void BM_ChorusEffect (benchmark::State& s)         { runEffect<ChorusEffect> (s, EffectSettings()); }
static void BM_TremoloEffect (benchmark::State& s)        { runEffect<TremoloEffect> (s, EffectSettings()); }

BENCHMARK (BM_RotaryEffect);
BENCHMARK (BM_RotaryEffectFast);
BENCHMARK (BM_EnsembleEffect);
BENCHMARK (BM_EnsembleEffectLattice);
BENCHMARK (BM_ChoirEffect);
BENCHMARK (BM_ChoirEffectEightVoices);
BENCHMARK (BM_PhaserEffect);
BENCHMARK (BM_ChorusEffect);
BENCHMARK (BM_TremoloEffect);
