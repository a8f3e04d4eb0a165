/*
 * Tests the on-screen keyboard at 1308 by 140: key geometry, playing with the pointer, editing
 * each section's note range in the zone strip, handling of a second finger, repaints and drawn
 * colours. The fixture switches the three sections on, and gestures reach the widget through Mouse
 * or its pointer methods. Notes are checked through a listener on the processor's keyboard state,
 * ranges through the processor's parameters and reports through the status log. Held keys are set
 * directly in the engine, where the widget picks them up.
 */
#include "gui/GuiTestSupport.h"

using namespace GuiTest;

namespace
{
// Note events as the processor's keyboard state receives them: +n note-on, -n note-off.
struct NoteLog final : juce::MidiKeyboardStateListener
{
    explicit NoteLog (juce::MidiKeyboardState& s) : state (s) { state.addListener (this); }
    ~NoteLog() override { state.removeListener (this); }

    void handleNoteOn (juce::MidiKeyboardState*, int channel, int note, float velocity) override
    {
        EXPECT_EQ (channel, 1);
        EXPECT_FLOAT_EQ (velocity, 0.8f);
        events.push_back (note);
    }
    void handleNoteOff (juce::MidiKeyboardState*, int channel, int note, float) override
    {
        EXPECT_EQ (channel, 1);
        events.push_back (-note);
    }

    juce::MidiKeyboardState& state;
    std::vector<int> events;
};

// Records what would be repainted; installed as the component's cached image.
struct RepaintProbe final : juce::CachedComponentImage
{
    void paint (juce::Graphics&) override {}
    // A full repaint is logged as one oversized area, so the later check for a width below 50
    // fails if a single key repaints the whole keyboard. Returning true lets JUCE carry on with
    // the repaint.
    bool invalidateAll() override { areas.push_back ({ 0, 0, 100000, 100000 }); return true; }
    bool invalidate (const juce::Rectangle<int>& area) override { areas.push_back (area); return true; }
    void releaseResources() override {}
    std::vector<juce::Rectangle<int>> areas;
};

class KeyboardTest : public WidgetTest
{
protected:
    KeyboardTest()
    {
        keyboard.setBounds (46, 610, 1308, 140);
        keyboard.status = log.callback();
        set ("org_on", 1.0f);
        set ("str_on", 1.0f);
        set ("syn_on", 1.0f);
    }

    // The default y of 120 lies below the black keys, which end at 32 + 64.8 = 96.8, so it suits
    // white keys; a black key needs a smaller y.
    juce::Point<float> onKey (int note, float y = 120.0f) const { return { keyboard.keyBounds (note).getCentreX(), y }; }
    // A point in a section's row of the zone strip over that note.
    juce::Point<float> onRow (int section, int note) const { return { keyboard.keyBounds (note).getCentreX(), 6.0f + 9.0f * (float) section }; }

    void hold (int note, bool down)
    {
        // Each word holds 32 notes: note 60 is bit 28 of word 1. Writing here bypasses the
        // keyboard state, so a key can be held without a note event reaching NoteLog.
        auto& word = processor.engine.heldKeys[(size_t) (note / 32)];
        const auto bit = 1u << (note % 32);
        word.store (down ? (word.load() | bit) : (word.load() & ~bit));
    }

    TeskGui::Keyboard keyboard { processor };
    // Declared after the keyboard and so destroyed before it. The keyboard state lives in the base
    // class's processor, which outlives both, so the listener can still be removed.
    NoteLog notes { processor.keyboardState };
};

constexpr int C3 = 60, Cs3 = 61, D3 = 62;
} // namespace

TEST_F (KeyboardTest, KeyGeometryAt1308By140)
{
    const auto whiteW = 1308.0f / 36.0f; // 36.33
    struct Case { int note; float x, w, h; };
    // Notes 36 to 96 cover 36 white keys. The keys start at y 32 and fill the remaining 108 px;
    // black keys take 0.6 of that, 64.8. A black key is 0.64 of a white one wide and centred on
    // the boundary between its neighbours: key 37 starts at 36.33 - 11.63 = 24.71 and is 23.25
    // wide.
    const Case cases[] = {
        { 36, 0.0f, whiteW, 108.0f },
        { 37, whiteW - 0.32f * whiteW, 0.64f * whiteW, 64.8f },
        { 38, whiteW, whiteW, 108.0f },
        { 96, 35.0f * whiteW, whiteW, 108.0f },
    };
    for (const auto& c : cases)
    {
        const auto k = keyboard.keyBounds (c.note);
        EXPECT_NEAR (k.getX(), c.x, 0.01f) << c.note;
        EXPECT_NEAR (k.getY(), 32.0f, 0.01f);
        EXPECT_NEAR (k.getWidth(), c.w, 0.01f) << c.note;
        EXPECT_NEAR (k.getHeight(), c.h, 0.01f) << c.note;
    }
    EXPECT_NEAR (keyboard.keyBounds (37).getWidth(), 23.25f, 0.01f);
    EXPECT_NEAR (keyboard.keyBounds (96).getRight(), 1308.0f, 0.01f);

    struct Name { int note; const char* name; };
    // The octave number is note / 12 - 2, so 60 gives 3 and 23 gives -1.
    for (const auto& n : { Name { 36, "C1" }, Name { 61, "C#3" }, Name { 96, "C6" }, Name { 60, "C3" }, Name { 23, "B-1" } })
        EXPECT_EQ (TeskGui::Keyboard::noteName (n.note), n.name);
}

TEST_F (KeyboardTest, ClicksPlayTheKeyUnderThePointerOnly)
{
    struct Case { juce::Point<float> at; int note; };
    // x = 50 falls in the second white key, which runs from 36.33 to 72.67, so the expected note
    // there is 38. Key 37 is hit at y 50, where it covers both of its white neighbours.
    const Case cases[] = {
        { { 50.0f, 31.0f }, -1 },                           // between the strip and the keys
        { { 50.0f, 139.5f }, 37 - 1 + 2 },                  // lower part of D1
        { { keyboard.keyBounds (37).getCentreX(), 50.0f }, 37 },  // black wins over the whites
        { { 1400.0f, 100.0f }, -1 },                        // beyond the keys
    };
    for (const auto& c : cases)
    {
        notes.events.clear();
        Mouse mouse (keyboard);
        mouse.down (c.at);
        EXPECT_EQ (keyboard.getPressedNote(), c.note);
        if (c.note >= 0)
        {
            EXPECT_TRUE (processor.keyboardState.isNoteOn (1, c.note));
        }
        mouse.up (c.at);
        // A hit gives exactly one note-on and its note-off; a miss gives no events, not even on
        // release.
        const auto expected = c.note >= 0 ? std::vector<int> { c.note, -c.note } : std::vector<int> {};
        EXPECT_EQ (notes.events, expected);
        EXPECT_EQ (keyboard.getPressedNote(), -1);
    }
}

TEST_F (KeyboardTest, GlissandoFromC3ToD3PassesTheBlackKeyBetween)
{
    Mouse mouse (keyboard);
    const auto y = 50.0f; // where black keys overlap the whites
    // The path starts 4 px into C3, left of the black key that covers 24.71 to 47.96 px from C3's
    // left edge, and ends at D3's centre, 54.5 px from it. Steps of 2 px cannot jump over a key 23
    // px wide.
    const auto from = keyboard.keyBounds (C3).getX() + 4.0f, to = keyboard.keyBounds (D3).getCentreX();
    mouse.down ({ from, y });
    for (auto x = from; x <= to; x += 2.0f)
        mouse.drag ({ x, y });
    mouse.drag ({ to, 31.0f }); // off the keys: silence
    mouse.drag ({ to, y });     // back on: plays again
    mouse.up ({ to, y });
    // Each key is released before the next one sounds, and repeated drags within one key add no
    // events. The second D3 pair comes from leaving the keys and returning.
    EXPECT_EQ (notes.events, (std::vector<int> { C3, -C3, Cs3, -Cs3, D3, -D3, D3, -D3 }));
}

TEST_F (KeyboardTest, ZoneClickMovesTheNearerEdge)
{
    struct Case { int note; const char* id; int expected; const char* status; };
    // The edge nearer to the clicked note jumps to that note. Note 60 is 10 from the high edge at
    // 70 and 20 from the low edge at 40, so the high one moves; 55 is 15 from both.
    const Case cases[] = {
        { 52, "str_lo", 52, "Strings LOW E2" },   // |52 - 70| = 18 is not below |40 - 52| = 12
        { 60, "str_hi", 60, "Strings HIGH C3" },
        { 55, "str_lo", 55, "Strings LOW G2" },   // a tie takes the low edge
    };
    for (const auto& c : cases)
    {
        set ("str_lo", 40.0f);
        set ("str_hi", 70.0f);
        log.texts.clear();
        // Attached after the range is set, so its counters cover the click alone.
        HostView host (parameter (c.id));
        Mouse mouse (keyboard);
        mouse.down (onRow (1, c.note));
        mouse.up (onRow (1, c.note));
        EXPECT_EQ ((int) value (c.id), c.expected) << c.note;
        // Press and release together give one text, not one each.
        EXPECT_EQ (log.texts, (std::vector<juce::String> { c.status }));
        EXPECT_EQ (host.begins, 1);
        EXPECT_EQ (host.ends, 1);
        EXPECT_TRUE (notes.events.empty());
    }
}

TEST_F (KeyboardTest, EdgeDragsStopAtTheOtherEdgeAndTheKeyboardEnds)
{
    struct Case { int section; int startNote; float toX; const char* lo; const char* hi; int expectLo, expectHi; };
    // The press picks the edge: 40 sits on the low one, while 69 is 1 from the high edge and 29
    // from the low one. An edge dragged past its partner stops there and does not push it, so the
    // first case ends with both at 70.
    const Case cases[] = {
        { 0, 40, 1200.0f, "org_lo", "org_hi", 70, 70 },   // low edge dragged past the high one
        { 0, 40, -300.0f, "org_lo", "org_hi", 36, 70 },   // beyond the left end
        { 2, 69, 2000.0f, "syn_lo", "syn_hi", 40, 96 },   // high edge beyond the right end
        { 2, 69, -300.0f, "syn_lo", "syn_hi", 40, 40 },   // high edge down past the low one
    };
    for (const auto& c : cases)
    {
        set (c.lo, 40.0f);
        set (c.hi, 70.0f);
        Mouse mouse (keyboard);
        mouse.down (onRow (c.section, c.startNote));
        // Ten even steps, so the edge is dragged through the notes between instead of jumping to
        // the end.
        for (int i = 1; i <= 10; ++i)
        {
            const auto start = onRow (c.section, c.startNote);
            mouse.drag ({ start.x + (c.toX - start.x) * (float) i / 10.0f, 120.0f }); // over the keys: still an edge drag
        }
        mouse.up ({ c.toX, 120.0f });
        EXPECT_EQ ((int) value (c.lo), c.expectLo) << c.section << " to " << c.toX;
        EXPECT_EQ ((int) value (c.hi), c.expectHi) << c.section << " to " << c.toX;
        EXPECT_TRUE (notes.events.empty());
    }
    // Every drag event reports, also when the edge did not move.
    EXPECT_EQ (log.texts.back(), "Synth HIGH E1");
}

TEST_F (KeyboardTest, SwitchedOffSectionIgnoresItsRowButDragsOntoKeysPlay)
{
    set ("str_on", 0.0f);
    set ("str_lo", 40.0f);
    Mouse mouse (keyboard);
    mouse.down (onRow (1, 52));
    // No section is being dragged, as the press landed in the row of one that is switched off.
    EXPECT_EQ (keyboard.getDragSection(), -1);
    // The press hit nothing, yet the pointer is still followed, so reaching a key starts its note.
    mouse.drag (onKey (C3));
    mouse.up (onKey (C3));
    EXPECT_EQ (value ("str_lo"), 40.0f);
    EXPECT_TRUE (log.texts.empty());
    EXPECT_EQ (notes.events, (std::vector<int> { C3, -C3 }));
}

TEST_F (KeyboardTest, SecondFingerIsIgnoredUntilTheFirstLifts)
{
    keyboard.pointerDown (0, onKey (C3));
    keyboard.pointerDown (1, onKey (72));
    keyboard.pointerDrag (1, onKey (74));
    // Lifting the ignored finger must not release the note that the first one holds.
    keyboard.pointerUp (1);
    EXPECT_TRUE (processor.keyboardState.isNoteOn (1, C3));
    keyboard.pointerUp (0);
    EXPECT_EQ (notes.events, (std::vector<int> { C3, -C3 }));

    // Two fingers on the zone strip make one gesture.
    HostView host (parameter ("org_lo"));
    // The host view is already listening here, so setting a parameter must not open a gesture of
    // its own, or the count of one below would fail.
    set ("org_lo", 40.0f);
    set ("org_hi", 80.0f);
    keyboard.pointerDown (3, onRow (0, 45));
    keyboard.pointerDown (4, onRow (0, 50));
    keyboard.pointerUp (4);
    keyboard.pointerUp (3);
    EXPECT_EQ (host.begins, 1);
    EXPECT_EQ (host.ends, 1);
    // 45 is 5 from the low edge and 35 from the high one, so the first finger moves the low edge;
    // the second finger's 50 leaves no trace.
    EXPECT_EQ (value ("org_lo"), 45.0f);
}

TEST_F (KeyboardTest, DestroyedMidGestureReleasesTheNoteAndClosesTheGesture)
{
    {
        TeskGui::Keyboard doomed (processor);
        doomed.setBounds (0, 0, 1308, 140);
        // onKey measures the fixture's keyboard, so the doomed one needs the same size for the
        // point to hit the same key. There is no release: the destructor at the end of the scope
        // has to end the note.
        Mouse (doomed).down (onKey (64));
    }
    EXPECT_EQ (notes.events, (std::vector<int> { 64, -64 }));
    EXPECT_FALSE (processor.keyboardState.isNoteOn (1, 64));

    HostView host (parameter ("syn_hi"));
    {
        TeskGui::Keyboard doomed (processor);
        doomed.setBounds (0, 0, 1308, 140);
        set ("syn_lo", 40.0f);
        set ("syn_hi", 70.0f);
        // 68 is 2 from the high edge and 28 from the low one, so the gesture opens on syn_hi, the
        // parameter being watched.
        Mouse (doomed).down (onRow (2, 68));
    }
    EXPECT_EQ (host.begins, 1);
    EXPECT_EQ (host.ends, 1);
}

TEST_F (KeyboardTest, HeldNotesLightWithinOneTickAndIdleTicksRepaintNothing)
{
    auto* probe = new RepaintProbe();
    // JUCE drops repaints of a component that is not visible, so without this the probe would
    // record nothing.
    keyboard.setVisible (true);
    // The component takes ownership of the probe; the raw pointer is kept for reading its areas.
    keyboard.setCachedComponentImage (probe);
    // The first tick may repaint for the fixture's own settings, so its areas are discarded before
    // counting starts.
    keyboard.timerCallback();
    probe->areas.clear();

    keyboard.timerCallback();
    EXPECT_TRUE (probe->areas.empty()) << "nothing changed";

    hold (C3, true);
    keyboard.timerCallback();
    ASSERT_EQ (probe->areas.size(), 1u);
    // Shrunk by a pixel on each side, so rounding at the key's edges does not matter.
    EXPECT_TRUE (probe->areas[0].contains (keyboard.keyBounds (C3).getSmallestIntegerContainer().reduced (1)));
    EXPECT_LT (probe->areas[0].getWidth(), 50) << "only the key that changed";
    keyboard.timerCallback();
    EXPECT_EQ (probe->areas.size(), 1u);

    set ("syn_hi", 90.0f);
    keyboard.timerCallback();
    ASSERT_EQ (probe->areas.size(), 2u);
    EXPECT_EQ (probe->areas[1].getY(), 0) << "the strip";
    // Deletes the probe, so the pointer must not be used below.
    keyboard.setCachedComponentImage (nullptr);

    // The held key's top is tinted; released, it is cream again.
    const auto top = [&] (int note) { return render (keyboard).getPixelAt ((int) keyboard.keyBounds (note).getCentreX(), 36); };
    // The sampled point is 18.17 px into C3, left of the black key that starts at 24.71, so the
    // pixel belongs to the white key itself.
    EXPECT_TRUE (near (top (C3), juce::Colour (0xffe8b0a2), 10)) << top (C3).toString();
    EXPECT_TRUE (near (top (64), juce::Colour (0xfff3eee3), 10));
    // No tick follows this change, so painting has to read the held notes itself and not depend on
    // timerCallback.
    hold (Cs3, true);
    const auto blackTop = render (keyboard).getPixelAt ((int) keyboard.keyBounds (Cs3).getCentreX() + 3, 33);
    EXPECT_GT (blackTop.getRed() - blackTop.getBlue(), 40) << "held black key tinted red";
    hold (C3, false);
    EXPECT_TRUE (near (top (C3), juce::Colour (0xfff3eee3), 10));
}

TEST_F (KeyboardTest, ZoneBarsSpanWholeWhiteKeysClampedToTheKeyboard)
{
    set ("org_lo", 37.0f);   // black ends: bar from the white key below to the one above
    set ("org_hi", 42.0f);
    set ("str_lo", 70.0f);   // inverted: no bar
    set ("str_hi", 60.0f);
    set ("syn_lo", 21.0f);   // the factory solo range, wider than the keys
    set ("syn_hi", 108.0f);
    const auto image = render (keyboard);
    // The middle of each row, y 6, 15 and 24, the same heights that onRow uses.
    const auto rowY = [] (int section) { return 3 + 9 * section + 3; };
    const auto bar = [&] (int section, float x) { return image.getPixelAt ((int) x, rowY (section)); };

    // Note 37 widens down to 36 and 42 up to 43. Samples 3 px inside each end must show the bar,
    // and one 3 px past its right end the bare strip.
    EXPECT_TRUE (near (bar (0, keyboard.keyBounds (36).getX() + 3.0f), juce::Colour (TeskGui::Palette::organ), 6));
    EXPECT_TRUE (near (bar (0, keyboard.keyBounds (43).getRight() - 3.0f), juce::Colour (TeskGui::Palette::organ), 6));
    EXPECT_TRUE (near (bar (0, keyboard.keyBounds (43).getRight() + 3.0f), juce::Colour (0xff0c0d10), 2));

    // Sampled every 50 px across the full width, so a bar drawn with its ends swapped, from 60 to
    // 70, would be caught.
    for (int x = 2; x < 1306; x += 50)
        EXPECT_TRUE (near (bar (1, (float) x), juce::Colour (0xff0c0d10), 2)) << x;

    // The range 21 to 108 goes past both ends of the keys, so the bar must reach both edges of the
    // strip.
    EXPECT_TRUE (near (bar (2, 3.0f), juce::Colour (TeskGui::Palette::synth), 6));
    EXPECT_TRUE (near (bar (2, 1304.0f), juce::Colour (TeskGui::Palette::synth), 6));

    // Separator and strip colours, at the E/F boundary where no black key's shadow falls.
    const auto clear = (int) keyboard.keyBounds (53).getX();
    EXPECT_EQ (image.getPixelAt (clear, 31), juce::Colour (0xff6a1610));
    EXPECT_EQ (image.getPixelAt (clear, 1), juce::Colour (0xff0c0d10));

    // A switched-off section draws no bar.
    set ("syn_on", 0.0f);
    EXPECT_TRUE (near (render (keyboard).getPixelAt (600, rowY (2)), juce::Colour (0xff0c0d10), 2));
}
