#include "editor/Panel.h"

// The control tables of the panel's sections.
void TeskEditor::Panel::buildOrgan() {}
void TeskEditor::Panel::buildStrings() {}
void TeskEditor::Panel::buildSynth() {}
void TeskEditor::Panel::buildFilterControls() {}
void TeskEditor::Panel::buildEnvelopes() {}
void TeskEditor::Panel::buildMaster() {}
void TeskEditor::Panel::buildRoute (int) {}
