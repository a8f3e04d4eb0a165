#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "gui/CachedDrawing.h"
#include "gui/ShadowCache.h"

#include <limits>
#include <vector>

class TeskProcessor;

namespace TeskGui
{
// The interface palette shared by every widget (ARGB).
namespace Palette
{
constexpr juce::uint32 scaleGrey = 0xffa7adbd; // scale ticks and small captions
constexpr juce::uint32 cream = 0xffe9e5dc;     // captions of buttons, knobs and faders
constexpr juce::uint32 ledRed = 0xffff3b2a;    // lamps and display characters
constexpr juce::uint32 offWhite = 0xfff4f0e6;  // index lines and knob pointers
constexpr juce::uint32 organ = 0xffe0a030;
constexpr juce::uint32 strings = 0xff4a8fd8;
constexpr juce::uint32 synth = 0xffd8473a;
constexpr juce::uint32 master = 0xff9aa0ae;
constexpr juce::uint32 sections[] { organ, strings, synth }; // by section index
} // namespace Palette

// The framework's look with the two slider drawings the editor uses replaced: the fader of
// TeskGui::Fader and the rotary knob of TeskGui::Knob. Holds nothing but its shadow images and
// the images of the knobs without their pointers.
class Look : public juce::LookAndFeel_V4
{
public:
    Look() = default;

    // Vertical fader for every style but LinearHorizontal; min/max positions and the slider are
    // not consulted.
    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle,
                           juce::Slider&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPosProportional, float rotaryStartAngle,
                           float rotaryEndAngle, juce::Slider&) override;

private:
    // Everything of a knob but its pointer, for one size and sweep.
    struct KnobFace
    {
        CachedDrawing::Key key;
        CachedDrawing drawing;
    };

    CachedDrawing& knobFace (const CachedDrawing::Key& key);

    ShadowCache shadows;
    std::vector<KnobFace> knobFaces;
};

// Raised rounded panel: shadow, diagonal gradient from `top` to `bottom`, border and inner rim.
void drawPanelBox (juce::Graphics&, const juce::Rectangle<float>& area, float cornerSize,
                   juce::Colour top, juce::Colour bottom);

// Character display of `cells` cells with ghost "8"s; characters past the cells are cut.
void drawLcd (juce::Graphics&, const juce::Rectangle<float>& area, const juce::String& text,
              int cells, float fontHeight);
// The same from the image kept in `cache`.
void drawLcd (juce::Graphics&, CachedDrawing& cache, const juce::Rectangle<float>& area,
              const juce::String& text, int cells, float fontHeight);

// Control caption: bold interface font, upper-cased, centred, no ellipsis. A caption that would
// not show whole in its area, or whose ink would pass `inkEnd` (an x in the area's coordinates),
// has its letters narrowed as far as it needs; one that fits is drawn in the interface font itself.
void drawCentredText (juce::Graphics&, const juce::String& text, const juce::Rectangle<float>& area,
                      float fontHeight, juce::Colour colour, float inkEnd = std::numeric_limits<float>::infinity());
// The same from the image kept in `cache`.
void drawCentredText (juce::Graphics&, CachedDrawing& cache, const juce::String& text,
                      const juce::Rectangle<float>& area, float fontHeight, juce::Colour colour,
                      float inkEnd = std::numeric_limits<float>::infinity());

// One line of text in its area, no ellipsis. The interface was laid out with lines that may run
// up to a pixel past their box (the framework drops any glyph that passes the edge): the area
// gets that pixel on the side the text grows towards, so its left edge, centre or right edge
// stays where the justification puts it.
void drawTextLine (juce::Graphics&, const juce::String& text, const juce::Rectangle<float>& area,
                   juce::Justification justification);
// The same in uiFont (fontHeight, bold) and `colour`, from the image kept in `cache`.
void drawTextLine (juce::Graphics&, CachedDrawing& cache, const juce::String& text,
                   const juce::Rectangle<float>& area, juce::Justification justification,
                   float fontHeight, bool bold, juce::Colour colour);

// The interface font: default sans-serif, horizontally narrowed, slightly spaced.
juce::Font uiFont (float height, bool bold);
// Bold default monospaced font.
juce::Font monoFont (float height);

// The processor's parameter with that ID, or null.
juce::RangedAudioParameter* findParameter (TeskProcessor&, const juce::String& id);
} // namespace TeskGui
