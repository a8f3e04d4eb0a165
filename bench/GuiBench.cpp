#include "gui/Drawbar.h"
#include "gui/Keyboard.h"
#include "gui/Knob.h"
#include "gui/Lamp.h"
#include "gui/Look.h"
#include "gui/Stepper.h"
#include "processor/TeskProcessor.h"

#include <benchmark/benchmark.h>

#include <memory>

// Painting is software rendering on the message thread, beside every other plug-in's editor: each
// benchmark paints one widget once per iteration at the editor's scale of 1 (arg 10) or 1.5
// (arg 15), into an image made beforehand. The keyboard's timer tick is measured when nothing
// changed, with the number of repaints it asked for.
namespace
{
struct Widgets
{
    Widgets()
    {
        juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypefaceName ("DejaVu Sans");
        const std::pair<TeskGui::Knob::Size, juce::Rectangle<int>> sizes[] = {
            { TeskGui::Knob::Small, { 38, 44 } }, { TeskGui::Knob::Medium, { 50, 58 } }, { TeskGui::Knob::Large, { 76, 86 } } };
        for (const auto& [size, bounds] : sizes)
        {
            knobs.push_back (std::make_unique<TeskGui::Knob> ("Cutoff", size, nullptr));
            knobs.back()->slider.setLookAndFeel (&look);
            knobs.back()->setBounds (bounds);
            knobs.back()->bind (processor.parameters, "org_cutoff");
        }
        fader.slider.setLookAndFeel (&look);
        fader.setBounds (0, 0, 44, 170);
        fader.bind (processor.parameters, "mst_volume");
        lamp.setBounds (0, 0, 56, 28);
        lamp.lit = true;
        radio.setBounds (0, 0, 150, 56);
        stepper.setBounds (0, 0, 64, 34);
        stepper.bind (*processor.parameters.getParameter ("str_lo"),
                      [] (int i) { return TeskGui::Keyboard::noteName (i); }, nullptr);
        drawbar.setBounds (0, 0, 28, 200);
        keyboard.setBounds (0, 0, 1308, 140);
        keyboardHost.setBounds (0, 0, 1308, 140);
        keyboardHost.addAndMakeVisible (keyboard);
        keyboard.stopTimer(); // ticks are driven by the benchmark
        for (const auto note : { 48, 52, 55 })
            processor.engine.heldKeys[(size_t) (note / 32)].fetch_or (1u << (note % 32));
    }

    ~Widgets()
    {
        for (auto& k : knobs)
            k->slider.setLookAndFeel (nullptr);
        fader.slider.setLookAndFeel (nullptr);
    }

    juce::RangedAudioParameter& parameter (const char* id) { return *processor.parameters.getParameter (id); }

    juce::ScopedJuceInitialiser_GUI framework;
    TeskProcessor processor;
    TeskGui::Look look;
    std::vector<std::unique_ptr<TeskGui::Knob>> knobs;
    TeskGui::Fader fader { "Volume", nullptr };
    TeskGui::Lamp lamp { "Panic" };
    TeskGui::Radio radio { parameter ("org_flfoshape"), { "Sine", "Tri", "Squ", "Saw", "S&H" }, 3, nullptr };
    TeskGui::Stepper stepper { "Low Key", 4, nullptr };
    TeskGui::Drawbar drawbar { parameter ("org_bar1"), "16'", juce::Colour (0xff7a3b2e), juce::Colour (0xfff4f0e6), nullptr };
    juce::Component keyboardHost; // the panel the keyboard sits in: it paints the keyboard's image
    TeskGui::Keyboard keyboard { processor };
};

Widgets& widgets()
{
    static Widgets w;
    return w;
}

// Paints as a parent would (through the image the framework may keep of the component), or
// calls the component's own paint alone.
void paintOnce (benchmark::State& state, juce::Component& component, bool asChild = true)
{
    const auto scale = (float) state.range (0) / 10.0f;
    juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) component.getWidth() * scale),
                       juce::roundToInt ((float) component.getHeight() * scale), true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        if (asChild)
            component.paintEntireComponent (g, false);
        else
            component.paint (g);
        benchmark::DoNotOptimize (image.getPixelAt (0, 0));
    }
}

void BM_PaintKnobSmall (benchmark::State& s) { paintOnce (s, *widgets().knobs[0]); }
void BM_PaintKnobMedium (benchmark::State& s) { paintOnce (s, *widgets().knobs[1]); }
void BM_PaintKnobLarge (benchmark::State& s) { paintOnce (s, *widgets().knobs[2]); }
void BM_PaintFader (benchmark::State& s) { paintOnce (s, widgets().fader); }
void BM_PaintLamp (benchmark::State& s) { paintOnce (s, widgets().lamp); }
void BM_PaintRadio5 (benchmark::State& s) { paintOnce (s, widgets().radio); }
void BM_PaintStepper (benchmark::State& s) { paintOnce (s, widgets().stepper); }
void BM_PaintDrawbar (benchmark::State& s) { paintOnce (s, widgets().drawbar); }
// As the panel paints it: from the image the framework keeps (made at the first paint).
void BM_PaintKeyboard (benchmark::State& s) { paintOnce (s, widgets().keyboardHost); }

// The keyboard's own paint, without the image the framework keeps of it: what a full redraw
// (a resize, a change of scale) costs once.
void BM_PaintKeyboardUnbuffered (benchmark::State& s) { paintOnce (s, widgets().keyboard, false); }

// Counts the repaints a tick asks for.
struct RepaintCounter final : juce::CachedComponentImage
{
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override { ++count; return true; }
    bool invalidate (const juce::Rectangle<int>&) override { ++count; return true; }
    void releaseResources() override {}
    int count = 0;
};

void BM_KeyboardIdleTick (benchmark::State& state)
{
    auto& keyboard = widgets().keyboard;
    auto* counter = new RepaintCounter();
    keyboard.setVisible (true);
    keyboard.setCachedComponentImage (counter);
    keyboard.timerCallback(); // take in the current state
    counter->count = 0;
    for (auto _ : state)
        keyboard.timerCallback();
    state.counters["repaints"] = (double) counter->count;
    keyboard.setCachedComponentImage (nullptr);
    keyboard.setBufferedToImage (true);
}

// One tick that sees one key change: the repaint of that key alone, at scale 1.
void BM_KeyboardOneKeyChangeRepaint (benchmark::State& state)
{
    auto& w = widgets();
    auto& keyboard = w.keyboard;
    juce::Image image (juce::Image::ARGB, keyboard.getWidth(), keyboard.getHeight(), true);
    const auto key = keyboard.keyBounds (60).getSmallestIntegerContainer();
    for (auto _ : state)
    {
        w.processor.engine.heldKeys[1].fetch_xor (1u << (60 % 32));
        keyboard.timerCallback();
        juce::Graphics g (image);
        g.reduceClipRegion (key);
        keyboard.paintEntireComponent (g, false);
    }
}
} // namespace

BENCHMARK (BM_PaintKnobSmall)->Arg (10)->Arg (15)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_PaintKnobMedium)->Arg (10)->Arg (15)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_PaintKnobLarge)->Arg (10)->Arg (15)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_PaintFader)->Arg (10)->Arg (15)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_PaintLamp)->Arg (10)->Arg (15)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_PaintRadio5)->Arg (10)->Arg (15)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_PaintStepper)->Arg (10)->Arg (15)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_PaintDrawbar)->Arg (10)->Arg (15)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_PaintKeyboard)->Arg (10)->Arg (15)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_PaintKeyboardUnbuffered)->Arg (10)->Arg (15)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_KeyboardIdleTick)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_KeyboardOneKeyChangeRepaint)->Unit (benchmark::kMicrosecond);
