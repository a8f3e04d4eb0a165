#include "EditorTestSupport.h"

using namespace EditorTest;

namespace
{
int litSegments (const juce::Image& image, int channel)
{
    int lit = 0;
    for (int k = 0; k < 14; ++k)
    {
        const int x = 1323 + 11 * channel + 4;
        const int y = (int) (454.0f - 12.3f * (float) (k + 1) + 4.75f);
        const auto pixel = image.getPixelAt (x, y).getARGB();
        EXPECT_TRUE (pixel == 0xffff3b2au || pixel == 0xff3a0d0au) << "segment " << k << std::hex << " " << pixel;
        lit += pixel == 0xffff3b2au;
    }
    return lit;
}
} // namespace

TEST_F (EditorFixture, SectionFramesCarryTheirAccentBars)
{
    const struct
    {
        int x, y;
        juce::uint32 accent;
    } bars[] = {
        { 46 + 170, 101, 0xffe0a030 },  // organ
        { 394 + 146, 101, 0xff4a8fd8 }, // strings
        { 694 + 235, 101, 0xffd8473a }, // synth
        { 1172 + 91, 101, 0xff9aa0ae }, // master
        { 60, 101, 0xffe0a030 },        // near the ends of the bar
        { 1150, 101, 0xffd8473a },
    };
    const auto image = paintPanelOnly (panel());
    for (const auto& b : bars)
        EXPECT_EQ (image.getPixelAt (b.x, b.y).getARGB(), b.accent) << b.x;
    // Between the frames the plate shows, not an accent.
    EXPECT_NE (image.getPixelAt (390, 101).getARGB(), 0xffe0a030u);
}

TEST_F (EditorFixture, FilterTintShowsTheEditedSection)
{
    const juce::uint32 colours[] = { 0xffe0a030, 0xff4a8fd8, 0xffd8473a };
    const juce::Point<int> probes[] = { { 760, 380 }, { 1140, 300 }, { 900, 480 } };
    std::vector<juce::Image> images;
    for (int s = 0; s < 3; ++s)
    {
        panel().filterSection = s;
        images.push_back (paintPanelOnly (panel()));
    }
    // The same ground under three tints at alpha 31: the differences are the colours' differences.
    const float alpha = 31.0f / 255.0f;
    for (const auto& probe : probes)
        for (int a = 0; a < 3; ++a)
            for (int b = a + 1; b < 3; ++b)
            {
                const auto pa = images[(size_t) a].getPixelAt (probe.x, probe.y);
                const auto pb = images[(size_t) b].getPixelAt (probe.x, probe.y);
                const juce::Colour ca (colours[a]), cb (colours[b]);
                EXPECT_NEAR (pa.getRed() - pb.getRed(), alpha * (ca.getRed() - cb.getRed()), 2.0) << probe.toString();
                EXPECT_NEAR (pa.getGreen() - pb.getGreen(), alpha * (ca.getGreen() - cb.getGreen()), 2.0) << probe.toString();
                EXPECT_NEAR (pa.getBlue() - pb.getBlue(), alpha * (ca.getBlue() - cb.getBlue()), 2.0) << probe.toString();
            }
    // Outside the filter area the section makes no difference.
    EXPECT_EQ (images[0].getPixelAt (760, 250).getARGB(), images[2].getPixelAt (760, 250).getARGB());
}

TEST_F (EditorFixture, MeterLightsASegmentEveryThreeDecibels)
{
    const struct
    {
        float left, right;
        int litLeft, litRight;
    } cases[] = {
        { 0.0f, 0.0f, 0, 0 },   { -0.5f, 0.005f, 0, 0 }, { 0.01f, 0.5f, 1, 12 },
        { 0.5f, 0.01f, 12, 1 }, { 0.7f, 1.0f, 13, 14 }, { 1.0f, 3.0f, 14, 14 },
    };
    for (const auto& c : cases)
    {
        panel().meterLeft = c.left;
        panel().meterRight = c.right;
        const auto image = paintPanelOnly (panel());
        EXPECT_EQ (litSegments (image, 0), c.litLeft) << c.left;
        EXPECT_EQ (litSegments (image, 1), c.litRight) << c.right;
    }
}

TEST_F (EditorFixture, PatchDisplayShowsTheFirst22CharactersInCapitals)
{
    auto lcd = [this] (const juce::String& text)
    {
        panel().displayText = text;
        return paintPanelOnly (panel()).getClippedImage (TeskEditor::Panel::patchDisplayArea());
    };
    auto same = [] (const juce::Image& a, const juce::Image& b)
    {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;
        return true;
    };
    const auto upper = lcd ("01 ABCDEFGHIJKLMNOPQRS");
    EXPECT_TRUE (same (lcd ("01 abcdefghijklmnopqrs"), upper));
    EXPECT_TRUE (same (lcd ("01 abcdefghijklmnopqrsTUVWXYZ"), upper));
    EXPECT_FALSE (same (lcd ("02 ABCDEFGHIJKLMNOPQRS"), upper));
}

TEST_F (EditorFixture, CornersOutsideTheCaseAreLeftToTheEditor)
{
    const auto image = paintPanelOnly (panel());
    EXPECT_EQ (image.getPixelAt (1, 1).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (1398, 778).getAlpha(), 0);
    // The metal corner pieces sit just inside the outline.
    const auto piece = image.getPixelAt (30, 4);
    EXPECT_EQ (piece.getAlpha(), 255);
    EXPECT_GT (piece.getBrightness(), 0.6f);
}

// The name on the case is set in a forward-leaning face, also where the system's sans-serif family
// has no slanted bold face: the left edge of its first capital, an upright stem in the font,
// moves left row by row down the letter as a slanted stem does (by about a fifth of the height).
TEST_F (EditorFixture, LogoLeansForward)
{
    const auto& logo = panel().logo;
    ASSERT_TRUE (logo.isValid());

    // The face and its extrusion are opaque; the drop shadow is not.
    auto opaque = [&] (int x, int y) { return logo.getPixelAt (x, y).getAlpha() > 220; };
    auto leftEdge = [&] (int y)
    {
        for (int x = 0; x < logo.getWidth(); ++x)
            if (opaque (x, y))
                return x;
        return -1;
    };

    int top = -1, bottom = -1;
    for (int y = 0; y < logo.getHeight(); ++y)
        if (leftEdge (y) >= 0)
        {
            top = top < 0 ? y : top;
            bottom = y;
        }
    ASSERT_GT (bottom - top, 30) << "no lettering drawn";

    // A straight line through the left edge over the middle of the letter's height.
    const int from = top + (bottom - top) / 5, to = bottom - (bottom - top) / 5;
    double n = 0, sy = 0, sx = 0, syy = 0, sxy = 0;
    for (int y = from; y <= to; ++y)
    {
        const double x = leftEdge (y);
        n += 1; sy += y; sx += x; syy += (double) y * y; sxy += (double) y * x;
    }
    const double slope = (n * sxy - sy * sx) / (n * syy - sy * sy);
    EXPECT_LT (slope, -0.12) << "the lettering stands upright";
    EXPECT_GT (slope, -0.35) << "the lettering leans far past an italic";
}
