#pragma once

#include "gui/Knob.h"

namespace TeskGui
{
// Integer or choice control: caption over a character display; changes by vertical drag
// (8 px a step), by the wheel, or by a click that opens a menu of every value.
class Stepper : public juce::Component
{
public:
    using TextFunction = std::function<juce::String (int)>;

    Stepper (const juce::String& label, int cells, StatusCallback status);
    ~Stepper() override;

    // May be called again; the new attachment replaces the old one. menuText may be empty.
    void bind (juce::RangedAudioParameter& parameter, TextFunction displayText, TextFunction menuText);

    // The one path by which the Stepper changes its parameter: clamps to the range, sets the
    // value as one gesture, calls onChange and reports. Nothing when unbound or unchanged.
    void setIndex (int index);

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;

    int getIndex() const noexcept { return current; }
    int getLowest() const noexcept;
    int getHighest() const noexcept;
    bool isBound() const noexcept { return parameter != nullptr; }
    const juce::String& getLabel() const noexcept { return label; }

    // The value menu as mouseUp opens it (entries lo..hi, column breaks past 24 values), and the
    // handler its answer goes to: it holds only a SafePointer, so an answer arriving after the
    // Stepper is gone does nothing.
    juce::PopupMenu buildMenu() const;
    std::function<void (int)> menuResultHandler();

    juce::String statusLabel; // replaces the label in status texts when not empty
    bool menuEnabled = true;
    std::function<void (int)> onChange;

protected:
    // Shows the menu asynchronously with this Stepper as its target; a seam for tests.
    virtual void openMenu (juce::PopupMenu menu);

private:
    // The menu text of an index, else its display text, else the number itself.
    juce::String entryText (int index) const;

    juce::String label;
    int cells;
    StatusCallback status;
    int dragSteps = 0;
    bool dragged = false;
    float wheelAccum = 0.0f;
    std::unique_ptr<juce::ParameterAttachment> attachment;
    juce::RangedAudioParameter* parameter = nullptr;
    TextFunction displayText;
    TextFunction menuText;
    int current = 0;
    CachedDrawing caption, lcd;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Stepper)
};
} // namespace TeskGui
