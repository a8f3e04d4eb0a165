#include "editor/Panel.h"
#include "editor/TeskEditor.h"
#include "processor/TeskProcessor.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
// The editor runs on the message thread of a host that may hold dozens of plug-ins: building it
// (background texture and wordmark included), painting it at 1x with the software renderer, and
// its 33 ms tick must stay small. The section controls come with the control layout; until then
// the figures are those of the panel, its keyboard and its images.
struct EditorBench
{
    juce::ScopedJuceInitialiser_GUI framework;
    std::unique_ptr<TeskProcessor> processor = std::make_unique<TeskProcessor>();
};

void BM_EditorBuild (benchmark::State& state)
{
    EditorBench bench;
    for (auto _ : state)
    {
        auto editor = std::make_unique<TeskEditor> (*bench.processor);
        benchmark::DoNotOptimize (editor.get());
    }
}
BENCHMARK (BM_EditorBuild)->Unit (benchmark::kMillisecond);

void BM_EditorFullPaint (benchmark::State& state)
{
    EditorBench bench;
    TeskEditor editor (*bench.processor);
    editor.setSize (1400, 780);
    juce::Image image (juce::Image::ARGB, 1400, 780, true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        editor.paintEntireComponent (g, true);
    }
}
BENCHMARK (BM_EditorFullPaint)->Unit (benchmark::kMillisecond);

// The first paint of a new editor also renders the panel's unchanging layer at the window's scale.
void BM_EditorFirstPaint (benchmark::State& state)
{
    EditorBench bench;
    juce::Image image (juce::Image::ARGB, 1400, 780, true);
    for (auto _ : state)
    {
        state.PauseTiming();
        auto editor = std::make_unique<TeskEditor> (*bench.processor);
        editor->setSize (1400, 780);
        state.ResumeTiming();
        juce::Graphics g (image);
        editor->paintEntireComponent (g, true);
        state.PauseTiming();
        editor.reset();
        state.ResumeTiming();
    }
}
BENCHMARK (BM_EditorFirstPaint)->Unit (benchmark::kMillisecond);

void BM_EditorIdleTick (benchmark::State& state)
{
    EditorBench bench;
    TeskEditor editor (*bench.processor);
    editor.timerCallback();
    for (auto _ : state)
        editor.timerCallback();
}
BENCHMARK (BM_EditorIdleTick)->Unit (benchmark::kMicrosecond);

// A tick on which the left meter moves, with the repaint of the meter rectangle it asks for.
void BM_EditorMeterTick (benchmark::State& state)
{
    EditorBench bench;
    TeskEditor editor (*bench.processor);
    editor.setSize (1400, 780);
    juce::Image image (juce::Image::ARGB, 1400, 780, true);
    bool high = false;
    for (auto _ : state)
    {
        high = ! high;
        bench.processor->engine.peakLeft = high ? 0.5f : 0.05f;
        editor.timerCallback();
        juce::Graphics g (image);
        g.reduceClipRegion (TeskEditor::Panel::meterArea());
        editor.paintEntireComponent (g, true);
    }
}
BENCHMARK (BM_EditorMeterTick)->Unit (benchmark::kMicrosecond);
} // namespace
