#include "editor/Panel.h"

#include "editor/FxPanel.h"
#include "editor/TeskEditor.h"

// Opens a section's effects panel in place of the one open, for any section. "Close" posts its
// deletion, so the panel never goes inside its own button's click; the posted action holds the
// main panel by SafePointer and the serial of the panel that asked, so it does nothing once the
// editor has gone and never deletes a newer panel opened in between.
void TeskEditor::Panel::openFx (int section)
{
    const int serial = ++fxPanelSerial;

    auto onClose = [safe = SafePointer<Panel> (this), serial]
    {
        juce::MessageManager::callAsync ([safe, serial]
        {
            if (safe != nullptr && safe->fxPanelSerial == serial)
                safe->fxPanel.reset();
        });
    };

    fxPanel = std::make_unique<FxPanel> (processor, editor.look, statusCallback, section, std::move (onClose));
    addAndMakeVisible (*fxPanel);
    fxPanel->setBounds (46, 180, 1308, 264);
}
