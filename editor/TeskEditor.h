#pragma once

#include "gui/Look.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>

class TeskProcessor;

// The plug-in's window: one fixed 1400 x 780 panel shown at the window's scale, a status line in
// the patch display, the meters, and a computer keyboard that plays into the processor.
class TeskEditor : public juce::AudioProcessorEditor,
                   private juce::Timer
{
public:
    class Panel;

    explicit TeskEditor (TeskProcessor&);
    ~TeskEditor() override;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    bool keyStateChanged (bool isKeyDown) override;
    void resized() override;
    void focusLost (FocusChangeType) override;

    // Shows the text in the patch display for 45 ticks, then the patch name returns.
    void setStatus (const juce::String& text);

    // One 33 ms tick; public so tests and benchmarks can step it.
    void timerCallback() override;

    // Polls the 30 note keys with `isDown` (character of the layout -> pressed) and plays the
    // changes; keyStateChanged asks the platform through it.
    bool updateNoteKeys (const std::function<bool (juce::juce_wchar)>& isDown);
    // Ends every note the computer keyboard holds: on focus loss and when the editor goes.
    void releaseNoteKeys();

    // The window size for a primary display whose user area is that many pixels high.
    static juce::Point<int> initialSizeFor (int userAreaHeight);

    static constexpr int numNoteKeys = 30;
    static const char* const noteKeyLayout;
    static const std::array<int, numNoteKeys> noteKeyNotes;
    static constexpr int statusHoldTicks = 45;
    static constexpr float meterThreshold = 0.002f;

    TeskProcessor& processor;
    TeskGui::Look look;
    std::unique_ptr<Panel> panel;
    juce::ComponentBoundsConstrainer constrainer;
    int statusCountdown = 0;
    int keyboardOctave = 0;
    bool focusGrabbed = false;
    std::array<int, 32> keyNotes {};
    std::array<bool, 32> keysDown {};

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TeskEditor)
};
