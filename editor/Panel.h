#pragma once

#include "editor/TeskEditor.h"
#include "gui/Keyboard.h"
#include "gui/Knob.h"

#include <functional>
#include <memory>
#include <vector>

class FxPanel;
class LfoLamp;
class TeskProcessor;

namespace TeskGui
{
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

private:
    // Everything paint draws that never changes, at the scale it was last shown at.
    void paintStaticLayer (juce::Graphics&) const;
    juce::Image staticLayer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Panel)
};
