/*
 * Paints a round lamp with the word "Sync" or "Free" to its right and passes clicks to onClick.
 * The sync flag picks colour and word, while level sets the brightness.
 */
#include "editor/LfoLamp.h"

#include "gui/Look.h"

namespace
{
constexpr juce::uint32 syncColour = 0xffffb238;
constexpr juce::uint32 freeColour = TeskGui::Palette::ledRed;
constexpr juce::uint32 freeCaption = TeskGui::Palette::scaleGrey;

// The unlit body: each channel at 1 / 1.9 of the lamp colour, truncated.
juce::Colour darkened (juce::Colour c)
{
    // For the sync colour, red 255 becomes 134 and green 178 becomes 93.
    constexpr float factor = 0.5263158f;
    return juce::Colour ((juce::uint8) (c.getRed() * factor), (juce::uint8) (c.getGreen() * factor),
                         (juce::uint8) (c.getBlue() * factor), c.getAlpha());
}
} // namespace

void LfoLamp::mouseUp (const juce::MouseEvent& event)
{
    // A release after a drag is not a click and changes nothing.
    if (! event.mouseWasDraggedSinceMouseDown() && onClick)
        onClick();
}

void LfoLamp::paint (juce::Graphics& g)
{
    const float h = (float) getHeight();
    const float cy = (h - 10.0f) / 2.0f;
    // Level 0 still gives 0.12, so the lamp keeps a faint glow; level 1 gives full brightness.
    const float b = level * 0.88f + 0.12f;
    const juce::Colour c (sync ? syncColour : freeColour);

    g.setColour (c.withAlpha (b * 0.35f));
    g.fillEllipse (-2.0f, cy - 3.0f, 16.0f, 16.0f);

    // At b = 1 the body has the full lamp colour; lower values move it towards the darkened one.
    g.setColour (darkened (c).interpolatedWith (c, b));
    g.fillEllipse (1.0f, cy, 10.0f, 10.0f);

    g.setColour (juce::Colours::white.withAlpha (b * 0.45f));
    g.fillEllipse (3.0f, cy + 1.5f, 4.0f, 4.0f);

    g.setColour (juce::Colours::black);
    g.drawEllipse (1.0f, cy, 10.0f, 10.0f, 0.8f);

    TeskGui::drawCentredText (g, caption, sync ? "Sync" : "Free",
                              { 14.0f, 0.0f, (float) getWidth() - 14.0f, h }, 9.0f,
                              juce::Colour (sync ? syncColour : freeCaption));
}
