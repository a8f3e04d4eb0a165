#pragma once

#include "gui/Knob.h"
#include "gui/ShadowCache.h"

namespace TeskGui
{
// The one push button of the interface: a dark key with an LED bar and its caption. The LED
// shows `lit`, never the framework's toggle state; what a click does is the Button's onClick.
class Lamp : public juce::Button
{
public:
    explicit Lamp (const juce::String& name);
    ~Lamp() override;

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

    // Lights or darkens the LED; repaints only when that changes what it shows.
    void setLit (bool shouldBeLit)
    {
        if (lit != shouldBeLit)
        {
            lit = shouldBeLit;
            repaint();
        }
    }

    bool lit = false;

private:
    void paintKey (juce::Graphics&, bool highlighted, bool down);

    ShadowCache shadows;
    CachedDrawing face;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Lamp)
};

// A Lamp bound to an on/off parameter; a click flips it and reports "<label> ON" / "<label> OFF".
class Toggle : public juce::Component
{
public:
    Toggle (juce::RangedAudioParameter& parameter, const juce::String& label, StatusCallback status);
    ~Toggle() override;

    void resized() override;

    Lamp lamp; // fills the Toggle; lit while the parameter is above 0.5

private:
    juce::ParameterAttachment attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Toggle)
};

// A grid of Lamps bound to one choice parameter, lamp i standing for value i. A click sets the
// value, reports the choice's name and calls onChange with the index.
class Radio : public juce::Component
{
public:
    // Fewer than one column is taken as one.
    Radio (juce::RangedAudioParameter& parameter, const juce::StringArray& names, int columns,
           StatusCallback status);
    ~Radio() override;

    void resized() override;

    int getNumLamps() const noexcept { return lamps.size(); }
    Lamp* getLamp (int index) const noexcept { return lamps[index]; }
    int getColumns() const noexcept { return columns; }

    std::function<void (int)> onChange;

private:
    juce::OwnedArray<Lamp> lamps;
    juce::ParameterAttachment attachment;
    int columns = 1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Radio)
};
} // namespace TeskGui
