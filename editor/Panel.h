#pragma once

#include "editor/TeskEditor.h"
#include "gui/Keyboard.h"
#include "gui/Knob.h"

#include <functional>
#include <memory>
#include <vector>

class ClickArea;
class EditButtons;
class FxPanel;
class LfoLamp;
class TeskProcessor;

namespace ControlLayout
{
struct Row;
}

namespace TeskGui
{
class Drawbar;
class Radio;
class Stepper;
class Toggle;
} // namespace TeskGui

// The whole interface on a fixed 1400 x 780 surface that the editor scales. It owns every
// control and the state several controls share; painting is in PanelDrawing.cpp, the control
// tables in ControlLayout.cpp, the patch bar in PatchBar.cpp.
class TeskEditor::Panel : public juce::Component
{
public:
    Panel (TeskProcessor&, TeskEditor&);
    ~Panel() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // Dims the controls whose parameter does nothing in the current settings, keeps the LFO
    // rate knob on the rate or the division and feeds the LFO lamp. Runs every editor tick.
    void refreshControls();
    void makeBackground();
    void makeLogo();

    // Section frame with accent bar and title; small grey sub-heading with a faint rule.
    static void drawSectionFrame (juce::Graphics&, juce::Rectangle<float> area,
                                  const juce::String& title, juce::Colour accent);
    static void drawSubLabel (juce::Graphics&, juce::Rectangle<float> area, const juce::String& text);

    // Control factories and build steps (ControlLayout.cpp, PatchBar.cpp).
    TeskGui::Knob* addKnob (const juce::String& id, const juce::String& label, int x, int y,
                            TeskGui::Knob::Size size);
    TeskGui::Fader* addFader (const juce::String& id, const juce::String& label, int x, int y,
                              int width, int height);
    TeskGui::Toggle* addToggle (const juce::String& id, const juce::String& label, juce::Rectangle<int> bounds);
    TeskGui::Radio* addRadio (const juce::String& id, const juce::StringArray& names, int columns,
                              juce::Rectangle<int> bounds);
    TeskGui::Stepper* addStepper (const juce::String& id, const juce::String& label, int cells,
                                  juce::Rectangle<int> bounds,
                                  std::function<juce::String (int)> displayText,
                                  std::function<juce::String (int)> menuText);
    void buildOrgan();
    void buildStrings();
    void buildSynth();
    void buildFilterControls();
    void buildEnvelopes();
    void buildMaster();
    void buildRoute (int section);
    void buildPatchBar();
    void rebindFilter();
    void rebuildFilterType();

    //==========================================================================================
    // Control layout and filter editing (ControlLayout.cpp, FilterEditing.cpp, FxPanelOpen.cpp).
    TeskGui::Drawbar* addDrawbar (int n);
    // Creates, owns and adds a control as the panel's last child.
    template <typename ComponentType>
    ComponentType* own (ComponentType* component);
    // Makes the control of one layout row; section rows take the section's ID prefix.
    juce::Component* addRow (const ControlLayout::Row& row, int section = -1);
    void keep (const ControlLayout::Row& row, juce::Component* made);
    TeskGui::Stepper* makeStepper (const juce::String& id, const juce::String& label, int cells,
                                   juce::Rectangle<int> bounds, std::function<juce::String (int)> displayText,
                                   std::function<juce::String (int)> menuText,
                                   std::function<void (const juce::String&)> status);
    void addKeyRangeStepper (const ControlLayout::Row& row, int section);
    // Low never above High: the edge that moved stops at the other one.
    void keepKeyRangeOrder (int section, bool highMoved);
    void setRealValue (const juce::String& id, float value);
    void panic();

    void selectFilterSection (int section, EditButtons& buttons);
    void toggleLfoSync();
    int slotEffect (int section, int slot) const;
    // The effect chosen in one slot leaves the section's other slots.
    void removeDuplicateSlot (int section, int slot, int index);
    // The strings Choir voicing brings the Choir effect into slot 3 and takes it out again.
    void coupleChoirSlot (int index);
    //==========================================================================================

    // The ID prefix of a section: "org_", "str_", "syn_".
    static juce::String sectionPrefix (int section);

    // Panel rectangles the editor repaints on its own.
    static juce::Rectangle<int> patchDisplayArea() { return { 960, 40, 380, 38 }; }
    static juce::Rectangle<int> meterArea() { return { 1320, 278, 26, 180 }; }

    juce::String displayText;
    float meterLeft = 0.0f, meterRight = 0.0f;
    TeskProcessor& processor;
    TeskEditor& editor;
    std::function<void (const juce::String&)> statusCallback;
    juce::Image background;
    juce::Image logo;
    juce::Rectangle<float> logoBounds { 58.0f, 38.0f, 196.0f, 42.0f };
    TeskGui::Keyboard keyboard;
    juce::OwnedArray<juce::Component> controls;
    std::vector<TeskGui::Knob*> filterKnobs;
    std::vector<juce::String> filterKnobSuffixes;
    std::vector<TeskGui::Fader*> filterFaders;
    std::vector<juce::String> filterFaderSuffixes;
    std::unique_ptr<TeskGui::Radio> filterTypeRadio;
    std::unique_ptr<FxPanel> fxPanel;
    TeskGui::Stepper* lfoShapeStepper = nullptr;
    LfoLamp* lfoLamp = nullptr;
    TeskGui::Knob* lfoRateKnob = nullptr;
    int lfoRateMode = -1;
    TeskGui::Fader* sweepAttackFader = nullptr;
    TeskGui::Fader* sweepDecayFader = nullptr;
    TeskGui::Knob* pwKnob = nullptr;
    TeskGui::Knob* detuneKnob = nullptr;
    TeskGui::Knob* vowelKnob = nullptr;
    TeskGui::Knob* breathKnob = nullptr;
    TeskGui::Fader* formantFader = nullptr;
    TeskGui::Fader* brillFader = nullptr;
    TeskGui::Knob* pdKnob = nullptr;
    std::unique_ptr<juce::FileChooser> fileChooser;
    std::unique_ptr<TeskGui::Toggle> linkToggle;
    int filterSection = 2;

    //==== Patch bar, file dialogs and effects panel (PatchBar.cpp, FxPanelOpen.cpp) ============
    // The three ways the patch bar asks the user and waits for the answer. buildPatchBar sets
    // the framework's popup menu, file chooser and alert window; tests answer in their place.
    struct Prompts
    {
        std::function<void (juce::PopupMenu, const juce::PopupMenu::Options&, std::function<void (int)>)> menu;
        std::function<void (bool save, const juce::File& folder, const juce::String& pattern,
                            std::function<void (const juce::File&)>)> file;
        std::function<void (const juce::File& existing, std::function<void (bool replace)>)> replace;
    };
    Prompts prompts;
    ClickArea* patchClickArea = nullptr;

    void stepPatchBy (int delta);
    void showPatchMenu();
    juce::PopupMenu makePatchMenu() const;
    void patchMenuChosen (int result);
    void showRandomMenu();
    static juce::PopupMenu makeRandomMenu();
    void randomMenuChosen (int result);
    // Opens a file dialog in the documents folder's "Tesk" subfolder; `then` only gets a file.
    void choose (bool save, const juce::String& pattern, std::function<void (const juce::File&)> then);
    void loadPatchFrom (const juce::File&);
    void savePatchTo (const juce::File&);
    void loadBankFrom (const juce::File&);
    void saveBankTo (const juce::File&);
    void openFx (int section);

private:
    void writeAfterAsking (const juce::File& chosen, const juce::File& written, std::function<void()> write);
    int fxPanelSerial = 0; // counts opened effects panels: a posted close names the one that asked
    //==== end of patch bar, file dialogs and effects panel =====================================

private:
    // Everything paint draws that never changes, at the scale it was last shown at.
    void paintStaticLayer (juce::Graphics&) const;
    juce::Image staticLayer;
    // The patch display, and the tint behind the filter controls with its labels.
    TeskGui::CachedDrawing displayImage, filterTintImage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Panel)
};
