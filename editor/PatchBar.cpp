/*
 * Builds the row of patch controls and turns clicks into calls on the processor, followed by a
 * status text. Menus, file dialogs and replace questions go through the functions in prompts,
 * which buildPatchBar fills before a click can use them, and their answers come back through
 * callbacks. A load runs from choose to loadPatchFrom or loadBankFrom, while a save also passes
 * through writeAfterAsking. Patch names in the status are read from the processor after the
 * action, so they show the patch that resulted.
 */
#include "editor/Panel.h"

#include "editor/ClickArea.h"
#include "gui/Lamp.h"
#include "processor/TeskProcessor.h"

// The patch bar: stepping and the patch menu over the bank, the random menu, and the patch and
// bank files. Every answer that arrives later (a menu pick, a chosen file, a confirmation) holds
// the panel through a SafePointer, so an answer after the editor has closed does nothing.

namespace
{
using Panel = TeskEditor::Panel;

// Lies outside the patch ids 1 to 32, so patchMenuChosen can tell a reload from a patch by the
// number alone.
constexpr int factoryBankItem = 1000;

// Status texts of the random menu's scopes, by menu item (scope + 1).
juce::String randomScopeText (int item)
{
    // Item 5 lands in the default, as would a higher number; randomMenuChosen has already dropped
    // 0 and below.
    switch (item)
    {
        case 1:  return "ALL";
        case 2:  return "ORGAN";
        case 3:  return "STRINGS";
        case 4:  return "SYNTH";
        default: return "ROUTING";
    }
}

void showFrameworkMenu (juce::PopupMenu menu, const juce::PopupMenu::Options& options, std::function<void (int)> then)
{
    menu.showMenuAsync (options, std::move (then));
}

void askFrameworkReplace (juce::Component* parent, const juce::File& existing, std::function<void (bool)> answer)
{
    // The box reports 0 for Cancel, so only an explicit Replace answers true.
    juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::QuestionIcon, "Replace file?",
                                        existing.getFileName() + " already exists. Do you want to replace it?",
                                        "Replace", "Cancel", parent,
                                        juce::ModalCallbackFunction::create ([answer] (int result) { answer (result != 0); }));
}
} // namespace

void Panel::buildPatchBar()
{
    prompts.menu = showFrameworkMenu;
    prompts.file = [this] (bool save, const juce::File& folder, const juce::String& pattern,
                           std::function<void (const juce::File&)> then)
    {
        // The dialog runs asynchronously and needs its FileChooser alive until it answers, so a
        // member holds it. Opening another dialog replaces, and so destroys, the previous chooser.
        fileChooser = std::make_unique<juce::FileChooser> (save ? "Save" : "Load", folder, pattern);
        const auto dialogFlags = save ? juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                      | juce::FileBrowserComponent::warnAboutOverwriting
                                : juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
        fileChooser->launchAsync (dialogFlags, [then = std::move (then)] (const juce::FileChooser& chooser)
                                  {
                                      // A cancelled dialog gives an empty File here; choose
                                      // filters it out before the action runs.
                                      then (chooser.getResult());
                                  });
    };
    prompts.replace = [this] (const juce::File& existing, std::function<void (bool)> answer)
    {
        askFrameworkReplace (this, existing, std::move (answer));
    };

    auto* clickArea = new ClickArea();
    controls.add (clickArea);
    clickArea->setMouseCursor (juce::MouseCursor::PointingHandCursor);
    addAndMakeVisible (clickArea);
    clickArea->setBounds (960, 40, 394, 38);
    clickArea->onClick = [this] { showPatchMenu(); };
    patchClickArea = clickArea;

    struct Button
    {
        const char* caption;
        std::function<void()> onClick;
    };

    // The file actions hold a bare this, which is enough because choose checks that the panel
    // still exists before it calls them.
    const Button buttons[] = {
        { "<",       [this] { stepPatchBy (-1); } },
        { ">",       [this] { stepPatchBy (1); } },
        { "Load",    [this] { choose (false, "*.teskpatch", [this] (const juce::File& f) { loadPatchFrom (f); }); } },
        { "Save",    [this] { choose (true,  "*.teskpatch", [this] (const juce::File& f) { savePatchTo (f); }); } },
        { "Bank Ld", [this] { choose (false, "*.teskbank",  [this] (const juce::File& f) { loadBankFrom (f); }); } },
        { "Bank Sv", [this] { choose (true,  "*.teskbank",  [this] (const juce::File& f) { saveBankTo (f); }); } },
        { "Random",  [this] { showRandomMenu(); } },
    };

    // Each button starts 4 pixels after the one before: "<" at 470, ">" at 508, "Load" at 546, up
    // to "Random" at 818, which ends at 882, left of the click area at 960. A longer row or wider
    // captions must stay clear of that area.
    int x = 470;
    for (const auto& button : buttons)
    {
        const juce::String caption (button.caption);
        const int w = caption.length() == 1 ? 34 : 64;

        auto* lamp = new TeskGui::Lamp (caption);
        controls.add (lamp);
        addAndMakeVisible (lamp);
        lamp->setBounds (x, 40, w, 40);
        lamp->onClick = button.onClick;
        x += w + 4;
    }
}

void Panel::stepPatchBy (int delta)
{
    processor.stepPatch (delta);
    statusCallback (processor.patchDisplayName());
}

juce::PopupMenu Panel::makePatchMenu() const
{
    // Names and current index come from one call, so the tick matches the list being shown.
    const auto list = processor.patchList();

    juce::PopupMenu menu;
    for (int i = 0; i < (int) list.names.size(); ++i)
    {
        // Splits a bank of 32 into two columns, patches 1 to 16 and 17 to 32.
        if (i == 16)
            menu.addColumnBreak();
        // Ids start at 1 because a menu closed without a pick returns 0. Index 4 becomes id 5 with
        // the label prefix "05", and patchMenuChosen subtracts the 1 again.
        menu.addItem (i + 1, juce::String (i + 1).paddedLeft ('0', 2) + "  " + list.names[(size_t) i], true,
                      i == list.current);
    }

    menu.addSeparator();
    menu.addItem (factoryBankItem, "Reload factory bank (replaces all 32)", true, false);
    return menu;
}

void Panel::showPatchMenu()
{
    prompts.menu (makePatchMenu(), juce::PopupMenu::Options().withTargetComponent (patchClickArea),
                  [safe = SafePointer<Panel> (this)] (int result)
                  {
                      if (safe != nullptr)
                          safe->patchMenuChosen (result);
                  });
}

void Panel::patchMenuChosen (int result)
{
    // A dismissed menu returns 0, which matches neither branch, so patch and status stay as they
    // are.
    if (result == factoryBankItem)
    {
        processor.loadFactoryBank();
        statusCallback ("FACTORY BANK");
    }
    else if (result >= 1 && result <= 32)
    {
        processor.selectPatch (result - 1);
        statusCallback (processor.patchDisplayName());
    }
}

juce::PopupMenu Panel::makeRandomMenu()
{
    juce::PopupMenu menu;
    // The order of these texts is a contract: item numbers count from 1, randomScopeText names
    // them by number, and the processor receives the number less 1. Inserting a text shifts all
    // that follow.
    int item = 0;
    for (auto* text : { "Everything", "Organ", "Strings", "Synth", "Routing and effects" })
        menu.addItem (++item, text, true, false);
    return menu;
}

void Panel::showRandomMenu()
{
    prompts.menu (makeRandomMenu(), juce::PopupMenu::Options(),
                  [safe = SafePointer<Panel> (this)] (int result)
                  {
                      if (safe != nullptr)
                          safe->randomMenuChosen (result);
                  });
}

void Panel::randomMenuChosen (int result)
{
    if (result <= 0)
        return;

    // "Organ" is item 2, so the processor gets scope 1 while the status lookup still uses 2.
    processor.randomise (result - 1);
    statusCallback ("RANDOM " + randomScopeText (result));
}

void Panel::choose (bool save, const juce::String& pattern, std::function<void (const juce::File&)> then)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("Tesk");
    // Leaves an existing folder alone; on first use it gives the dialog a place to open in.
    folder.createDirectory();

    prompts.file (save, folder, pattern,
                  [safe = SafePointer<Panel> (this), then = std::move (then)] (const juce::File& chosen)
                  {
                      // The panel is tested first, since then may use it; an empty File means the
                      // dialog was cancelled.
                      if (safe != nullptr && chosen != juce::File())
                          then (chosen);
                  });
}

void Panel::loadPatchFrom (const juce::File& file)
{
    statusCallback (processor.loadPatchFile (file) ? "LOADED " + processor.patchDisplayName()
                                                   : juce::String ("LOAD FAILED"));
}

void Panel::savePatchTo (const juce::File& file)
{
    // Replaces whatever extension was typed, so "Lead" and "Lead.txt" both become
    // "Lead.teskpatch". The comparison in writeAfterAsking depends on getting both names.
    const auto written = file.withFileExtension ("teskpatch");
    writeAfterAsking (file, written, [this, written]
    {
        statusCallback (processor.savePatchFile (written) ? "SAVED " + processor.patchDisplayName()
                                                          : juce::String ("SAVE FAILED"));
    });
}

void Panel::loadBankFrom (const juce::File& file)
{
    statusCallback (processor.loadBankFile (file) ? "BANK " + file.getFileNameWithoutExtension()
                                                  : juce::String ("BANK LOAD FAILED"));
}

void Panel::saveBankTo (const juce::File& file)
{
    const auto written = file.withFileExtension ("teskbank");
    writeAfterAsking (file, written, [this, written]
    {
        statusCallback (processor.saveBankFile (written) ? "BANK SAVED" : "BANK SAVE FAILED");
    });
}

// The save dialog asks before replacing the file that was chosen; the processor writes the name
// with its extension, which may be another, existing file. That one is asked about here.
void Panel::writeAfterAsking (const juce::File& chosen, const juce::File& written, std::function<void()> write)
{
    // Writing goes ahead at once when the dialog has already asked about this very name, or when
    // there is nothing to replace.
    if (written == chosen || ! written.exists())
    {
        write();
        return;
    }

    prompts.replace (written, [safe = SafePointer<Panel> (this), write = std::move (write)] (bool replace)
    {
        // write holds a bare panel pointer, so it may run only while safe is still set; a refusal
        // leaves the file untouched and the status unchanged.
        if (replace && safe != nullptr)
            write();
    });
}
