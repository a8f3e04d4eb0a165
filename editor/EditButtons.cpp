/*
 * Builds three lamps side by side and reports a click as an index through onPick. The click
 * handler does not call select, so the owner has to do that to move the light.
 */
#include "editor/EditButtons.h"

EditButtons::EditButtons()
{
    for (int i = 0; i < 3; ++i)
    {
        auto* lamp = lamps.add (new TeskGui::Lamp (i == 0 ? "Org" : i == 1 ? "Str" : "Syn"));
        lamp->onClick = [this, i]
        {
            if (onPick)
                onPick (i);
        };
        addAndMakeVisible (lamp);
    }
}

EditButtons::~EditButtons()
{
    onPick = nullptr;
    lamps.clear();
}

void EditButtons::resized()
{
    const int w = getWidth(), h = getHeight();
    lamps[0]->setBounds (0, 0, w / 3, h);
    lamps[1]->setBounds (w / 3, 0, w / 3, h);
    // Multiplying first limits rounding loss: at w = 101 this gives 67, not 66.
    lamps[2]->setBounds ((2 * w) / 3, 0, w / 3, h);
}

void EditButtons::select (int section)
{
    for (int i = 0; i < lamps.size(); ++i)
        lamps[i]->setLit (i == section);
}
