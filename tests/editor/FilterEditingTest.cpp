/*
 * Drives the panel's filter controls, effect slots, voicing lamps and key range steppers as a user
 * would, then reads back parameter values, labels and the status text. Sections are numbered 0
 * organ, 1 strings, 2 synth throughout, and picking one binds the shared filter controls to that
 * section's parameters. Clicks and wheel moves may also write a second, coupled parameter, while
 * values written with set stand for the host and must stay as given. Controls show a changed
 * parameter after refreshControls, so several tests call it between an action and its check. A
 * listener on the processor checks that coupled writes are wrapped in gestures.
 */
#include "editor/ControlLayout.h"
#include "editor/EditButtons.h"
#include "editor/LfoLamp.h"
#include "editor/LayoutTestSupport.h"

#include <random>

namespace
{
// Looks controls up on each call instead of keeping them, since picking a section destroys and
// remakes some of them. The accessors dereference what they find, so a moved or missing control
// breaks the test instead of failing an expectation.
struct FilterEditingTest : public PanelFixture
{
    EditButtons& buttons() { return *childrenOfType<EditButtons>().front(); }
    void pick (int section) { buttons().lamps[section]->onClick(); }

    // n counts from 1, as in the parameter ids. The stepper is found by a point just inside its
    // left edge: section 1, slot 3 gives 508 + 56 * 2 + 4 = 624. These numbers have to follow the
    // panel's layout.
    TeskGui::Stepper& slot (int section, int n)
    {
        const int x[] = { 172, 508, 852 }, pitch[] = { 68, 56, 100 };
        return *stepperAt (x[section] + pitch[section] * (n - 1) + 4, 520);
    }

    int slotValue (int section, int n) { return index (makeParamId (section, "slot" + juce::String (n))); }

    // Writes the three parameters one after another as a host would, so it can also set up
    // duplicates that clicks would not leave behind.
    void setSlots (int section, std::array<int, 3> effects)
    {
        for (int n = 1; n <= 3; ++n)
            set (makeParamId (section, "slot" + juce::String (n)), (float) effects[(size_t) n - 1]);
    }

    std::array<int, 3> slots (int section) { return { slotValue (section, 1), slotValue (section, 2), slotValue (section, 3) }; }

    // Voicings run 0 Violin, 1 Viola, 2 Cello, 3 Ensemble, 4 Choir.
    void clickVoicing (int voicing) { voicingRadio().getLamp (voicing)->onClick(); }
    // The filter type radio is a Radio too, but each pick adds it again near the end of the
    // children, so the first one found stays the voicing radio.
    TeskGui::Radio& voicingRadio() { return *childrenOfType<TeskGui::Radio>().front(); }

    LfoLamp& lfoLamp() { return *childrenOfType<LfoLamp>().front(); }
};

// Both arrays are indexed by section number, so their order must match the order of the section
// buttons.
const char* const prefixes[] = { "org_", "str_", "syn_" };
const char* const sectionNames[] = { "Organ", "Strings", "Synth" };
} // namespace

TEST_F (FilterEditingTest, OpensOnTheSynthFilterWithLinkHidden)
{
    EXPECT_EQ (panel().filterSection, 2);
    EXPECT_FALSE (buttons().lamps[0]->lit);
    EXPECT_FALSE (buttons().lamps[1]->lit);
    EXPECT_TRUE (buttons().lamps[2]->lit);
    ASSERT_NE (panel().linkToggle, nullptr);
    EXPECT_FALSE (panel().linkToggle->isVisible());
    EXPECT_EQ (panel().lfoRateKnob->getParamId(), "syn_flforate");
    EXPECT_EQ (panel().lfoRateKnob->label, "LFO Rate");
}

TEST_F (FilterEditingTest, SectionButtonsRebindEverySharedControl)
{
    const char* const knobSuffixes[] = { "cutoff", "res", "fdrive", "key", "fenv", "fvel", "flfodep" };
    const char* const faderSuffixes[] = { "fa", "fd", "fs", "fr" };

    // From the synth section the panel opens on, this order goes down, up and back, so organ and
    // strings are each entered from two different sections.
    for (int section : { 0, 1, 2, 1, 0 })
    {
        SCOPED_TRACE (sectionNames[section]);
        const juce::String prefix (prefixes[section]);
        pick (section);

        EXPECT_EQ (panel().filterSection, section);
        EXPECT_EQ (status(), "EDIT " + juce::String (sectionNames[section]) + " FILTER");
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ (buttons().lamps[i]->lit, i == section);

        // The size has to be asserted, not just expected, because the loop below indexes the
        // panel's list by the suffix count.
        ASSERT_EQ (panel().filterKnobs.size(), std::size (knobSuffixes));
        for (size_t i = 0; i < std::size (knobSuffixes); ++i)
            EXPECT_EQ (panel().filterKnobs[i]->getParamId(), prefix + knobSuffixes[i]);
        ASSERT_EQ (panel().filterFaders.size(), std::size (faderSuffixes));
        for (size_t i = 0; i < std::size (faderSuffixes); ++i)
            EXPECT_EQ (panel().filterFaders[i]->getParamId(), prefix + faderSuffixes[i]);

        // Moving a shared control changes that section's value and nothing else.
        for (auto* control : { (juce::Component*) panel().filterKnobs[0], (juce::Component*) panel().filterFaders[2],
                               (juce::Component*) panel().lfoShapeStepper, (juce::Component*) panel().filterTypeRadio.get() })
        {
            bool isParameterControl = false;
            EXPECT_EQ (poke (processor, *control, isParameterControl).size(), 1u);
        }
        const auto before = allValues();
        // The added 10 moves the knob even from zero, where scaling alone would change nothing.
        // The synchronous notification makes the parameter change before the values are compared.
        panel().filterKnobs[0]->slider.setValue (panel().filterKnobs[0]->slider.getValue() * 1.5 + 10.0,
                                                 juce::sendNotificationSync);
        EXPECT_EQ (changedIds (before, allValues()), std::vector<juce::String> { prefix + "cutoff" });

        const auto shapeBefore = allValues();
        // On a second visit the section's shape was left at 4 by the first, so a change shows here
        // only because the poke above has moved it away.
        panel().lfoShapeStepper->setIndex (4);
        EXPECT_EQ (changedIds (shapeBefore, allValues()), std::vector<juce::String> { prefix + "flfoshape" });
        EXPECT_EQ (status(), "Shape S&H");

        // The type radio and the Link toggle are made again on that section, as the last children.
        auto& children = panel().getChildren();
        EXPECT_EQ (children.getLast(), panel().linkToggle.get());
        EXPECT_EQ (children[children.size() - 2], panel().filterTypeRadio.get());
        const auto typeBefore = allValues();
        panel().filterTypeRadio->getLamp (3)->onClick();
        EXPECT_EQ (changedIds (typeBefore, allValues()), std::vector<juce::String> { prefix + "ftype" });

        // The synth has no visible Link, yet its hidden toggle still exists and is bound to
        // org_flink. Calling the lamp's onClick directly reaches it there too, which is why the
        // expected id falls back to the organ for section 2.
        EXPECT_EQ (panel().linkToggle->isVisible(), section != 2);
        const auto linkBefore = allValues();
        panel().linkToggle->lamp.onClick();
        EXPECT_EQ (changedIds (linkBefore, allValues()),
                   std::vector<juce::String> { juce::String (section == 1 ? "str_" : "org_") + "flink" });
    }
}

TEST_F (FilterEditingTest, PickingTheEditedSectionAgainRebuildsAndReports)
{
    pick (2);
    // Kept for comparing addresses only: the next pick replaces the radio this points to, so it
    // must not be dereferenced afterwards.
    const auto* radio = panel().filterTypeRadio.get();
    // Overwrites the report of the first pick, so the text checked at the end can only come from
    // the second.
    editor->setStatus ("something else");
    pick (2);
    EXPECT_NE (panel().filterTypeRadio.get(), radio);
    EXPECT_EQ (status(), "EDIT Synth FILTER");
}

TEST_F (FilterEditingTest, RateKnobFollowsSectionAndSyncWithinOneRefresh)
{
    struct Case { int section; bool synced; const char* id; const char* label; };
    // The rows run in order on one panel, so they cover sync changing while the section stays
    // (first to second, fourth to fifth) and the section changing while sync stays on (second to
    // third).
    const Case cases[] = {
        { 0, false, "org_flforate", "LFO Rate" },
        { 0, true, "org_flfodiv", "LFO Div" },
        { 1, true, "str_flfodiv", "LFO Div" },
        { 2, false, "syn_flforate", "LFO Rate" },
        { 2, true, "syn_flfodiv", "LFO Div" },
    };

    for (auto& c : cases)
    {
        set (makeParamId (c.section, "flfosync"), c.synced ? 1.0f : 0.0f);
        pick (c.section);
        panel().refreshControls();
        EXPECT_EQ (panel().lfoRateKnob->getParamId(), c.id);
        EXPECT_EQ (panel().lfoRateKnob->label, c.label);
    }
}

TEST_F (FilterEditingTest, LfoLampClickSwitchesSyncAndTheNextRefreshShowsIt)
{
    pick (0);
    set ("org_flfosync", 0.0f);
    panel().refreshControls();
    auto& lamp = lfoLamp();
    EXPECT_FALSE (lamp.sync);

    Mouse::click (lamp, { 5.0f, 6.0f });
    EXPECT_EQ (value ("org_flfosync"), 1.0f);
    EXPECT_EQ (status(), "FILTER LFO SYNC");
    // The click writes the parameter; the lamp's own sync flag, the knob's label and its binding
    // are checked only after this refresh.
    panel().refreshControls();
    EXPECT_TRUE (lamp.sync);
    EXPECT_EQ (panel().lfoRateKnob->label, "LFO Div");
    EXPECT_EQ (panel().lfoRateKnob->getParamId(), "org_flfodiv");

    Mouse::click (lamp, { 5.0f, 6.0f });
    EXPECT_EQ (value ("org_flfosync"), 0.0f);
    EXPECT_EQ (status(), "FILTER LFO FREE");

    // A press dragged before its release does nothing.
    Mouse::drag (lamp, { 5.0f, 6.0f }, { 30.0f, 6.0f });
    EXPECT_EQ (value ("org_flfosync"), 0.0f);
    // The synth's value is checked as well, because the panel opened on that section and a lamp
    // still bound to it would write there.
    EXPECT_EQ (value ("syn_flfosync"), 0.0f);
}

TEST_F (FilterEditingTest, LfoLampGlowsFaintlyAtLevelZero)
{
    auto& lamp = lfoLamp();
    // Paints the lamp alone onto a cleared image, so any alpha at the probed pixel comes from the
    // lamp itself.
    const auto glowAt = [&lamp] (float level)
    {
        lamp.level = level;
        lamp.sync = false;
        juce::Image image (juce::Image::ARGB, lamp.getWidth(), lamp.getHeight(), true);
        {
            // The inner block ends the graphics context before the pixel is read, so no drawing is
            // still pending.
            juce::Graphics g (image);
            lamp.paintEntireComponent (g, false);
        }
        // Inside the glow, right of the body's rim and left of the caption.
        return image.getPixelAt (12, 6);
    };

    const auto dark = glowAt (0.0f);
    const auto bright = glowAt (1.0f);
    EXPECT_GT (dark.getAlpha(), 0) << "faint glow at level 0";
    // Alpha ends at 255, so this also caps the faint glow at 84: 84 * 3 = 252 leaves room above
    // it, 85 * 3 = 255 does not.
    EXPECT_GT (bright.getAlpha(), dark.getAlpha() * 3);
    EXPECT_GT (dark.getRed(), dark.getGreen()) << "red while free";
}

TEST_F (FilterEditingTest, AnEffectLeavesTheSectionsOtherSlots)
{
    struct Case
    {
        const char* what;
        int section;
        std::array<int, 3> before;
        int slot, choose;
        std::array<int, 3> after;
    };
    // Choosing an effect empties every other slot of the section that holds it. 0 means no effect
    // and may repeat. With { 4, 4, 0 }, choosing 4 in slot 3 clears both earlier copies and gives
    // { 0, 0, 4 }.
    const Case cases[] = {
        { "drive into slot 2 empties slot 1", 0, { 7, 1, 0 }, 2, 7, { 0, 7, 0 } },
        { "none changes no other slot", 0, { 7, 1, 0 }, 1, 0, { 0, 1, 0 } },
        { "a new effect keeps the others", 1, { 4, 2, 0 }, 3, 5, { 4, 2, 5 } },
        { "both host duplicates leave", 2, { 4, 4, 0 }, 3, 4, { 0, 0, 4 } },
        { "the other sections are not touched", 2, { 5, 0, 0 }, 2, 7, { 5, 7, 0 } },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Every section starts with effect 7 in slot 1, so a clearing that reached beyond the
        // clicked section would show when a case chooses 7.
        for (int s = 0; s < 3; ++s)
            setSlots (s, { 7, 1, 0 });
        setSlots (c.section, c.before);

        slot (c.section, c.slot).setIndex (c.choose);
        EXPECT_EQ (slots (c.section), c.after);
        for (int s = 0; s < 3; ++s)
            EXPECT_TRUE (s == c.section || slots (s) == (std::array<int, 3> { 7, 1, 0 })) << "section " << s;
    }
    // The report names the chosen effect, after the other slot was emptied.
    setSlots (0, { 7, 1, 0 });
    slot (0, 2).setIndex (7);
    EXPECT_EQ (status(), "Slot 2 Drive");
}

TEST_F (FilterEditingTest, DuplicatesTheHostSetsStay)
{
    setSlots (1, { 4, 4, 4 });
    EXPECT_EQ (slots (1), (std::array<int, 3> { 4, 4, 4 }));
    // A voicing click looks only for the choir effect, so it is no occasion to tidy up other
    // duplicates.
    clickVoicing (1);
    EXPECT_EQ (slots (1), (std::array<int, 3> { 4, 4, 4 }));
}

TEST_F (FilterEditingTest, ChoirVoicingBringsChoirIntoTheThirdSlot)
{
    struct Case
    {
        const char* what;
        std::array<int, 3> before;
        int voicing;
        std::array<int, 3> after;
    };
    // In the slots 3 is the choir effect and 4 the phaser. Clicking Choir fills slot 3 only if it
    // is empty and neither other slot holds the choir; clicking another voicing empties slot 3
    // only if the choir is there. The voicing is not reset between rows, so each row starts from
    // the one clicked before it.
    const Case cases[] = {
        { "Choir with slot 3 empty", { 4, 2, 0 }, 4, { 4, 2, 3 } },
        { "Choir already in slot 3", { 4, 2, 3 }, 4, { 4, 2, 3 } },
        { "Violin takes it out again", { 4, 2, 3 }, 0, { 4, 2, 0 } },
        { "Choir leaves Phaser in slot 3", { 0, 2, 4 }, 4, { 0, 2, 4 } },
        { "Viola leaves Phaser in slot 3", { 0, 2, 4 }, 1, { 0, 2, 4 } },
        { "Cello with slot 3 empty", { 4, 2, 0 }, 2, { 4, 2, 0 } },
        // A section never runs the choir twice.
        { "Choir while slot 1 holds it", { 3, 2, 0 }, 4, { 3, 2, 0 } },
        { "Choir while slot 2 holds it", { 4, 3, 0 }, 4, { 4, 3, 0 } },
        // Leaving Choir takes it out of the third slot only.
        { "Violin leaves slot 1's choir", { 3, 2, 0 }, 0, { 3, 2, 0 } },
        { "Ensemble leaves slot 2's choir", { 4, 3, 0 }, 3, { 4, 3, 0 } },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        setSlots (1, c.before);
        clickVoicing (c.voicing);
        EXPECT_EQ (index ("str_voicing"), c.voicing);
        EXPECT_EQ (slots (1), c.after);
    }
}

TEST_F (FilterEditingTest, HostSetVoicingIsNotCoupled)
{
    setSlots (1, { 4, 2, 0 });
    // The same slots gain the choir in slot 3 when the Choir lamp is clicked; here they must stay
    // as the host left them.
    set ("str_voicing", 4.0f);
    EXPECT_EQ (slots (1), (std::array<int, 3> { 4, 2, 0 }));
}

// Whatever the user clicks, a section that starts with each effect in at most one slot keeps it so.
TEST_F (FilterEditingTest, UserClicksNeverPutOneEffectInTwoSlots)
{
    // The fixed seed and plain modulo give the same clicks on every run, so a reported step number
    // can be reproduced.
    std::mt19937 random (7);
    for (int s = 0; s < 3; ++s)
        setSlots (s, { 0, 0, 0 });

    for (int step = 0; step < 3000; ++step)
    {
        // 0 clicks a voicing lamp, 1 sets a slot directly, 2 and 3 turn the wheel up or down over
        // a slot.
        const int action = (int) (random() % 4);
        if (action == 0)
            clickVoicing ((int) (random() % 5));
        else
        {
            const int section = (int) (random() % 3), n = 1 + (int) (random() % 3);
            auto& stepper = slot (section, n);
            if (action == 1)
                stepper.setIndex ((int) (random() % 9));
            else
                Mouse::wheel (stepper, action == 2 ? 0.1f : -0.1f);
        }

        // All three sections are checked after each step, so a click that disturbs a section other
        // than its own is caught as well.
        for (int s = 0; s < 3; ++s)
        {
            const auto held = slots (s);
            for (int a = 0; a < 3; ++a)
                for (int b = a + 1; b < 3; ++b)
                    ASSERT_TRUE (held[(size_t) a] == 0 || held[(size_t) a] != held[(size_t) b])
                        << "step " << step << " section " << s << ": " << held[0] << " " << held[1] << " " << held[2];
        }
    }
}

// What a host recording touch automation sees: every value change of every parameter, and
// whether that parameter's gesture was open at the time.
struct TouchRecorder : public juce::AudioProcessorListener
{
    explicit TouchRecorder (TeskProcessor& p) : processor (p) { processor.addListener (this); }
    ~TouchRecorder() override { processor.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
    {
        // The listener gets only a position, so this relies on the processor's parameters being in
        // the same order as parameterDefinitions.
        const auto& id = parameterDefinitions()[(size_t) index].id;
        changed.insert (id);
        // Looking up an id that never had a gesture inserts it with a count of 0, which counts as
        // closed.
        if (open[id] <= 0)
            outsideAGesture.insert (id);
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        ++open[parameterDefinitions()[(size_t) index].id];
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        --open[parameterDefinitions()[(size_t) index].id];
    }

    TeskProcessor& processor;
    // Gestures open per parameter: begin adds one and end takes one away, so an end without a
    // begin shows as a negative count.
    std::map<juce::String, int> open;
    std::set<juce::String> changed, outsideAGesture;
};

// The values a click sets on other parameters than its own reach the host inside gestures too.
TEST_F (FilterEditingTest, CouplingWritesAreEachInsideAGesture)
{
    struct Case
    {
        const char* what;
        std::function<void()> setUp, click;
        const char* coupled; // the other parameter the click writes
    };
    // A lambda, so the stepper is looked up when the click runs. The point is the organ's Low
    // stepper, the same 60 + 2 that the key range test computes.
    const auto lowStepper = [this] { return stepperAt (62, 570); };
    // In the Low row the value ends at 59 again, yet the recorder must still hear org_lo change,
    // inside a gesture. The lamp row needs no setup: no row picks a section, so the panel is still
    // on the synth.
    const Case cases[] = {
        { "Choir brings Choir into slot 3", [this] { setSlots (1, { 4, 2, 0 }); set ("str_voicing", 0.0f); },
          [this] { clickVoicing (4); }, "str_slot3" },
        { "Violin takes it out again", [this] { setSlots (1, { 4, 2, 3 }); set ("str_voicing", 4.0f); },
          [this] { clickVoicing (0); }, "str_slot3" },
        { "drive into slot 2 empties slot 1", [this] { setSlots (0, { 7, 1, 0 }); },
          [this] { slot (0, 2).setIndex (7); }, "org_slot1" },
        { "Low stops at High", [this] { set ("org_lo", 59.0f); set ("org_hi", 59.0f); },
          [&] { Mouse::wheel (*lowStepper(), 0.1f); }, "org_lo" },
        { "the LFO lamp switches sync", [] {}, [this] { lfoLamp().onClick(); }, "syn_flfosync" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        c.setUp();
        // Made after the setup, so the host writes there, which may come without gestures, are not
        // recorded.
        TouchRecorder host (processor);
        c.click();
        EXPECT_EQ (host.changed.count (c.coupled), 1u) << "the click wrote " << c.coupled;
        // The message is evaluated only when the check fails, and then the set has a first element
        // to dereference.
        EXPECT_TRUE (host.outsideAGesture.empty()) << "outside a gesture: " << *host.outsideAGesture.begin();
        for (const auto& [id, open] : host.open)
            EXPECT_EQ (open, 0) << id << " gesture left open";
    }
}

TEST_F (FilterEditingTest, KeyRangeSteppersNeverCross)
{
    struct Case
    {
        const char* what;
        int section, lo, hi;
        bool high;
        float wheel;
        int dragPixels; // upward; 0 for none
        int wantLo, wantHi;
        const char* status;
    };
    // Only the stepper being moved gives way; the other limit stays put. Low at 50 dragged far up
    // with High at 52 ends at 52, not beyond. The status names notes with 60 as C3, so 59 reads B2
    // and 39 reads D#1.
    const Case cases[] = {
        { "Low meets High and stops", 0, 58, 59, false, 0.1f, 0, 59, 59, "Organ Low B2" },
        { "Low at High stays", 0, 59, 59, false, 0.1f, 0, 59, 59, "Organ Low B2" },
        { "High at Low stays", 1, 60, 60, true, -0.1f, 0, 60, 60, "Strings High C3" },
        { "a long drag down stops at Low", 2, 60, 62, true, 0.0f, -32, 60, 60, "Synth High C3" },
        { "a long drag stops at High", 0, 50, 52, false, 0.0f, 48, 52, 52, "Organ Low E2" },
        { "Low may move down freely", 0, 40, 50, false, -0.1f, 0, 39, 50, "Organ Low D#1" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        set (makeParamId (c.section, "lo"), (float) c.lo);
        set (makeParamId (c.section, "hi"), (float) c.hi);
        const int xs[] = { 60, 408, 708 }, kw[] = { 50, 42, 50 };
        // High sits one key width plus 4 to the right of Low: for the strings 408 + 42 + 4 + 2 =
        // 456.
        auto* stepper = stepperAt (xs[c.section] + (c.high ? kw[c.section] + 4 : 0) + 2, 570);
        ASSERT_NE (stepper, nullptr);

        // Screen y grows downward, so a positive drag is subtracted: 48 ends at y -18, above the
        // stepper, and -32 ends at 62.
        if (c.dragPixels != 0)
            Mouse::drag (*stepper, { 10.0f, 30.0f }, { 10.0f, 30.0f - (float) c.dragPixels });
        else
            Mouse::wheel (*stepper, c.wheel);

        EXPECT_EQ (index (makeParamId (c.section, "lo")), c.wantLo);
        EXPECT_EQ (index (makeParamId (c.section, "hi")), c.wantHi);
        // The stepper must show the limited value too, not the one the gesture asked for.
        EXPECT_EQ (stepper->getIndex(), c.high ? c.wantHi : c.wantLo);
        EXPECT_EQ (status(), c.status);
    }
}
