#include "gui/GuiTestSupport.h"

#include <cmath>

using namespace GuiTest;

namespace
{
constexpr float startAngle = 1.25f * juce::MathConstants<float>::pi;
constexpr float endAngle = 2.75f * juce::MathConstants<float>::pi;

juce::Image knobImage (int size, float proportion)
{
    TeskGui::Look look;
    juce::Slider unused;
    return draw (size, size, [&] (juce::Graphics& g)
                 { look.drawRotarySlider (g, 0, 0, size, size, proportion, startAngle, endAngle, unused); });
}

juce::Colour at (const juce::Image& image, juce::Point<float> p)
{
    return image.getPixelAt ((int) std::floor (p.x), (int) std::floor (p.y));
}

juce::Point<float> along (juce::Point<float> centre, float angle, float distance)
{
    return { centre.x + distance * std::sin (angle), centre.y - distance * std::cos (angle) };
}

int brightness (juce::Colour c) { return (c.getRed() + c.getGreen() + c.getBlue()) / 3; }

// Pixels of an LCD cell bright enough to be a lit character (the ghost "8" is far dimmer).
int litPixels (const juce::Image& image, juce::Rectangle<int> area)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt (x, y).getRed() > 160)
                ++count;
    return count;
}

bool sameImages (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}
} // namespace

TEST (Look, KnobPointerIsOffWhiteAlongItsAngle)
{
    // 40 x 40: R = 19 around (20, 20), the cap radius 0.64 R.
    const juce::Point<float> centre (20.0f, 20.0f);
    const auto rc = 0.64f * 19.0f;
    for (const auto proportion : { 0.0f, 0.5f, 1.0f })
    {
        const auto image = knobImage (40, proportion);
        const auto angle = startAngle + proportion * (endAngle - startAngle);
        const auto onPointer = at (image, along (centre, angle, 0.6f * rc));
        const auto across = at (image, along (centre, angle + juce::MathConstants<float>::halfPi, 0.6f * rc));
        EXPECT_GT (brightness (onPointer), 170) << proportion;
        EXPECT_GE (onPointer.getRed(), onPointer.getBlue()) << "off-white leans warm";
        EXPECT_LT (brightness (across), 90) << proportion;
    }
}

TEST (Look, KnobScaleSpansTheSweep)
{
    // Ticks at 0.84..0.98 R in grey-blue: the first at the lower left, the middle one straight
    // up, the last at the lower right, none at the bottom (where only the shadow falls).
    const auto image = knobImage (40, 0.5f);
    const juce::Point<float> centre (20.0f, 20.0f);
    const auto tick = [&] (float angle) { return at (image, along (centre, angle, 0.91f * 19.0f)); };
    const auto isTick = [] (juce::Colour c) { return c.getAlpha() > 60 && brightness (c) > 60; };
    EXPECT_TRUE (isTick (tick (startAngle)));
    EXPECT_TRUE (isTick (tick (juce::MathConstants<float>::twoPi)));
    EXPECT_TRUE (isTick (tick (endAngle))); // under the body's shadow, still lighter than it
    // The body (radius 15.2) ends at y = 35.2; its shadow (radius 8) drops 4 px below it.
    EXPECT_GT (image.getPixelAt (21, 38).getAlpha(), 40);
    EXPECT_LT (brightness (image.getPixelAt (21, 38)), 40);
    EXPECT_FALSE (isTick (tick (juce::MathConstants<float>::pi))) << tick (juce::MathConstants<float>::pi).toString();
}

TEST (Look, TinyKnobsDrawWithoutAShadow)
{
    // Below R = 2.2 the shadow radius truncates to 0, which the framework's shadow refuses.
    for (const auto size : { 0, 2, 3, 4, 5, 6 })
    {
        const auto image = knobImage (juce::jmax (size, 1), 0.3f);
        EXPECT_EQ (image.getWidth(), juce::jmax (size, 1));
    }
    // At 6 x 6 (R = 2) the body is still drawn.
    EXPECT_GT (knobImage (6, 0.3f).getPixelAt (3, 3).getAlpha(), 0);
}

TEST (Look, EveryNonHorizontalFaderStyleDrawsTheVerticalForm)
{
    TeskGui::Look look;
    juce::Slider unused;
    const auto fader = [&] (juce::Slider::SliderStyle style)
    {
        return draw (40, 160, [&] (juce::Graphics& g)
                     { look.drawLinearSlider (g, 0, 0, 40, 160, 60.0f, 0.0f, 0.0f, style, unused); });
    };
    const auto vertical = fader (juce::Slider::LinearVertical);
    EXPECT_TRUE (sameImages (vertical, fader (juce::Slider::LinearBarVertical)));
    EXPECT_TRUE (sameImages (vertical, fader (juce::Slider::TwoValueVertical)));
    EXPECT_FALSE (sameImages (vertical, fader (juce::Slider::LinearHorizontal)));

    // The index line crosses the cap at sliderPos in off-white; the slot below it is black.
    EXPECT_TRUE (near (vertical.getPixelAt (20, 60), juce::Colour (TeskGui::Palette::offWhite), 12));
    EXPECT_TRUE (near (vertical.getPixelAt (20, 120), juce::Colours::black, 4));
}

TEST (Look, HorizontalFaderIndexIsVertical)
{
    TeskGui::Look look;
    juce::Slider unused;
    const auto image = draw (160, 40, [&] (juce::Graphics& g)
                             { look.drawLinearSlider (g, 0, 0, 160, 40, 80.0f, 0.0f, 0.0f, juce::Slider::LinearHorizontal, unused); });
    EXPECT_TRUE (near (image.getPixelAt (80, 20), juce::Colour (TeskGui::Palette::offWhite), 12));
    EXPECT_TRUE (near (image.getPixelAt (130, 20), juce::Colours::black, 4));
}

TEST (Look, LcdLightsOneCellPerCharacterAndCutsTheRest)
{
    // 4 cells in an 88 x 26 display: inner 84 x 22, cells 21 px wide from x = 2.
    struct Case { const char* text; int cells; bool lit[4]; };
    const Case cases[] = {
        { "C2", 4, { true, true, false, false } },
        { "C 2", 4, { true, false, true, false } },
        { "ABCDEF", 4, { true, true, true, true } },
        { "", 4, { false, false, false, false } },
        { "C2", 0, { false, false, false, false } },
    };
    for (const auto& c : cases)
    {
        const auto image = draw (88, 26, [&] (juce::Graphics& g)
                                 { TeskGui::drawLcd (g, { 0.0f, 0.0f, 88.0f, 26.0f }, c.text, c.cells, 14.0f); });
        for (int i = 0; i < 4; ++i)
        {
            const auto lit = litPixels (image, { 2 + 21 * i + 1, 4, 19, 20 }) > 5;
            EXPECT_EQ (lit, c.lit[i]) << "'" << c.text << "' cells " << c.cells << " cell " << i;
        }
    }
}

TEST (Look, LcdColoursAreTheLedRedOnItsDarkCells)
{
    const auto image = draw (88, 26, [] (juce::Graphics& g)
                             { TeskGui::drawLcd (g, { 0.0f, 0.0f, 88.0f, 26.0f }, "8", 4, 14.0f); });
    // Somewhere in a lit glyph's strokes the pixel is the LED red itself.
    bool ledRed = false;
    for (int y = 14; y < 24; ++y)       // below the gloss, which covers the top 40 %
        for (int x = 3; x < 22; ++x)
            ledRed = ledRed || near (image.getPixelAt (x, y), juce::Colour (TeskGui::Palette::ledRed), 3);
    EXPECT_TRUE (ledRed);

    // A display of no cells shows its background 0xff1a0605 below the gloss and black at the frame.
    const auto empty = draw (88, 26, [] (juce::Graphics& g)
                             { TeskGui::drawLcd (g, { 0.0f, 0.0f, 88.0f, 26.0f }, "C2", 0, 14.0f); });
    EXPECT_EQ (empty.getPixelAt (44, 20), juce::Colour (0xff1a0605));
    EXPECT_EQ (empty.getPixelAt (44, 1), juce::Colour (0xff000000));
}

TEST (Look, CaptionsAreShownInCapitals)
{
    const auto caption = [] (const char* text)
    {
        return draw (80, 16, [text] (juce::Graphics& g)
                     { TeskGui::drawCentredText (g, text, { 0.0f, 0.0f, 80.0f, 16.0f }, 10.5f, juce::Colour (TeskGui::Palette::cream)); });
    };
    EXPECT_TRUE (sameImages (caption ("Cutoff"), caption ("CUTOFF")));
    EXPECT_FALSE (sameImages (caption ("Cutoff"), caption ("CUTOFX")));
}

// A caption may run up to a pixel past its box, as the interface was laid out with; the text
// drawing drops whatever glyph passes the box's edge, so without that pixel "FEEDBACK" under a
// 50-pixel effects knob lost its K. Drawn in its box and in a far wider one about the same
// centre, the caption must look the same.
TEST (Look, CaptionsJustWiderThanTheirBoxDrawWhole)
{
    struct Case
    {
        const char* text;
        float boxWidth, fontHeight;
    };
    const Case cases[] = {
        { "Feedback", 50.0f, 10.5f }, // effects-panel knob
        { "Vib Rate", 50.0f, 10.5f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto caption = [&c] (float width)
        {
            return draw (120, 16, [&c, width] (juce::Graphics& g)
                         { TeskGui::drawCentredText (g, c.text, { 60.0f - width / 2.0f, 0.0f, width, 16.0f }, c.fontHeight,
                                                     juce::Colour (TeskGui::Palette::cream)); });
        };
        EXPECT_TRUE (sameImages (caption (c.boxWidth), caption (110.0f)));
    }
}

TEST (Look, FontsAreTheDefaultFacesPinnedToDejaVu)
{
    const auto ui = TeskGui::uiFont (10.0f, true);
    EXPECT_TRUE (ui.isBold());
    EXPECT_FLOAT_EQ (ui.getHorizontalScale(), 0.86f);
    EXPECT_FLOAT_EQ (ui.getExtraKerningFactor(), 0.06f);
    EXPECT_FALSE (TeskGui::uiFont (10.0f, false).isBold());
    EXPECT_EQ (ui.getTypefacePtr()->getName(), juce::String ("DejaVu Sans"));

    const auto mono = TeskGui::monoFont (14.0f);
    EXPECT_TRUE (mono.isBold());
    EXPECT_FLOAT_EQ (mono.getHeight(), 14.0f);
    EXPECT_EQ (mono.getTypefacePtr()->getName(), juce::String ("DejaVu Sans Mono"));
}

TEST (Look, PanelBoxFillsItsAreaWithTheGradient)
{
    const auto image = draw (100, 60, [] (juce::Graphics& g)
                             { TeskGui::drawPanelBox (g, { 10.0f, 10.0f, 80.0f, 40.0f }, 6.0f,
                                                      juce::Colour (0xff303030), juce::Colour (0xff101010)); });
    const auto topLeft = image.getPixelAt (20, 20), bottomRight = image.getPixelAt (80, 42);
    EXPECT_GT (brightness (topLeft), brightness (bottomRight));
    EXPECT_GT (image.getPixelAt (93, 52).getAlpha(), 0) << "the shadow falls right and below";
    EXPECT_EQ (image.getPixelAt (2, 2).getAlpha(), 0);
}

TEST (Look, FindParameterKnowsOnlyTheParameterSet)
{
    TeskProcessor processor;
    struct Case { const char* id; bool found; };
    const Case cases[] = { { "org_cutoff", true }, { "org_perc", true }, { "mst_volume", true },
                           { "org_nothing", false }, { "", false }, { "ORG_CUTOFF", false } };
    for (const auto& c : cases)
    {
        auto* p = TeskGui::findParameter (processor, c.id);
        EXPECT_EQ (p != nullptr, c.found) << c.id;
        if (p != nullptr)
        {
            EXPECT_EQ (p->getParameterID(), juce::String (c.id));
        }
    }
}

TEST (ShadowCache, KeptShadowsMatchFreshOnesAndStayFew)
{
    // Shapes at different places share one image; the result equals a shadow drawn afresh.
    TeskGui::ShadowCache cache;
    const auto shape = [] (float x)
    {
        juce::Path p;
        p.addRoundedRectangle (x, 10.0f, 20.0f, 40.0f, 2.0f);
        return p;
    };
    const auto kept = draw (200, 70, [&] (juce::Graphics& g)
                            { for (int i = 0; i < 6; ++i) cache.draw (g, shape (10.0f + 30.0f * (float) i), juce::Colours::black.withAlpha (0.6f), 4, { 1, 2 }); });
    const auto fresh = draw (200, 70, [&] (juce::Graphics& g)
                             { for (int i = 0; i < 6; ++i) TeskGui::ShadowCache::drawOnce (g, shape (10.0f + 30.0f * (float) i), juce::Colours::black.withAlpha (0.6f), 4, { 1, 2 }); });
    EXPECT_EQ (cache.size(), 1u);
    EXPECT_TRUE (sameImages (kept, fresh));
    EXPECT_GT (kept.getPixelAt (20, 53).getAlpha(), 0) << "the shadow drops below the shape";
    EXPECT_EQ (kept.getPixelAt (20, 5).getAlpha(), 0);

    // No radius, no shadow (the framework's blur needs at least one pixel).
    const auto none = draw (40, 40, [&] (juce::Graphics& g) { cache.draw (g, shape (5.0f), juce::Colours::black, 0, { 0, 0 }); });
    EXPECT_EQ (none.getPixelAt (10, 20).getAlpha(), 0);
}
