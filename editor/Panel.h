#pragma once
// TEMPORARY local skeleton until the editor branch lands; replaced at merge.
#include "editor/TeskEditor.h"
#include "editor/FxPanel.h"
class ClickArea;
class TeskEditor::Panel : public juce::Component
{
public:
    Panel (TeskProcessor&, TeskEditor&);
    ~Panel() override;
    juce::String displayText;
    TeskProcessor& processor;
    TeskEditor& editor;
    std::function<void (const juce::String&)> statusCallback;
    juce::OwnedArray<juce::Component> controls;
    std::unique_ptr<FxPanel> fxPanel;
    std::unique_ptr<juce::FileChooser> fileChooser;

    //==== Patch bar, file dialogs and effects panel ===========================================
    // The three ways the patch bar asks the user and waits for an answer. buildPatchBar sets the
    // framework's popup menu, file chooser and alert window; tests answer in their place.
    struct Prompts
    {
        std::function<void (juce::PopupMenu, const juce::PopupMenu::Options&, std::function<void (int)>)> menu;
        std::function<void (bool save, const juce::File& folder, const juce::String& pattern,
                            std::function<void (const juce::File&)>)> file;
        std::function<void (const juce::File& existing, std::function<void (bool replace)>)> replace;
    };
    Prompts prompts;
    ClickArea* patchClickArea = nullptr;

    void buildPatchBar();
    void stepPatchBy (int delta);
    void showPatchMenu();
    juce::PopupMenu makePatchMenu() const;
    void patchMenuChosen (int result);
    void showRandomMenu();
    static juce::PopupMenu makeRandomMenu();
    void randomMenuChosen (int result);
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
};
