#pragma once

#include "common/ProcessorFixture.h"
#include "editor/Panel.h"
#include "editor/TeskEditor.h"
#include "processor/TeskProcessor.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace EditorTest
{
// A processor at its defaults with one editor on it, stepped by hand.
struct EditorFixture : public ::testing::Test
{
    EditorFixture()
    {
        ProcessorFixture::setAllToDefaults (processor);
        editor = std::make_unique<TeskEditor> (processor);
    }

    TeskEditor::Panel& panel() { return *editor->panel; }

    void tick (int times = 1)
    {
        for (int i = 0; i < times; ++i)
            editor->timerCallback();
    }

    TeskProcessor processor;
    std::unique_ptr<TeskEditor> editor;
};

// What the panel draws itself, without its children.
inline juce::Image paintPanelOnly (TeskEditor::Panel& panel)
{
    juce::Image image (juce::Image::ARGB, 1400, 780, true);
    juce::Graphics g (image);
    panel.paint (g);
    return image;
}

// Every note-on and note-off the keyboard state passes on, in order: +note for on, -note for off.
struct NoteLog : public juce::MidiKeyboardState::Listener
{
    explicit NoteLog (juce::MidiKeyboardState& s) : state (s) { state.addListener (this); }
    ~NoteLog() override { state.removeListener (this); }
    void handleNoteOn (juce::MidiKeyboardState*, int, int note, float) override { events.push_back (note); }
    void handleNoteOff (juce::MidiKeyboardState*, int, int note, float) override { events.push_back (-note); }

    juce::MidiKeyboardState& state;
    std::vector<int> events;
};

// The physical keys held down, as the editor's poll sees them. Each poll stands for a moment
// well apart from the others: a key seen up there has been let go before the poll returns.
struct HeldKeys
{
    std::set<juce::juce_wchar> down;
    juce::uint32 now = 0;
    bool poll (TeskEditor& editor)
    {
        now += 1000;
        const bool changed = editor.updateNoteKeys ([this] (juce::juce_wchar c) { return down.count (c) > 0; }, now);
        editor.settleNoteKeys (now + TeskEditor::releaseSettleMilliseconds);
        return changed;
    }
};

// With TESK_GALLERY set to a folder, tests leave the images they probe there for a person to look at.
inline void writeToGallery (const juce::Image& image, const juce::String& name)
{
    const auto folder = juce::SystemStats::getEnvironmentVariable ("TESK_GALLERY", {});
    if (folder.isEmpty())
        return;
    const juce::File file = juce::File (folder).getChildFile (name);
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}

inline juce::MouseEvent mouseEventOn (juce::Component& component, juce::Point<float> position, bool dragged = false)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position,
                             juce::ModifierKeys::leftButtonModifier, juce::MouseInputSource::defaultPressure,
                             0.0f, 0.0f, 0.0f, 0.0f, &component, &component, now, position, now, 1, dragged);
}
} // namespace EditorTest
