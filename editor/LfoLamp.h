#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "gui/CachedDrawing.h"

#include <functional>

// The small lamp beside the filter LFO knob: glows with the edited section's LFO, amber and
// captioned "Sync" while tempo-synced, red and "Free" otherwise; a click switches the sync.
class LfoLamp : public juce::Component
{
public:
    LfoLamp() = default;
    ~LfoLamp() override = default;

    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    std::function<void()> onClick;
    float level = 0.0f; // the LFO output mapped from -1 .. 1 to 0 .. 1
    bool sync = false;

private:
    TeskGui::CachedDrawing caption;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LfoLamp)
};
