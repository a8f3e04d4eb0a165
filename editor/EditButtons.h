#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "gui/Lamp.h"

#include <functional>

// The three buttons that choose whose filter the shared filter controls edit.
class EditButtons : public juce::Component
{
public:
    EditButtons();
    ~EditButtons() override;

    void resized() override;

    // Lights the lamp of that section only.
    void select (int section);

    juce::OwnedArray<TeskGui::Lamp> lamps; // "Org", "Str", "Syn" for sections 0, 1, 2
    std::function<void (int)> onPick;      // the section of the lamp the user clicked

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EditButtons)
};
