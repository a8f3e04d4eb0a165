#pragma once

#include "common/ProcessorFixture.h"
#include "gui/Drawbar.h"
#include "gui/Keyboard.h"
#include "gui/Knob.h"
#include "gui/Lamp.h"
#include "gui/Look.h"
#include "gui/Stepper.h"

#include <gtest/gtest.h>

#include <vector>

// What widget tests share: a status log, a gesture counter on a parameter, mouse events built
// for a component, rendering into an image and reading its pixels.
namespace GuiTest
{
struct StatusLog
{
    std::vector<juce::String> texts;

    TeskGui::StatusCallback callback()
    {
        return [this] (const juce::String& text) { texts.push_back (text); };
    }
};

// Counts what the host would see of one parameter: gesture begins and ends and value changes.
struct HostView final : juce::AudioProcessorParameter::Listener
{
    explicit HostView (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~HostView() override { parameter.removeListener (this); }

    void parameterValueChanged (int, float) override { ++changes; }
    void parameterGestureChanged (int, bool starting) override { ++(starting ? begins : ends); }

    juce::AudioProcessorParameter& parameter;
    int begins = 0, ends = 0, changes = 0;
};

// Drives a component's own mouse handlers with events from the desktop's main mouse source, as
// the framework would deliver them (positions relative to the component).
class Mouse
{
public:
    explicit Mouse (juce::Component& c) : component (c) {}

    void down (juce::Point<float> p, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier);
    void drag (juce::Point<float> p);
    void up (juce::Point<float> p);
    void doubleClick (juce::Point<float> p);
    void wheel (float deltaY);
    // A press and release at one place.
    void click (juce::Point<float> p) { down (p); up (p); }
    // A press at start, a vertical drag through each offset from it (negative is upward), then
    // release where the last one left the pointer.
    void dragThrough (juce::Point<float> start, const std::vector<int>& offsets)
    {
        down (start);
        auto last = start;
        for (auto dy : offsets)
            drag (last = start.translated (0.0f, (float) dy));
        up (last);
    }

private:
    juce::MouseEvent event (juce::Point<float> p, int clicks) const;

    juce::Component& component;
    juce::Point<float> downAt;
    juce::ModifierKeys modifiers;
    bool moved = false;
};

// Paints the component (and its children) into an ARGB image at that scale.
juce::Image render (juce::Component&, float scale = 1.0f, juce::Colour background = juce::Colours::transparentBlack);
// Runs one drawing into a fresh image.
juce::Image draw (int width, int height, const std::function<void (juce::Graphics&)>& drawing,
                  juce::Colour background = juce::Colours::transparentBlack);

// Delivers every message waiting in the message queue (async button clicks, async updates).
void pumpMessages();

// Saves an image as PNG into the gallery folder under the build tree.
void saveToGallery (const juce::Image&, const juce::String& name);
juce::File galleryFolder();

// Colour closeness per channel.
bool near (juce::Colour actual, juce::Colour expected, int tolerance);

// A fixture with a processor whose parameters start at their defaults.
class WidgetTest : public ::testing::Test
{
protected:
    WidgetTest() { ProcessorFixture::setAllToDefaults (processor); }

    juce::RangedAudioParameter& parameter (const juce::String& id)
    {
        auto* p = TeskGui::findParameter (processor, id);
        if (p == nullptr)
            throw std::runtime_error (("no parameter " + id).toStdString());
        return *p;
    }
    float value (const juce::String& id) { return processor.parameterValue (id); }
    void set (const juce::String& id, float realValue) { ProcessorFixture::setParameter (processor, id, realValue); }

    TeskProcessor processor;
    StatusLog log;
};
} // namespace GuiTest
