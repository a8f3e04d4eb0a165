#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The metal rail across the tops of the organ drawbars. Decoration only: clicks pass through it
// to the drawbar below.
class DrawbarRail : public juce::Component
{
public:
    DrawbarRail();
    void paint (juce::Graphics&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DrawbarRail)
};
