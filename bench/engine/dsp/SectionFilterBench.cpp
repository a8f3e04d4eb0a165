#include "engine/dsp/SectionFilter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

// The POLY filter of a section holding 61 keys: one 32-sample sub-block of each key filtered per
// iteration, gathered FilterLanes::width at a time as the sections gather them. Reports nanoseconds
// per key and sample.
namespace
{
constexpr int numKeys = 61;
constexpr int subBlock = 32;

template <typename Run>
void runSection (benchmark::State& state, int type, float drive, Run&& run)
{
    std::vector<SectionFilter> filters ((size_t) numKeys);
    std::vector<float> input ((size_t) (numKeys * subBlock));
    std::uint32_t seed = 1;
    for (auto& v : input)
    {
        seed = seed * 1664525u + 1013904223u;
        v = (float) (seed >> 8) / 16777216.0f - 0.5f;
    }
    for (int k = 0; k < numKeys; ++k)
        setupSectionFilter (filters[(size_t) k], type, 200.0f + 60.0f * (float) k, 0.6f, drive, 48000.0f);

    std::vector<float> block (input.size());
    for (auto _ : state)
    {
        block = input;
        for (int first = 0; first < numKeys; first += FilterLanes::width)
        {
            SectionFilter* lanes[FilterLanes::width];
            float* samples[FilterLanes::width];
            const int count = std::min (FilterLanes::width, numKeys - first);
            for (int l = 0; l < count; ++l)
            {
                lanes[l] = &filters[(size_t) (first + l)];
                samples[l] = block.data() + (first + l) * subBlock;
            }
            run (lanes, samples, count);
        }
        benchmark::DoNotOptimize (block.data());
    }
    state.counters["ns_per_key_sample"] = benchmark::Counter ((double) numKeys * subBlock * (double) state.iterations(),
                                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    for (auto& f : filters)   // keeps the states bounded over long runs
        f.clearState();
}

// Arguments: the kernel (0 scalar, 1 SSE2, 2 AVX2), the filter type and whether it drives.
void filterLanesBench (benchmark::State& state)
{
    const auto kernel = (LaneKernel) state.range (0);
    if (! filterLaneKernelAvailable (kernel))
    {
        state.SkipWithError ("not on this processor");
        return;
    }
    runSection (state, (int) state.range (1), state.range (2) != 0 ? 1.0f : 0.0f,
                [kernel] (SectionFilter* const* filters, float* const* samples, int count)
                { processFilterLanes (kernel, filters, samples, count, subBlock); });
}

// The same on the fastest kernel the processor has, as the sections run it. Arguments: the filter
// type and whether it drives.
void sectionFilterBench (benchmark::State& state)
{
    runSection (state, (int) state.range (0), state.range (1) != 0 ? 1.0f : 0.0f,
                [] (SectionFilter* const* filters, float* const* samples, int count)
                { processFilterLanes (filters, samples, count, subBlock); });
}
} // namespace

BENCHMARK (filterLanesBench)
    ->Name ("SectionFilter/Lanes")
    ->ArgNames ({ "kernel", "type", "drive" })
    ->ArgsProduct ({ { 0, 1, 2 }, { filterLp24, filterLp12 }, { 0, 1 } });
BENCHMARK (sectionFilterBench)
    ->Name ("SectionFilter/Section61Keys")
    ->ArgNames ({ "type", "drive" })
    ->ArgsProduct ({ { filterLp24, filterLp12 }, { 0, 1 } });
