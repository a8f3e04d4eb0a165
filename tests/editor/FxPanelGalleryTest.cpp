#include "PatchBarSupport.h"

// Pictures of the editor with each section's effects panel open, for a person to look at. Only
// when TESK_GALLERY names a folder (scripts/gallery.sh runs it under Xvfb with a window manager,
// the editor on the desktop as a host would show it); otherwise skipped.
namespace
{
void settle()
{
    for (int i = 0; i < 20; ++i)
    {
        PatchBarSupport::runPendingMessages();
        juce::Thread::sleep (10);
    }
}

void save (juce::Component& component, const juce::File& file)
{
    const auto image = component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk()) << file.getFullPathName();
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
}

TEST (FxPanelGallery, EachSectionsEffectsPanelOverTheMainPanel)
{
    const auto folderName = juce::SystemStats::getEnvironmentVariable ("TESK_GALLERY", {});
    if (folderName.isEmpty())
        GTEST_SKIP() << "set TESK_GALLERY to a folder to write the pictures";
    const juce::File folder (folderName);
    ASSERT_TRUE (folder.createDirectory().wasOk());

    TeskProcessor processor;
    // Slots that light a few columns in each section, so the pictures show both frame kinds.
    const struct { int section; int slots[3]; } slotCases[] = { { 0, { 1, 7, 0 } }, { 1, { 2, 5, 3 } }, { 2, { 4, 7, 8 } } };
    for (const auto& c : slotCases)
        for (int slot = 0; slot < 3; ++slot)
        {
            auto* parameter = processor.parameters.getParameter (makeParamId (c.section, "slot" + juce::String (slot + 1)));
            parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) c.slots[slot]));
        }

    TeskEditor editor (processor);
    editor.setSize (1400, 780);
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr)
    {
        editor.addToDesktop (juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowAppearsOnTaskbar);
        editor.setVisible (true);
    }
    settle();
    save (editor, folder.getChildFile ("editor-main.png"));

    const char* const names[] = { "organ", "strings", "synth" };
    for (int section = 0; section < 3; ++section)
    {
        editor.panel->openFx (section);
        settle();
        save (editor, folder.getChildFile ("effects-panel-" + juce::String (names[section]) + ".png"));
    }

    editor.removeFromDesktop();
}
} // namespace
