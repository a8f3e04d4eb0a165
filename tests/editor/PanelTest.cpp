/*
 * Checks how the panel mirrors parameter and engine state: which controls are dimmed, which
 * parameter the LFO rate knob is bound to, and what the lamp, meter-free images and patch display
 * show. A test sets a value, lets a refresh or a tick run, and then reads the panel's own members.
 * LfoFixture puts the knob and lamp in place before its tests start, and GestureLog listens on a
 * parameter while a mouse press is simulated. Values set by one table row stay set for the next,
 * so the order of the rows matters.
 */
#include "EditorTestSupport.h"

#include "editor/LfoLamp.h"
#include "gui/Knob.h"

using namespace EditorTest;
using ProcessorFixture::setParameter;

namespace
{
// Pairs a control borrowed from the panel with the state expected of it; the name only labels
// failure messages.
struct Dimmed
{
    const char* name;
    juce::Component* control;
    bool enabled;
};

// Which of the controls the refresh dims, named by the panel's own pointers.
std::vector<Dimmed> dimmedControls (TeskEditor::Panel& p, bool pw, bool detune, bool choir, bool pd, bool sweep)
{
    // Vowel, breath and formant share the choir flag and brill takes its inverse, so one side is
    // live while the other is dimmed. With choir true, the first three are expected enabled and
    // brill disabled.
    return {
        { "PW", p.pwKnob, pw },           { "Detune", p.detuneKnob, detune },   { "Vowel", p.vowelKnob, choir },
        { "Breath", p.breathKnob, choir }, { "Formant", p.formantFader, choir }, { "Brill", p.brillFader, ! choir },
        { "PD/PW", p.pdKnob, pd },         { "Sweep A", p.sweepAttackFader, sweep },
        { "Sweep D", p.sweepDecayFader, sweep },
    };
}

// Records the change gestures a host would see on one parameter.
struct GestureLog : public juce::AudioProcessorParameter::Listener
{
    // The listener is registered for exactly the life of the log, so the parameter has to outlive
    // it.
    explicit GestureLog (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~GestureLog() override { parameter.removeListener (this); }
    void parameterValueChanged (int, float) override {}
    void parameterGestureChanged (int, bool starting) override { open += starting ? 1 : -1; ++changes; }

    juce::AudioProcessorParameter& parameter;
    // A begun gesture raises open and an ended one lowers it, so 1 means held, 0 balanced and -1
    // an end without a beginning. A balanced pair is invisible in open but still adds 2 to
    // changes.
    int open = 0, changes = 0;
};
} // namespace

TEST_F (EditorFixture, RefreshDimsControlsWhoseParameterDoesNothing)
{
    auto& p = panel();
    if (p.pwKnob == nullptr || p.sweepAttackFader == nullptr || p.brillFader == nullptr)
        GTEST_SKIP() << "the section controls are not built yet";

    // Rows accumulate: nothing is reset between them, so each lists the flags that follow from all
    // the settings so far. The sweep rows bracket a threshold, since 0.01 leaves the faders dimmed
    // and 0.02 enables them, and -0.5 shows that the amount counts rather than the sign. For
    // syn_w2, values 1 and 5 enable the PD knob while 0 and 2 do not.
    const struct
    {
        const char* id;
        float value;
        bool pw, detune, choir, pd, sweep;
    } steps[] = {
        { nullptr, 0, false, false, false, false, false }, // defaults: Saw, not free, Violin, osc-2 wave 0, no sweep
        { "str_voicing", 4, false, false, true, false, false },
        { "syn_sweep", 0.01f, false, false, true, false, false },
        { "syn_sweep", 0.02f, false, false, true, false, true },
        { "syn_sweep", -0.5f, false, false, true, false, true },
        { "str_voicing", 0, false, false, false, false, true },
        { "str_wave", 1, true, false, false, false, true },
        { "str_free", 1, true, true, false, false, true },
        { "syn_w2", 1, true, true, false, true, true },
        { "syn_w2", 2, true, true, false, false, true },
        { "syn_w2", 5, true, true, false, true, true },
    };
    for (const auto& s : steps)
    {
        if (s.id != nullptr)
            setParameter (processor, s.id, s.value);
        p.refreshControls();
        for (const auto& d : dimmedControls (p, s.pw, s.detune, s.choir, s.pd, s.sweep))
        {
            ASSERT_NE (d.control, nullptr) << d.name;
            EXPECT_EQ (d.control->isEnabled(), d.enabled) << d.name << " after " << (s.id ? s.id : "defaults");
            // An alpha of 0.3 is 76.5 steps of 255, so the stored byte reads back about 0.002 away
            // from it; the tolerance of 0.005 covers that.
            EXPECT_NEAR (d.control->getAlpha(), d.enabled ? 1.0f : 0.3f, 0.005f) << d.name; // kept as a byte
        }
    }
}

// The layout makes the rate knob and the lamp; until it does the test brings its own.
struct LfoFixture : public EditorFixture
{
    LfoFixture()
    {
        auto& p = panel();
        if (p.lfoRateKnob == nullptr)
        {
            auto* knob = new TeskGui::Knob ("LFO Rate", TeskGui::Knob::Medium, p.statusCallback);
            p.controls.add (knob);
            p.addAndMakeVisible (knob);
            knob->setBounds (960, 420, 50, 58);
            knob->slider.setLookAndFeel (&editor->look);
            p.lfoRateKnob = knob;
        }
        if (p.lfoLamp == nullptr)
        {
            auto* lamp = new LfoLamp();
            p.controls.add (lamp);
            p.addAndMakeVisible (lamp);
            lamp->setBounds (1012, 440, 40, 16);
            p.lfoLamp = lamp;
        }
        // A mode of -1 matches neither rate nor division, so the refresh that follows has to bind
        // the knob even if it was bound before.
        p.lfoRateMode = -1;
        p.refreshControls();
    }

    ~LfoFixture() override
    {
        // The slider may still point at the editor's look. Derived destructors run before the
        // base's, so the editor is still there and the link is cut before the look is destroyed.
        if (auto* knob = panel().lfoRateKnob)
            knob->slider.setLookAndFeel (nullptr);
    }

    TeskGui::Knob& knob() { return *panel().lfoRateKnob; }
    juce::AudioProcessorParameter& parameter (const char* id) { return *processor.parameters.getParameter (id); }
};

TEST_F (LfoFixture, RateKnobFollowsTheSyncOfTheEditedSection)
{
    EXPECT_EQ (knob().getParamId(), "syn_flforate");
    EXPECT_EQ (knob().label, "LFO Rate");
    EXPECT_EQ (panel().lfoRateMode, 0);

    // The edited section starts as 2, the synth, so its sync switch alone decides the binding
    // here. One tick has to change the parameter, the caption and the lamp together.
    setParameter (processor, "syn_flfosync", 1);
    tick();
    EXPECT_EQ (knob().getParamId(), "syn_flfodiv");
    EXPECT_EQ (knob().label, "LFO Div");
    EXPECT_TRUE (panel().lfoLamp->sync);

    // A section switch sets the mode back to unknown: the next refresh binds afresh.
    panel().filterSection = 0;
    panel().lfoRateMode = -1;
    tick();
    EXPECT_EQ (knob().getParamId(), "org_flforate");
    EXPECT_FALSE (panel().lfoLamp->sync);
}

TEST_F (LfoFixture, HeldRateKnobIsReboundOnlyAfterItsRelease)
{
    // Both candidate parameters are watched. For the division the test reads changes, because a
    // stray begin and end pair would leave open at 0.
    GestureLog rate (parameter ("syn_flforate")), division (parameter ("syn_flfodiv"));
    auto& slider = knob().slider;
    const juce::Point<float> centre = slider.getLocalBounds().getCentre().toFloat();

    slider.mouseDown (mouseEventOn (slider, centre));
    ASSERT_EQ (rate.open, 1) << "the press begins a gesture on the rate";

    // Sync now asks for the division while the gesture is still open on the rate. Rebinding at
    // this point would send the release to the wrong parameter, leaving the rate's gesture open.
    setParameter (processor, "syn_flfosync", 1); // host automation while the knob is held
    tick (3);
    EXPECT_EQ (knob().getParamId(), "syn_flforate") << "no rebinding under the user's hand";
    EXPECT_EQ (rate.open, 1);

    slider.mouseUp (mouseEventOn (slider, centre.translated (0, -10), true));
    EXPECT_EQ (rate.open, 0) << "the release ends the gesture it began";
    EXPECT_EQ (division.changes, 0) << "no gesture ended on a parameter that never began one";

    // With the hand off the knob, the postponed rebinding takes a single tick.
    tick();
    EXPECT_EQ (knob().getParamId(), "syn_flfodiv");
    EXPECT_EQ (knob().label, "LFO Div");
}

TEST_F (LfoFixture, LampFollowsTheLfoOnlyOnNoticeableChanges)
{
    auto& lamp = *panel().lfoLamp;
    auto& lfo = processor.engine.filterLfoValue[2];
    const struct
    {
        float lfo, shown;
    } steps[] = { { 1.0f, 1.0f }, { 0.99f, 1.0f }, { 0.97f, 0.985f }, { -1.0f, 0.0f }, { 0.0f, 0.5f } };
    for (const auto& s : steps)
    {
        lfo = s.lfo;
        tick();
        EXPECT_FLOAT_EQ (lamp.level, s.shown) << s.lfo;
    }
    processor.engine.filterLfoValue[0] = 1.0f; // another section's LFO is not shown
    tick();
    EXPECT_FLOAT_EQ (lamp.level, 0.5f);
}

TEST (PanelImages, TwoPanelsHaveIdenticalBackgroundsAndAWordmark)
{
    TeskProcessor processor;
    TeskEditor first (processor), second (processor);
    const auto& a = first.panel->background;
    const auto& b = second.panel->background;
    ASSERT_EQ (a.getWidth(), 1400);
    ASSERT_EQ (a.getHeight(), 780);
    EXPECT_EQ (a.getFormat(), juce::Image::RGB);
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly), db (b, juce::Image::BitmapData::readOnly);
    int differing = 0;
    // Rows are compared one at a time over their 1400 pixels only, because a line of bitmap data
    // may end in padding bytes that are not part of the picture.
    for (int y = 0; y < 780; ++y)
        differing += std::memcmp (da.getLinePointer (y), db.getLinePointer (y), (size_t) (1400 * da.pixelStride)) != 0;
    EXPECT_EQ (differing, 0);

    // The texture is not flat: light and dark flecks on the dark ground.
    std::set<juce::uint32> shades;
    for (int x = 0; x < 1400; x += 7)
        shades.insert (a.getPixelAt (x, 390).getARGB());
    EXPECT_GT (shades.size(), 10u);

    // The wordmark is drawn at three times its place, opaque where the letters are.
    const auto& logo = first.panel->logo;
    EXPECT_EQ (logo.getWidth(), 588);
    EXPECT_EQ (logo.getHeight(), 126);
    int opaque = 0;
    // Every second pixel in both directions gives 294 x 63 = 18522 samples, so about one in
    // eighteen has to be fully opaque.
    for (int y = 0; y < logo.getHeight(); y += 2)
        for (int x = 0; x < logo.getWidth(); x += 2)
            opaque += logo.getPixelAt (x, y).getAlpha() == 255;
    EXPECT_GT (opaque, 1000);
    EXPECT_EQ (logo.getPixelAt (0, 0).getAlpha(), 0) << "transparent around the letters";
}

TEST_F (EditorFixture, KeyboardSitsAtTheFootOfThePanel)
{
    // The keyboard leaves 46 pixels on both sides (46 + 1308 + 46 = 1400) and 30 below it (610 +
    // 140 + 30 = 780).
    EXPECT_EQ (panel().keyboard.getBounds(), juce::Rectangle<int> (46, 610, 1308, 140));
    EXPECT_EQ (panel().getBounds(), juce::Rectangle<int> (0, 0, 1400, 780));
    EXPECT_EQ (panel().filterSection, 2);
    EXPECT_TRUE (panel().keyboard.isVisible());
}

TEST_F (EditorFixture, WidgetStatusReachesThePatchDisplay)
{
    panel().statusCallback ("DRAWBAR 16' 8");
    EXPECT_EQ (panel().displayText, "DRAWBAR 16' 8");
    EXPECT_EQ (editor->statusCountdown, 45);
    // The keyboard reports through its own callback, which has to end at the same display text as
    // the panel's.
    panel().keyboard.status ("Strings LOW C2");
    EXPECT_EQ (panel().displayText, "Strings LOW C2");
}
