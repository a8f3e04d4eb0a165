#include "editor/Panel.h"

// The patch bar above the sections.
void TeskEditor::Panel::buildPatchBar() {}
