#include "EditorTestSupport.h"

#include "editor/LfoLamp.h"

using namespace EditorTest;

namespace
{
juce::Image paintLamp (LfoLamp& lamp)
{
    juce::Image image (juce::Image::ARGB, lamp.getWidth(), lamp.getHeight(), true);
    juce::Graphics g (image);
    lamp.paint (g);
    return image;
}
} // namespace

TEST (LfoLamp, GlowsWithTheLevelInTheColourOfItsSync)
{
    LfoLamp lamp;
    lamp.setBounds (0, 0, 44, 16);
    const struct
    {
        bool sync;
        float level;
    } cases[] = { { false, 0.0f }, { false, 1.0f }, { true, 0.0f }, { true, 1.0f } };
    std::vector<juce::Colour> centres;
    for (const auto& c : cases)
    {
        lamp.sync = c.sync;
        lamp.level = c.level;
        // The body's centre, left of the highlight.
        centres.push_back (paintLamp (lamp).getPixelAt (8, 10));
    }
    // Level 0 still glows faintly: the body is brighter than its dark base.
    EXPECT_GT (centres[0].getRed(), 0xff * 0.5263158 + 2);
    EXPECT_GT (centres[1].getRed(), centres[0].getRed());
    // Free is red, sync is amber.
    EXPECT_LT (centres[1].getGreen(), 0x60);
    EXPECT_GT (centres[3].getGreen(), 0x90);
    EXPECT_GT (centres[3].getGreen(), centres[2].getGreen());
}

TEST (LfoLamp, ClickSwitchesButADraggedPressDoesNot)
{
    LfoLamp lamp;
    lamp.setBounds (0, 0, 44, 16);
    int clicks = 0;
    lamp.mouseUp (mouseEventOn (lamp, { 5, 8 })); // no handler yet: nothing happens
    lamp.onClick = [&clicks] { ++clicks; };
    lamp.mouseUp (mouseEventOn (lamp, { 5, 8 }));
    EXPECT_EQ (clicks, 1);
    lamp.mouseUp (mouseEventOn (lamp, { 30, 8 }, true));
    EXPECT_EQ (clicks, 1);
}
