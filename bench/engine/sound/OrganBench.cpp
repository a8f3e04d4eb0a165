#include "engine/Engine.h"
#include "engine/sound/Tonewheels.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr double secondsPerIteration = 0.5;

// The organ with every drawbar out, normal slow percussion (so it sounds through the whole
// iteration), key click and scanner chorus C3; the other sections off.
std::unique_ptr<Engine> makeOrgan (bool polyFilter)
{
    auto engine = std::make_unique<Engine>();
    engine->prepare (sampleRate, 512);
    auto& s = engine->settings;
    s.sections[EngineSection::organ].lo = 0;
    s.sections[EngineSection::organ].hi = 127;
    s.sections[EngineSection::strings].on = false;
    s.sections[EngineSection::synth].on = false;
    for (int* bar : { &s.org_bar1, &s.org_bar2, &s.org_bar3, &s.org_bar4, &s.org_bar5,
                      &s.org_bar6, &s.org_bar7, &s.org_bar8, &s.org_bar9 })
        *bar = 8;
    s.org_perc = true;
    s.org_percfast = false;
    s.org_click = 0.5f;
    s.org_leak = 0.15f;
    s.org_scanner = 6;
    if (polyFilter)
        s.sections[EngineSection::organ].fmode = 2;
    return engine;
}

// Each iteration strikes the keys afresh (percussion and click again) and renders half a second
// of the organ in the engine's sub-blocks. Reports the share of one core the organ takes in real
// time ("cpu_percent": render time over audio time, in percent).
void renderKeys (benchmark::State& state, const std::vector<int>& keys, bool polyFilter)
{
    auto engine = makeOrgan (polyFilter);
    const int subBlocks = (int) (secondsPerIteration * sampleRate) / Engine::subBlockSize;
    double renderSeconds = 0.0;
    for (auto _ : state)
    {
        for (const int key : keys)
            engine->noteOff (key);
        for (const int key : keys)
            engine->noteOn (key, 0.8f);
        const auto start = std::chrono::steady_clock::now();
        for (int b = 0; b < subBlocks; ++b)
            engine->renderOrgan (Engine::subBlockSize);
        renderSeconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize (engine->chains[EngineSection::organ].left.data());
        benchmark::ClobberMemory();
    }
    const double audioSeconds = (double) state.iterations() * subBlocks * Engine::subBlockSize / sampleRate;
    state.counters["cpu_percent"] = 100.0 * renderSeconds / audioSeconds;
    state.counters["keys"] = (double) keys.size();
}

std::vector<int> range (int lo, int hi)
{
    std::vector<int> keys;
    for (int k = lo; k <= hi; ++k)
        keys.push_back (k);
    return keys;
}

const std::vector<int> tenKeyChord { 36, 43, 48, 52, 55, 60, 64, 67, 72, 76 };
} // namespace

static void BM_Organ61Keys (benchmark::State& s)           { renderKeys (s, range (36, 96), false); }
static void BM_OrganTenKeyChord (benchmark::State& s)      { renderKeys (s, tenKeyChord, false); }
static void BM_OrganOneKey (benchmark::State& s)           { renderKeys (s, { 60 }, false); }
static void BM_OrganNoKeys (benchmark::State& s)           { renderKeys (s, {}, false); }
static void BM_Organ61KeysPolyFilter (benchmark::State& s) { renderKeys (s, range (36, 96), true); }

BENCHMARK (BM_Organ61Keys)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_OrganTenKeyChord)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_OrganOneKey)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_OrganNoKeys)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_Organ61KeysPolyFilter)->Unit (benchmark::kMillisecond);

// The 91 wheels turned on by one sub-block, each phase going to its row, by each kernel (0 plain,
// 1 SSE2, 2 AVX2; one the processor lacks runs the plain one). Time per sub-block.
static void BM_TonewheelsTurn (benchmark::State& state)
{
    const auto kernel = (LaneKernel) state.range (0);
    std::array<double, Tonewheels::count> phase {}, increment {};
    for (int w = 0; w < Tonewheels::count; ++w)
        increment[(size_t) w] = 440.0 * std::pow (2.0, (double) (w + Tonewheels::lowestNote - 69) / 12.0) / sampleRate;
    std::vector<float> rows ((size_t) Tonewheels::count * Engine::subBlockSize);
    for (auto _ : state)
    {
        Tonewheels::turn (kernel, phase.data(), increment.data(), Tonewheels::count, Engine::subBlockSize, rows.data(),
                          Engine::subBlockSize, nullptr);
        benchmark::DoNotOptimize (rows.data());
        benchmark::ClobberMemory();
    }
    state.SetLabel (Tonewheels::wheelKernelAvailable (kernel) ? "" : "kernel missing, plain");
}

BENCHMARK (BM_TonewheelsTurn)->Arg (0)->Arg (1)->Arg (2);
