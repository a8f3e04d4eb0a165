#include "engine/Engine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

// The engine's cost per second of audio at 48 kHz: one iteration renders one second in host blocks
// of the given size, so the time per iteration is the CPU time one second of output takes.
namespace
{
constexpr double benchRate = 48000.0;
constexpr int samplesPerSecond = 48000;

// The layout's section defaults (filter modes, insert slots, drive) over a five-octave keyboard
// shared by all three sections.
std::unique_ptr<Engine> makeEngine (int blockSize)
{
    auto engine = std::make_unique<Engine>();
    engine->prepare (benchRate, blockSize);
    auto& sections = engine->settings.sections;
    const int slots[3][3] = { { 7, 1, 0 }, { 4, 2, 0 }, { 5, 0, 0 } };
    const float pans[3] = { 0.0f, -0.2f, 0.2f };
    const float echoes[3] = { 0.0f, 0.0f, 0.25f };
    const float reverbs[3] = { 0.15f, 0.35f, 0.35f };
    for (int s = 0; s < 3; ++s)
    {
        auto& section = sections[(size_t) s];
        section.lo = 36;
        section.hi = 96;
        section.pan = pans[s];
        section.echo = echoes[s];
        section.reverb = reverbs[s];
        section.slot1 = slots[s][0];
        section.slot2 = slots[s][1];
        section.slot3 = slots[s][2];
    }
    sections[0].effects.drive = 0.3f;
    sections[1].effects.phbyp = true;
    sections[2].fmode = 2;
    return engine;
}

void renderOneSecond (benchmark::State& state, Engine& engine, int blockSize)
{
    std::vector<float> left ((size_t) blockSize), right ((size_t) blockSize);
    for (auto _ : state)
    {
        for (int done = 0; done < samplesPerSecond; done += blockSize)
        {
            engine.render (left.data(), right.data(), std::min (blockSize, samplesPerSecond - done));
            benchmark::DoNotOptimize (left.data());
        }
        benchmark::ClobberMemory();
    }
    state.SetLabel ("time per second of audio");
}

void EngineIdle (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    auto engine = makeEngine (blockSize);
    renderOneSecond (state, *engine, blockSize);
}

// 61 keys held on the organ and the strings; the synth holds the last sixteen of them.
void EngineFullLoad (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    auto engine = makeEngine (blockSize);
    for (int note = 36; note <= 96; ++note)
        engine->noteOn (note, 0.8f);
    renderOneSecond (state, *engine, blockSize);
}
} // namespace

BENCHMARK (EngineIdle)->Arg (64)->Arg (512)->Unit (benchmark::kMillisecond);
BENCHMARK (EngineFullLoad)->Arg (64)->Arg (512)->Unit (benchmark::kMillisecond);
