/*
 * Lets the user pick a whole-number parameter value by drag, wheel or menu. Those inputs meet in
 * setIndex, which writes through the attachment; the attachment's callback then stores the new
 * index and requests a repaint, as it also does for changes made elsewhere. Until bind has run
 * there is no parameter, and input changes nothing.
 */
#include "gui/Stepper.h"

#include "gui/Look.h"

namespace TeskGui
{
namespace
{
constexpr int pixelsPerStep = 8;
constexpr float wheelThreshold = 0.07f;
constexpr int singleColumnLimit = 24; // more values than this get column breaks
constexpr int entriesPerColumn = 22;
constexpr float markInset = 10.0f;  // from the right edge to the menu mark's left corner
} // namespace

Stepper::Stepper (const juce::String& labelText, int cellCount, StatusCallback statusCallback)
    : label (labelText), cells (cellCount), status (std::move (statusCallback))
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

Stepper::~Stepper() = default;

int Stepper::getLowest() const noexcept
{
    return parameter != nullptr ? (int) parameter->getNormalisableRange().start : 0;
}

int Stepper::getHighest() const noexcept
{
    return parameter != nullptr ? (int) parameter->getNormalisableRange().end : 0;
}

void Stepper::bind (juce::RangedAudioParameter& parameterToUse, TextFunction display, TextFunction menu)
{
    parameter = &parameterToUse;
    displayText = std::move (display);
    menuText = std::move (menu);
    attachment = std::make_unique<juce::ParameterAttachment> (parameterToUse, [this] (float value)
    {
        current = juce::roundToInt (value);
        repaint();
    });
    // Brings `current` to the parameter's present value straight away when called on the message
    // thread, without waiting for a change.
    attachment->sendInitialUpdate();
}

void Stepper::setIndex (int index)
{
    if (parameter == nullptr)
        return;

    const auto lo = getLowest(), hi = getHighest();
    // With a range of 0 to 5, -1 becomes 0 and 7 becomes 5, so callers may pass current + 1 or
    // current - 1 unchecked.
    const auto clamped = index < lo ? lo : juce::jmin (index, hi);
    if (clamped == current)
        return;

    // On the message thread the attachment calls back before this returns, so `current` is already
    // the new index when onChange runs. mouseDrag relies on that too.
    attachment->setValueAsCompleteGesture ((float) clamped);

    if (onChange)
        onChange (clamped);

    if (status)
    {
        status ((statusLabel.isNotEmpty() ? statusLabel : label) + " " + entryText (clamped));
    }
}

void Stepper::mouseDown (const juce::MouseEvent&)
{
    dragSteps = 0;
    dragged = false;
}

void Stepper::mouseDrag (const juce::MouseEvent& e)
{
    // Truncating division: up to 7 px either way is no step.
    const auto steps = juce::roundToInt (e.position.y - e.mouseDownPosition.y) / -pixelsPerStep;
    if (steps != dragSteps)
    {
        // Applies just the steps not yet counted. Dragging 20 px up gives 2 steps; at 25 px the
        // total is 3, so one more is added.
        setIndex (current + steps - dragSteps);
        // Counted even when setIndex stopped at the range's end, so reversing the drag moves the
        // value back without first undoing the surplus.
        dragSteps = steps;
        dragged = true;
    }
}

void Stepper::mouseUp (const juce::MouseEvent& e)
{
    // The drag test covers movements too short for a step, so neither they nor a real drag end in
    // a menu.
    if (dragged || ! menuEnabled || e.mouseWasDraggedSinceMouseDown() || parameter == nullptr)
        return;

    openMenu (buildMenu());
}

void Stepper::openMenu (juce::PopupMenu menu)
{
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this), menuResultHandler());
}

juce::String Stepper::entryText (int index) const
{
    if (menuText)
        return menuText (index);
    return displayText ? displayText (index) : juce::String (index);
}

juce::PopupMenu Stepper::buildMenu() const
{
    juce::PopupMenu menu;
    if (parameter == nullptr)
        return menu;

    const auto lo = getLowest(), hi = getHighest();
    const auto count = hi - lo + 1;
    for (int i = lo; i <= hi; ++i)
    {
        juce::PopupMenu::Item item (entryText (i));
        // IDs start at 1 because a dismissed menu answers 0. With a lowest value of -12, that
        // value gets ID 1, and menuResultHandler turns 1 back into -12.
        item.itemID = i - lo + 1;
        item.isEnabled = true;
        item.isTicked = i == current;
        menu.addItem (std::move (item));

        // 64 values break after the 22nd and 44th entries, giving columns of 22, 22 and 20. The
        // test against `hi` avoids an empty last column.
        if (count > singleColumnLimit && (i - lo + 1) % entriesPerColumn == 0 && i < hi)
            menu.addColumnBreak();
    }
    return menu;
}

std::function<void (int)> Stepper::menuResultHandler()
{
    return [safe = juce::Component::SafePointer<Stepper> (this)] (int result)
    {
        if (auto* stepper = safe.getComponent())
            if (result > 0)
                stepper->setIndex (stepper->getLowest() + result - 1);
    };
}

void Stepper::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    // Small movements add up: three of 0.03 reach 0.09 and make one step. A single large movement
    // also makes one step, since the sum is then cleared.
    wheelAccum += wheel.deltaY;
    if (std::abs (wheelAccum) > wheelThreshold)
    {
        setIndex (wheelAccum > 0.0f ? current + 1 : current - 1);
        wheelAccum = 0.0f;
    }
}

void Stepper::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    // The caption takes at most 12 px. At a height of 40 the display starts at 13 and is 20 high.
    const auto s = juce::jmin (h, 12.0f);

    // The caption's ink stays a pixel clear of the menu mark.
    drawCentredText (g, caption, label, { 0.0f, 0.0f, w, s }, 9.5f, juce::Colour (Palette::scaleGrey), w - markInset - 1.0f);
    drawLcd (g, lcd, { 1.0f, s + 1.0f, juce::jmax (w - 2.0f, 0.0f), juce::jmax (juce::jmin (h - s, 22.0f) - 2.0f, 0.0f) },
             displayText ? displayText (current) : juce::String(), cells, 14.0f);

    juce::Path mark;
    mark.addTriangle (w - markInset, 4.0f, w - 4.0f, 4.0f, w - 7.0f, 8.0f);
    g.setColour (juce::Colour (Palette::scaleGrey).withAlpha (0.7f));
    g.fillPath (mark);
}
} // namespace TeskGui
