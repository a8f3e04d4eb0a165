/*
 * Paints a rounded metal bar in the top 15 pixels of the component, a fading shadow in the 8
 * pixels below it and a screw head near each end. Only the width follows the bounds, so the
 * component needs a height of at least 23 to show the whole shadow.
 */
#include "editor/DrawbarRail.h"

DrawbarRail::DrawbarRail()
{
    // The second false stops child components from taking clicks as well.
    setInterceptsMouseClicks (false, false);
}

void DrawbarRail::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();

    // Shadow under the rail.
    g.setGradientFill ({ juce::Colours::black.withAlpha ((juce::uint8) 153), 0.0f, 15.0f,
                         juce::Colours::transparentBlack, 0.0f, 23.0f, false });
    g.fillRect (juce::Rectangle<float> (4.0f, 15.0f, w - 8.0f, 8.0f));

    juce::Path rail;
    rail.addRoundedRectangle (0.0f, 0.0f, w, 15.0f, 7.0f);
    juce::ColourGradient metal (juce::Colour (0xff9aa0aa), 0.0f, 0.0f, juce::Colour (0xff2c2f35), 0.0f, 15.0f, false);
    metal.addColour (0.35, juce::Colour (0xff6c717b));
    metal.addColour (0.7, juce::Colour (0xff45494f));
    g.setGradientFill (metal);
    g.fillPath (rail);

    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 89));
    g.drawLine (8.0f, 2.0f, w - 8.0f, 2.0f, 1.0f);

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 204));
    g.strokePath (rail, juce::PathStrokeType (1.0f));

    // Each 9-pixel head is centred 8.5 pixels from its end, so the left one spans x = 4 to 13.
    for (const auto cx : { 8.5f, w - 8.5f })
    {
        const juce::Rectangle<float> head (cx - 4.5f, 3.0f, 9.0f, 9.0f);
        g.setGradientFill ({ juce::Colour (0xffd9dce2), cx - 4.5f, 3.0f, juce::Colour (0xff3c3f45), cx + 4.5f, 12.0f, false });
        g.fillEllipse (head);
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 178));
        g.drawEllipse (head, 0.7f);
        g.drawLine (cx - 2.5f, 9.5f, cx + 2.5f, 5.5f, 1.2f);
    }
}
