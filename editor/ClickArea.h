#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// An invisible component that turns a click into a call: the patch display opens the patch menu
// through one. A press that became a drag is not a click.
class ClickArea : public juce::Component
{
public:
    ~ClickArea() override = default;

    void mouseUp (const juce::MouseEvent& event) override
    {
        if (! event.mouseWasDraggedSinceMouseDown() && onClick)
            onClick();
    }

    std::function<void()> onClick;
};
