#include "EditorTestSupport.h"

using namespace EditorTest;

namespace juce
{
// The framework's own one-message step of its loop (the shared code is built without modal loops).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
void pump (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (2);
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
    editor.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    editor.setVisible (true);
    pump (300);
    editor.timerCallback();
    pump (200);
    EXPECT_TRUE (editor.focusGrabbed);
    EXPECT_TRUE (editor.hasKeyboardFocus (true)) << "the first tick on screen takes the focus";

    NoteLog log (processor.keyboardState);
    HeldKeys keys;
    keys.down = { 'z' };
    keys.poll (editor);

    OtherWindow other;
    pump (200);
    other.grabKeyboardFocus();
    pump (300);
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
    pump (300);
    EXPECT_TRUE (editor.hasKeyboardFocus (true));
    editor.removeFromDesktop();
}
