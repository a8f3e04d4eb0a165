/*
 * Paints the panel in two parts: a static layer holding the case, frames and captions, and a few
 * drawings on top that follow the state. paint renders the layer into an image when the pixel size
 * changes, copies it, then adds the patch display, the filter tint and the meter. Coordinates are
 * in the fixed 1400 x 780 space; the graphics transform does the scaling. The tables at the top
 * hold the positions and texts, and paintStaticLayer relies on its drawing order, since later
 * shapes cover earlier ones.
 */
#include "editor/Panel.h"
#include "gui/Look.h"

#include <cmath>

namespace
{
// Indexed by section number, in the same order as sectionPrefix: organ, strings, synth.
constexpr const auto& sectionColours = TeskGui::Palette::sections;
constexpr juce::uint32 masterColour = TeskGui::Palette::master;
constexpr juce::uint32 greyBlue = TeskGui::Palette::scaleGrey;
constexpr juce::uint32 cream = TeskGui::Palette::cream;
constexpr juce::uint32 ledLit = TeskGui::Palette::ledRed;
constexpr juce::uint32 ledDark = 0xff3a0d0a;

const juce::Rectangle<float> caseArea { 0.0f, 0.0f, 1400.0f, 780.0f };
constexpr float caseCorner = 26.0f;

// Frame of one section in panel coordinates; drawSectionFrame turns the title into capitals.
struct Frame
{
    juce::Rectangle<float> area;
    const char* title;
    juce::uint32 accent;
};

// The organ frame is drawn before the drawbar well, the other three after it.
const Frame organFrame { { 46, 96, 340, 508 }, "Organ", sectionColours[0] };
// The four frames share top and height and stand 8 apart: the organ ends at 46 + 340 = 386 and the
// strings start at 394. The last ends at 1354, level with the header box, so a changed width has
// to be made up in a neighbour.
const Frame otherFrames[] = {
    { { 394, 96, 292, 508 }, "String Ensemble", sectionColours[1] },
    { { 694, 96, 470, 508 }, "Poly Synthesizer", sectionColours[2] },
    { { 1172, 96, 182, 508 }, "Master", masterColour },
};

// A heading and its text area. The rule falls 1 below the area, so a label at y = 124 with height
// 12 has its rule at y = 137.
struct SubLabel
{
    juce::Rectangle<float> area;
    const char* text;
};

const SubLabel sectionLabels[] = {
    { { 60, 124, 312, 12 }, "Drawbars - pull down" },
    { { 60, 348, 312, 12 }, "Percussion" },
    { { 60, 404, 312, 12 }, "Click . Leakage . Scanner . Rotary" },
    { { 408, 124, 130, 12 }, "Footage" },
    { { 546, 124, 126, 12 }, "Shape" },
    { { 408, 300, 264, 12 }, "Voicing" },
    { { 408, 362, 264, 12 }, "Wave . Mode" },
    { { 408, 422, 264, 12 }, "Tone . Choir" },
    { { 708, 124, 190, 12 }, "Osc 1 . Plerk wavetable" },
    { { 908, 124, 242, 12 }, "Osc 2" },
    { { 708, 206, 440, 12 }, "Mixer . LFO . Glide" },
};

// Kept apart from sectionLabels because paint draws these over the filter tint, which changes with
// the edited section.
const SubLabel filterLabels[] = {
    { { 708, 288, 440, 12 }, "Filter" },
    { { 708, 404, 284, 12 }, "Filter env . Filter LFO" },
    { { 1002, 404, 150, 12 }, "Amp env" },
};

// x and width of each section frame: the route boxes sit at their feet.
const std::pair<float, float> routeColumns[] = { { 46.0f, 340.0f }, { 394.0f, 292.0f }, { 694.0f, 470.0f } };
// Same order as sectionColours, as one index reads both.
const char* const mixerNames[] = { "Organ", "Strings", "Synth" };

juce::Path caseOutline()
{
    juce::Path path;
    path.addRoundedRectangle (caseArea, caseCorner);
    return path;
}

// The metal piece of the top-left corner, mirrored into corner i (bit 0: right, bit 1: bottom).
juce::Path cornerPiece (int i)
{
    // An L with two arms 64 long and 9 wide, joined by a curve on the inner side. The outer corner
    // is almost square here; clipping to the case outline gives it the larger radius.
    juce::Path piece;
    piece.startNewSubPath (0, 0);
    piece.lineTo (64, 0);
    piece.lineTo (64, 9);
    piece.quadraticTo (14, 9, 9, 14);
    piece.quadraticTo (9, 30, 9, 64);
    piece.lineTo (0, 64);
    piece.closeSubPath();
    piece = piece.createPathWithRoundedCorners (3.0f);

    // Mirroring maps x to 1400 - x and y to 780 - y. With i = 3 both apply, and the point (64, 9)
    // lands on (1336, 771).
    juce::AffineTransform mirror;
    if ((i & 1) != 0)
        mirror = mirror.followedBy (juce::AffineTransform (-1, 0, 1400, 0, 1, 0));
    if ((i & 2) != 0)
        mirror = mirror.followedBy (juce::AffineTransform (1, 0, 0, 0, -1, 780));
    piece.applyTransform (mirror);
    return piece;
}

void drawTextIn (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                   juce::Justification justification)
{
    TeskGui::drawTextLine (g, text, area, justification);
}

void drawMeter (juce::Graphics& g, float left, float right)
{
    g.setColour (juce::Colours::black);
    // The same rectangle as meterArea() in the header, which the editor repaints on its own; the
    // two must move together.
    g.fillRoundedRectangle ({ 1320, 278, 26, 180 }, 3.0f);
    const float levels[] = { left, right };
    for (int c = 0; c < 2; ++c)
    {
        const float x = 1323.0f + 11.0f * (float) c;
        const float level = levels[c];
        // The levels are linear, with 1.0 at 0 dB. Zero, negative and NaN levels skip the
        // logarithm and get -100 dB, which lights nothing.
        const float db = level > 0.0f ? juce::jmax (-100.0f, 20.0f * std::log10 (level)) : -100.0f;
        for (int k = 0; k < 14; ++k)
        {
            // Segments every 3 dB from -42 dB at the bottom.
            const bool lit = db >= (float) (3 * k - 42);
            // A level of 0.5 is about -6.02 dB and lights segments 0 to 11, whose thresholds run
            // from -42 to -9 dB. The top one needs -3 dB, so a full column appears before 0 dB.
            g.setColour (juce::Colour (lit ? ledLit : ledDark));
            // Segments stack upwards 12.3 apart with 2.8 between them: the lowest starts at y =
            // 441.7 and the highest at 281.8, inside the black box.
            g.fillRoundedRectangle ({ x, 454.0f - 12.3f * (float) (k + 1), 9.0f, 9.5f }, 1.0f);
        }
    }
}
} // namespace

void TeskEditor::Panel::drawSectionFrame (juce::Graphics& g, juce::Rectangle<float> area,
                                          const juce::String& title, juce::Colour accent)
{
    const float x = area.getX(), y = area.getY(), w = area.getWidth();
    TeskGui::drawPanelBox (g, area, 6.0f, juce::Colour (0xff1a1f2d), juce::Colour (0xff2a3352));
    g.setColour (accent);
    // The accent bar ends at y + 7, where a fainter strip of the same colour begins and softens
    // its lower edge.
    g.fillRoundedRectangle ({ x + 4, y + 3, w - 8, 4 }, 2.0f);
    g.setColour (accent.withAlpha ((juce::uint8) 64));
    g.fillRoundedRectangle ({ x + 4, y + 7, w - 8, 2 }, 1.0f);
    g.setColour (juce::Colour (cream));
    g.setFont (TeskGui::uiFont (14.0f, true));
    // For a frame at y = 96 the title takes 105 to 121, just clear of the first sub-headings at
    // 124.
    drawTextIn (g, title.toUpperCase(), { x + 12, y + 9, w - 24, 16 }, juce::Justification::centredLeft);
}

void TeskEditor::Panel::drawSubLabel (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& text)
{
    g.setColour (juce::Colour (greyBlue));
    g.setFont (TeskGui::uiFont (9.5f, true));
    drawTextIn (g, text.toUpperCase(), area, juce::Justification::centredLeft);
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 31));
    const float ruleY = area.getBottom() + 1.0f;
    g.drawLine (area.getX(), ruleY, area.getRight(), ruleY, 0.8f);
}

void TeskEditor::Panel::paint (juce::Graphics& g)
{
    // Everything that never changes is one image made at the scale the panel is shown at, so a
    // full repaint is a blit plus the few parts that follow the state. The parts drawn afterwards
    // overlap nothing drawn later in the layer, so the picture is the same as drawn in one pass.
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    // Size of the panel in physical pixels: a scale of 1.5 gives 2100 x 1170. A result of zero
    // skips the layer, which also avoids dividing by it below.
    const int width = juce::roundToInt (1400.0f * scale), height = juce::roundToInt (780.0f * scale);
    if (width > 0 && height > 0)
    {
        // Size is the only thing compared here, so nothing that follows a parameter or the edited
        // section may go into the layer: it would stay as first drawn until the scale changed.
        if (staticLayer.getWidth() != width || staticLayer.getHeight() != height)
        {
            staticLayer = juce::Image (juce::Image::ARGB, width, height, true);
            juce::Graphics layer (staticLayer);
            // Uses the rounded size rather than the scale itself, so the drawing fills the image
            // exactly to its last row and column.
            layer.addTransform (juce::AffineTransform::scale ((float) width / 1400.0f, (float) height / 780.0f));
            paintStaticLayer (layer);
        }
        juce::Graphics::ScopedSaveState state (g);
        g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
        // Undoes the scale already in the graphics context: at 1.5 the factor is 1400 / 2100, and
        // one image pixel meets one screen pixel. That is why low resampling quality is enough.
        g.drawImageTransformed (staticLayer, juce::AffineTransform::scale (1400.0f / (float) width, 780.0f / (float) height));
    }

    // Cut to the 22 characters that are also passed on as the display's length; shorter text goes
    // through whole.
    TeskGui::drawLcd (g, displayImage, patchDisplayArea().toFloat(), displayText.substring (0, 22).toUpperCase(), 22, 22.0f);

    // Whose filter the shared filter controls edit.
    const int tinted = juce::jlimit (0, 2, filterSection);
    // The section number is the only state the drawing depends on, so it alone makes up the key.
    // Anything further the lambda came to read would have to be added to it.
    filterTintImage.draw (g, { 700, 282, 460, 218 }, TeskGui::CachedDrawing::Key().add ((std::uint64_t) tinted),
                          [tinted] (juce::Graphics& layer)
    {
        layer.setColour (juce::Colour (sectionColours[tinted]).withAlpha ((juce::uint8) 31));
        layer.fillRoundedRectangle ({ 702, 284, 456, 116 }, 5.0f);
        // Stops at x = 998, short of the "Amp env" heading at 1002: the lower tint covers only the
        // filter envelope and filter LFO.
        layer.fillRoundedRectangle ({ 702, 402, 296, 96 }, 5.0f);
        for (const auto& label : filterLabels)
            drawSubLabel (layer, label.area, label.text);
    });

    drawMeter (g, meterLeft, meterRight);
}

void TeskEditor::Panel::paintStaticLayer (juce::Graphics& g) const
{
    const auto outline = caseOutline();
    {
        juce::Graphics::ScopedSaveState state (g);
        // Limits the case texture to the rounded outline; the image corners beyond it stay
        // transparent.
        g.reduceClipRegion (outline);
        g.drawImageAt (background, 0, 0);
    }

    for (int i = 0; i < 4; ++i)
    {
        const auto piece = cornerPiece (i);
        juce::Graphics::ScopedSaveState state (g);
        // Trims both the metal piece and its shadow to the rounded case edge.
        g.reduceClipRegion (outline);
        juce::DropShadow (juce::Colours::black.withAlpha (0.7f), 6, { 0, 2 }).drawForPath (g, piece);
        const auto bounds = piece.getBounds();
        // Runs from the top left to the bottom right of each piece's own bounds. The shapes are
        // mirrored but the shading is not, so the light seems to come from one side for all four.
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xfff2f3f5), bounds.getTopLeft(),
                                                 juce::Colour (0xff6d717a), bounds.getBottomRight(), false));
        g.fillPath (piece);
        g.setColour (juce::Colours::black.withAlpha (0.5f));
        g.strokePath (piece, juce::PathStrokeType (0.8f));
    }

    // Inner plate.
    juce::ColourGradient plate (juce::Colour (0xff141824), 34, 22, juce::Colour (0xff15213d), 1366, 758, false);
    plate.addColour (0.45, juce::Colour (0xff30354c));
    plate.addColour (0.7, juce::Colour (0xff222a46));
    g.setGradientFill (plate);
    // Opaque and large enough to leave the case texture visible only as a rim, 34 wide at the
    // sides and 22 at top and bottom.
    g.fillRect (juce::Rectangle<float> (34, 22, 1332, 736));
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 204));
    g.drawRect (juce::Rectangle<float> (34, 22, 1332, 736), 1.5f);
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 20));
    g.drawRect (juce::Rectangle<float> (36, 24, 1328, 732), 1.0f);

    // Header: box, wordmark, the two lines, the menu mark of the patch display, the maker line.
    TeskGui::drawPanelBox (g, { 46, 30, 1308, 58 }, 6.0f, juce::Colour (0xff171b27), juce::Colour (0xff27304e));
    // The logo image has the same proportions as its bounds, so stretching it to fit does not
    // distort it.
    g.drawImage (logo, logoBounds, juce::RectanglePlacement::stretchToFit);
    g.setColour (juce::Colour (greyBlue));
    g.setFont (TeskGui::uiFont (10.5f, true));
    drawTextIn (g, "ORGAN . STRING ENSEMBLE", { 270, 44, 160, 14 }, juce::Justification::centredLeft);
    drawTextIn (g, "POLY SYNTHESIZER", { 270, 60, 160, 14 }, juce::Justification::centredLeft);
    juce::Path hint;
    // Points down and sits 3 to the right of the patch display, which ends at x = 1340.
    hint.addTriangle (1343, 56, 1351, 56, 1347, 62);
    g.setColour (juce::Colour (greyBlue));
    g.fillPath (hint);
    g.setColour (juce::Colour (greyBlue).withAlpha ((juce::uint8) 191));
    g.setFont (TeskGui::uiFont (8.5f, false));
    drawTextIn (g, "Mervane Instruments", { 1180, 750, 174, 9 }, juce::Justification::centredRight);

    drawSectionFrame (g, organFrame.area, organFrame.title, juce::Colour (organFrame.accent));

    // The drawbar well behind the nine drawbars.
    const juce::Rectangle<float> well (54, 138, 324, 206);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff0d1018), 54, 138, juce::Colour (0xff171c2b), 54, 344, false));
    g.fillRoundedRectangle (well, 4.0f);
    {
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (well.toNearestInt());
        // Two shadows, fading over 12 from the top edge and over 8 from the left, make the well
        // look sunken.
        g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha (0.6f), 54, 138,
                                                 juce::Colours::transparentBlack, 54, 150, false));
        g.fillRect (juce::Rectangle<float> (54, 138, 324, 12));
        g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha (0.45f), 54, 138,
                                                 juce::Colours::transparentBlack, 62, 138, false));
        g.fillRect (juce::Rectangle<float> (54, 138, 8, 206));
    }
    g.setColour (juce::Colours::black.withAlpha (0.7f));
    g.drawRoundedRectangle (well, 4.0f, 1.0f);
    g.setColour (juce::Colours::white.withAlpha (0.1f));
    // Light edges just outside the well's bottom and right sides. The half coordinates put a line
    // of width 1 on a single pixel row or column at scale 1, and the ends stop 4 short to clear
    // the rounded corners.
    g.drawLine (58, 344.5f, 374, 344.5f, 1.0f);
    g.drawLine (378.5f, 142, 378.5f, 340, 1.0f);

    // The frames fill their whole area, so the sub-headings have to come after them.
    for (const auto& frame : otherFrames)
        drawSectionFrame (g, frame.area, frame.title, juce::Colour (frame.accent));
    for (const auto& label : sectionLabels)
        drawSubLabel (g, label.area, label.text);

    // The filter tint and its labels come here, over the frames, in paint.

    for (const auto& [x, w] : routeColumns)
    {
        // Inset by 8 on both sides, from y = 500 to 598, which leaves 6 above the frame's foot.
        // The filter tint ends at 498, so the two do not touch.
        const juce::Rectangle<float> box (x + 8, 500, w - 16, 98);
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 89));
        g.fillRoundedRectangle (box, 4.0f);
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 15));
        g.drawRoundedRectangle (box, 4.0f, 1.0f);
        g.setColour (juce::Colour (greyBlue));
        g.setFont (TeskGui::uiFont (9.0f, true));
        drawTextIn (g, "ROUTE", { x + 12, 502, 40, 10 }, juce::Justification::centred);
    }

    drawSubLabel (g, { 1180, 248, 166, 12 }, "Mixer");
    g.setFont (TeskGui::uiFont (9.5f, true));
    for (int s = 0; s < 3; ++s)
    {
        g.setColour (juce::Colour (sectionColours[s]));
        // The names start at x = 1180, 1226 and 1272. The last ends at 1316, just before the meter
        // at 1320.
        drawTextIn (g, juce::String (mixerNames[s]).toUpperCase(), { 1180.0f + 46.0f * (float) s, 264, 44, 12 },
                      juce::Justification::centred);
    }

    // The meter comes here, in paint.
    g.setColour (juce::Colour (greyBlue));
    g.setFont (TeskGui::uiFont (9.0f, true));
    // Centred on x = 1333, the middle of the meter, and 2 below its box.
    drawTextIn (g, "L R", { 1318, 460, 30, 12 }, juce::Justification::centred);
}
