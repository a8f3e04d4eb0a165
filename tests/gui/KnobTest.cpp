/*
 * Tests the knob and the fader: how the slider and its bound parameter drive each other, what
 * reaches the status callback and the host, and how the controls are laid out and coloured. Drags
 * and clicks go to the slider's own mouse handlers; the outcome is read from the parameter, the
 * status log and a HostView that counts gestures. The common pattern is to bind first and then
 * change the value, because binding itself must stay silent while later changes report.
 */
#include "gui/GuiTestSupport.h"

#include "processor/ChoiceLists.h"

#include <cmath>

using namespace GuiTest;

namespace
{
class KnobTest : public WidgetTest
{
protected:
    // A Medium knob with the editor's look, bound to `id`.
    std::unique_ptr<TeskGui::Knob> makeKnob (const juce::String& label, const juce::String& id)
    {
        auto knob = std::make_unique<TeskGui::Knob> (label, TeskGui::Knob::Medium, log.callback());
        // The slider refers to the look without owning it. The fixture owns it and outlives the
        // knob, which is local to the test body.
        knob->slider.setLookAndFeel (&look);
        knob->setBounds (0, 0, 50, 58);
        knob->bind (processor.parameters, id);
        return knob;
    }

    // A vertical drag on the slider, in 5 px steps up by `pixels`.
    static void dragUp (juce::Slider& slider, int pixels)
    {
        Mouse mouse (slider);
        const auto centre = slider.getLocalBounds().getCentre().toFloat();
        mouse.down (centre);
        // Upward is negative y. 60 pixels make 12 drag events; a distance that is not a multiple
        // of 5 would leave the release beyond the last drag.
        for (int dy = 5; dy <= pixels; dy += 5)
            mouse.drag (centre.translated (0.0f, (float) -dy));
        mouse.up (centre.translated (0.0f, (float) -pixels));
    }

    TeskGui::Look look;
};
} // namespace

TEST_F (KnobTest, BindingAndRebindingReportNothing)
{
    set ("org_cutoff", 500.0f);
    set ("str_cutoff", 8000.0f);
    auto knob = makeKnob ("Cutoff", "org_cutoff");
    EXPECT_NEAR (knob->slider.getValue(), 500.0, 0.01);
    knob->bind (processor.parameters, "str_cutoff");
    EXPECT_NEAR (knob->slider.getValue(), 8000.0, 1.0);
    knob->bind (processor.parameters, "org_cutoff");
    // The slider went from 500 to 8000 and back during the two later binds, yet none of that may
    // count as a change to report.
    EXPECT_TRUE (log.texts.empty());
    knob->slider.setLookAndFeel (nullptr);
}

TEST_F (KnobTest, ChangesThroughTheParameterReportCaptionAndValueText)
{
    auto knob = makeKnob ("Cutoff", "org_cutoff");
    set ("org_cutoff", 1040.0f);
    ASSERT_EQ (log.texts.size(), 1u);
    // 1040 is shown in thousands with one decimal: 1.04 becomes 1.0K.
    EXPECT_EQ (log.texts[0], "Cutoff 1.0K");

    // A patch load that moves the parameter reports too.
    log.texts.clear();
    // Stops at the first patch that causes a report, since a patch may leave this parameter where
    // it is. If none does, the assertion below ends the test.
    for (int patch = 0; patch < (int) processor.bank.size() && log.texts.empty(); ++patch)
        processor.selectPatch (patch);
    ASSERT_FALSE (log.texts.empty());
    EXPECT_EQ (log.texts.back(), "Cutoff " + formatParameterValue ("org_cutoff", value ("org_cutoff")));
    knob->slider.setLookAndFeel (nullptr);
}

TEST_F (KnobTest, UserDragReportsEveryChangeInsideOneGesture)
{
    HostView host (parameter ("org_cutoff"));
    std::vector<float> valuesAtReport;
    auto report = log.callback();
    // Built by hand and not with makeKnob, because the callback also has to note the parameter's
    // value at the moment of each report. The captured locals are declared before the knob, so
    // they outlive it.
    auto knob = std::make_unique<TeskGui::Knob> ("Cutoff", TeskGui::Knob::Medium,
                                            [&] (const juce::String& text)
                                            {
                                                report (text);
                                                valuesAtReport.push_back (value ("org_cutoff"));
                                            });
    knob->setBounds (0, 0, 50, 58);
    knob->bind (processor.parameters, "org_cutoff");
    const auto before = value ("org_cutoff");

    dragUp (knob->slider, 60);

    EXPECT_GT (value ("org_cutoff"), before);
    ASSERT_GE (log.texts.size(), 3u);
    // Each text must match the value read inside its own callback, so the parameter has to be
    // updated before the status is sent.
    for (size_t i = 0; i < log.texts.size(); ++i)
        EXPECT_EQ (log.texts[i], "Cutoff " + formatParameterValue ("org_cutoff", valuesAtReport[i]));
    EXPECT_EQ (host.begins, 1);
    EXPECT_EQ (host.ends, 1);
    // One report for each value change the host sees, so none is skipped or doubled.
    EXPECT_EQ (host.changes, (int) log.texts.size());
}

TEST_F (KnobTest, DoubleClickAndAltClickReturnToTheDefault)
{
    auto knob = makeKnob ("Cutoff", "org_cutoff");
    // getDefaultValue is normalised to 0 to 1, so it is converted to the parameter's real range
    // before comparing.
    const auto defaultValue = parameter ("org_cutoff").convertFrom0to1 (parameter ("org_cutoff").getDefaultValue());
    HostView host (parameter ("org_cutoff"));

    set ("org_cutoff", 500.0f);
    Mouse (knob->slider).doubleClick (knob->slider.getLocalBounds().getCentre().toFloat());
    EXPECT_NEAR (value ("org_cutoff"), defaultValue, 0.5f);

    set ("org_cutoff", 500.0f);
    // The double click has already been counted, so the gesture counters restart for the alt
    // click.
    host.begins = host.ends = 0;
    Mouse alt (knob->slider);
    // These modifiers replace Mouse's default, so the left button has to be named along with alt.
    alt.down ({ 25.0f, 20.0f }, juce::ModifierKeys (juce::ModifierKeys::altModifier | juce::ModifierKeys::leftButtonModifier));
    alt.up ({ 25.0f, 20.0f });
    EXPECT_NEAR (value ("org_cutoff"), defaultValue, 0.5f);
    EXPECT_EQ (host.begins, 1);
    EXPECT_EQ (host.ends, 1);

    // A knob never bound returns to 0.
    TeskGui::Knob loose ("Loose", TeskGui::Knob::Small, log.callback());
    loose.setBounds (0, 0, 38, 44);
    // Moved off 0 first, so that the return to 0 can be seen.
    loose.slider.setValue (5.0);
    Mouse (loose.slider).doubleClick ({ 19.0f, 16.0f });
    EXPECT_DOUBLE_EQ (loose.slider.getValue(), 0.0);
    knob->slider.setLookAndFeel (nullptr);
}

TEST_F (KnobTest, RebindingMovesOnlyTheNewParameter)
{
    auto knob = makeKnob ("Cutoff", "org_cutoff");
    knob->bind (processor.parameters, "str_cutoff");
    EXPECT_TRUE (knob->hasAttachment());
    EXPECT_EQ (knob->getParamId(), "str_cutoff");
    const auto organ = value ("org_cutoff"), strings = value ("str_cutoff");

    dragUp (knob->slider, 40);
    // Exact equality, because the former parameter must not be touched at all.
    EXPECT_EQ (value ("org_cutoff"), organ);
    EXPECT_GT (value ("str_cutoff"), strings);

    // The old parameter no longer reaches the knob.
    log.texts.clear();
    // Taken after the drag, so that a later change of the former parameter would show up as a
    // difference.
    const auto shown = knob->slider.getValue();
    set ("org_cutoff", 300.0f);
    EXPECT_EQ (knob->slider.getValue(), shown);
    EXPECT_TRUE (log.texts.empty());
    knob->slider.setLookAndFeel (nullptr);
}

TEST_F (KnobTest, AnIdThatNamesNoParameterBindsNothing)
{
    auto knob = makeKnob ("Cutoff", "org_cutoff");
    // An unknown id also drops the earlier binding; the knob does not fall back to org_cutoff.
    knob->bind (processor.parameters, "org_nothing");
    EXPECT_FALSE (knob->hasAttachment());
    EXPECT_FALSE (knob->isBound());

    const auto organ = value ("org_cutoff");
    dragUp (knob->slider, 40);
    // A change made in code, on top of the drag, must likewise reach neither the parameter nor the
    // status log.
    knob->slider.setValue (knob->slider.getMinimum());
    EXPECT_EQ (value ("org_cutoff"), organ);
    EXPECT_TRUE (log.texts.empty());
    knob->slider.setLookAndFeel (nullptr);
}

TEST_F (KnobTest, FaderReportsLikeAKnob)
{
    TeskGui::Fader fader ("Volume", log.callback());
    fader.setBounds (0, 0, 40, 160);
    fader.bind (processor.parameters, "mst_volume");
    EXPECT_TRUE (log.texts.empty());
    set ("mst_volume", 0.5f);
    ASSERT_EQ (log.texts.size(), 1u);
    // 0.5 is shown as 50, with no unit.
    EXPECT_EQ (log.texts[0], "Volume 50");

    HostView host (parameter ("mst_volume"));
    dragUp (fader.slider, 30);
    EXPECT_GT (value ("mst_volume"), 0.5f);
    EXPECT_EQ (host.begins, 1);
    EXPECT_EQ (host.ends, 1);
}

TEST (KnobGeometry, SliderAndCaptionStripFollowTheSize)
{
    struct Case { int size; int width, height; int sliderHeight; };
    // The slider gets the height left above the caption strip: 11 px on the small knob, 13 on the
    // other sizes and on the fader, which is marked by size -1. Heights of 8 and 10 are less than
    // the strip, so the slider ends at 0 and not at a negative height.
    const Case cases[] = {
        { TeskGui::Knob::Small, 38, 44, 33 },  { TeskGui::Knob::Medium, 50, 58, 45 },
        { TeskGui::Knob::Large, 76, 86, 73 },  { TeskGui::Knob::Small, 38, 8, 0 },
        { -1, 40, 200, 187 },                  { -1, 40, 10, 0 },
    };
    for (const auto& c : cases)
    {
        std::unique_ptr<juce::Component> control;
        juce::Slider* slider = nullptr;
        if (c.size >= 0)
        {
            auto knob = std::make_unique<TeskGui::Knob> ("K", (TeskGui::Knob::Size) c.size, nullptr);
            slider = &knob->slider;
            // Moving the pointer hands over ownership without moving the object, so slider stays
            // valid.
            control = std::move (knob);
        }
        else
        {
            auto fader = std::make_unique<TeskGui::Fader> ("F", nullptr);
            slider = &fader->slider;
            control = std::move (fader);
        }
        control->setBounds (0, 0, c.width, c.height);
        EXPECT_EQ (slider->getBounds(), juce::Rectangle<int> (0, 0, c.width, c.sliderHeight)) << c.size << " " << c.height;
    }
}

TEST_F (KnobTest, PointerAndCaptionColoursOnTheRenderedKnob)
{
    auto knob = makeKnob ("Cutoff", "org_cutoff");
    // The slider is 50 x 45; the drawing area (1, 1, 48, 43): R = 21.5 around (25, 22.5).
    const juce::Point<float> centre (25.0f, 22.5f);
    // The sample lies at 0.6 * 0.64 * 21.5, about 8.26 px from the centre.
    const auto rc = 0.64f * 21.5f;
    for (const auto proportion : { 0.0f, 0.5f, 1.0f })
    {
        parameter ("org_cutoff").setValueNotifyingHost (proportion);
        const auto image = render (*knob);
        // Measured clockwise from straight up: 0 gives 1.25 pi, lower left; 0.5 gives 2 pi,
        // straight up; 1 gives 2.75 pi, lower right. At 0.5 the sampled pixel is (25, 14).
        const auto angle = (1.25f + 1.5f * proportion) * juce::MathConstants<float>::pi;
        const auto p = centre + juce::Point<float> (std::sin (angle), -std::cos (angle)) * (0.6f * rc);
        EXPECT_TRUE (near (image.getPixelAt ((int) p.x, (int) p.y), juce::Colour (TeskGui::Palette::offWhite), 40)) << proportion;

        bool cream = false;
        // Rows 45 to 57 are the caption strip below the slider. One cream pixel is enough, so the
        // check does not depend on the exact shape of the letters.
        for (int y = 45; y < 58; ++y)
            for (int x = 0; x < 50; ++x)
                cream = cream || near (image.getPixelAt (x, y), juce::Colour (TeskGui::Palette::cream), 8);
        EXPECT_TRUE (cream) << "caption in cream";
    }
    knob->slider.setLookAndFeel (nullptr);
}
