#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class FxPanel : public juce::Component
{
};
