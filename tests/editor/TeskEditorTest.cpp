#include "EditorTestSupport.h"

using namespace EditorTest;

TEST (EditorLifecycle, BuildPaintDestroyThreeTimesOnOneProcessor)
{
    TeskProcessor processor;
    for (int round = 0; round < 3; ++round)
    {
        auto editor = std::make_unique<TeskEditor> (processor);
        editor->timerCallback();
        const auto image = editor->createComponentSnapshot (editor->getLocalBounds());
        EXPECT_EQ (image.getWidth(), editor->getWidth()) << "round " << round;
        editor.reset();
    }
}

TEST (EditorWindow, InitialSizeFollowsTheDisplayInSinglePrecision)
{
    const struct
    {
        int userAreaHeight, width, height;
    } cases[] = {
        { 0, 1400, 780 },    // no primary display
        { 600, 980, 546 },   // 0.667 limited to 0.7: exactly 980 x 546, not 979 x 545
        { 700, 1112, 620 },  // 620 / 780
        { 860, 1400, 780 },  // exactly 1.0
        { 1040, 1400, 780 }, // limited to 1.0
        { 2160, 1400, 780 },
    };
    for (const auto& c : cases)
    {
        const auto size = TeskEditor::initialSizeFor (c.userAreaHeight);
        EXPECT_EQ (size.x, c.width) << c.userAreaHeight;
        EXPECT_EQ (size.y, c.height) << c.userAreaHeight;
    }
}

TEST_F (EditorFixture, WindowRulesAreFixedAspectWithinTheLimits)
{
    EXPECT_NEAR (editor->constrainer.getFixedAspectRatio(), 1400.0 / 780.0, 1e-12);
    EXPECT_EQ (editor->constrainer.getMinimumWidth(), 980);
    EXPECT_EQ (editor->constrainer.getMinimumHeight(), 546);
    EXPECT_EQ (editor->constrainer.getMaximumWidth(), 2100);
    EXPECT_EQ (editor->constrainer.getMaximumHeight(), 1170);
    EXPECT_EQ (editor->getConstrainer(), &editor->constrainer);
    EXPECT_TRUE (editor->isResizable());
    EXPECT_TRUE (editor->getWantsKeyboardFocus());
}

TEST_F (EditorFixture, PanelIsScaledByTheWidthAndPaintsAtEverySize)
{
    const struct
    {
        int width, height;
        float scale;
    } cases[] = { { 980, 546, 0.7f }, { 1400, 780, 1.0f }, { 2100, 1170, 1.5f } };
    for (const auto& c : cases)
    {
        editor->setSize (c.width, c.height);
        const auto transform = panel().getTransform();
        EXPECT_FLOAT_EQ (transform.mat00, c.scale) << c.width;
        EXPECT_FLOAT_EQ (transform.mat11, c.scale) << c.width;
        EXPECT_EQ (panel().getBounds(), juce::Rectangle<int> (0, 0, 1400, 780));
        EXPECT_EQ (panel().getBoundsInParent(), editor->getLocalBounds()) << c.width;

        const auto image = editor->createComponentSnapshot (editor->getLocalBounds());
        writeToGallery (image, "editor-" + juce::String (c.width) + ".png");
        ASSERT_EQ (image.getWidth(), c.width);
        ASSERT_EQ (image.getHeight(), c.height);
        // The middle of the organ's accent bar lands where the scale puts it.
        const auto organBar = image.getPixelAt ((int) (216 * c.scale), (int) (101 * c.scale));
        EXPECT_GT (organBar.getRed(), 0xc0) << c.width;
        EXPECT_LT (organBar.getBlue(), 0x60) << c.width;
        // Outside the rounded case the editor's black shows.
        EXPECT_EQ (image.getPixelAt (1, 1).getARGB(), 0xff000000u) << c.width;
    }
}

TEST_F (EditorFixture, ZeroWidthKeepsTheLastTransform)
{
    editor->setSize (980, 546);
    editor->setSize (0, 0);
    EXPECT_FLOAT_EQ (panel().getTransform().mat00, 0.7f);
    EXPECT_FALSE (panel().getTransform().isSingularity());
}

TEST_F (EditorFixture, StatusTextHoldsFor45TicksAndRestarts)
{
    const auto name = processor.patchDisplayName();
    editor->setStatus ("CUTOFF 1200 HZ");
    tick (44);
    EXPECT_EQ (panel().displayText, "CUTOFF 1200 HZ");
    tick();
    EXPECT_EQ (panel().displayText, name);

    editor->setStatus ("FIRST");
    tick (30);
    editor->setStatus ("SECOND");
    tick (44);
    EXPECT_EQ (panel().displayText, "SECOND");
    tick();
    EXPECT_EQ (panel().displayText, name);
}

TEST_F (EditorFixture, PatchChangeIsShownOnceTheHoldEnds)
{
    tick (45); // whatever the controls reported while the editor was built has gone
    processor.storeCurrentPatch ("Renamed Here");
    tick();
    EXPECT_EQ (panel().displayText, processor.patchDisplayName()) << "no status held: within one tick";
    EXPECT_TRUE (panel().displayText.endsWith ("Renamed Here"));

    // The controls a patch moves report their new values; a status set afterwards holds the
    // display as any other.
    processor.selectPatch (7);
    editor->setStatus ("HELD");
    tick (44);
    EXPECT_EQ (panel().displayText, "HELD");
    tick();
    EXPECT_EQ (panel().displayText, processor.patchDisplayName());
    EXPECT_TRUE (panel().displayText.startsWith ("08")) << panel().displayText;
}

TEST_F (EditorFixture, MetersFollowOnlyChangesAboveTheThreshold)
{
    const struct
    {
        float left, right, shownLeft, shownRight;
    } steps[] = {
        { 0.5f, 0.25f, 0.5f, 0.25f },
        { 0.501f, 0.2505f, 0.5f, 0.25f },    // both within 0.002: nothing stored
        { 0.501f, 0.2530f, 0.501f, 0.2530f }, // one moved: both stored
        { 0.0f, 0.0f, 0.0f, 0.0f },
    };
    for (const auto& s : steps)
    {
        processor.engine.peakLeft = s.left;
        processor.engine.peakRight = s.right;
        tick();
        EXPECT_FLOAT_EQ (panel().meterLeft, s.shownLeft);
        EXPECT_FLOAT_EQ (panel().meterRight, s.shownRight);
    }
}

TEST_F (EditorFixture, ArrowKeysShiftTheOctaveWithinThreeAndSayIt)
{
    const struct
    {
        int key;
        int octave;
        const char* status;
    } presses[] = {
        { juce::KeyPress::rightKey, 1, "KEYS OCTAVE +1" }, { juce::KeyPress::rightKey, 2, "KEYS OCTAVE +2" },
        { juce::KeyPress::rightKey, 3, "KEYS OCTAVE +3" }, { juce::KeyPress::rightKey, 3, "KEYS OCTAVE +3" },
        { juce::KeyPress::leftKey, 2, "KEYS OCTAVE +2" },  { juce::KeyPress::leftKey, 1, "KEYS OCTAVE +1" },
        { juce::KeyPress::leftKey, 0, "KEYS OCTAVE +0" },  { juce::KeyPress::leftKey, -1, "KEYS OCTAVE -1" },
        { juce::KeyPress::leftKey, -2, "KEYS OCTAVE -2" }, { juce::KeyPress::leftKey, -3, "KEYS OCTAVE -3" },
        { juce::KeyPress::leftKey, -3, "KEYS OCTAVE -3" },
    };
    for (const auto& p : presses)
    {
        EXPECT_TRUE (editor->keyPressed (juce::KeyPress (p.key)));
        EXPECT_EQ (editor->keyboardOctave, p.octave);
        EXPECT_EQ (panel().displayText, p.status);
        EXPECT_EQ (editor->statusCountdown, 45);
    }
}

TEST_F (EditorFixture, LayoutKeysAreConsumedInEitherCaseOthersTravelOn)
{
    const struct
    {
        juce::KeyPress key;
        bool consumed;
    } cases[] = {
        { juce::KeyPress ('z', {}, 'z'), true },
        { juce::KeyPress ('Z', juce::ModifierKeys::shiftModifier, 'Z'), true },
        { juce::KeyPress (',', {}, ','), true },
        { juce::KeyPress ('0', {}, '0'), true },
        { juce::KeyPress ('a', {}, 'a'), false },
        { juce::KeyPress ('1', {}, '1'), false },
        { juce::KeyPress (juce::KeyPress::upKey), false },
        { juce::KeyPress (juce::KeyPress::spaceKey, {}, ' '), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (editor->keyPressed (c.key), c.consumed) << c.key.getTextDescription();
}

TEST_F (EditorFixture, EveryLayoutKeyPlaysItsNoteAndReleasesIt)
{
    const juce::String layout (TeskEditor::noteKeyLayout);
    ASSERT_EQ (layout.length(), 30);
    NoteLog log (processor.keyboardState);
    HeldKeys keys;
    for (int i = 0; i < 30; ++i)
    {
        keys.down = { layout[i] };
        EXPECT_TRUE (keys.poll (*editor));
        keys.down.clear();
        EXPECT_TRUE (keys.poll (*editor));
        EXPECT_FALSE (keys.poll (*editor)) << "nothing changed";
        const int note = TeskEditor::noteKeyNotes[(size_t) i];
        ASSERT_EQ (log.events.size(), 2u) << layout[i];
        EXPECT_EQ (log.events[0], note);
        EXPECT_EQ (log.events[1], -note);
        log.events.clear();
    }
    EXPECT_EQ (TeskEditor::noteKeyNotes.front(), 48);
    EXPECT_EQ (TeskEditor::noteKeyNotes.back(), 76);
}

TEST_F (EditorFixture, OctaveExtremesReachTwelveAndOneHundredTwelve)
{
    NoteLog log (processor.keyboardState);
    HeldKeys keys;
    editor->keyboardOctave = 3;
    keys.down = { 'p' };
    keys.poll (*editor);
    editor->keyboardOctave = -3;
    keys.down = { 'z' };
    keys.poll (*editor);
    EXPECT_EQ (log.events, (std::vector<int> { 112, 12, -112 })) << "polled in layout order: z before p";
}

TEST_F (EditorFixture, ReleaseEndsTheNoteThePressStartedAcrossAnOctaveChange)
{
    NoteLog log (processor.keyboardState);
    HeldKeys keys;
    keys.down = { 'z' };
    keys.poll (*editor);
    editor->keyPressed (juce::KeyPress (juce::KeyPress::rightKey));
    keys.down.clear();
    keys.poll (*editor);
    EXPECT_EQ (log.events, (std::vector<int> { 48, -48 }));
    EXPECT_FALSE (processor.keyboardState.isNoteOn (1, 48));
}

TEST_F (EditorFixture, CommaAndQAreBothMiddleC)
{
    NoteLog log (processor.keyboardState);
    HeldKeys keys;
    keys.down = { ',' };
    keys.poll (*editor);
    keys.down = { ',', 'q' };
    keys.poll (*editor);
    keys.down = { 'q' };
    keys.poll (*editor);
    keys.down.clear();
    keys.poll (*editor);
    // The keyboard state holds one note 60: the first release ends it, the second has nothing left.
    EXPECT_EQ (log.events, (std::vector<int> { 60, 60, -60 }));
    EXPECT_FALSE (processor.keyboardState.isNoteOn (1, 60));
}

TEST (ComputerKeyboard, DestroyingTheEditorReleasesHeldNotes)
{
    TeskProcessor processor;
    NoteLog log (processor.keyboardState);
    {
        TeskEditor editor (processor);
        HeldKeys keys;
        keys.down = { 'z', 'e' };
        keys.poll (editor);
    }
    EXPECT_EQ (log.events, (std::vector<int> { 48, 64, -48, -64 }));
    for (int note = 0; note < 128; ++note)
        EXPECT_FALSE (processor.keyboardState.isNoteOn (1, note)) << note;
}

TEST_F (EditorFixture, FocusLossReleasesHeldNotesAndAPressStillDownPlaysAgain)
{
    NoteLog log (processor.keyboardState);
    HeldKeys keys;
    keys.down = { 'c' };
    keys.poll (*editor);
    editor->focusLost (juce::Component::focusChangedByMouseClick);
    EXPECT_EQ (log.events, (std::vector<int> { 52, -52 }));
    EXPECT_FALSE (processor.keyboardState.isNoteOn (1, 52));

    editor->focusLost (juce::Component::focusChangedDirectly);
    EXPECT_EQ (log.events.size(), 2u) << "nothing left to release";
    keys.poll (*editor); // the key is still down when the focus comes back
    EXPECT_EQ (log.events.back(), 52);
}
