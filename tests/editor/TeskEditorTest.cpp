/*
 * Exercises the editor window as a whole: its life cycle, its size and scaling, the status line
 * and meters, and playing notes from the computer keyboard. Ticks are driven by hand, so timing is
 * counted in calls or passed in as milliseconds instead of waited for. Keyboard tests change the
 * set of keys held down, poll the editor and read a log in which a positive number is a note
 * starting and a negative one the same note ending. Window tests resize the editor and compare the
 * panel's transform and rendered pixels with the 1400 x 780 page.
 */
#include "EditorTestSupport.h"
#include "editor/FxPanel.h"
#include "gui/Drawbar.h"

using namespace EditorTest;

TEST (EditorLifecycle, BuildPaintDestroyThreeTimesOnOneProcessor)
{
    TeskProcessor processor;
    // The processor outlives each editor, so something an editor left registered on it would be
    // met by the next round. The tick and the snapshot make sure each editor has refreshed and
    // painted before it goes.
    for (int round = 0; round < 3; ++round)
    {
        auto editor = std::make_unique<TeskEditor> (processor);
        editor->timerCallback();
        const auto image = editor->createComponentSnapshot (editor->getLocalBounds());
        EXPECT_EQ (image.getWidth(), editor->getWidth()) << "round " << round;
        editor.reset();
    }
}

// Closing the editor under the user's hand ends every gesture its controls began: a host in
// touch or latch mode would otherwise keep recording the parameter after the window is gone.
TEST (EditorLifecycle, ClosingMidDragEndsEveryGestureBegun)
{
    TeskProcessor processor;
    ProcessorFixture::setAllToDefaults (processor);
    ProcessorFixture::setParameter (processor, "syn_on", 1.0f);
    auto editor = std::make_unique<TeskEditor> (processor);
    auto& panel = *editor->panel;
    // The effects panel has to be open, because the search below accepts only visible, enabled
    // controls.
    panel.openFx (0);

    // Searches direct children only. The second argument is a null pointer that serves purely to
    // name the wanted type and is never dereferenced.
    const auto first = [] (juce::Component& parent, auto* type) -> decltype (type)
    {
        for (auto* child : parent.getChildren())
            if (auto* c = dynamic_cast<decltype (type)> (child); c != nullptr && c->isVisible() && c->isEnabled())
                return c;
        return nullptr;
    };
    auto* knob = first (panel, (TeskGui::Knob*) nullptr);
    auto* fader = first (panel, (TeskGui::Fader*) nullptr);
    auto* drawbar = first (panel, (TeskGui::Drawbar*) nullptr);
    auto* fxKnob = first (*panel.fxPanel, (TeskGui::Knob*) nullptr);
    ASSERT_TRUE (knob != nullptr && fader != nullptr && drawbar != nullptr && fxKnob != nullptr);

    struct Case
    {
        const char* what;
        juce::String parameterId;
        std::function<void()> startDrag;
    };
    // Presses and moves 20 pixels up but sends no release, so the drag is still in progress when
    // the helper returns.
    const auto dragSlider = [] (juce::Slider& slider)
    {
        const auto centre = slider.getLocalBounds().getCentre().toFloat();
        slider.mouseDown (mouseEventOn (slider, centre));
        slider.mouseDrag (mouseEventOn (slider, centre.translated (0.0f, -20.0f), true));
    };
    const auto rowY = 6.0f + 9.0f * 2.0f; // the synth's row of the key-range strip
    const Case cases[] = {
        { "knob", knob->getParamId(), [&] { dragSlider (knob->slider); } },
        { "fader", fader->getParamId(), [&] { dragSlider (fader->slider); } },
        { "effects-panel knob", fxKnob->getParamId(), [&] { dragSlider (fxKnob->slider); } },
        { "drawbar", "org_bar" + juce::String (1), [&] {
              drawbar->mouseDown (mouseEventOn (*drawbar, { 10.0f, 10.0f }));
              drawbar->mouseDrag (mouseEventOn (*drawbar, { 10.0f, 40.0f }, true)); } },
        { "keyboard edge", "syn_hi", [&] {
              const auto x = panel.keyboard.keyBounds (juce::roundToInt (processor.parameterValue ("syn_hi"))).getCentreX();
              panel.keyboard.mouseDown (mouseEventOn (panel.keyboard, { x, rowY }));
              panel.keyboard.mouseDrag (mouseEventOn (panel.keyboard, { x - 40.0f, rowY }, true)); } },
    };

    struct Count : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int, float) override {}
        void parameterGestureChanged (int, bool starting) override { ++(starting ? begins : ends); }
        int begins = 0, ends = 0;
    };
    // The parameters keep raw pointers to their listeners. Holding each Count through a unique_ptr
    // keeps its address fixed while the vector grows.
    std::vector<std::unique_ptr<Count>> counts;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto* parameter = processor.parameters.getParameter (c.parameterId);
        ASSERT_NE (parameter, nullptr) << c.parameterId;
        counts.push_back (std::make_unique<Count>());
        parameter->addListener (counts.back().get());
        c.startDrag();
        // Checked before closing, so that a drag which never began a gesture cannot pass as one
        // that ended properly.
        EXPECT_EQ (counts.back()->begins, 1) << "the drag is under way";
        EXPECT_EQ (counts.back()->ends, 0);
    }

    // Takes the place of the mouse releases that never come. From here on the startDrag functions
    // refer to destroyed controls, so only the texts and the copied parameter IDs of the cases may
    // be used.
    editor.reset();

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        // Begins must still be 1: closing may end the gesture but not start another one.
        EXPECT_EQ (counts[i]->begins, 1) << cases[i].what;
        EXPECT_EQ (counts[i]->ends, 1) << cases[i].what << ": the gesture ends with the editor";
        // The counts are destroyed before the processor, so they are taken off its parameters
        // first.
        processor.parameters.getParameter (cases[i].parameterId)->removeListener (counts[i].get());
    }
}

TEST (EditorWindow, InitialSizeFollowsTheDisplayInSinglePrecision)
{
    // The expected scale is (height - 80) / 780, kept between 0.7 and 1.0, and the results are cut
    // to whole pixels. For 700 that is 620 / 780 = 0.795, and 1400 times this is 1112.8, giving
    // 1112. At the lower limit 0.7f is slightly below 0.7, so a product in double precision would
    // be 979.99998 and be cut to 979, while in single precision it rounds to 980.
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
    // The limits are the page at 0.7 and 1.5: 1400 x 0.7 = 980 and 780 x 0.7 = 546, then 1400 x
    // 1.5 = 2100 and 780 x 1.5 = 1170.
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
        // A component's own bounds do not include its transform, so they stay at page size at all
        // three scales; only the bounds in the parent show the scaled size.
        EXPECT_EQ (panel().getBounds(), juce::Rectangle<int> (0, 0, 1400, 780));
        EXPECT_EQ (panel().getBoundsInParent(), editor->getLocalBounds()) << c.width;

        const auto image = editor->createComponentSnapshot (editor->getLocalBounds());
        writeToGallery (image, "editor-" + juce::String (c.width) + ".png");
        // Asserted rather than expected, because the pixel positions below make sense only in an
        // image of this size.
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

// Hosts hand the editor sizes of their own shape (jalv's window at 1800 x 1040 is taller than
// the page): the whole page shows, at the largest scale that fits, in the middle of the window.
TEST_F (EditorFixture, EveryWindowShapeShowsTheWholePage)
{
    const struct
    {
        int width, height;
        // The smaller of width / 1400 and height / 780. For 1800 x 1040 these are 1.286 and 1.333,
        // so the width decides and the page is about 1003 high, leaving some 18 pixels above and
        // below. For 2100 x 1000 the height decides with 1.282.
        float scale;
    } cases[] = {
        { 1800, 1040, 1800.0f / 1400.0f }, // taller than the page
        { 1800, 1003, 1800.0f / 1400.0f },
        { 2100, 1000, 1000.0f / 780.0f },  // wider than the page
        { 1400, 900, 1.0f },
        { 1000, 780, 1000.0f / 1400.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));
        // setSize does not pass through the constrainer, which is how a shape with the wrong
        // aspect ratio can reach the layout here.
        editor->setSize (c.width, c.height);
        EXPECT_FLOAT_EQ (panel().getTransform().mat00, c.scale);
        EXPECT_FLOAT_EQ (panel().getTransform().mat11, c.scale);
        const auto page = panel().getLocalBounds().toFloat().transformedBy (panel().getTransform());
        // The hundredth of a pixel absorbs float rounding where the scaled page touches the
        // window's edge.
        EXPECT_TRUE (editor->getLocalBounds().toFloat().expanded (0.01f).contains (page)) << page.toString();
        EXPECT_NEAR (page.getCentreX(), (float) c.width / 2.0f, 1.0f) << "in the middle";
        EXPECT_NEAR (page.getCentreY(), (float) c.height / 2.0f, 1.0f) << "in the middle";

        // The page's right-hand frame shows: the case's silver edge, not the editor's black.
        const auto image = editor->createComponentSnapshot (editor->getLocalBounds());
        writeToGallery (image, "editor-" + juce::String (c.width) + "x" + juce::String (c.height) + ".png");
        // Looks 8 page units inside the right edge at half height, scaled like the page so that it
        // hits the same part of the frame in each window.
        const auto rightEdge = image.getPixelAt ((int) (page.getRight() - 8.0f * c.scale), (int) page.getCentreY());
        EXPECT_NE (rightEdge.getARGB(), 0xff000000u);
    }
}

// A host that offers a box (the LV2 wrapper passes its window's size on) gets the largest page
// that fits inside it; the framework's own rule grew the width past the box.
TEST_F (EditorFixture, AHostsBoxIsFilledWithoutGoingPastIt)
{
    const struct
    {
        juce::Rectangle<int> box;
        juce::Rectangle<int> expected;
    } cases[] = {
        { { 0, 0, 1800, 1040 }, { 0, 0, 1800, 1003 } },
        { { 0, 0, 2000, 1040 }, { 0, 0, 1867, 1040 } },
        { { 0, 0, 1400, 780 }, { 0, 0, 1400, 780 } },
        { { 0, 0, 3000, 3000 }, { 0, 0, 2100, 1170 } }, // the largest size
        { { 0, 0, 500, 300 }, { 0, 0, 980, 546 } },      // the smallest size
    };
    for (const auto& c : cases)
    {
        // Gives each box the same starting size, so a result cannot depend on the row before it.
        editor->setSize (1400, 780);
        editor->setBoundsConstrained (c.box);
        EXPECT_EQ (editor->getBounds(), c.expected) << c.box.toString();
    }
}

TEST_F (EditorFixture, ZeroWidthKeepsTheLastTransform)
{
    editor->setSize (980, 546);
    // A width of 0 would give a scale of 0 and a transform that cannot be inverted. The layout has
    // to skip that size and keep the 0.7 set just before.
    editor->setSize (0, 0);
    EXPECT_FLOAT_EQ (panel().getTransform().mat00, 0.7f);
    EXPECT_FALSE (panel().getTransform().isSingularity());
}

TEST_F (EditorFixture, StatusTextHoldsFor45TicksAndRestarts)
{
    const auto name = processor.patchDisplayName();
    editor->setStatus ("CUTOFF 1200 HZ");
    // The text survives 44 ticks and the 45th brings the patch name back, which fixes the count
    // from both sides.
    tick (44);
    EXPECT_EQ (panel().displayText, "CUTOFF 1200 HZ");
    tick();
    EXPECT_EQ (panel().displayText, name);

    editor->setStatus ("FIRST");
    tick (30);
    editor->setStatus ("SECOND");
    // By now 74 ticks have passed since FIRST, so SECOND can only still be showing if setting it
    // started the count again.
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
    // One threshold decides for both channels. In the third row the left value is only 0.001 from
    // what is shown, but the right has moved by 0.003, so both are stored. The last row expects
    // the panel to drop to zero in a single tick.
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
    // Guards the loop below, which uses the same index for the layout string and the note table.
    ASSERT_EQ (layout.length(), 30);
    NoteLog log (processor.keyboardState);
    HeldKeys keys;
    for (int i = 0; i < 30; ++i)
    {
        keys.down = { layout[i] };
        EXPECT_TRUE (keys.poll (*editor));
        keys.down.clear();
        EXPECT_TRUE (keys.poll (*editor));
        // A poll reports whether something changed, so a third one with the same empty set of keys
        // must return false.
        EXPECT_FALSE (keys.poll (*editor)) << "nothing changed";
        const int note = TeskEditor::noteKeyNotes[(size_t) i];
        ASSERT_EQ (log.events.size(), 2u) << layout[i];
        EXPECT_EQ (log.events[0], note);
        EXPECT_EQ (log.events[1], -note);
        log.events.clear();
    }
    // The notes run from 48 to 76, which is 29 semitones for 30 keys, so at least two keys have to
    // share a note.
    EXPECT_EQ (TeskEditor::noteKeyNotes.front(), 48);
    EXPECT_EQ (TeskEditor::noteKeyNotes.back(), 76);
}

TEST_F (EditorFixture, OctaveExtremesReachTwelveAndOneHundredTwelve)
{
    NoteLog log (processor.keyboardState);
    HeldKeys keys;
    // Three octaves are 36 semitones: p goes from 76 up to 112 and z from 48 down to 12. The
    // release of p has to be 112 although the octave is -3 by then, so the note is remembered from
    // the press.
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
    // With the octave raised, z would now mean 60. The release must still send 48, or that note
    // would go on sounding.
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
    // The second key strikes the same note again while the first is still down, so two starts are
    // logged before an end.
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

// A held key under X's auto-repeat: after 660 ms the key sends a release and a press every
// 40 ms, each pair a few milliseconds apart at most; the framework joins a pair only when the
// press is already queued, so the editor sees most of them as a lift and a strike.
TEST_F (EditorFixture, AutoRepeatOfAHeldKeyPlaysOneNoteAndARealStrikePlaysAgain)
{
    struct Case
    {
        const char* what;
        std::vector<int> upAt, downAt; // milliseconds; at one moment the release comes first
        std::vector<int> notes;
        int lastUp;                    // the real release
    };
    std::vector<int> repeatUps, repeatDowns { 0 };
    // Yields 59 pairs, from 660 to 2980 ms. The remainder k % 3 makes the gap between release and
    // press cycle through 0, 1 and 2 ms.
    for (int t = 660, k = 0; t < 3000; t += 40, ++k)
    {
        repeatUps.push_back (t);
        repeatDowns.push_back (t + k % 3); // the press 0, 1 or 2 ms after its release
    }
    // One pair with a tick of the editor's timer between its release and its press.
    repeatUps.push_back (3035);
    repeatDowns.push_back (3037);
    repeatUps.push_back (3200);

    // A gap of 2 ms has to be joined and one of 25 ms has to count as a new strike, so the
    // settling time lies between them. Between 500 and 525 no tick falls, as the nearest are 495
    // and 528, so the press itself has to end the old note before starting the new one.
    const Case cases[] = {
        { "held 3 s under auto-repeat", repeatUps, repeatDowns, { 48, -48 }, 3200 },
        { "struck again after 40 ms up", { 500, 900 }, { 0, 540 }, { 48, -48, 48, -48 }, 900 },
        { "struck again between two ticks", { 500, 900 }, { 0, 525 }, { 48, -48, 48, -48 }, 900 },
        { "a plain strike", { 300 }, { 0 }, { 48, -48 }, 300 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        NoteLog log (processor.keyboardState);
        std::vector<int> offAt;
        bool zDown = false;
        // Hands the editor the key state and the simulated time, and notes the moment if the
        // newest event is a note ending. An end followed at once by a new start is not recorded,
        // which does no harm because only the last end is checked.
        const auto poll = [&] (int t)
        {
            const auto before = log.events.size();
            editor->updateNoteKeys ([&] (juce::juce_wchar ch) { return ch == 'z' && zDown; }, (juce::uint32) t);
            if (log.events.size() > before && log.events.back() < 0)
                offAt.push_back (t);
        };
        // One pass is one millisecond, with releases handled first, then presses, then the timer.
        // The extra 200 ms leave the last release time to settle.
        for (int t = 0; t <= c.lastUp + 200; ++t)
        {
            for (auto up : c.upAt)
                if (up == t)
                {
                    zDown = false;
                    poll (t);
                }
            for (auto down : c.downAt)
                if (down == t)
                {
                    zDown = true;
                    poll (t);
                }
            if (t % 33 == 0) // the editor's timer
            {
                const auto before = log.events.size();
                // The timer's part is to end notes whose release has lasted long enough. It starts
                // none, so a new event here is an end.
                editor->settleNoteKeys ((juce::uint32) t);
                if (log.events.size() > before)
                    offAt.push_back (t);
            }
        }
        EXPECT_EQ (log.events, c.notes);
        ASSERT_FALSE (offAt.empty());
        // A release can settle just after a tick and then has to wait for the next one, which is
        // why one full period of 33 ms is added to the settling time.
        EXPECT_LE (offAt.back() - c.lastUp, (int) TeskEditor::releaseSettleMilliseconds + 33)
            << "the real release ends the note within a tick after it settled";
        EXPECT_FALSE (processor.keyboardState.isNoteOn (1, 48));
    }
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
    // Both keys are still held when the scope ends, so the two negative entries can only come from
    // the destructor.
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
    // The key is still down in the simulated keyboard, so it is the loss of focus and not a lift
    // that ends the note.
    editor->focusLost (juce::Component::focusChangedByMouseClick);
    EXPECT_EQ (log.events, (std::vector<int> { 52, -52 }));
    EXPECT_FALSE (processor.keyboardState.isNoteOn (1, 52));

    editor->focusLost (juce::Component::focusChangedDirectly);
    EXPECT_EQ (log.events.size(), 2u) << "nothing left to release";
    // Losing the focus also has to forget that the key was held. Otherwise this poll would see no
    // change, and the key would stay silent until it was lifted and pressed again.
    keys.poll (*editor); // the key is still down when the focus comes back
    EXPECT_EQ (log.events.back(), 52);
}
