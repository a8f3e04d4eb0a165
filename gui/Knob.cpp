#include "gui/Knob.h"

#include "gui/Look.h"
#include "processor/ChoiceLists.h"

namespace TeskGui
{
namespace
{
constexpr juce::uint32 captionColour = Palette::cream;

// Reports every value change once the control is bound; the handler holds the control's only
// copy of the status callback.
template <typename Control>
void installStatusReport (Control& control, StatusCallback status)
{
    control.slider.onValueChange = [&control, status = std::move (status)]
    {
        if (control.isBound() && status)
            status (control.label + " "
                    + formatParameterValue (control.getParamId(), (float) control.slider.getValue()));
    };
}

// The bind both controls share. The attachment moves the slider to the parameter's value while
// `bound` is still null, so that move reports nothing.
void bindSlider (juce::Slider& slider, std::unique_ptr<juce::SliderParameterAttachment>& attachment,
                 juce::AudioProcessorValueTreeState*& bound, juce::String& storedId,
                 juce::AudioProcessorValueTreeState& tree, const juce::String& paramId)
{
    attachment.reset();
    bound = nullptr;
    storedId = paramId;

    if (auto* parameter = tree.getParameter (paramId))
    {
        attachment = std::make_unique<juce::SliderParameterAttachment> (*parameter, slider, tree.undoManager);
        const auto& range = parameter->getNormalisableRange();
        const auto defaultValue = range.snapToLegalValue (range.convertFrom0to1 (parameter->getDefaultValue()));
        slider.setDoubleClickReturnValue (true, (double) defaultValue, juce::ModifierKeys::altModifier);
        bound = &tree;
        return;
    }

    // No such parameter: nothing bound, so nothing the slider does reports a value text that
    // names no parameter.
    slider.setDoubleClickReturnValue (true, 0.0, juce::ModifierKeys::altModifier);
}

// The attachment ends the host gesture only when the slider reports the drag's end, which a
// control destroyed under the user's hand (editor closed mid-drag) never does: end it here.
void endOpenGesture (const juce::Slider& slider, juce::AudioProcessorValueTreeState* tree, const juce::String& paramId)
{
    if (tree == nullptr || slider.getThumbBeingDragged() < 0)
        return;
    if (auto* parameter = tree->getParameter (paramId))
        parameter->endChangeGesture();
}

void paintCaption (juce::Graphics& g, CachedDrawing& cache, const juce::Component& control,
                   const juce::String& label, int strip, float fontHeight)
{
    const auto h = juce::jmin (control.getHeight(), strip);
    drawCentredText (g, cache, label,
                     juce::Rectangle<int> (0, control.getHeight() - h, control.getWidth(), h).toFloat(),
                     fontHeight, juce::Colour (captionColour));
}

int knobStrip (Knob::Size size) { return size == Knob::Small ? 11 : 13; }
} // namespace

Knob::Knob (const juce::String& labelText, Size sizeToUse, StatusCallback status)
    : label (labelText), size (sizeToUse)
{
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    slider.setRotaryParameters (1.25f * juce::MathConstants<float>::pi,
                                2.75f * juce::MathConstants<float>::pi, true);
    slider.setDoubleClickReturnValue (true, 0.0, juce::ModifierKeys::altModifier);
    installStatusReport (*this, std::move (status));
    addAndMakeVisible (slider);
}

Knob::~Knob()
{
    endOpenGesture (slider, tree, paramId);
    attachment.reset();
}

void Knob::bind (juce::AudioProcessorValueTreeState& treeToUse, const juce::String& id)
{
    bindSlider (slider, attachment, tree, paramId, treeToUse, id);
}

void Knob::paint (juce::Graphics& g)
{
    paintCaption (g, caption, *this, label, knobStrip (size), size == Small ? 9.5f : 10.5f);
}

void Knob::resized()
{
    slider.setBounds (0, 0, getWidth(), juce::jmax (0, getHeight() - knobStrip (size)));
}

Fader::Fader (const juce::String& labelText, StatusCallback status)
    : label (labelText)
{
    slider.setSliderStyle (juce::Slider::LinearVertical);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    installStatusReport (*this, std::move (status));
    addAndMakeVisible (slider);
}

Fader::~Fader()
{
    endOpenGesture (slider, tree, paramId);
    attachment.reset();
}

void Fader::bind (juce::AudioProcessorValueTreeState& treeToUse, const juce::String& id)
{
    bindSlider (slider, attachment, tree, paramId, treeToUse, id);
}

void Fader::paint (juce::Graphics& g)
{
    paintCaption (g, caption, *this, label, 13, 10.0f);
}

void Fader::resized()
{
    slider.setBounds (0, 0, getWidth(), juce::jmax (0, getHeight() - 13));
}
} // namespace TeskGui
