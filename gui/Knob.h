#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "gui/CachedDrawing.h"

#include <functional>
#include <memory>

namespace TeskGui
{
using StatusCallback = std::function<void (const juce::String&)>;

// Rotary control: a slider over a caption strip, bound to one parameter of a value tree state.
// Every value change after a bind reports "<label> <value text>"; binding itself reports nothing.
class Knob : public juce::Component
{
public:
    enum Size
    {
        Small = 0,  // 38 x 44, 11 px caption strip
        Medium = 1, // 50 x 58, 13 px caption strip
        Large = 2   // 76 x 86, 13 px caption strip
    };

    Knob (const juce::String& label, Size size, StatusCallback status);
    // Ends a gesture still open (the knob removed mid-drag).
    ~Knob() override;

    // (Re)binds the slider to the parameter with that ID; an unknown ID leaves it unbound (no
    // attachment, no reports).
    void bind (juce::AudioProcessorValueTreeState& tree, const juce::String& paramId);

    void paint (juce::Graphics&) override;
    void resized() override;

    const juce::String& getParamId() const noexcept { return paramId; }
    Size getSize() const noexcept { return size; }
    bool isBound() const noexcept { return tree != nullptr; }
    bool hasAttachment() const noexcept { return attachment != nullptr; }

    juce::Slider slider; // its owner sets its look-and-feel
    juce::String label;  // the owner may replace it and repaint

private:
    juce::String paramId;
    Size size;
    CachedDrawing caption;
    std::unique_ptr<juce::SliderParameterAttachment> attachment;
    juce::AudioProcessorValueTreeState* tree = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Knob)
};

// Vertical (or, when its owner restyles the slider, horizontal) fader with a 13 px caption strip.
class Fader : public juce::Component
{
public:
    Fader (const juce::String& label, StatusCallback status);
    // Ends a gesture still open (the fader removed mid-drag).
    ~Fader() override;

    void bind (juce::AudioProcessorValueTreeState& tree, const juce::String& paramId);

    void paint (juce::Graphics&) override;
    void resized() override;

    const juce::String& getParamId() const noexcept { return paramId; }
    bool isBound() const noexcept { return tree != nullptr; }
    bool hasAttachment() const noexcept { return attachment != nullptr; }

    juce::Slider slider;
    juce::String label;

private:
    juce::String paramId;
    CachedDrawing caption;
    std::unique_ptr<juce::SliderParameterAttachment> attachment;
    juce::AudioProcessorValueTreeState* tree = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Fader)
};
} // namespace TeskGui
