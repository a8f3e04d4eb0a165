#include "EditorTestSupport.h"

#include "editor/EditButtons.h"
#include "editor/FxPanel.h"
#include "editor/LfoLamp.h"
#include "gui/Drawbar.h"
#include "gui/Knob.h"
#include "gui/Stepper.h"

#include <vector>

using namespace EditorTest;

// Every caption of the page and of the effects panels shows whole, inside its control, a pixel
// clear of its stepper's menu mark and two from every other caption, at the scales the window
// is shown at.
namespace
{
// A software renderer that notes where each run of text lands: the glyphs of one drawGlyphs call
// and the bounds of their outlines in device pixels. It passes for a vector device, so widgets
// draw their captions here instead of from the images they keep.
class TextRecorder final : public juce::LowLevelGraphicsSoftwareRenderer
{
public:
    struct Run
    {
        juce::Font font;
        std::vector<int> glyphs;
        juce::Rectangle<float> ink;
    };

    explicit TextRecorder (const juce::Image& image) : LowLevelGraphicsSoftwareRenderer (image) {}

    bool isVectorDevice() const override { return true; }

    void drawGlyphs (juce::Span<const uint16_t> glyphs, juce::Span<const juce::Point<float>> positions,
                     const juce::AffineTransform& t) override
    {
        Run run { getFont(), {}, {} };
        juce::Path outlines;
        for (size_t i = 0; i < glyphs.size(); ++i)
        {
            run.glyphs.push_back (glyphs[i]);
            juce::PositionedGlyph (run.font, 0, glyphs[i], positions[i].x, positions[i].y, 0.0f, false).createPath (outlines);
        }
        run.ink = outlines.getBoundsTransformed (t.followedBy (stack->transform.getTransform()));
        runs.push_back (std::move (run));
        LowLevelGraphicsSoftwareRenderer::drawGlyphs (glyphs, positions, t);
    }

    std::vector<Run> runs;
};

// The text a widget shows as its caption, as it is drawn (captions in capitals); empty for
// components that show none.
juce::String shownCaption (juce::Component& c)
{
    if (auto* knob = dynamic_cast<TeskGui::Knob*> (&c)) return knob->label.toUpperCase();
    if (auto* fader = dynamic_cast<TeskGui::Fader*> (&c)) return fader->label.toUpperCase();
    if (auto* stepper = dynamic_cast<TeskGui::Stepper*> (&c)) return stepper->getLabel().toUpperCase();
    if (auto* button = dynamic_cast<juce::Button*> (&c)) return button->getButtonText().toUpperCase();
    if (auto* drawbar = dynamic_cast<TeskGui::Drawbar*> (&c)) return drawbar->getFootage();
    if (auto* lamp = dynamic_cast<LfoLamp*> (&c)) return lamp->sync ? "SYNC" : "FREE";
    return {};
}

// The glyphs a font gives a text laid out on one line with room to spare.
std::vector<int> glyphsOf (const juce::Font& font, const juce::String& text)
{
    juce::GlyphArrangement arrangement;
    arrangement.addLineOfText (font, text, 0.0f, 0.0f);
    std::vector<int> glyphs;
    for (int i = 0; i < arrangement.getNumGlyphs(); ++i)
        glyphs.push_back (arrangement.getGlyph (i).getGlyphIndex());
    return glyphs;
}

struct Caption
{
    juce::String what; // text and bounds, for messages
    juce::Component* owner;
    juce::Rectangle<float> bounds;           // the owner's, in the surface's coordinates
    std::vector<juce::Rectangle<float>> ink; // of each run of text it drew, the same coordinates
};

// Draws every visible widget with a caption under `surface` (not the keyboard, whose zone bars
// are not captions) on its own at that scale and notes the text it drew. The character
// displays' monospaced digits are not captions either.
std::vector<Caption> captionsOf (juce::Component& surface, float scale, std::vector<juce::String>& faults)
{
    const auto mono = TeskGui::monoFont (10.0f).getTypefacePtr()->getName();
    std::vector<Caption> found;
    std::function<void (juce::Component&)> walk = [&] (juce::Component& c)
    {
        if (! c.isVisible() || dynamic_cast<TeskGui::Keyboard*> (&c) != nullptr)
            return;
        const auto text = shownCaption (c);
        if (text.isNotEmpty())
        {
            const auto bounds = surface.getLocalArea (&c, c.getLocalBounds()).toFloat();
            juce::Image image (juce::Image::ARGB, juce::jmax (1, juce::roundToInt (bounds.getWidth() * scale)),
                               juce::jmax (1, juce::roundToInt (bounds.getHeight() * scale)), true);
            TextRecorder recorder (image);
            {
                juce::Graphics g (recorder);
                g.addTransform (juce::AffineTransform::scale (scale));
                c.paintEntireComponent (g, true);
            }
            Caption caption { "\"" + text + "\" at " + bounds.toString() + " x" + juce::String (scale), &c, bounds, {} };
            bool whole = false;
            for (const auto& run : recorder.runs)
            {
                if (run.font.getTypefacePtr()->getName() == mono)
                    continue;
                whole = whole || run.glyphs == glyphsOf (run.font, text);
                caption.ink.push_back ((run.ink / scale) + bounds.getPosition());
            }
            if (! whole)
                faults.push_back (caption.what + ": not drawn whole");
            found.push_back (std::move (caption));
        }
        for (auto* child : c.getChildren())
            walk (*child);
    };
    for (auto* child : surface.getChildren())
        walk (*child);
    return found;
}

std::vector<juce::String> faultsOf (juce::Component& surface, float scale)
{
    std::vector<juce::String> faults;
    const auto captions = captionsOf (surface, scale, faults);
    for (size_t i = 0; i < captions.size(); ++i)
    {
        const auto& c = captions[i];
        for (const auto& ink : c.ink)
        {
            // A caption may run half a pixel past its box on each side, as the interface was laid out.
            if (ink.getX() < c.bounds.getX() - 0.5f || ink.getRight() > c.bounds.getRight() + 0.5f)
                faults.push_back (c.what + ": runs past its control to " + ink.toString());
            if (dynamic_cast<TeskGui::Stepper*> (c.owner) != nullptr)
            {
                const juce::Rectangle<float> mark (c.bounds.getRight() - 10.0f, c.bounds.getY() + 4.0f, 6.0f, 4.0f);
                // A pixel clear of it, to 1/100 px: the ink is measured here through the scaled device.
                if (ink.getRight() > mark.getX() - 0.99f && ink.getBottom() > mark.getY())
                    faults.push_back (c.what + ": meets its menu mark, ink " + ink.toString());
            }
            for (size_t j = i + 1; j < captions.size(); ++j)
                for (const auto& other : captions[j].ink)
                    if (ink.expanded (1.0f, 0.0f).intersects (other))
                        faults.push_back (c.what + " comes within 2 px of " + captions[j].what);
        }
    }
    return faults;
}

struct CaptionTest : EditorFixture
{
    void expectAllClear (juce::Component& surface, const char* where)
    {
        for (const auto scale : { 1.0f, 0.7f, 1.5f, 2.0f })
            for (const auto& fault : faultsOf (surface, scale))
                ADD_FAILURE() << where << ": " << fault;
    }
};
} // namespace

TEST_F (CaptionTest, EveryCaptionOfThePageShowsWholeAndClear)
{
    expectAllClear (panel(), "page");

    // The other captions some controls take: the organ's filter with its Link switch, the LFO synced.
    auto* buttons = [this]
    {
        for (auto* child : panel().getChildren())
            if (auto* b = dynamic_cast<EditButtons*> (child))
                return b;
        return static_cast<EditButtons*> (nullptr);
    }();
    ASSERT_NE (buttons, nullptr);
    panel().selectFilterSection (0, *buttons);
    panel().toggleLfoSync();
    tick();
    ASSERT_EQ (panel().lfoRateKnob->label, juce::String ("LFO Div"));
    expectAllClear (panel(), "page, organ filter synced");
}

TEST_F (CaptionTest, EveryCaptionOfTheEffectsPanelsShowsWholeAndClear)
{
    const char* const names[] = { "organ effects", "strings effects", "synth effects" };
    for (int section = 0; section < 3; ++section)
    {
        panel().openFx (section);
        ASSERT_NE (panel().fxPanel, nullptr);
        expectAllClear (*panel().fxPanel, names[section]);
    }
}
