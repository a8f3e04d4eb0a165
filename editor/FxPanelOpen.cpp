#include "editor/Panel.h"

// Placeholder until the effects panel lands: the "FX" buttons already call this.
void TeskEditor::Panel::openFx (int) {}
