/*
 * Paints the interface's faders, knobs, panels, displays and captions, and makes the fonts for
 * them. Faders are drawn whole on each call, while a knob's face comes from a small set of cached
 * images and its pointer is drawn live on top. Display and text functions come in pairs: the
 * overload taking a cache builds a key from its arguments and passes a drawing step that calls the
 * plain overload on a layer. Centred captions are measured and, if need be, narrowed before
 * drawing, using the same slack that drawTextLine grants.
 */
#include "gui/Look.h"

#include "processor/TeskProcessor.h"

#include <cmath>

namespace TeskGui
{
namespace
{
// The point at `angle` (0 at twelve o'clock, clockwise) and `distance` from the centre.
juce::Point<float> polar (juce::Point<float> centre, float angle, float distance)
{
    // The cosine is subtracted because y grows downwards: angle 0 gives a point straight above the
    // centre, a quarter turn one to its right.
    return { centre.x + distance * std::sin (angle), centre.y - distance * std::cos (angle) };
}

void radialLine (juce::Graphics& g, juce::Point<float> centre, float angle, float from, float to,
                 float thickness)
{
    g.drawLine ({ polar (centre, angle, from), polar (centre, angle, to) }, thickness);
}

// The two ends and the middle of an eleven-tick scale are drawn heavier.
float tickThickness (int i) { return (i == 0 || i == 5 || i == 10) ? 1.2f : 0.7f; }

// A knob in `area` without its pointer: ticks, shadow, body, cap and rim.
void drawKnobFace (juce::Graphics&, ShadowCache&, const juce::Rectangle<float>& area, float rotaryStartAngle, float sweep);

void drawVerticalFader (juce::Graphics& g, ShadowCache& shadows, float x, float y, float w, float h, float sliderPos)
{
    const auto cx = x + w / 2.0f;

    g.setColour (juce::Colour (Palette::scaleGrey).withAlpha (0.55f));
    for (int i = 0; i <= 10; ++i)
    {
        // The scale stops 7 px short of both ends, in line with the highlight beside the slot.
        // With h = 114 the ticks run from y + 7 to y + 107, 10 px apart.
        const auto ty = y + 7.0f + (h - 14.0f) * (float) i / 10.0f;
        g.drawLine (cx - 0.42f * w, ty, cx - 0.22f * w, ty, tickThickness (i));
        g.drawLine (cx + 0.22f * w, ty, cx + 0.42f * w, ty, tickThickness (i));
    }

    g.setColour (juce::Colours::black);
    g.fillRoundedRectangle (cx - 3.0f, y + 4.0f, 6.0f, h - 8.0f, 3.0f);
    g.setColour (juce::Colour (0xffffffff).withAlpha (0.12f));
    g.drawLine (cx + 3.0f, y + 7.0f, cx + 3.0f, y + h - 7.0f, 0.8f);

    const auto capW = juce::jmin (0.8f * w, 26.0f);
    const auto capH = juce::jmin (0.18f * h, 22.0f);
    // sliderPos is the cap's centre in the same coordinates as y, not a proportion. It is used as
    // given, so keeping the cap within the track is up to the slider's own layout.
    const juce::Rectangle<float> cap (cx - capW / 2.0f, sliderPos - capH / 2.0f, capW, capH);
    juce::Path capPath;
    capPath.addRoundedRectangle (cap, 2.5f);

    shadows.draw (g, capPath, juce::Colour (0xff000000).withAlpha (0.8f), 6, { 0, 4 });
    g.setGradientFill (juce::ColourGradient::vertical (juce::Colour (0xff5a5e68), cap.getY(),
                                                       juce::Colour (0xff15161a), cap.getBottom()));
    g.fillPath (capPath);

    auto sheen = cap.reduced (2.0f, 2.5f);
    // Changes only the height, so the sheen stays at the cap's top and leaves the lower edge dark.
    // A 22 px cap gets 17 - 5.5 = 11.5 px. Below about 6.7 px the result would turn negative,
    // hence the outer floor at zero.
    sheen.setHeight (juce::jmax (0.0f, juce::jmax (0.0f, capH - 5.0f) - 0.25f * capH));
    g.setGradientFill (juce::ColourGradient::vertical (juce::Colour (0xff6e737e), sheen.getY(),
                                                       juce::Colour (0xff2b2d33), sheen.getBottom()));
    g.fillRoundedRectangle (sheen, 1.5f);

    g.setColour (juce::Colour (Palette::offWhite));
    // Drawn after the sheen, which reaches past the cap's middle and would otherwise cover this
    // mark. The 2 px line is centred on sliderPos, so it points at the exact value.
    g.fillRect (cap.getX() + 3.0f, sliderPos - 1.0f, capW - 6.0f, 2.0f);

    g.setColour (juce::Colours::black);
    g.drawRoundedRectangle (cap, 2.5f, 0.8f);
}

void drawHorizontalFader (juce::Graphics& g, ShadowCache& shadows, float x, float y, float w, float h, float sliderPos)
{
    const auto cy = y + h / 2.0f;

    g.setColour (juce::Colour (Palette::scaleGrey).withAlpha (0.55f));
    for (int i = 0; i <= 10; ++i)
    {
        const auto tx = x + 7.0f + (w - 14.0f) * (float) i / 10.0f;
        // Unlike the vertical fader, this one has ticks on one side only, above the slot.
        g.drawLine (tx, cy - 0.42f * h, tx, cy - 0.24f * h, tickThickness (i));
    }

    g.setColour (juce::Colours::black);
    g.fillRoundedRectangle (x + 4.0f, cy - 3.0f, w - 8.0f, 6.0f, 3.0f);

    const auto capH = juce::jmin (0.8f * h, 24.0f);
    // The cap is a fixed 14 px long along the track. Only its height follows the slider, up to 24
    // px, which a slider 30 px high reaches.
    const juce::Rectangle<float> cap (sliderPos - 7.0f, cy - capH / 2.0f, 14.0f, capH);
    juce::Path capPath;
    capPath.addRoundedRectangle (cap, 2.5f);

    shadows.draw (g, capPath, juce::Colour (0xff000000).withAlpha (0.8f), 6, { 2, 3 });
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff6e737e), cap.getTopLeft(),
                                             juce::Colour (0xff15161a), cap.getBottomRight(), false));
    g.fillPath (capPath);

    g.setColour (juce::Colour (Palette::offWhite));
    g.fillRect (sliderPos - 1.0f, cap.getY() + 3.0f, 2.0f, capH - 6.0f);

    g.setColour (juce::Colours::black);
    g.drawRoundedRectangle (cap, 2.5f, 0.8f);
}
} // namespace

void Look::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                             float, float, juce::Slider::SliderStyle style, juce::Slider&)
{
    // Every style other than LinearHorizontal gets the vertical drawing, so a new horizontal style
    // would need its own case here.
    if (style == juce::Slider::LinearHorizontal)
        drawHorizontalFader (g, shadows, (float) x, (float) y, (float) width, (float) height, sliderPos);
    else
        drawVerticalFader (g, shadows, (float) x, (float) y, (float) width, (float) height, sliderPos);
}

// Finds the cached face for this key or adds an empty one for the caller to draw through. Use the
// returned reference at once and do not keep it: a later call may clear the list and destroy the
// drawing behind it.
CachedDrawing& Look::knobFace (const CachedDrawing::Key& key)
{
    for (auto& face : knobFaces)
        if (face.key == key)
            return face.drawing;
    // Knobs come in three sizes: more faces than this are sizes no longer shown.
    if (knobFaces.size() >= 16)
        knobFaces.clear();
    // Clearing comes before adding, so the new entry survives: with 16 faces stored, a seventeenth
    // key empties the list and is then its only entry.
    knobFaces.push_back ({ key, {} });
    return knobFaces.back().drawing;
}

void Look::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                             float sliderPosProportional, float rotaryStartAngle,
                             float rotaryEndAngle, juce::Slider&)
{
    const juce::Rectangle<float> area ((float) x + 1.0f, (float) y + 1.0f,
                                       juce::jmax (0.0f, (float) width - 2.0f),
                                       juce::jmax (0.0f, (float) height - 2.0f));
    const auto centre = area.getCentre();
    // All the knob's measures are fractions of this radius, half the shorter side of the inset
    // area, so a box that is not square still gets a round knob.
    const auto R = juce::jmin (area.getWidth(), area.getHeight()) / 2.0f;
    const auto sweep = rotaryEndAngle - rotaryStartAngle;
    // Must stay the same fraction as the cap radius in drawKnobFace, or the pointer would no
    // longer end just inside the cap.
    const auto rc = 0.64f * R;

    // The face takes in the slider's whole box: its shadow reaches past the knob's circle.
    const auto box = juce::Rectangle<int> (x, y, width, height).toFloat();
    // The pointer's position is left out on purpose: turning a knob then reuses its face. Sliders
    // with equal boxes and angles share one face, so nothing particular to one slider may be drawn
    // into it.
    const auto key = CachedDrawing::Key().add (box).add (rotaryStartAngle).add (rotaryEndAngle);
    knobFace (key).draw (g, box, key, [&] (juce::Graphics& layer) { drawKnobFace (layer, shadows, area, rotaryStartAngle, sweep); });

    g.setColour (juce::Colour (Palette::offWhite));
    // Angles are clockwise from twelve o'clock, as in polar. With the 1.25 pi to 2.75 pi range
    // that Knob sets, a proportion of 0.5 gives 1.25 pi + 0.75 pi = 2 pi, straight up. The width
    // floor of 1.6 px takes over below a radius of about 18 px.
    radialLine (g, centre, rotaryStartAngle + sliderPosProportional * sweep, 0.25f * rc, 0.95f * rc,
                juce::jmax (0.09f * R, 1.6f));
}

namespace
{
// Paints from the outside in, each layer covering the middle of the one before: ticks, shadow and
// metal body, dark cap, grip lines, centre disc. The radii nest as 0.8 R for the body, 0.64 R for
// the cap and 0.62 of the cap's radius for the disc. What is drawn may depend only on the area and
// the angles, since the caller's cache key covers nothing else.
void drawKnobFace (juce::Graphics& g, ShadowCache& shadows, const juce::Rectangle<float>& area,
                   float rotaryStartAngle, float sweep)
{
    const auto centre = area.getCentre();
    const auto cx = centre.x, cy = centre.y;
    const auto R = juce::jmin (area.getWidth(), area.getHeight()) / 2.0f;

    g.setColour (juce::Colour (Palette::scaleGrey).withAlpha (0.8f));
    for (int i = 0; i <= 10; ++i)
        radialLine (g, centre, rotaryStartAngle + sweep * (float) i / 10.0f, 0.98f * R, 0.84f * R,
                    (i == 0 || i == 10) ? 1.4f : 0.9f);

    const auto r = 0.8f * R;
    juce::Path body;
    body.addEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r);
    // The framework's shadow needs a radius of at least one pixel: a tiny knob goes without.
    const auto shadowRadius = (int) (0.45f * R);
    // With R = 20 the blur radius is 9 and the shadow falls 4 px down. The test fails once R is
    // below about 2.2.
    if (shadowRadius >= 1)
        shadows.draw (g, body, juce::Colour (0xff000000).withAlpha (0.75f), shadowRadius, { 2, (int) (0.22f * R) });
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xffd9dce2), cx - r, cy - r,
                                             juce::Colour (0xff4b4f58), cx + r, cy + r, false));
    g.fillPath (body);
    g.setColour (juce::Colour (0xff000000).withAlpha (0.6f));
    g.strokePath (body, juce::PathStrokeType (0.8f));

    const auto rc = 0.64f * R;
    // A radial gradient whose light centre sits up and left of the cap's own, matching the body's
    // light from the top left.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff4a4d55), cx - 0.4f * rc, cy - 0.6f * rc,
                                             juce::Colour (0xff09090b), cx + 0.5f * rc, cy + rc, true));
    g.fillEllipse (cx - rc, cy - rc, 2.0f * rc, 2.0f * rc);

    g.setColour (juce::Colour (0xffffffff).withAlpha (0.07f));
    // Grip lines every 15 degrees around the cap's edge. They start at 0.82 of its radius, outside
    // the disc drawn next, which ends at 0.62.
    for (int k = 0; k < 24; ++k)
        radialLine (g, centre, (float) k * juce::MathConstants<float>::twoPi / 24.0f, 0.82f * rc,
                    0.98f * rc, 1.0f);

    const auto rd = 0.62f * rc;
    g.setGradientFill (juce::ColourGradient::vertical (juce::Colour (0xff3b3e46), cy - rd,
                                                       juce::Colour (0xff141518), cy + rd));
    g.fillEllipse (cx - rd, cy - rd, 2.0f * rd, 2.0f * rd);
    g.setColour (juce::Colour (0xffffffff).withAlpha (0.18f));
    g.drawEllipse (cx - rd, cy - rd, 2.0f * rd, 2.0f * rd, 0.7f);
}
} // namespace

void drawPanelBox (juce::Graphics& g, const juce::Rectangle<float>& area, float cornerSize,
                   juce::Colour top, juce::Colour bottom)
{
    juce::Path box;
    box.addRoundedRectangle (area, cornerSize);
    // This function is given no cache to keep a shadow in, so the shadow is made for this one
    // call. It has to come before the fill, which covers the part under the box.
    ShadowCache::drawOnce (g, box, juce::Colour (0xff000000).withAlpha (0.55f), 8, { 2, 3 });

    g.setGradientFill (juce::ColourGradient (top, area.getTopLeft(), bottom, area.getBottomRight(), false));
    g.fillPath (box);

    g.setColour (juce::Colour (0xffffffff).withAlpha (0.13f));
    g.strokePath (box, juce::PathStrokeType (1.0f));

    const auto inner = area.reduced (1.5f).withSize (juce::jmax (0.0f, area.getWidth() - 3.0f),
                                                     juce::jmax (0.0f, area.getHeight() - 3.0f));
    juce::Path rim;
    rim.addRoundedRectangle (inner, cornerSize);
    // Lights the upper rim and fades out 30 px down. The end colour is white without opacity
    // rather than transparent black, so the fade does not darken on its way.
    g.setGradientFill (juce::ColourGradient::vertical (juce::Colour (0xffffffff).withAlpha (0.1f), area.getY(),
                                                       juce::Colour (0x00ffffff), area.getY() + 30.0f));
    g.strokePath (rim, juce::PathStrokeType (1.0f));
}

void drawLcd (juce::Graphics& g, const juce::Rectangle<float>& area, const juce::String& text,
              int cells, float fontHeight)
{
    g.setColour (juce::Colours::black);
    g.fillRoundedRectangle (area, 2.5f);

    const juce::Rectangle<float> inner (area.getX() + 2.0f, area.getY() + 2.0f,
                                        juce::jmax (0.0f, area.getWidth() - 4.0f),
                                        juce::jmax (0.0f, area.getHeight() - 4.0f));
    g.setColour (juce::Colour (0xff1a0605));
    g.fillRect (inner);

    // With no cells only the empty glass is drawn, and the division by the cell count is avoided.
    if (cells > 0)
    {
        const auto font = monoFont (fontHeight);
        g.setFont (font);
        const auto cellW = inner.getWidth() / (float) cells;
        for (int i = 0; i < cells; ++i)
        {
            // Each cell is inset by 0.6 px on both sides, which leaves 1.2 px between neighbours:
            // 16 cells across 160 px are 10 px apart and 8.8 px wide.
            const juce::Rectangle<float> cell (inner.getX() + (float) i * cellW + 0.6f,
                                               inner.getY() + 1.2f,
                                               juce::jmax (cellW - 1.2f, 0.0f),
                                               juce::jmax (inner.getHeight() - 2.4f, 0.0f));
            g.setColour (juce::Colour (0xff2a0a08));
            g.fillRect (cell);

            g.setColour (juce::Colour (0x40ff3b2a));
            // A faint 8 in each cell stands for the unlit segments. It is drawn first so that a
            // lit character lies over it.
            g.drawText ("8", cell, juce::Justification::centred, false);

            // Past the end of the text this gives an empty string, so short texts leave the
            // remaining cells unlit. Characters beyond the last cell are not drawn.
            const auto character = text.substring (i, i + 1);
            if (character.isNotEmpty() && character != " ")
            {
                const auto glow = cell.translated (0.0f, 0.5f);
                const juce::Rectangle<float> grown (glow.getX() - 0.6f, glow.getY() - 0.6f,
                                                    juce::jmax (0.0f, glow.getWidth() + 1.2f),
                                                    juce::jmax (0.0f, glow.getHeight() + 1.2f));
                g.setColour (juce::Colour (Palette::ledRed).withAlpha (0.35f));
                // The glow is the same character in a translucent red, half a pixel lower, drawn
                // before the sharp one so that it shows only around it.
                g.drawText (character, grown, juce::Justification::centred, false);
                g.setColour (juce::Colour (Palette::ledRed));
                g.drawText (character, cell, juce::Justification::centred, false);
            }
        }
    }

    g.setColour (juce::Colour (0xffffffff).withAlpha (0.06f));
    // A faint reflection over the top 40 percent of the glass, drawn last so that it lies over the
    // characters too.
    g.fillRect (inner.withHeight (juce::jmax (0.4f * inner.getHeight(), 0.0f)));
}

namespace
{
// How far drawTextLine lets a line run past its box, in all: the interface was laid out with it.
constexpr float lineSlack = 1.0f;
// A caption that has to be narrowed keeps this far inside its box on each side, so that it does
// not run on into the caption beside it.
constexpr float narrowedInset = 1.0f;

// Where the ink of one line of text in `area` may fall: the pixel drawTextLine adds and the
// overhang of glyphs on each side, and a font taller than its box on both.
juce::Rectangle<float> inkArea (const juce::Rectangle<float>& area, float fontHeight)
{
    // A 10.5 px font in a box 8 px high gets 2 + 2.5 = 4.5 px above and below. Too small an area
    // would cut glyphs off in the cached image.
    return area.expanded (2.0f, 2.0f + juce::jmax (0.0f, fontHeight - area.getHeight()));
}

// Whether a text in that font shows whole in a line that wide (past its end the framework drops
// glyphs), its ink ending at most `inkReach` right of the line's centre.
bool fits (const juce::Font& font, const juce::String& text, int glyphs, float width, float inkReach)
{
    juce::GlyphArrangement line;
    line.addCurtailedLineOfText (font, text, 0.0f, 0.0f, width, false);
    // The curtailed line simply loses the glyphs that do not fit, so a count below the full one
    // means the text is too wide.
    if (line.getNumGlyphs() != glyphs)
        return false;
    // An infinite reach sets no limit on the ink, so the costlier outline is built only for a
    // finite one.
    if (! std::isfinite (inkReach))
        return true;
    juce::Path outline;
    line.createPath (outline);
    // Compares the drawn outline, not the glyphs' advance widths, because ink can end elsewhere
    // than the advance does. Measuring from the line's centre suits text that will be centred in
    // its area.
    return outline.getBounds().getRight() - line.getBoundingBox (0, -1, false).getCentreX() <= inkReach;
}

// The font itself when the text fits its area, else the font with its letters narrowed just as
// far as the text needs to fit a little inside it.
juce::Font narrowedToFit (const juce::Font& font, const juce::String& text, const juce::Rectangle<float>& area, float inkEnd)
{
    juce::GlyphArrangement whole;
    whole.addLineOfText (font, text, 0.0f, 0.0f);
    const auto glyphs = whole.getNumGlyphs();
    // inkEnd is an x position in the area's coordinates, while fits wants a distance from the
    // centre. An area from 10 to 50 with inkEnd 48 gives 18.
    const auto inkReach = inkEnd - area.getCentreX();
    // The unchanged font is tested with the slack that drawTextLine will add, so a 50 px area
    // takes text up to 51 px wide. Once that fails, the narrowed text has to fit into 48 px.
    if (glyphs == 0 || fits (font, text, glyphs, area.getWidth() + lineSlack, inkReach))
        return font;

    // Twelve halvings of the range between a scale that fits and one too wide find the widest that
    // fits to 1/5000 of the font's own.
    const auto width = area.getWidth() - 2.0f * narrowedInset;
    // The upper bound has just failed a wider test, so it is known not to fit. The lower bound is
    // not tested: a text too wide even at a quarter of the scale comes out at about that quarter.
    auto fitting = 0.25f * font.getHorizontalScale(), tooWide = font.getHorizontalScale();
    for (int i = 0; i < 12; ++i)
    {
        const auto middle = 0.5f * (fitting + tooWide);
        (fits (font.withHorizontalScale (middle), text, glyphs, width, inkReach) ? fitting : tooWide) = middle;
    }
    // Returns the lower bound and not the last middle, which may have been one that did not fit.
    return font.withHorizontalScale (fitting);
}
} // namespace

void drawLcd (juce::Graphics& g, CachedDrawing& cache, const juce::Rectangle<float>& area,
              const juce::String& text, int cells, float fontHeight)
{
    // Every argument that changes the picture goes into the key. An argument added to the plain
    // overload has to be added here as well.
    const auto key = CachedDrawing::Key().add (text).add (area).add ((std::uint64_t) cells).add (fontHeight);
    // The characters' glow reaches 0.6 px past their cells, which lie inside the area.
    cache.draw (g, area.expanded (1.0f), key,
                [&] (juce::Graphics& layer) { drawLcd (layer, area, text, cells, fontHeight); });
}

void drawCentredText (juce::Graphics& g, CachedDrawing& cache, const juce::String& text,
                      const juce::Rectangle<float>& area, float fontHeight, juce::Colour colour, float inkEnd)
{
    // inkEnd belongs in the key because it can change how far the letters are narrowed while text
    // and area stay the same.
    const auto key = CachedDrawing::Key().add (text).add (area).add (fontHeight).add (colour).add (inkEnd);
    cache.draw (g, inkArea (area, fontHeight), key,
                [&] (juce::Graphics& layer) { drawCentredText (layer, text, area, fontHeight, colour, inkEnd); });
}

void drawTextLine (juce::Graphics& g, CachedDrawing& cache, const juce::String& text,
                   const juce::Rectangle<float>& area, juce::Justification justification,
                   float fontHeight, bool bold, juce::Colour colour)
{
    const auto key = CachedDrawing::Key().add (text).add (area).add ((std::uint64_t) justification.getFlags())
                                         .add (fontHeight).add ((std::uint64_t) bold).add (colour);
    cache.draw (g, inkArea (area, fontHeight), key, [&] (juce::Graphics& layer)
    {
        // The plain drawTextLine sets neither colour nor font and uses what the context holds, so
        // both are set on the layer before it is called.
        layer.setColour (colour);
        layer.setFont (uiFont (fontHeight, bold));
        drawTextLine (layer, text, area, justification);
    });
}

void drawCentredText (juce::Graphics& g, const juce::String& text,
                      const juce::Rectangle<float>& area, float fontHeight, juce::Colour colour, float inkEnd)
{
    // Capitals come first, because the width has to be measured on the text that is really drawn.
    const auto caption = text.toUpperCase();
    g.setColour (colour);
    g.setFont (narrowedToFit (uiFont (fontHeight, true), caption, area, inkEnd));
    drawTextLine (g, caption, area, juce::Justification::centred);
}

// Draws in the context's current font and colour, without an ellipsis when the line is too long.
// The extra pixel goes where the alignment allows it: half on each side when centred, on the left
// when right-aligned, otherwise on the right, so the aligned edge does not move.
void drawTextLine (juce::Graphics& g, const juce::String& text, const juce::Rectangle<float>& area,
                   juce::Justification justification)
{
    auto line = area;
    if (justification.testFlags (juce::Justification::horizontallyCentred))
        line = line.expanded (lineSlack / 2.0f, 0.0f);
    else if (justification.testFlags (juce::Justification::right))
        line = line.withLeft (line.getX() - lineSlack);
    else
        line = line.withWidth (line.getWidth() + lineSlack);
    g.drawText (text, line, justification, false);
}

juce::Font uiFont (float height, bool bold)
{
    // The letters are squeezed to 86 percent of their width and set slightly apart. narrowedToFit
    // starts from this scale, so its search runs between 0.215 and 0.86.
    return juce::Font (juce::FontOptions (juce::Font::getDefaultSansSerifFontName(), height,
                                          bold ? juce::Font::bold : juce::Font::plain)
                           .withHorizontalScale (0.86f)
                           .withKerningFactor (0.06f));
}

juce::Font monoFont (float height)
{
    // The fixed pitch gives each character the same width as the unlit 8 behind it in drawLcd.
    return juce::Font (juce::FontOptions (juce::Font::getDefaultMonospacedFontName(), height, juce::Font::bold));
}

juce::RangedAudioParameter* findParameter (TeskProcessor& processor, const juce::String& id)
{
    // Looks the ID up on each call, so code that needs a parameter while painting does better to
    // keep the pointer, as Keyboard does in its SectionParameters.
    return processor.parameters.getParameter (id);
}
} // namespace TeskGui
