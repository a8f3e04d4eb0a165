/*
 * Draws the push button with its LED bar and ties it to parameters, singly as a switch or in a
 * grid as a choice. A click does not set the LED directly: it sets the parameter through the
 * attachment, whose callback then lights or darkens the lamps, so clicks and host automation take
 * the same path. Both controls build their lamps and click handlers first and ask for the initial
 * update last, which brings the LEDs in line with the parameter's present value.
 */
#include "gui/Lamp.h"

#include "gui/Look.h"

namespace TeskGui
{
namespace
{
// Goes a fifth of the way to white: 45 gives 255 - 0.8 * 210 = 87, and 255 stays 255, so the cast
// cannot overflow for 0..255.
juce::uint8 towardsWhite (int c) { return (juce::uint8) (255.0f - 0.8f * (float) (255 - c)); }
juce::uint8 towardsBlack (int c) { return (juce::uint8) (0.625f * (float) c); }
} // namespace

Lamp::Lamp (const juce::String& name)
    : juce::Button (name)
{
    setButtonText (name);
}

Lamp::~Lamp() = default;

void Lamp::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    // The whole key in each of its few states is one image.
    const auto bounds = getLocalBounds().toFloat();
    // Whatever paintKey reads must be in this key, or an outdated image would be shown. The flags
    // take one bit each: lit and pressed gives 1 | 4 = 5.
    const auto key = CachedDrawing::Key().add (bounds).add (getButtonText())
                         .add ((std::uint64_t) ((lit ? 1 : 0) | (highlighted ? 2 : 0) | (down ? 4 : 0)));
    face.draw (g, bounds, key, [&] (juce::Graphics& layer) { paintKey (layer, highlighted, down); });
}

void Lamp::paintKey (juce::Graphics& g, bool highlighted, bool down)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto bw = juce::jmax (w - 3.0f, 0.0f), bh = juce::jmax (h - 3.0f, 0.0f);

    juce::Path key;
    key.addRoundedRectangle (1.5f, 1.5f, bw, bh, 3.0f);

    // A pressed key casts no shadow, so it looks pushed into the panel.
    if (! down)
        shadows.draw (g, key, juce::Colours::black.withAlpha (0.7f), 5, { 0, 3 });

    const bool lighter = highlighted || down;
    const int r = lighter ? 58 : 45, gr = lighter ? 61 : 48, b = lighter ? 70 : 56;
    g.setGradientFill (juce::ColourGradient::vertical (
        juce::Colour (towardsWhite (r), towardsWhite (gr), towardsWhite (b)), 1.5f,
        juce::Colour (towardsBlack (r), towardsBlack (gr), towardsBlack (b)), bh + 1.5f));
    g.fillPath (key);

    g.setColour (juce::Colours::black);
    g.strokePath (key, juce::PathStrokeType (0.9f));

    g.setColour (juce::Colour (0xffffffff).withAlpha (0.12f));
    g.drawLine (4.5f, 3.0f, bw - 1.5f, 3.0f, 0.8f);

    const auto t = juce::jmin (0.18f * bh, 5.0f);
    // Centres the 16 px LED bar on the key: 40 px wide gives bw = 37 and u = 12, so the bar spans
    // 12 to 28.
    const auto u = bw / 2.0f + 1.5f - 8.0f;
    if (lit)
    {
        g.setColour (juce::Colour (Palette::ledRed).withAlpha (0.35f));
        g.fillRoundedRectangle (u - 3.0f, 3.0f, 22.0f, juce::jmax (t + 5.0f, 0.0f), 3.0f);
        g.setColour (juce::Colour (Palette::ledRed));
        g.fillRoundedRectangle (u, 5.5f, 16.0f, t, 1.5f);
        g.setColour (juce::Colour (0xffffffff).withAlpha (0.5f));
        g.fillRoundedRectangle (u + 2.0f, 5.5f, 12.0f, 1.5f, 1.0f);
    }
    else
    {
        g.setColour (juce::Colour (0xff3a1210));
        g.fillRoundedRectangle (u, 5.5f, 16.0f, t, 1.5f);
    }

    drawCentredText (g, getButtonText(),
                     { 1.5f, t + 5.5f, bw, juce::jmax (bh + 1.5f - (t + 5.5f), 0.0f) },
                     juce::jmin (0.42f * bh, 10.5f), juce::Colour (Palette::cream));
}

// The class declares lamp before attachment, so the lamp exists before the callback can touch it
// and is destroyed after it.
Toggle::Toggle (juce::RangedAudioParameter& parameter, const juce::String& label, StatusCallback status)
    : lamp (label),
      attachment (parameter, [this] (float value)
                  {
                      lamp.setLit (value > 0.5f);
                  })
{
    lamp.onClick = [this, label, status = std::move (status)]
    {
        // On the message thread the attachment's callback runs before this returns, so the report
        // below reads the new lit state.
        attachment.setValueAsCompleteGesture (lamp.lit ? 0.0f : 1.0f);
        if (status)
            status (label + (lamp.lit ? " ON" : " OFF"));
    };
    addAndMakeVisible (lamp);
    attachment.sendInitialUpdate();
}

Toggle::~Toggle() = default;

void Toggle::resized()
{
    lamp.setBounds (getLocalBounds());
}

Radio::Radio (juce::RangedAudioParameter& parameter, const juce::StringArray& names, int columnCount,
              StatusCallback status)
    : attachment (parameter, [this] (float value)
                  {
                      const auto chosen = juce::roundToInt (value);
                      for (int i = 0; i < lamps.size(); ++i)
                          lamps[i]->setLit (chosen == i);
                  }),
      columns (juce::jmax (1, columnCount))
{
    for (int i = 0; i < names.size(); ++i)
    {
        auto* lamp = lamps.add (new Lamp (names[i]));
        // Each lamp's handler holds its own copy of the status callback. Report and onChange also
        // run when the lit lamp is clicked again.
        lamp->onClick = [this, i, name = names[i], status]
        {
            attachment.setValueAsCompleteGesture ((float) i);
            if (status)
                status (name);
            if (onChange)
                onChange (i);
        };
        addAndMakeVisible (lamp);
    }
    // Has to follow the loop: the callback lights only lamps that already exist.
    attachment.sendInitialUpdate();
}

Radio::~Radio() = default;

void Radio::resized()
{
    const auto n = lamps.size();
    if (n == 0)
        return;

    const auto c = columns;
    const auto cellW = (float) getWidth() / (float) c;
    // Rounds up so that a part-filled last row gets its space: 7 lamps in 3 columns give 9 / 3 = 3
    // rows. The constructor keeps columns at 1 or more, so nothing divides by zero.
    const auto rows = (n + c - 1) / c;
    const auto cellH = (float) getHeight() / (float) rows;
    const auto lampW = juce::roundToInt (juce::jmax (cellW - 3.0f, 0.0f));
    const auto lampH = juce::roundToInt (juce::jmax (cellH - 3.0f, 0.0f));

    for (int i = 0; i < n; ++i)
        lamps[i]->setBounds (juce::roundToInt ((float) (i % c) * cellW + 1.5f),
                             juce::roundToInt ((float) (i / c) * cellH + 1.5f), lampW, lampH);
}
} // namespace TeskGui
