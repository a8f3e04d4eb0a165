/*
 * Drives the patch bar from button to processor and back: clicks open menus and file dialogs,
 * answers select, randomise, load or save, and the display text reports the outcome. The fixture
 * replaces the panel's prompts with recorders, so no dialog appears and a test plays the user by
 * calling the stored answer when it chooses. Checks compare a Snapshot taken before an action with
 * one taken after it, or look for the exact status text. Files live in a temporary folder. Slots
 * count from 0 in the processor but from 1 in menus and status texts.
 */
#include "PatchBarSupport.h"

#include "common/TempFolder.h"
#include "editor/ClickArea.h"
#include "engine/dsp/ExactCompare.h"

#include <cstdlib>

using namespace PatchBarSupport;

namespace
{
// Keeps the prompts in the order they were raised, so index 0 is the first one opened since the
// list was last cleared.
struct PatchBarTest : EditorFixture
{
    // The answers the panel asked for, held back so each test decides when (and whether) they come.
    struct MenuShown
    {
        juce::PopupMenu menu;
        juce::PopupMenu::Options options;
        // Receives the chosen item's ID, or 0 when the menu is dismissed. It can be called
        // repeatedly, which the random menu test relies on.
        std::function<void (int)> answer;
    };
    std::vector<MenuShown> menus;

    struct FileAsked
    {
        // True for a dialog that picks a file to write, false for one that picks a file to read.
        bool save;
        juce::File folder;
        juce::String pattern;
        // An empty juce::File stands for a cancelled dialog.
        std::function<void (const juce::File&)> answer;
    };
    std::vector<FileAsked> fileDialogs;

    struct ReplaceAsked
    {
        // The file that would be overwritten, with its final extension rather than the name the
        // user typed.
        juce::File existing;
        std::function<void (bool)> answer;
    };
    std::vector<ReplaceAsked> replaceQuestions;

    TempFolder temp { "tesk-patchbar" };

    // Has to run before a button is pressed, since the recorders only catch prompts raised after
    // they are installed. They capture the fixture, not the panel, so the stored answers remain
    // available after the editor is closed.
    void SetUp() override
    {
        panel().prompts.menu = [this] (juce::PopupMenu menu, const juce::PopupMenu::Options& options, std::function<void (int)> answer)
        { menus.push_back ({ std::move (menu), options, std::move (answer) }); };
        panel().prompts.file = [this] (bool save, const juce::File& folder, const juce::String& pattern,
                                       std::function<void (const juce::File&)> answer)
        { fileDialogs.push_back ({ save, folder, pattern, std::move (answer) }); };
        panel().prompts.replace = [this] (const juce::File& existing, std::function<void (bool)> answer)
        { replaceQuestions.push_back ({ existing, std::move (answer) }); };
    }

    juce::String status() { return panel().displayText; }
    // The dash is a marker no action writes in these tests: if it is still there afterwards
    // nothing was reported, and if it has gone the text is fresh rather than left from an earlier
    // step.
    void clearStatus() { panel().displayText = "-"; }

    juce::File file (const juce::String& name) const { return temp.get().getChildFile (name); }

    // Takes the value in the parameter's own units, while setValueNotifyingHost expects 0 to 1,
    // hence the conversion. A failed assertion in here leaves only this helper, not the calling
    // test.
    void setParameter (const juce::String& id, float value)
    {
        auto* parameter = processor.parameters.getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    struct Item
    {
        int id;
        juce::String text;
        bool ticked;
        bool breakAfter;
        bool separator;
    };

    // Copies the top-level entries in order, separators included, so a separator takes up an index
    // of its own in the result.
    static std::vector<Item> itemsOf (const juce::PopupMenu& menu)
    {
        std::vector<Item> items;
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();
            items.push_back ({ item.itemID, item.text, item.isTicked, item.shouldBreakAfter, item.isSeparator });
        }
        return items;
    }
};

TEST_F (PatchBarTest, ButtonsSitInOneRowLeftOfThePatchDisplay)
{
    struct Case { const char* caption; juce::Rectangle<int> bounds; };
    // The gaps are 4 pixels: the narrow buttons advance by 34 + 4 = 38, from 470 to 508 to 546,
    // and the wide ones by 64 + 4 = 68. The row ends at 818 + 64 = 882, well before the display
    // area at 960.
    const Case cases[] = {
        { "<", { 470, 40, 34, 40 } },      { ">", { 508, 40, 34, 40 } },       { "Load", { 546, 40, 64, 40 } },
        { "Save", { 614, 40, 64, 40 } },   { "Bank Ld", { 682, 40, 64, 40 } }, { "Bank Sv", { 750, 40, 64, 40 } },
        { "Random", { 818, 40, 64, 40 } },
    };
    for (const auto& c : cases)
    {
        auto* button = lamp (c.caption);
        ASSERT_NE (button, nullptr) << c.caption;
        EXPECT_EQ (button->getBounds(), c.bounds) << c.caption;
        EXPECT_FALSE (button->lit) << c.caption;
    }

    ASSERT_NE (panel().patchClickArea, nullptr);
    EXPECT_EQ (panel().patchClickArea->getBounds(), juce::Rectangle<int> (960, 40, 394, 38));
}

TEST_F (PatchBarTest, StepButtonsWrapAroundTheBankAndReportThePatch)
{
    struct Case { int from; const char* button; int to; };
    // The first two rows cross the ends of the 32 slots in both directions; the other two are
    // plain steps from the middle.
    const Case cases[] = { { 31, ">", 0 }, { 0, "<", 31 }, { 4, ">", 5 }, { 4, "<", 3 } };

    for (const auto& c : cases)
    {
        processor.selectPatch (c.from);
        clearStatus();
        click (lamp (c.button));

        EXPECT_EQ (processor.patchList().current, c.to) << c.from << c.button;
        EXPECT_EQ (status(), processor.patchDisplayName()) << c.from << c.button;
        // Slot 5 is shown as "06 ": one is added to the index and the number is padded to two
        // digits.
        EXPECT_TRUE (status().startsWith (juce::String (c.to + 1).paddedLeft ('0', 2) + " "));
    }
}

TEST_F (PatchBarTest, PatchMenuListsTheBankInTwoColumnsWithTheCurrentPatchTicked)
{
    processor.selectPatch (20);
    const auto list = processor.patchList();

    panel().patchClickArea->onClick();
    ASSERT_EQ (menus.size(), 1u);
    EXPECT_EQ (menus[0].options.getTargetComponent(), panel().patchClickArea);

    const auto items = itemsOf (menus[0].menu);
    // 32 patches, a separator and the reload entry make 34. The assertion stops the test before
    // the fixed indices below could run past a shorter list.
    ASSERT_EQ (items.size(), 34u);
    for (int i = 0; i < 32; ++i)
    {
        // IDs start at 1 because a popup menu returns 0 when it is dismissed, so slot 0 needs a
        // different number.
        EXPECT_EQ (items[(size_t) i].id, i + 1);
        EXPECT_EQ (items[(size_t) i].text, juce::String (i + 1).paddedLeft ('0', 2) + "  " + list.names[(size_t) i]);
        EXPECT_EQ (items[(size_t) i].ticked, i == 20) << i;
        // The break after the sixteenth entry starts the second column at 17.
        EXPECT_EQ (items[(size_t) i].breakAfter, i == 15) << i;
    }
    EXPECT_TRUE (items[32].separator);
    // 1000 lies far outside the patch IDs 1 to 32, so the answer handler can tell a reload from a
    // slot.
    EXPECT_EQ (items[33].id, 1000);
    EXPECT_EQ (items[33].text, "Reload factory bank (replaces all 32)");
    EXPECT_FALSE (items[33].ticked);
}

TEST_F (PatchBarTest, PatchMenuAnswersSelectReselectReloadOrNothing)
{
    processor.selectPatch (6);
    const auto factoryFirst = processor.patchList().names[0];

    // Choosing the current patch makes its stored values live again and silences the voices.
    const auto stored = processor.parameterValue ("org_bar1");
    // The replacement is picked to differ from the stored value whatever that is: above 4 it
    // becomes 1, otherwise 7. Without a real change, the comparison after the menu choice would
    // prove nothing.
    setParameter ("org_bar1", stored > 4.0f ? 1.0f : 7.0f);
    // Cleared here so that a request seen later comes from the menu choice and not from the
    // selectPatch call above.
    processor.panicRequested = false;
    clearStatus();
    // Item 7 is slot 6, the one already current, so an early exit for an unchanged selection would
    // fail the checks below.
    panel().patchMenuChosen (7);
    EXPECT_EQ (processor.patchList().current, 6);
    EXPECT_EQ (processor.parameterValue ("org_bar1"), stored);
    EXPECT_TRUE (processor.panicRequested.load());
    EXPECT_EQ (status(), processor.patchDisplayName());

    // The highest patch ID, 32, has to reach the last slot, 31.
    panel().patchMenuChosen (32);
    EXPECT_EQ (processor.patchList().current, 31);
    EXPECT_EQ (status(), processor.patchDisplayName());

    // Dismissing touches neither the bank nor the display.
    const Snapshot before (processor);
    clearStatus();
    panel().patchMenuChosen (0);
    EXPECT_TRUE (Snapshot (processor) == before);
    EXPECT_EQ (status(), "-");

    // Slot 31 is still current and takes the new name. The reload then has to replace that name
    // and also move the selection back to slot 0.
    processor.storeCurrentPatch ("Renamed");
    panel().patchMenuChosen (1000);
    EXPECT_EQ (status(), "FACTORY BANK");
    EXPECT_EQ (processor.patchList().current, 0);
    EXPECT_EQ (processor.patchList().names[0], factoryFirst);
    EXPECT_NE (processor.patchList().names[31], "Renamed");
}

TEST_F (PatchBarTest, APressThatBecameADragOpensNoMenu)
{
    auto* area = panel().patchClickArea;
    const auto mouseUp = [&] (bool dragged) { return EditorTest::mouseEventOn (*area, { 10.0f, 10.0f }, dragged); };

    // The dragged release comes first, while the list is empty, so a menu opened by it could not
    // be mistaken for the one from the plain release.
    area->mouseUp (mouseUp (true));
    EXPECT_TRUE (menus.empty());
    area->mouseUp (mouseUp (false));
    EXPECT_EQ (menus.size(), 1u);
}

TEST_F (PatchBarTest, RandomMenuRandomisesOnlyTheChosenScope)
{
    click (lamp ("Random"));
    ASSERT_EQ (menus.size(), 1u);
    // Unlike the patch menu, which is attached to its click area, this one names no target
    // component.
    EXPECT_EQ (menus[0].options.getTargetComponent(), nullptr);

    const auto items = itemsOf (menus[0].menu);
    const char* const texts[] = { "Everything", "Organ", "Strings", "Synth", "Routing and effects" };
    ASSERT_EQ (items.size(), 5u);
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ (items[(size_t) i].id, i + 1);
        EXPECT_EQ (items[(size_t) i].text, texts[i]);
        EXPECT_FALSE (items[(size_t) i].ticked);
    }

    struct Case { int item; const char* status; const char* scopePrefix; };
    // Scopes with a parameter prefix can be checked from both sides; the two without one are
    // checked by their status alone. Values are not restored between rows, so each round compares
    // against its own starting point.
    const Case cases[] = {
        { 2, "RANDOM ORGAN", "org_" }, { 3, "RANDOM STRINGS", "str_" }, { 4, "RANDOM SYNTH", "syn_" },
        { 1, "RANDOM ALL", nullptr },  { 5, "RANDOM ROUTING", nullptr },
    };
    for (const auto& c : cases)
    {
        const auto before = parameterValues (processor);
        // The same stored answer is called once per row, as if the menu had been opened again with
        // another choice.
        menus[0].answer (c.item);
        EXPECT_EQ (status(), c.status);

        if (c.scopePrefix == nullptr)
            continue;
        const auto after = parameterValues (processor);
        int changedInScope = 0;
        for (const auto& [id, value] : before)
        {
            // Inside the scope one moved value is enough, because a random draw may land on the
            // old value. Outside it, the values have to be exactly equal, not just close.
            if (id.startsWith (c.scopePrefix))
                changedInScope += ! exactlyEqual (after.at (id), value) ? 1 : 0;
            else
            {
                EXPECT_EQ (after.at (id), value) << c.status << " moved " << id;
            }
        }
        EXPECT_GT (changedInScope, 0) << c.status;
    }

    const auto before = parameterValues (processor);
    clearStatus();
    menus[0].answer (0);
    EXPECT_EQ (parameterValues (processor), before);
    EXPECT_EQ (status(), "-");
}

TEST_F (PatchBarTest, FileButtonsOpenTheirDialogInTheDocumentsTeskFolder)
{
    // The documents folder follows the home folder; a temporary home keeps the user's own clean.
    const auto* oldHome = std::getenv ("HOME");
    // The old value is copied at once, because the pointer getenv returned may no longer be valid
    // after setenv changes the variable.
    const juce::String savedHome (oldHome != nullptr ? oldHome : "");
    setenv ("HOME", temp.get().getFullPathName().toRawUTF8(), 1);

    struct Case { const char* button; bool save; const char* pattern; };
    const Case cases[] = {
        { "Load", false, "*.teskpatch" }, { "Save", true, "*.teskpatch" },
        { "Bank Ld", false, "*.teskbank" }, { "Bank Sv", true, "*.teskbank" },
    };
    // Looked up after HOME was redirected, so the path falls under the temporary folder; taken
    // earlier, it would name the user's own documents.
    const auto folder = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("Tesk");
    for (const auto& c : cases)
    {
        // Removed before each click, so that finding the directory afterwards shows that this
        // button created it.
        folder.deleteRecursively();
        fileDialogs.clear();
        click (lamp (c.button));
        ASSERT_EQ (fileDialogs.size(), 1u) << c.button;
        EXPECT_EQ (fileDialogs[0].save, c.save) << c.button;
        EXPECT_EQ (fileDialogs[0].pattern, c.pattern) << c.button;
        EXPECT_EQ (fileDialogs[0].folder, folder) << c.button;
        EXPECT_TRUE (folder.isDirectory()) << c.button;

        // Cancelling answers with no file: nothing happens, nothing is reported.
        const Snapshot before (processor);
        clearStatus();
        fileDialogs[0].answer (juce::File());
        EXPECT_TRUE (Snapshot (processor) == before) << c.button;
        EXPECT_EQ (status(), "-") << c.button;
    }
    EXPECT_TRUE (folder.isAChildOf (temp.get()));

    // A variable that was absent is removed again rather than set to an empty string, which other
    // code could tell apart.
    if (oldHome != nullptr)
        setenv ("HOME", savedHome.toRawUTF8(), 1);
    else
        unsetenv ("HOME");
}

TEST_F (PatchBarTest, SavedPatchRoundTripsUnderTheFilesBaseName)
{
    processor.selectPatch (4);
    setParameter ("org_bar3", 6.0f);
    setParameter ("syn_cutoff", 1234.0f);
    // Read back from the processor instead of compared with 6 and 1234, so rounding by a
    // parameter's range cannot upset the comparison, and the parameters not touched here are
    // covered too.
    const auto saved = parameterValues (processor);

    // The chosen extension is replaced, not extended: Pad.txt becomes Pad.teskpatch. The base name
    // also becomes the name of slot 4, which the status shows as 05.
    panel().savePatchTo (file ("Pad.txt"));
    EXPECT_TRUE (file ("Pad.teskpatch").existsAsFile());
    EXPECT_FALSE (file ("Pad.txt").exists());
    EXPECT_EQ (processor.patchList().names[4], "Pad");
    EXPECT_EQ (status(), "SAVED 05 Pad");
    EXPECT_TRUE (replaceQuestions.empty());

    // Into another slot, with other values: loading replaces that slot and makes it live.
    processor.selectPatch (9);
    // Moves a saved value away again, so the final equality depends on what the file brings back.
    setParameter ("org_bar3", 1.0f);
    panel().loadPatchFrom (file ("Pad.teskpatch"));
    EXPECT_EQ (status(), "LOADED 10 Pad");
    EXPECT_EQ (processor.patchList().names[9], "Pad");
    EXPECT_EQ (parameterValues (processor), saved);
}

TEST_F (PatchBarTest, SavedBankRoundTripsAndReportsItsName)
{
    processor.selectPatch (3);
    processor.storeCurrentPatch ("Mine");
    const auto names = processor.patchList().names;

    panel().saveBankTo (file ("Live"));
    EXPECT_EQ (status(), "BANK SAVED");
    ASSERT_TRUE (file ("Live.teskbank").existsAsFile());

    // Puts different names in the bank first; otherwise a load that did nothing would pass the
    // comparison below.
    processor.loadFactoryBank();
    EXPECT_NE (processor.patchList().names, names);
    // Moves the selection off slot 0, so that finding 0 after the load shows that loading a bank
    // resets it.
    processor.selectPatch (12);
    panel().loadBankFrom (file ("Live.teskbank"));
    EXPECT_EQ (status(), "BANK Live");
    EXPECT_EQ (processor.patchList().names, names);
    EXPECT_EQ (processor.patchList().current, 0);
}

TEST_F (PatchBarTest, FailedFileWorkIsReportedAndChangesNothing)
{
    file ("notes.teskpatch").replaceWithText ("<?xml version=\"1.0\"?>\n<Shopping><Item/></Shopping>\n");
    file ("garbage.teskpatch").replaceWithText ("just some words");
    file ("empty.teskbank").replaceWithText ("<?xml version=\"1.0\"?>\n<TeskBank/>\n");

    // A truncated bank: the first half of a good one.
    processor.saveBankFile (file ("Whole.teskbank"));
    const auto whole = file ("Whole.teskbank").loadFileAsString();
    file ("Cut.teskbank").replaceWithText (whole.substring (0, whole.length() / 2));

    // A folder that cannot hold files: a plain file stands where the folder should be.
    file ("blocked").replaceWithText ("x");

    enum class Action { loadPatch, savePatch, loadBank, saveBank };
    struct Case { const char* what; Action action; const char* name; const char* status; };
    // Each kind of action has its own failure text, so a row checks that the error was noticed and
    // also that the right action reported it. The save names carry no extension, as a user might
    // type them.
    const Case cases[] = {
        { "missing patch", Action::loadPatch, "nowhere.teskpatch", "LOAD FAILED" },
        { "not a patch", Action::loadPatch, "notes.teskpatch", "LOAD FAILED" },
        { "not XML", Action::loadPatch, "garbage.teskpatch", "LOAD FAILED" },
        { "a bank as patch", Action::loadPatch, "Whole.teskbank", "LOAD FAILED" },
        { "missing bank", Action::loadBank, "nowhere.teskbank", "BANK LOAD FAILED" },
        { "truncated bank", Action::loadBank, "Cut.teskbank", "BANK LOAD FAILED" },
        { "bank without patches", Action::loadBank, "empty.teskbank", "BANK LOAD FAILED" },
        { "patch into no folder", Action::savePatch, "blocked/Pad", "SAVE FAILED" },
        { "bank into no folder", Action::saveBank, "blocked/Live", "BANK SAVE FAILED" },
    };

    processor.selectPatch (2);
    // Changes a live value without storing it in slot 2. A failed action must keep such unsaved
    // edits as well as the bank.
    setParameter ("str_f8", 0.25f);
    for (const auto& c : cases)
    {
        // Taken anew for each row, so a change is blamed on the action that made it and not on a
        // later one.
        const Snapshot before (processor);
        const auto storedName = processor.patchList().names[2];
        clearStatus();

        const auto target = file (c.name);
        switch (c.action)
        {
            case Action::loadPatch: panel().loadPatchFrom (target); break;
            case Action::savePatch: panel().savePatchTo (target); break;
            case Action::loadBank:  panel().loadBankFrom (target); break;
            case Action::saveBank:  panel().saveBankTo (target); break;
        }

        EXPECT_EQ (status(), c.status) << c.what;
        EXPECT_TRUE (Snapshot (processor) == before) << c.what;
        EXPECT_EQ (processor.patchList().names[2], storedName) << c.what;
    }
}

TEST_F (PatchBarTest, SaveIntoAReadOnlyFolderFailsAndKeepsTheSlot)
{
    const auto locked = file ("locked");
    locked.createDirectory();
    locked.setReadOnly (true);

    // The superuser writes past folder permissions; the process table's folder refuses everyone.
    auto folder = locked;
    // Creating a probe file tests whether the permission really holds for this user. If it
    // succeeds, the probe is removed and the other folder is used for the saves.
    if (const auto probe = locked.getChildFile ("probe"); probe.create().wasOk())
    {
        probe.deleteFile();
        folder = juce::File ("/proc");
    }

    processor.selectPatch (1);
    const Snapshot before (processor);
    const auto storedName = processor.patchList().names[1];

    panel().savePatchTo (folder.getChildFile ("Pad"));
    EXPECT_EQ (status(), "SAVE FAILED");
    panel().saveBankTo (folder.getChildFile ("Live"));
    EXPECT_EQ (status(), "BANK SAVE FAILED");

    EXPECT_TRUE (Snapshot (processor) == before);
    EXPECT_EQ (processor.patchList().names[1], storedName);
    EXPECT_FALSE (folder.getChildFile ("Pad.teskpatch").exists());
    // Write permission is given back so the temporary folder can be deleted. The checks above are
    // expectations, not assertions, so a failed one does not skip this line.
    locked.setReadOnly (false);
}

TEST_F (PatchBarTest, SavingOverAnotherFileWithTheExtensionAsksFirst)
{
    struct Case { const char* what; bool bank; const char* chosen; const char* written; };
    // The name the user chose and the name written differ in these rows, so a question asked by a
    // dialog would have concerned the wrong file. Choosing Pad.txt says nothing about
    // Pad.teskpatch, which is the file at risk.
    const Case cases[] = {
        { "patch without extension", false, "Pad", "Pad.teskpatch" },
        { "patch with another extension", false, "Pad.txt", "Pad.teskpatch" },
        { "bank with another extension", true, "Live.txt", "Live.teskbank" },
    };

    processor.selectPatch (7);
    for (const auto& c : cases)
    {
        const auto written = file (c.written);
        written.replaceWithText ("keep me");
        const auto save = [&] { c.bank ? panel().saveBankTo (file (c.chosen)) : panel().savePatchTo (file (c.chosen)); };

        // Declined: the old file stays, the slot keeps its name, nothing is reported.
        replaceQuestions.clear();
        // Read in each round, because an accepted patch save renames slot 7 and changes what the
        // next declined save has to preserve.
        const auto name = processor.patchList().names[7];
        clearStatus();
        save();
        // Nothing may be written while the question is open: the content is checked once before
        // the answer and once after the refusal.
        ASSERT_EQ (replaceQuestions.size(), 1u) << c.what;
        EXPECT_EQ (replaceQuestions[0].existing, written) << c.what;
        EXPECT_EQ (written.loadFileAsString(), "keep me") << c.what;
        replaceQuestions[0].answer (false);
        EXPECT_EQ (written.loadFileAsString(), "keep me") << c.what;
        EXPECT_EQ (processor.patchList().names[7], name) << c.what;
        EXPECT_EQ (status(), "-") << c.what;

        // Accepted: written and reported.
        replaceQuestions.clear();
        save();
        ASSERT_EQ (replaceQuestions.size(), 1u) << c.what;
        replaceQuestions[0].answer (true);
        EXPECT_NE (written.loadFileAsString(), "keep me") << c.what;
        // Bank saves report a fixed text, while patch saves give the slot and the new name; slot 7
        // appears as 08.
        EXPECT_EQ (status(), c.bank ? juce::String ("BANK SAVED") : "SAVED 08 " + written.getFileNameWithoutExtension())
            << c.what;
        written.deleteFile();
    }

    // The file chosen in the dialog itself was asked about by the dialog: no second question.
    replaceQuestions.clear();
    file ("Pad.teskpatch").replaceWithText ("old");
    panel().savePatchTo (file ("Pad.teskpatch"));
    EXPECT_TRUE (replaceQuestions.empty());
    EXPECT_EQ (status(), "SAVED 08 Pad");
}

TEST_F (PatchBarTest, AnswersArrivingAfterTheEditorClosedDoNothing)
{
    processor.selectPatch (5);
    const auto existing = file ("Pad.teskpatch");
    existing.replaceWithText ("keep me");

    // Leaves five answers pending: the patch menu and the random menu, the load and save dialogs,
    // and a question about replacing Pad.teskpatch. The counts checked below fix which index
    // belongs to which.
    panel().patchClickArea->onClick();
    click (lamp ("Random"));
    click (lamp ("Load"));
    click (lamp ("Save"));
    panel().savePatchTo (file ("Pad"));
    ASSERT_EQ (menus.size(), 2u);
    ASSERT_EQ (fileDialogs.size(), 2u);
    ASSERT_EQ (replaceQuestions.size(), 1u);

    // Taken after the prompts are up and before the editor goes, so it covers both the closing
    // itself and the late answers.
    const Snapshot before (processor);
    closeEditor();
    // Runs what was already posted, so messages that arrive after the panel has gone are exercised
    // as well as the stored answers.
    runPendingMessages();

    // With the panel alive, these would select slot 11, randomise everything, load a file, save a
    // new one and overwrite the old one. The answers outlive the panel, so they have to notice
    // that it has gone before using it.
    menus[0].answer (12);
    menus[1].answer (1);
    fileDialogs[0].answer (existing);
    fileDialogs[1].answer (file ("Other"));
    replaceQuestions[0].answer (true);

    EXPECT_TRUE (Snapshot (processor) == before);
    EXPECT_EQ (existing.loadFileAsString(), "keep me");
    EXPECT_FALSE (file ("Other.teskpatch").exists());
}
} // namespace
