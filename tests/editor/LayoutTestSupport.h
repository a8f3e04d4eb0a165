#pragma once

#include "common/ProcessorFixture.h"
#include "editor/Panel.h"
#include "editor/TeskEditor.h"
#include "engine/dsp/ExactCompare.h"
#include "gui/Drawbar.h"
#include "gui/Knob.h"
#include "gui/Lamp.h"
#include "gui/Look.h"
#include "gui/Stepper.h"
#include "processor/ParameterLayout.h"
#include "processor/TeskProcessor.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

// The caption a control shows: a knob's, fader's or stepper's label, a button's text, a drawbar's
// footage, a radio's names joined by "|".
inline juce::String captionOf (juce::Component& c)
{
    if (auto* knob = dynamic_cast<TeskGui::Knob*> (&c)) return knob->label;
    if (auto* fader = dynamic_cast<TeskGui::Fader*> (&c)) return fader->label;
    if (auto* toggle = dynamic_cast<TeskGui::Toggle*> (&c)) return toggle->lamp.getButtonText();
    if (auto* stepper = dynamic_cast<TeskGui::Stepper*> (&c)) return stepper->getLabel();
    if (auto* drawbar = dynamic_cast<TeskGui::Drawbar*> (&c)) return drawbar->getFootage();
    if (auto* button = dynamic_cast<juce::Button*> (&c)) return button->getButtonText();
    if (auto* radio = dynamic_cast<TeskGui::Radio*> (&c))
    {
        juce::StringArray names;
        for (int i = 0; i < radio->getNumLamps(); ++i)
            names.add (radio->getLamp (i)->getButtonText());
        return names.joinIntoString ("|");
    }
    return {};
}

// A processor at its parameter defaults with its editor open; the panel is where tests act.
struct PanelFixture : public ::testing::Test
{
    PanelFixture()
    {
        ProcessorFixture::setAllToDefaults (processor);
        editor = std::make_unique<TeskEditor> (processor);
    }

    TeskEditor::Panel& panel() { return *editor->panel; }

    float value (const juce::String& id) const { return processor.parameterValue (id); }
    int index (const juce::String& id) const { return juce::roundToInt (processor.parameterValue (id)); }
    void set (const juce::String& id, float v) { ProcessorFixture::setParameter (processor, id, v); }

    std::vector<float> allValues() const
    {
        std::vector<float> values;
        for (auto& definition : parameterDefinitions())
            values.push_back (processor.parameterValue (definition.id));
        return values;
    }

    // IDs whose value differs between two snapshots.
    static std::vector<juce::String> changedIds (const std::vector<float>& before, const std::vector<float>& after)
    {
        std::vector<juce::String> ids;
        for (size_t i = 0; i < before.size(); ++i)
            if (! exactlyEqual (before[i], after[i]))
                ids.push_back (parameterDefinitions()[i].id);
        return ids;
    }

    // What the patch display shows: the last status text.
    juce::String status() { return panel().displayText; }

    template <typename Type>
    std::vector<Type*> childrenOfType()
    {
        std::vector<Type*> found;
        for (auto* child : panel().getChildren())
            if (auto* typed = dynamic_cast<Type*> (child))
                found.push_back (typed);
        return found;
    }

    TeskGui::Stepper* stepperAt (int x, int y)
    {
        for (auto* s : childrenOfType<TeskGui::Stepper>())
            if (s->getBounds().contains (x, y))
                return s;
        return nullptr;
    }

    // The nth child of that type whose caption is `caption`.
    template <typename Type>
    Type* withCaption (const juce::String& caption, int nth = 0)
    {
        for (auto* c : childrenOfType<Type>())
            if (captionOf (*c) == caption && nth-- == 0)
                return c;
        return nullptr;
    }

    TeskProcessor processor;
    std::unique_ptr<TeskEditor> editor;
};

// Mouse events as the framework delivers them, in the receiving component's coordinates.
namespace Mouse
{
inline juce::MouseEvent event (juce::Component& target, juce::Point<float> position, juce::Point<float> downPosition,
                               bool draggedSinceDown = false)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position,
                             juce::ModifierKeys::leftButtonModifier, juce::MouseInputSource::defaultPressure,
                             0.0f, 0.0f, 0.0f, 0.0f, &target, &target, now, downPosition, now, 1, draggedSinceDown);
}

// Press at `from`, drag to `to` (when it differs), release there; positions in target coordinates.
inline void drag (juce::Component& target, juce::Point<float> from, juce::Point<float> to)
{
    target.mouseDown (event (target, from, from));
    const bool moved = from != to;
    if (moved)
        target.mouseDrag (event (target, to, from, true));
    target.mouseUp (event (target, to, from, moved));
}

inline void click (juce::Component& target, juce::Point<float> at) { drag (target, at, at); }

inline void wheel (juce::Component& target, float deltaY)
{
    juce::MouseWheelDetails details {};
    details.deltaY = deltaY;
    const juce::Point<float> centre ((float) target.getWidth() / 2.0f, (float) target.getHeight() / 2.0f);
    target.mouseWheelMove (event (target, centre, centre), details);
}

// The innermost panel child that a click at a panel point reaches, walking up from the hit
// component to the panel's direct child.
inline juce::Component* panelChildAt (juce::Component& panel, juce::Point<int> point)
{
    auto* hit = panel.getComponentAt (point);
    while (hit != nullptr && hit->getParentComponent() != &panel)
        hit = hit->getParentComponent();
    return hit;
}
} // namespace Mouse

// Records the parameters whose change gestures begin: the one path every control's user action
// takes (the couplings' writes to other parameters take it too).
struct GestureRecorder : public juce::AudioProcessorListener
{
    explicit GestureRecorder (TeskProcessor& p) : processor (p) { processor.addListener (this); }
    ~GestureRecorder() override { processor.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        begun.insert (parameterDefinitions()[(size_t) index].id);
    }

    TeskProcessor& processor;
    std::set<juce::String> begun;
};

// Performs one user action on a parameter control and returns the parameters it touched through
// gestures; controls that edit no parameter (plain buttons, decoration) are not touched. The
// couplings that a stepper's or radio's onChange runs are held off: by design they write other
// parameters.
inline std::set<juce::String> poke (TeskProcessor& processor, juce::Component& control, bool& isParameterControl)
{
    auto* stepperWithCoupling = dynamic_cast<TeskGui::Stepper*> (&control);
    auto* radioWithCoupling = dynamic_cast<TeskGui::Radio*> (&control);
    const auto stepperChange = stepperWithCoupling != nullptr ? std::exchange (stepperWithCoupling->onChange, nullptr) : nullptr;
    const auto radioChange = radioWithCoupling != nullptr ? std::exchange (radioWithCoupling->onChange, nullptr) : nullptr;
    GestureRecorder recorder (processor);
    isParameterControl = true;

    const bool wasEnabled = control.isEnabled();
    control.setEnabled (true);

    if (auto* knob = dynamic_cast<TeskGui::Knob*> (&control))
        Mouse::click (knob->slider, { 5.0f, 5.0f });
    else if (auto* fader = dynamic_cast<TeskGui::Fader*> (&control))
        Mouse::click (fader->slider, { 5.0f, 5.0f });
    else if (auto* toggle = dynamic_cast<TeskGui::Toggle*> (&control))
        toggle->lamp.onClick();
    else if (auto* radio = dynamic_cast<TeskGui::Radio*> (&control))
    {
        for (int i = 0; i < radio->getNumLamps(); ++i)
            if (! radio->getLamp (i)->lit)
            {
                radio->getLamp (i)->onClick();
                break;
            }
    }
    else if (auto* stepper = dynamic_cast<TeskGui::Stepper*> (&control))
        stepper->setIndex (stepper->getIndex() < stepper->getHighest() ? stepper->getIndex() + 1 : stepper->getIndex() - 1);
    else if (auto* drawbar = dynamic_cast<TeskGui::Drawbar*> (&control))
        Mouse::click (*drawbar, { 5.0f, 5.0f });
    else
        isParameterControl = false;

    control.setEnabled (wasEnabled);
    if (stepperWithCoupling != nullptr)
        stepperWithCoupling->onChange = stepperChange;
    if (radioWithCoupling != nullptr)
        radioWithCoupling->onChange = radioChange;
    return recorder.begun;
}
