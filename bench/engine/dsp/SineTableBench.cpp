#include "engine/dsp/SineTable.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

// The block lookups as the engine makes them: rows of one 32-sample sub-block each, as many rows
// as the organ has wheels sounding under a full chord. Reports nanoseconds per lookup.
namespace
{
constexpr int rows = 91;
constexpr int subBlock = 32;

// Phases spread over [lo, lo + span), a row per wheel.
std::vector<float> phaseRows (float lo, float span)
{
    std::vector<float> phases ((size_t) (rows * subBlock));
    std::uint32_t seed = 7;
    for (auto& p : phases)
    {
        seed = seed * 1664525u + 1013904223u;
        p = lo + span * ((float) (seed >> 8) / 16777216.0f);
    }
    return phases;
}

template <typename Lookup>
void runRows (benchmark::State& state, const std::vector<float>& phases, Lookup&& lookup)
{
    const SineTableData& table = sineTable();
    std::vector<float> out (phases.size());
    for (auto _ : state)
    {
        for (int r = 0; r < rows; ++r)
            lookup (table, phases.data() + r * subBlock, out.data() + r * subBlock, subBlock);
        benchmark::DoNotOptimize (out.data());
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_lookup"] = benchmark::Counter ((double) phases.size() * (double) state.iterations(),
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

// Tonewheel phases, already within one turn.
static void BM_SineAtUnitBlock (benchmark::State& state)
{
    runRows (state, phaseRows (0.0f, 1.0f),
             [] (const SineTableData& t, const float* p, float* o, int n) { sineAtUnitBlock (t, p, o, n); });
}

// Modulation phases: a turn plus offsets of up to half a turn either way, wrapped by the lookup.
static void BM_SineAtBlock (benchmark::State& state)
{
    runRows (state, phaseRows (-0.5f, 2.0f),
             [] (const SineTableData& t, const float* p, float* o, int n) { sineAtBlock (t, p, o, n); });
}

BENCHMARK (BM_SineAtUnitBlock);
BENCHMARK (BM_SineAtBlock);

// The same on one kernel named by the argument (0 scalar, 1 SSE2, 2 AVX2).
static void BM_SineAtUnitBlockOn (benchmark::State& state)
{
    const auto kernel = (LaneKernel) state.range (0);
    if (! sineKernelAvailable (kernel))
        return state.SkipWithError ("kernel not available here");
    runRows (state, phaseRows (0.0f, 1.0f),
             [kernel] (const SineTableData& t, const float* p, float* o, int n) { sineAtUnitBlock (kernel, t, p, o, n); });
}

static void BM_SineAtBlockOn (benchmark::State& state)
{
    const auto kernel = (LaneKernel) state.range (0);
    if (! sineKernelAvailable (kernel))
        return state.SkipWithError ("kernel not available here");
    runRows (state, phaseRows (-0.5f, 2.0f),
             [kernel] (const SineTableData& t, const float* p, float* o, int n) { sineAtBlock (kernel, t, p, o, n); });
}

BENCHMARK (BM_SineAtUnitBlockOn)->DenseRange (0, 2);
BENCHMARK (BM_SineAtBlockOn)->DenseRange (0, 2);
