#pragma once

#include "gui/Knob.h"
#include "gui/ShadowCache.h"

namespace TeskGui
{
// The organ's nine-step pull bar (0..8): pulled down by a vertical drag inside one host gesture,
// reporting "DRAWBAR <footage> <value>" for every changed value.
class Drawbar : public juce::Component
{
public:
    Drawbar (juce::RangedAudioParameter& parameter, const juce::String& footage, juce::Colour bar,
             juce::Colour text, StatusCallback status);
    // Ends a gesture still open (the drawbar removed mid-drag).
    ~Drawbar() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    // Pointer-level entry points the mouse handlers forward to, so several fingers can be told
    // apart: only the pointer that pressed the bar moves it until that pointer is released.
    void pointerDown (int pointerIndex, juce::Point<float> position);
    void pointerDrag (int pointerIndex, juce::Point<float> position);
    void pointerUp (int pointerIndex);

    int getValue() const noexcept { return value; }
    const juce::String& getFootage() const noexcept { return footage; }
    // Pixels per step; zero or less when the bar is too short to show any steps.
    float stepHeight() const noexcept;

private:
    juce::ParameterAttachment attachment;
    juce::String footage;
    juce::Colour barColour;
    juce::Colour textColour;
    StatusCallback status;
    int value = 0;
    int dragStartValue = 0;
    int activePointer = -1;
    float dragStartY = 0.0f;
    ShadowCache shadows;
    CachedDrawing rod, caption;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Drawbar)
};
} // namespace TeskGui
