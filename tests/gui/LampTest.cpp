/*
 * Paints lamps into images and samples single pixels to check their look, then clicks toggles and
 * radio groups to check what reaches the parameter. A click goes from the lamp through its widget
 * to the parameter, where a HostView counts changes and gestures, and to the text log. Values put
 * in with set travel the other way: they relight the lamps and, where the log is checked, report
 * nothing.
 */
#include "gui/GuiTestSupport.h"

#include "processor/ChoiceLists.h"

using namespace GuiTest;

namespace
{
// Calls paintButton directly with the wanted states, so hover and pressed looks need no mouse. The
// image takes the lamp's size, so the bounds must be set first.
juce::Image paintLamp (TeskGui::Lamp& lamp, bool highlighted, bool down)
{
    return draw (lamp.getWidth(), lamp.getHeight(),
                 [&] (juce::Graphics& g) { lamp.paintButton (g, highlighted, down); });
}

// The framework's own click route: posted, then delivered by the message loop.
void click (TeskGui::Lamp& lamp)
{
    lamp.triggerClick();
    // Without this pump the caller's checks would run before the click took effect.
    pumpMessages();
}

// Integer mean of the three colour channels with alpha ignored, which is enough to tell lighter
// from darker.
int brightness (juce::Colour c) { return (c.getRed() + c.getGreen() + c.getBlue()) / 3; }
} // namespace

TEST (Lamp, LedIsRedWhenLitAndDarkRedOtherwise)
{
    // 60 x 28: the LED is (22, 5.5, 16, 4.5); the gloss strip covers only its top 1.5 px.
    TeskGui::Lamp lamp ("Perc");
    lamp.setBounds (0, 0, 60, 28);
    EXPECT_FALSE (lamp.lit);
    // Column 30 lies within the LED's 22..38, and row 8 lies below the gloss, which ends at y = 7,
    // so the flat LED colour shows.
    EXPECT_EQ (paintLamp (lamp, false, false).getPixelAt (30, 8), juce::Colour (0xff3a1210));
    lamp.lit = true;
    EXPECT_TRUE (near (paintLamp (lamp, false, false).getPixelAt (30, 8), juce::Colour (TeskGui::Palette::ledRed), 1));
    EXPECT_EQ (lamp.getButtonText(), "Perc");
}

TEST (Lamp, LedHeightFollowsTheLampHeight)
{
    // 28 px high: LED 4.5 px (to y = 10); 22 px high: 3.42 px (to y = 8.92).
    struct Case { int height; int row; bool red; };
    // At 28 px row 9 is the LED's last full row and row 10 is just past it. At 22 px row 9 is
    // already outside, so an LED of fixed height would fail the second case.
    const Case cases[] = { { 28, 9, true }, { 22, 9, false }, { 22, 7, true }, { 28, 10, false } };
    for (const auto& c : cases)
    {
        TeskGui::Lamp lamp ("X");
        lamp.setBounds (0, 0, 60, c.height);
        lamp.lit = true;
        const auto pixel = paintLamp (lamp, false, false).getPixelAt (30, c.row);
        EXPECT_EQ (near (pixel, juce::Colour (TeskGui::Palette::ledRed), 10), c.red) << c.height << " row " << c.row;
    }
}

TEST (Lamp, HeldDownHasNoShadowAndHoverLightens)
{
    TeskGui::Lamp lamp ("Panic");
    lamp.setBounds (0, 0, 60, 28);
    // The key ends at y = 26.5; only the shadow reaches the last row.
    EXPECT_GT (paintLamp (lamp, false, false).getPixelAt (30, 27).getAlpha(), 0);
    EXPECT_EQ (paintLamp (lamp, true, true).getPixelAt (30, 27).getAlpha(), 0);

    // The point (8, 14) is left of the LED and below it, so both samples come from the key's face.
    // Only their order is compared, which leaves the exact shades free to change.
    const auto plain = paintLamp (lamp, false, false).getPixelAt (8, 14);
    const auto over = paintLamp (lamp, true, false).getPixelAt (8, 14);
    EXPECT_GT (brightness (over), brightness (plain));
}

namespace
{
class ToggleTest : public WidgetTest
{
};
} // namespace

TEST_F (ToggleTest, ClickFlipsTheParameterAndReportsOnOrOff)
{
    // Starts from a known off state, so the first click must switch on and the second off.
    set ("org_perc", 0.0f);
    TeskGui::Toggle toggle (parameter ("org_perc"), "Perc", log.callback());
    toggle.setBounds (0, 0, 50, 28);
    EXPECT_EQ (toggle.lamp.getBounds(), toggle.getLocalBounds());
    EXPECT_FALSE (toggle.lamp.lit);
    EXPECT_TRUE (log.texts.empty());

    // Attached after the setup, so the two begins and two ends counted below belong to the two
    // clicks alone.
    HostView host (parameter ("org_perc"));
    click (toggle.lamp);
    EXPECT_EQ (value ("org_perc"), 1.0f);
    EXPECT_TRUE (toggle.lamp.lit);
    click (toggle.lamp);
    EXPECT_EQ (value ("org_perc"), 0.0f);
    EXPECT_EQ (log.texts, (std::vector<juce::String> { "Perc ON", "Perc OFF" }));
    EXPECT_EQ (host.begins, 2);
    EXPECT_EQ (host.ends, 2);
}

TEST_F (ToggleTest, LampFollowsTheParameterStrictlyAboveHalf)
{
    // A continuous 0..1 parameter shows the threshold: 0.5 is dark.
    TeskGui::Toggle toggle (parameter ("mst_volume"), "Vol", log.callback());
    struct Case { float value; bool lit; };
    // Each case after the first flips the lamp from the state before it, so a lamp that stopped
    // following the parameter would be caught.
    for (const auto& c : { Case { 0.5f, false }, Case { 0.52f, true }, Case { 0.0f, false }, Case { 1.0f, true } })
    {
        set ("mst_volume", c.value);
        EXPECT_EQ (toggle.lamp.lit, c.lit) << c.value;
    }
    EXPECT_TRUE (log.texts.empty()) << "changes through the parameter report nothing";
}

namespace
{
class RadioTest : public WidgetTest
{
};
} // namespace

TEST_F (RadioTest, ClickSetsTheChoiceReportsItsNameAndCallsOnChange)
{
    const juce::StringArray names { "Sine", "Triangle", "Square", "Saw", "S&H" };
    set ("org_flfoshape", 0.0f);
    TeskGui::Radio radio (parameter ("org_flfoshape"), names, 5, log.callback());
    std::vector<int> changes;
    radio.onChange = [&] (int index) { changes.push_back (index); };
    radio.setBounds (0, 0, 300, 30);
    EXPECT_TRUE (radio.getLamp (0)->lit);
    EXPECT_TRUE (log.texts.empty());

    HostView host (parameter ("org_flfoshape"));
    click (*radio.getLamp (2));
    EXPECT_EQ (value ("org_flfoshape"), 2.0f);
    // Looks at all five lamps, because the previously lit one must also go dark.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (radio.getLamp (i)->lit, i == 2);

    // The lit lamp again: no new value, still a report and a callback.
    click (*radio.getLamp (2));
    // The host's counts cover both clicks: the second adds nothing here, while the log and the
    // callback list each gain an entry.
    EXPECT_EQ (host.changes, 1);
    EXPECT_EQ (host.begins, 1) << "a click that changes nothing opens no gesture";
    EXPECT_EQ (host.ends, 1);
    EXPECT_EQ (log.texts, (std::vector<juce::String> { "Square", "Square" }));
    EXPECT_EQ (changes, (std::vector<int> { 2, 2 }));
}

TEST_F (RadioTest, LitLampIsTheValueRoundedToTheNearest)
{
    TeskGui::Radio radio (parameter ("mst_patch"), { "0", "1", "2", "3", "4" }, 5, nullptr);
    struct Case { float value; int lit; };
    // An expected -1 matches no lamp index, so values beyond the names must leave every lamp dark
    // instead of lighting the nearest end.
    for (const auto& c : { Case { 2.4f, 2 }, Case { 2.6f, 3 }, Case { 0.0f, 0 }, Case { -5.0f, -1 }, Case { 9.0f, -1 } })
    {
        set ("mst_patch", c.value);
        for (int i = 0; i < radio.getNumLamps(); ++i)
            EXPECT_EQ (radio.getLamp (i)->lit, i == c.lit) << c.value << " lamp " << i;
    }
}

TEST_F (RadioTest, LampsFillRowsLeftToRight)
{
    struct Case { int names; int columns; int width, height; juce::Rectangle<int> last; };
    // Each lamp starts 2 px into its cell and is 3 px smaller than it. For 4 names in 3 columns on
    // 150 x 60 the cells are 50 x 30, so the fourth begins at (0 + 2, 30 + 2) and measures 47 x
    // 27.
    const Case cases[] = {
        { 5, 5, 300, 30, { 242, 2, 57, 27 } },    // one row
        { 4, 3, 150, 60, { 2, 32, 47, 27 } },     // the fourth alone at the left of row two
        { 3, 0, 60, 90, { 2, 62, 57, 27 } },      // fewer than one column is one column
        { 3, -2, 60, 90, { 2, 62, 57, 27 } },
    };
    for (const auto& c : cases)
    {
        juce::StringArray names;
        for (int i = 0; i < c.names; ++i)
            names.add (juce::String (i));
        TeskGui::Radio radio (parameter ("org_flfoshape"), names, c.columns, nullptr);
        radio.setBounds (0, 0, c.width, c.height);
        EXPECT_GE (radio.getColumns(), 1);
        // The last lamp's place depends on both the column count and the row count, so checking it
        // alone covers the grid.
        EXPECT_EQ (radio.getLamp (c.names - 1)->getBounds(), c.last) << c.names << " in " << c.columns;
    }
}
