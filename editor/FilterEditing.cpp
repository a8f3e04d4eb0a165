#include "editor/ControlLayout.h"
#include "editor/EditButtons.h"
#include "editor/LfoLamp.h"
#include "editor/Panel.h"
#include "editor/TeskEditor.h"
#include "gui/Drawbar.h"
#include "gui/Lamp.h"
#include "gui/Look.h"
#include "gui/Stepper.h"
#include "processor/ChoiceLists.h"
#include "processor/ParameterLayout.h"
#include "processor/TeskProcessor.h"

namespace
{
constexpr int choirVoicing = 4;
constexpr int choirEffect = 3;
constexpr int effectSlots = 3;

// The panel area whose outline and tint show the edited section's colour.
const juce::Rectangle<int> filterBlock { 700, 282, 462, 220 };
} // namespace

void TeskEditor::Panel::selectFilterSection (int section, EditButtons& buttons)
{
    filterSection = section;
    buttons.select (section);
    rebindFilter();
    repaint (filterBlock);
    statusCallback ("EDIT " + sectionName (section) + " FILTER");
}

void TeskEditor::Panel::rebindFilter()
{
    for (size_t i = 0; i < filterKnobs.size(); ++i)
        filterKnobs[i]->bind (processor.parameters, makeParamId (filterSection, filterKnobSuffixes[i]));

    for (size_t i = 0; i < filterFaders.size(); ++i)
        filterFaders[i]->bind (processor.parameters, makeParamId (filterSection, filterFaderSuffixes[i]));

    // The next refresh binds the rate knob to this section's rate or division.
    lfoRateMode = -1;

    if (lfoShapeStepper != nullptr)
        lfoShapeStepper->bind (*TeskGui::findParameter (processor, makeParamId (filterSection, "flfoshape")),
                               ControlLayout::textsFor (ControlLayout::Texts::lfoShapeShort),
                               ControlLayout::textsFor (ControlLayout::Texts::lfoShapeLong));

    rebuildFilterType();
}

void TeskEditor::Panel::rebuildFilterType()
{
    if (filterTypeRadio != nullptr)
        removeChildComponent (filterTypeRadio.get());
    if (linkToggle != nullptr)
        removeChildComponent (linkToggle.get());

    filterTypeRadio = std::make_unique<TeskGui::Radio> (
        *TeskGui::findParameter (processor, makeParamId (filterSection, "ftype")), filterTypeNames(), 3, statusCallback);
    addAndMakeVisible (*filterTypeRadio);
    filterTypeRadio->setBounds (706, 306, 126, 70);

    // Organ and strings may play through the synth's filter; while the synth filter itself is
    // edited the switch has nothing to link, so it is made on the organ's and stays hidden.
    const auto linkId = juce::String (filterSection == 1 ? "str_" : "org_") + "flink";
    linkToggle = std::make_unique<TeskGui::Toggle> (*TeskGui::findParameter (processor, linkId), "Link", statusCallback);
    linkToggle->setVisible (filterSection != 2);
    addChildComponent (*linkToggle);
    linkToggle->setBounds (1118, 280, 40, 22);
}

void TeskEditor::Panel::toggleLfoSync()
{
    auto* sync = TeskGui::findParameter (processor, makeParamId (filterSection, "flfosync"));
    const bool on = sync->getValue() < 0.5f;
    setRealValue (sync->getParameterID(), on ? 1.0f : 0.0f);
    statusCallback (juce::String ("FILTER LFO ") + (on ? "SYNC" : "FREE"));
}

int TeskEditor::Panel::slotEffect (int section, int slot) const
{
    return juce::roundToInt (processor.parameterValue (makeParamId (section, "slot" + juce::String (slot))));
}

void TeskEditor::Panel::removeDuplicateSlot (int section, int slot, int index)
{
    if (index == 0)
        return;

    for (int other = 1; other <= effectSlots; ++other)
        if (other != slot && slotEffect (section, other) == index)
            setRealValue (makeParamId (section, "slot" + juce::String (other)), 0.0f);
}

// Choir voicing brings the Choir effect into the third strings slot, unless a slot already runs
// it (the section would run it twice); leaving Choir takes it out of that third slot only.
void TeskEditor::Panel::coupleChoirSlot (int index)
{
    const int third = slotEffect (stringsSection, 3);

    if (index == choirVoicing)
    {
        const bool alreadyRunning = slotEffect (stringsSection, 1) == choirEffect
                                 || slotEffect (stringsSection, 2) == choirEffect;
        if (third == 0 && ! alreadyRunning)
            setRealValue ("str_slot3", (float) choirEffect);
    }
    else if (third == choirEffect)
    {
        setRealValue ("str_slot3", 0.0f);
    }
}
