/*
 * Draws a pull bar and turns vertical drags into whole steps of one parameter. A press opens a
 * host gesture and notes the starting value and height, drags set the parameter by the distance
 * from that start, and the release, or the destructor, closes the gesture. After construction the
 * shown value is written only by the attachment's callback, so host changes and drags reach the
 * screen by the same path. Painting places the rod and the handle from that value.
 */
#include "gui/Drawbar.h"

#include "gui/Look.h"

namespace TeskGui
{
namespace
{
constexpr int maxValue = 8;
constexpr float fixedHeight = 52.0f; // slot and handle: what is left is eight steps
constexpr float handleHeight = 44.0f;

juce::Colour brightened (juce::Colour c)
{
    // Shrinks the distance to white, so white stays white: 100 becomes 255 - 155 / 1.35, cut to
    // 140.
    const auto up = [] (juce::uint8 v) { return (juce::uint8) (255.0f - (float) (255 - v) / 1.35f); };
    return juce::Colour (up (c.getRed()), up (c.getGreen()), up (c.getBlue()), c.getAlpha());
}

juce::Colour darkened (juce::Colour c)
{
    const auto down = [] (juce::uint8 v) { return (juce::uint8) ((float) v / 1.45f); };
    return juce::Colour (down (c.getRed()), down (c.getGreen()), down (c.getBlue()), c.getAlpha());
}
} // namespace

Drawbar::Drawbar (juce::RangedAudioParameter& parameter, const juce::String& footageText, juce::Colour bar,
                  juce::Colour text, StatusCallback statusCallback)
    : attachment (parameter, [this] (float v)
                  {
                      value = juce::roundToInt (v);
                      repaint();
                  }),
      footage (footageText), barColour (bar), textColour (text), status (std::move (statusCallback))
{
    // Runs the callback once with the parameter's present value. It waits for the constructor body
    // because value is declared after the attachment, and its initial 0 would overwrite anything
    // written earlier.
    attachment.sendInitialUpdate();
}

Drawbar::~Drawbar()
{
    if (activePointer >= 0)
        attachment.endGesture();
}

float Drawbar::stepHeight() const noexcept
{
    // At a height of 212 this is (212 - 52) / 8 = 20 pixels a step.
    return ((float) getHeight() - fixedHeight) / (float) maxValue;
}

void Drawbar::mouseDown (const juce::MouseEvent& e) { pointerDown (e.source.getIndex(), e.position); }
void Drawbar::mouseDrag (const juce::MouseEvent& e) { pointerDrag (e.source.getIndex(), e.position); }
void Drawbar::mouseUp (const juce::MouseEvent& e) { pointerUp (e.source.getIndex()); }

void Drawbar::pointerDown (int pointerIndex, juce::Point<float> position)
{
    if (activePointer >= 0)
        return;

    activePointer = pointerIndex;
    // Drags are relative to this pair, so a press alone changes nothing, wherever on the bar it
    // lands.
    dragStartValue = value;
    dragStartY = position.y;
    attachment.beginGesture();
}

void Drawbar::pointerDrag (int pointerIndex, juce::Point<float> position)
{
    const auto stepH = stepHeight();
    if (pointerIndex != activePointer || stepH <= 0.0f)
        return;

    const auto dy = juce::roundToInt (position.y - dragStartY);
    // Counted from the press, not from the last event, so rounding errors do not add up: at 20
    // pixels a step, 55 pixels down from value 3 is 2.75, rounded to 3 steps, and gives value 6.
    const auto steps = juce::roundToInt ((float) dy / stepH);
    const auto v = juce::jlimit (0, maxValue, dragStartValue + steps);
    if (v == value)
        return;

    attachment.setValueAsPartOfGesture ((float) v);
    if (status)
        status ("DRAWBAR " + footage + " " + juce::String (v));
}

void Drawbar::pointerUp (int pointerIndex)
{
    if (pointerIndex != activePointer)
        return;

    attachment.endGesture();
    activePointer = -1;
}

void Drawbar::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    // Too short for its fixed parts: no steps, the handle stays at the top.
    const auto stepH = juce::jmax (stepHeight(), 0.0f);
    const auto v = juce::jlimit (0, maxValue, value);
    const auto ht = 4.0f + (float) v * stepH;

    g.setColour (juce::Colours::black);
    g.fillRoundedRectangle (0.0f, 0.0f, w, 7.0f, 2.0f);

    if (v > 0 && stepH > 0.0f)
    {
        const auto rodW = 0.56f * w, rodX = (w - rodW) / 2.0f;
        // The rod ends one pixel below the handle's top edge, so the handle covers its end. Its
        // height and the step height together fix the value, which is why the key below does not
        // name it.
        const juce::Rectangle<float> rodArea (rodX, 5.0f, rodW, (float) v * stepH);
        // The numbers and the lines under them stay within the rod but for a pixel or two.
        rod.draw (g, rodArea.expanded (3.0f), CachedDrawing::Key().add (rodArea).add (stepH), [&] (juce::Graphics& layer)
        {
            layer.setGradientFill (juce::ColourGradient::horizontal (juce::Colour (0xffb9b4a8), rodX,
                                                                     juce::Colour (0xfff1ece0), rodX + rodW / 2.0f));
            layer.fillRect (rodArea);

            layer.setColour (juce::Colour (0xff2b2a27));
            layer.setFont (uiFont (9.0f, true));
            for (int i = 1; i <= v; ++i)
            {
                // Numbers count upwards from the handle: at value 3 with 20 pixel steps, 1 starts
                // at y 45 and 3 at y 5.
                const auto y = 5.0f + (float) v * stepH - (float) i * stepH;
                layer.drawLine (rodX, y + stepH, rodX + rodW, y + stepH, 0.6f);
                drawTextLine (layer, juce::String (i), juce::Rectangle<float> (rodX, y, rodW, stepH),
                              juce::Justification::centred);
            }
        });
    }

    juce::Path handle;
    // Half the handle's width caps the radius when the bar is very narrow.
    const auto corner = juce::jmin (3.0f, (w - 2.0f) / 2.0f);
    handle.addRoundedRectangle (1.0f, ht, w - 2.0f, handleHeight, corner, corner, false, false, true, true);

    shadows.draw (g, handle, juce::Colours::black.withAlpha (0.8f), 7, { 1, 4 });

    g.setGradientFill (juce::ColourGradient (brightened (barColour), 1.0f, ht, darkened (barColour), w - 1.0f, ht, false));
    g.fillPath (handle);

    g.setGradientFill (juce::ColourGradient::horizontal (juce::Colours::white.withAlpha (0.28f), 1.0f,
                                                         juce::Colour (0x00ffffff), 1.0f + 0.6f * (w - 2.0f)));
    g.fillRect (4.0f, ht + 4.0f, juce::jmax (0.35f * (w - 2.0f), 0.0f), 36.0f);

    g.setColour (juce::Colours::black.withAlpha (0.8f));
    g.strokePath (handle, juce::PathStrokeType (0.8f));

    // The caption's box ends 44 pixels below the handle's top, flush with its bottom edge.
    drawTextLine (g, caption, footage, juce::Rectangle<float> (1.0f, ht + 26.0f, w - 2.0f, 18.0f),
                  juce::Justification::centred, 10.0f, true, textColour);
}
} // namespace TeskGui
