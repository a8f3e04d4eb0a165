// TEMPORARY local skeleton until the editor branch lands; replaced at merge.
#include "editor/Panel.h"
#include "processor/TeskProcessor.h"
TeskEditor::TeskEditor (TeskProcessor& p) : juce::AudioProcessorEditor (p), processor (p)
{
    panel = std::make_unique<Panel> (p, *this);
    addAndMakeVisible (*panel);
    setSize (1400, 780);
}
TeskEditor::~TeskEditor() = default;
void TeskEditor::setStatus (const juce::String& text) { panel->displayText = text; }
TeskEditor::Panel::Panel (TeskProcessor& p, TeskEditor& e) : processor (p), editor (e)
{
    statusCallback = [this] (const juce::String& t) { editor.setStatus (t); };
    buildPatchBar();
    setSize (1400, 780);
}
TeskEditor::Panel::~Panel() = default;
