#include "EditorTestSupport.h"

using namespace EditorTest;

namespace
{
void pump (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

// Runs the message loop until the window manager has done what is asked, or a few seconds have
// passed: on a loaded machine it takes far longer than usual to map, raise and focus a window.
template <typename Condition>
bool pumpUntil (Condition done, int maxMilliseconds = 5000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) maxMilliseconds;
    while (! done() && juce::Time::getMillisecondCounter() < end)
        pump (20);
    return done();
}

bool windowHasFocus (juce::Component& window)
{
    auto* peer = window.getPeer();
    return peer != nullptr && peer->isFocused();
}

// Puts the window holding the editor on screen and gives the editor its first timer tick there,
// once the window manager has given that window the focus.
void showAndTick (juce::Component& window, TeskEditor& editor)
{
    window.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    window.setVisible (true);
    pumpUntil ([&] { return window.isShowing() && windowHasFocus (window); });
    pump (50);
    editor.timerCallback();
    pumpUntil ([&] { return editor.hasKeyboardFocus (true); }, 2000);
}

// One press and release of the left button at a point of the editor, through its window.
void clickAt (TeskEditor& editor, juce::Point<float> at)
{
    auto* peer = editor.getPeer();
    ASSERT_NE (peer, nullptr);
    const auto now = juce::Time::getMillisecondCounter();
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, juce::ModifierKeys::leftButtonModifier,
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, now);
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, juce::ModifierKeys(),
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, now + 50);
}

// A second window that can take the focus away from the editor.
struct OtherWindow : public juce::Component
{
    OtherWindow()
    {
        setWantsKeyboardFocus (true);
        setBounds (1500, 100, 200, 200);
        addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        setVisible (true);
    }
};
} // namespace

// Real windows: runs where a display is present (the test command gives the suites one).
TEST (EditorFocus, TakesTheFocusWhenShownAndOnEveryPressAndReleasesKeysWhenItGoes)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no X display: focus needs real windows";

    TeskProcessor processor;
    TeskEditor editor (processor);
    editor.setTopLeftPosition (20, 20);
    showAndTick (editor, editor);
    EXPECT_TRUE (editor.focusGrabbed);
    EXPECT_TRUE (editor.hasKeyboardFocus (true)) << "the first tick on screen takes the focus";

    NoteLog log (processor.keyboardState);
    HeldKeys keys;
    keys.down = { 'z' };
    keys.poll (editor);

    OtherWindow other;
    // The window manager may focus the new window itself once it is mapped; a grab before the
    // mapping would be lost.
    pumpUntil ([&] { return windowHasFocus (other); }, 2000);
    other.grabKeyboardFocus();
    pumpUntil ([&] { return ! editor.hasKeyboardFocus (true); });
    ASSERT_FALSE (editor.hasKeyboardFocus (true)) << "the other window should hold the focus";
    EXPECT_EQ (log.events, (std::vector<int> { 48, -48 })) << "the key held while the focus left is released";

    // A press anywhere on the panel, child controls included, brings the focus back.
    auto* peer = editor.getPeer();
    ASSERT_NE (peer, nullptr);
    const juce::Point<float> onTheKeyboard (300.0f, (float) editor.getHeight() - 30.0f);
    const auto now = juce::Time::getMillisecondCounter();
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, onTheKeyboard,
                            juce::ModifierKeys::leftButtonModifier, juce::MouseInputSource::defaultPressure,
                            juce::MouseInputSource::defaultOrientation, now);
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, onTheKeyboard, juce::ModifierKeys(),
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, now + 50);
    pumpUntil ([&] { return editor.hasKeyboardFocus (true); });
    EXPECT_TRUE (editor.hasKeyboardFocus (true));
    editor.removeFromDesktop();
}

// Lamps take the keyboard focus on a press, and a press elsewhere hands it to the first control
// that wants it; the editor takes it back at once. None of this is the focus leaving the editor.
TEST (EditorFocus, ClicksInsideTheEditorLeaveAHeldKeySounding)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no X display: focus needs real windows";

    TeskProcessor processor;
    TeskEditor editor (processor);
    editor.setTopLeftPosition (20, 20);
    showAndTick (editor, editor);
    ASSERT_TRUE (editor.hasKeyboardFocus (true));

    NoteLog log (processor.keyboardState);
    HeldKeys keys;
    keys.down = { 'z' };
    keys.poll (editor);

    auto& panel = *editor.panel;
    const struct
    {
        const char* what;
        juce::Point<int> at; // panel coordinates
    } cases[] = {
        { "the Perc lamp", { 98, 381 } },
        { "the Click knob", { 83, 440 } },
        { "the organ's Low stepper", { 70, 574 } },
        { "the on-screen keyboard, away from z's note", { 1300, 720 } },
        { "bare panel", { 700, 20 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto* target = panel.getComponentAt (c.at);
        ASSERT_NE (target, nullptr);
        EXPECT_EQ (target == &panel, juce::String (c.what) == "bare panel") << "the point hits what it names";

        clickAt (editor, editor.getLocalPoint (&panel, c.at.toFloat()));
        pump (100);
        keys.poll (editor); // the next key event polls the keys again
        editor.timerCallback();

        std::vector<int> zNotes;
        for (auto note : log.events)
            if (std::abs (note) == 48)
                zNotes.push_back (note);
        EXPECT_EQ (zNotes, std::vector<int> { 48 }) << "z sounds on from its one strike";
        EXPECT_TRUE (editor.hasKeyboardFocus (true));
    }
    editor.removeFromDesktop();
}

// The standalone's window can take the focus for itself when the window manager brings it to
// the front after the editor's first grab; the computer keyboard must still play without a click.
TEST (EditorFocus, TakesTheFocusBackFromTheWindowAroundIt)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no X display: focus needs real windows";

    TeskProcessor processor;
    TeskEditor editor (processor);
    juce::Component frame;
    frame.setWantsKeyboardFocus (true);
    frame.setBounds (20, 20, editor.getWidth(), editor.getHeight());
    frame.addAndMakeVisible (editor);
    showAndTick (frame, editor);
    ASSERT_TRUE (editor.hasKeyboardFocus (true));

    // No message loop in between: the editor's own timer would take the focus back at once.
    frame.grabKeyboardFocus();
    ASSERT_TRUE (frame.hasKeyboardFocus (false)) << "the window around the editor should hold the focus";
    editor.timerCallback();
    pumpUntil ([&] { return editor.hasKeyboardFocus (true); }, 2000);
    EXPECT_TRUE (editor.hasKeyboardFocus (true)) << "the next tick gives the focus back to the editor";

    NoteLog log (processor.keyboardState);
    HeldKeys keys;
    keys.down = { 'z' };
    keys.poll (editor);
    EXPECT_EQ (log.events, (std::vector<int> { 48 }));
    frame.removeChildComponent (&editor);
    frame.removeFromDesktop();
}
