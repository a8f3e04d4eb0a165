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
    void focusOfChildComponentChanged (FocusChangeType) override;

    // Shows the text in the patch display for 45 ticks, then the patch name returns.
    void setStatus (const juce::String& text);

    // One 33 ms tick; public so tests and benchmarks can step it.
    void timerCallback() override;

    // Polls the 30 note keys with `isDown` (character of the layout -> pressed) at `now`
    // (milliseconds) and plays the changes; keyStateChanged asks the platform through it. A key
    // seen up is let go only once it has stayed up for releaseSettleMilliseconds: X's key
    // auto-repeat sends a release and a press for a key that is held all along.
    bool updateNoteKeys (const std::function<bool (juce::juce_wchar)>& isDown, juce::uint32 now);
    // Ends the notes whose keys have stayed up long enough by `now`; every tick calls it.
    void settleNoteKeys (juce::uint32 now);
    // Ends every note the computer keyboard holds: on focus loss and when the editor goes.
    void releaseNoteKeys();

    // The window size for a primary display whose user area is that many pixels high.
    static juce::Point<int> initialSizeFor (int userAreaHeight);

    static constexpr int numNoteKeys = 30;
    static const char* const noteKeyLayout;
    static const std::array<int, numNoteKeys> noteKeyNotes;
    static constexpr int statusHoldTicks = 45;
    static constexpr float meterThreshold = 0.002f;
    // Longer than the gap between an auto-repeat release and its press, shorter than a finger
    // lifting and striking the same key again.
    static constexpr juce::uint32 releaseSettleMilliseconds = 20;

    // Fixed aspect within the size limits. A size the host offers is fitted inside its box (the
    // framework's own rule may grow the width past it, and the host cuts the right edge off);
    // a drag of the editor's corner keeps the framework's rule, which follows the pointer.
    class SizeRules : public juce::ComponentBoundsConstrainer
    {
    public:
        explicit SizeRules (TeskEditor& e) : editor (e) {}
        void checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previous,
                          const juce::Rectangle<int>& limits, bool stretchingTop, bool stretchingLeft,
                          bool stretchingBottom, bool stretchingRight) override;

    private:
        TeskEditor& editor;
    };

    TeskProcessor& teskProcessor;
    TeskGui::Look look;
    std::unique_ptr<Panel> panel;
    SizeRules constrainer { *this };
    int statusCountdown = 0;
    int keyboardOctave = 0;
    bool focusGrabbed = false;
    std::array<int, numNoteKeys> keyNotes {};
    std::array<bool, numNoteKeys> keysDown {};        // the key's note sounds
    std::array<bool, numNoteKeys> releasePending {};  // seen up, not yet let go
    std::array<juce::uint32, numNoteKeys> releaseSeenAt {};

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TeskEditor)
};
