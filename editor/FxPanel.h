#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>

class TeskProcessor;

namespace TeskGui
{
class Look;
}

// The overlay with the eight effect columns of one section: the controls of every effect the
// section's three slots can hold, each bound to the section's own parameter (the rotary speed
// switch excepted: it is global). A column is lit while its effect sits in one of the slots.
class FxPanel : public juce::Component
{
public:
    static constexpr int numColumns = 8;

    FxPanel (TeskProcessor& processor, TeskGui::Look& look, std::function<void (const juce::String&)> status,
             int section, std::function<void()> onClose);
    ~FxPanel() override;

    void paint (juce::Graphics&) override;

    int getSection() const noexcept { return section; }
    // Which columns the frames show lit: follows the section's slots whoever changes them.
    const std::array<bool, numColumns>& litColumns() const noexcept { return lit; }

private:
    void addEffectKnob (const juce::String& parameterId, const juce::String& label, int column, int index, int row);
    void placeEffectControl (juce::Component* control, int column);
    void watchSlots();
    void updateLitColumns();

    TeskProcessor& processor;
    int section;
    juce::OwnedArray<juce::Component> controls;

    TeskGui::Look& look;
    std::function<void (const juce::String&)> status;
    // One attachment per slot parameter: the frames repaint on the message thread when the main
    // panel, the host, a patch load or the randomiser moves a slot.
    std::array<std::unique_ptr<juce::ParameterAttachment>, 3> slotWatchers;
    std::array<int, 3> slotTypes {};
    std::array<bool, numColumns> lit {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FxPanel)
};
