/*
 * Builds the panel's children, prepares its two prerendered pictures and keeps the controls in
 * step with the parameters. The constructor makes the pictures and the controls first, then runs
 * refreshControls, so the first paint already shows the right dimming. Later calls to
 * refreshControls poll the parameters and the engine's LFO value, and change a component only
 * where something differs. makeBackground and makeLogo draw into images that the static layer of
 * the painting code copies.
 */
#include "editor/Panel.h"

#include "editor/FxPanel.h"
#include "editor/LfoLamp.h"
#include "gui/Lamp.h"
#include "gui/Stepper.h"
#include "processor/TeskProcessor.h"

#include <cmath>

namespace
{
constexpr int panelWidth = 1400;
constexpr int panelHeight = 780;
constexpr float dimmedAlpha = 0.3f;
// Measured on the lamp's 0 .. 1 scale, so 0.01 is a change of 0.02 in the LFO's -1 .. 1 output.
// Slow movement still gets through, since the comparison is with the level last shown.
constexpr float lampLevelStep = 0.01f;

void setEnabledDimmed (juce::Component* control, bool enabled)
{
    // Null stands for a control that has not been built. Leaving early on an unchanged state keeps
    // the regular calls from setting the alpha again each time.
    if (control == nullptr || control->isEnabled() == enabled)
        return;
    control->setEnabled (enabled);
    control->setAlpha (enabled ? 1.0f : dimmedAlpha);
}

// A knob the user holds is inside a change gesture on its parameter: rebinding it then would
// leave that gesture open and end one on the new parameter that never began.
bool isHeld (const TeskGui::Knob& knob)
{
    // The slider reports -1 while no thumb is dragged. The button test also catches a press that
    // has not become a drag.
    return knob.slider.getThumbBeingDragged() >= 0 || knob.slider.isMouseButtonDown();
}

// Whether the face drawn is a slanted one. The framework looks a family's faces up by the exact
// style name and otherwise draws the upright regular face, while the typeface it returns may
// still carry the style asked for: so the family must have a face of that very style.
bool isSlanted (const juce::Font& font)
{
    const auto typeface = font.getTypefacePtr();
    const auto style = font.getTypefaceStyle();
    if (typeface == nullptr || ! (style.containsIgnoreCase ("italic") || style.containsIgnoreCase ("oblique")))
        return false;
    return juce::Font::findAllTypefaceStyles (typeface->getName()).contains (style, true);
}
} // namespace

juce::String TeskEditor::Panel::sectionPrefix (int section)
{
    // The order is the section numbering the panel uses: 0 organ, 1 strings, 2 synth. Numbers out
    // of range go to the nearest end, so -1 gives "org_" and 7 gives "syn_".
    static const char* const prefixes[] = { "org_", "str_", "syn_" };
    return prefixes[juce::jlimit (0, 2, section)];
}

TeskEditor::Panel::Panel (TeskProcessor& owner, TeskEditor& ownerEditor)
    : processor (owner),
      editor (ownerEditor),
      keyboard (owner)
{
    // Holds the editor by reference, so it must not be called once the editor is gone. It has to
    // be set before the keyboard takes it over below.
    statusCallback = [&ownerEditor] (const juce::String& text) { ownerEditor.setStatus (text); };
    makeBackground();
    makeLogo();

    keyboard.status = statusCallback;
    addAndMakeVisible (keyboard);

    buildOrgan();
    buildStrings();
    buildSynth();
    buildMaster();
    for (int section = 0; section < 3; ++section)
        buildRoute (section);
    buildPatchBar();

    // Comes after the build steps because the control pointers it reads start as null, and null
    // controls are skipped.
    refreshControls();
    setSize (panelWidth, panelHeight);
}

// Defined here because the header only forward-declares some types held by unique_ptr, and
// deleting them needs the full definitions.
TeskEditor::Panel::~Panel() = default;

void TeskEditor::Panel::resized()
{
    keyboard.setBounds (46, 610, 1308, 140);
}

void TeskEditor::Panel::refreshControls()
{
    auto value = [this] (const char* id) { return processor.parameterValue (id); };
    const int stringsWave = (int) value ("str_wave");
    const bool stringsFree = value ("str_free") > 0.5f;
    const bool choir = (int) value ("str_voicing") == 4;
    const int osc2Wave = (int) value ("syn_w2");
    // The sweep counts in both directions; amounts within 0.01 of zero are treated as off.
    const bool sweep = std::abs (value ("syn_sweep")) > 0.01f;

    // One row per control with the condition under which it has an effect. Choir voicing swaps two
    // groups: vowel, breath and formant wake up while brill goes dim. For the last condition, wave
    // 3 dims pdKnob, while 1, 5 and 6 enable it.
    const struct
    {
        juce::Component* control;
        bool enabled;
    } dimming[] = {
        { pwKnob, stringsWave != 0 },
        { detuneKnob, stringsFree },
        { vowelKnob, choir },
        { breathKnob, choir },
        { formantFader, choir },
        { brillFader, ! choir },
        { pdKnob, osc2Wave == 1 || osc2Wave >= 5 },
        { sweepAttackFader, sweep },
        { sweepDecayFader, sweep },
    };
    for (const auto& row : dimming)
        setEnabledDimmed (row.control, row.enabled);

    if (lfoLamp == nullptr)
        return;

    // Clamped because the number also indexes the engine's LFO values below.
    const int section = juce::jlimit (0, 2, filterSection);
    const auto prefix = sectionPrefix (section);
    const bool sync = processor.parameterValue (prefix + "flfosync") > 0.5f;

    // While the knob is held the binding waits; the next tick tries again.
    if (lfoRateKnob != nullptr && (int) sync != lfoRateMode && ! isHeld (*lfoRateKnob))
    {
        // The mode starts at -1, which equals neither 0 nor 1, so the first pass binds the knob
        // whatever the sync setting is.
        lfoRateMode = (int) sync;
        lfoRateKnob->bind (processor.parameters, prefix + (sync ? "flfodiv" : "flforate"));
        lfoRateKnob->label = sync ? "LFO Div" : "LFO Rate";
        lfoRateKnob->repaint();
    }

    // Maps -1 .. 1 to 0 .. 1: an output of -0.5 gives 0.25. Relaxed order is enough, as the value
    // stands alone and no other data is read on the strength of it.
    const float level = processor.engine.filterLfoValue[(size_t) section].load (std::memory_order_relaxed) * 0.5f + 0.5f;
    if (std::abs (level - lfoLamp->level) > lampLevelStep || sync != lfoLamp->sync)
    {
        // A NaN or infinite output shows as 0.5, the lamp's value for an LFO at zero.
        lfoLamp->level = std::isfinite (level) ? juce::jlimit (0.0f, 1.0f, level) : 0.5f;
        lfoLamp->sync = sync;
        lfoLamp->repaint();
    }
}

void TeskEditor::Panel::makeBackground()
{
    background = juce::Image (juce::Image::RGB, panelWidth, panelHeight, true);
    juce::Graphics g (background);
    g.fillAll (juce::Colour (0xff181818));

    // Fixed seed: the same case texture on every run and in every build.
    juce::Random random (5);
    for (int i = 0; i < 16000; ++i)
    {
        // Each random number gets its own statement, which fixes the order they are drawn in;
        // adding or moving a draw changes the texture from there on.
        const float x = 1400.0f * random.nextFloat();
        const float y = 780.0f * random.nextFloat();
        const float w = 4.0f + 13.0f * random.nextFloat();
        const float h = 3.0f + 8.0f * random.nextFloat();
        const bool light = random.nextBool();
        const float alpha = light ? 0.05f + 0.08f * random.nextFloat() : 0.25f + 0.3f * random.nextFloat();
        g.setColour ((light ? juce::Colours::white : juce::Colours::black).withAlpha (alpha));
        g.fillEllipse (x, y, w, h);
    }

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 64));
    for (int i = 0; i < 4000; ++i)
    {
        const float x = 1400.0f * random.nextFloat();
        const float y = 780.0f * random.nextFloat();
        const float dy = 6.0f * random.nextFloat() - 3.0f;
        const float dx = 10.0f * random.nextFloat() - 5.0f;
        g.drawLine (x, y, x + dx, y + dy, 0.8f);
    }
}

void TeskEditor::Panel::makeLogo()
{
    // Three times the size on the panel, 588 x 126 pixels, so the wordmark stays sharp when the
    // panel is scaled up.
    const int width = (int) (3.0f * logoBounds.getWidth());
    const int height = (int) (3.0f * logoBounds.getHeight());
    logo = juce::Image (juce::Image::ARGB, width, height, true);
    const float W = (float) width, H = (float) height;

    auto options = juce::FontOptions (juce::Font::getDefaultSansSerifFontName(), 100.0f,
                                      juce::Font::bold | juce::Font::italic);
    bool slantGlyphs = false;
    const auto names = juce::Font::findAllTypefaceNames();
    if (names.contains ("Avenir Next"))
        options = juce::FontOptions ("Avenir Next", "Heavy Italic", 100.0f);
    else if (names.contains ("Segoe UI"))
        options = juce::FontOptions ("Segoe UI", "Black Italic", 100.0f);
    else if (! isSlanted (juce::Font (options)))
    {
        // Many Linux systems carry the default family without its italic (the framework then
        // falls back to the upright regular face): take the bold face and slant its outlines.
        options = juce::FontOptions (juce::Font::getDefaultSansSerifFontName(), 100.0f, juce::Font::bold);
        slantGlyphs = true;
    }
    const juce::Font font (options.withKerningFactor (0.02f));

    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, "Mervane Tesk", 0.0f, 0.0f);
    juce::Path path;
    glyphs.createPath (path);
    // Font outlines have negative y above the baseline, so the negative shear moves their tops
    // right: a point at y = -100 shifts by 20. It comes before the fit below so that the fitted
    // bounds include the slant.
    if (slantGlyphs)
        path.applyTransform (juce::AffineTransform::shear (-0.2f, 0.0f));

    const float depth = 0.055f * H;
    // Keeps space for the extrusion, which goes down by up to the depth and right by 0.45 of it.
    // With H = 126 the depth is 6.93, and the deepest of the 6 layers lies 6 down and 2.7 right.
    path.applyTransform (path.getTransformToScaleToFit ({ 12.0f, 9.0f, W - 24.0f - depth / 2.0f, H - 18.0f - depth },
                                                        true, juce::Justification::centredLeft));
    const auto bounds = path.getBounds();
    const float xMin = bounds.getX(), yMin = bounds.getY(), yMax = bounds.getBottom();
    const float pathWidth = bounds.getWidth(), pathHeight = bounds.getHeight();

    juce::Graphics g (logo);
    juce::DropShadow (juce::Colours::black.withAlpha ((juce::uint8) 153), 9, { 3, 6 }).drawForPath (g, path);

    // Extrusion, deepest and darkest layer first.
    const int layers = (int) depth;
    // Counting down lets each nearer, lighter layer cover the one behind it. Layer 0 is the face,
    // filled after the loop.
    for (int i = layers; i >= 1; --i)
    {
        const float t = (float) i / (float) layers;
        const auto top = juce::Colour (0xff7c828c).interpolatedWith (juce::Colour (0xff1d2024), t);
        const auto bottom = juce::Colour (0xff4c5159).interpolatedWith (juce::Colour (0xff121417), t);
        g.setGradientFill (juce::ColourGradient (top, xMin, yMin, bottom, xMin, yMax + depth, false));
        g.fillPath (path, juce::AffineTransform::translation (0.45f * (float) i, (float) i));
    }

    juce::ColourGradient face (juce::Colour (0xfff4f6f9), xMin, yMin, juce::Colour (0xff868c96), xMin, yMax, false);
    face.addColour (0.45, juce::Colour (0xffd2d7de));
    face.addColour (0.7, juce::Colour (0xffaab0b9));
    g.setGradientFill (face);
    g.fillPath (path);

    const juce::PathStrokeType::JointStyle mitered = juce::PathStrokeType::mitered;
    const juce::PathStrokeType::EndCapStyle butt = juce::PathStrokeType::butt;
    {
        juce::Graphics::ScopedSaveState clipped (g);
        // The scratches and bevels must stay inside the letters; the saved state lifts this clip
        // again before the outline is drawn.
        g.reduceClipRegion (path);

        juce::Random random (11);
        for (int i = 0; i < 900; ++i)
        {
            const float y = yMin + pathHeight * random.nextFloat();
            const float x = xMin + pathWidth * random.nextFloat();
            const float length = (20.0f + 120.0f * random.nextFloat()) * 1.5f;
            const auto colour = random.nextBool() ? juce::Colours::white : juce::Colour (0xff3c4048);
            const float alpha = 0.06f + 0.1f * random.nextFloat();
            g.setColour (colour.withAlpha (alpha));
            // Scratches are 30 to 210 pixels long and climb 4 pixels per 100; what runs past a
            // letter is clipped away.
            g.drawLine (x, y, x + length, y - 0.04f * length, 0.9f);
        }

        // Only the inner halves of the two bevel strokes show inside the clip.
        g.setGradientFill (juce::ColourGradient (juce::Colours::white, xMin, yMin,
                                                 juce::Colour (0xff4a4f57), xMin + pathWidth, yMax, false));
        g.strokePath (path, juce::PathStrokeType (0.035f * H, mitered, butt));
        g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha ((juce::uint8) 140), xMin, yMin,
                                                 juce::Colours::white.withAlpha ((juce::uint8) 0), xMin,
                                                 yMin + pathHeight / 2.0f, false));
        g.strokePath (path, juce::PathStrokeType (0.025f * H, mitered, butt));
    }

    g.setColour (juce::Colour (0xff1e2125));
    // Drawn last and unclipped, so the line straddles the letter edge and covers the rim of the
    // bevel.
    g.strokePath (path, juce::PathStrokeType (1.8f, mitered, butt));
}
