/*
 * Shows a piano keyboard under a strip of three zone bars, plays notes into the processor's
 * keyboard state and moves the zones' low and high parameters. A press on the strip can start an
 * edge drag, one on the keys plays a note, and the same pointer owns the keyboard until it is
 * released. Painting takes the held keys from the engine and the zones from the parameters, not
 * from the pointer's own state. A timer compares both with what it saw last and invalidates only
 * the parts that differ.
 */
#include "gui/Keyboard.h"

#include "gui/Look.h"
#include "processor/TeskProcessor.h"

namespace TeskGui
{
namespace
{
// These three tables and the sections array share one index, so their order must stay the same.
constexpr const char* prefixes[] { "org_", "str_", "syn_" };
constexpr const char* statusNames[] { "Organ", "Strings", "Synth" };
constexpr const char* barNames[] { "ORGAN", "STRINGS", "SYNTH" };
constexpr float rowHeight = 9.0f;
constexpr int timerMs = 33;

bool held (const std::array<std::uint32_t, 4>& mask, int note)
{
    // The 128 notes lie in four 32-bit words, lowest bit first: note 60 is bit 28 of word 1. The
    // range test comes first, so an outside note never reaches the array.
    return note >= 0 && note < 128 && ((mask[(size_t) (note / 32)] >> (note % 32)) & 1u) != 0;
}

// Rows are 9 pixels tall from y 2, so y 15 gives 13 / 9 = row 1. Heights outside the rows go to
// the nearest one.
int sectionRow (float y) { return juce::jlimit (0, 2, (int) ((y - 2.0f) / rowHeight)); }
} // namespace

Keyboard::Keyboard (TeskProcessor& processorToUse)
    : processor (processorToUse)
{
    for (size_t s = 0; s < sections.size(); ++s)
    {
        const juce::String prefix (prefixes[s]);
        sections[s] = { findParameter (processor, prefix + "lo"), findParameter (processor, prefix + "hi"),
                        findParameter (processor, prefix + "on") };
    }
    // Sixty-one gradient keys are a lot of pixels: the framework keeps them in an image at the
    // display's scale and redraws only the areas the timer invalidates.
    setBufferedToImage (true);
    startTimer (timerMs);
}

Keyboard::~Keyboard()
{
    // Cleared first so that nothing is reported while the component goes away. The note and the
    // gesture are then closed, or the note would go on sounding and the host would wait for the
    // end of the drag.
    status = nullptr;
    releasePressedNote();
    if (dragSection >= 0)
        endEdgeDrag();
    stopTimer();
}

bool Keyboard::isBlack (int note) noexcept
{
    // Bits 1, 3, 6, 8 and 10 of the mask are set, for C#, D#, F#, G# and A#. The double modulo
    // keeps the shift within 0..11 for negative notes.
    return ((0x54a >> (((note % 12) + 12) % 12)) & 1) != 0;
}

juce::String Keyboard::noteName (int note)
{
    static const char* const names[] { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    const auto pitch = ((note % 12) + 12) % 12;
    // Note 60 gives 60 / 12 - 2 = 3, so it reads C3. Taking off the pitch first makes the division
    // exact, below zero as well.
    const auto octave = (note - pitch) / 12 - 2;
    return juce::String (names[pitch]) + juce::String (octave);
}

juce::Rectangle<float> Keyboard::keyBounds (int note) const
{
    int whites = 0, before = 0;
    for (int n = lowestNote; n <= highestNote; ++n)
        if (! isBlack (n))
        {
            ++whites;
            if (n < note)
                ++before;
        }

    const auto whiteW = (float) getWidth() / (float) juce::jmax (1, whites);
    const auto keysH = (float) getHeight() - keysTop;
    // The white keys before the note set its place, and a black key is centred on the line between
    // its neighbours: with one white key before it and white keys 20 wide, it runs from x 13.6 to
    // 26.4.
    const auto c = (float) before;
    if (isBlack (note))
        return { c * whiteW - 0.32f * whiteW, keysTop, 0.64f * whiteW, 0.6f * keysH };
    return { c * whiteW, keysTop, whiteW, keysH };
}

int Keyboard::noteAt (juce::Point<float> position) const
{
    // Black keys are tried first because they lie over the white ones, whose rectangles reach
    // under them.
    for (int n = lowestNote; n <= highestNote; ++n)
        if (isBlack (n) && keyBounds (n).contains (position))
            return n;
    for (int n = lowestNote; n <= highestNote; ++n)
        if (! isBlack (n) && keyBounds (n).contains (position))
            return n;
    return -1;
}

int Keyboard::noteAtX (float x) const
{
    // Height is ignored here, so a zone edge can be dragged with the pointer anywhere above or
    // below the strip. A place beyond either end gives the end key, so unlike noteAt this always
    // finds a note.
    const auto holds = [x] (juce::Rectangle<float> r) { return x >= r.getX() && x < r.getRight(); };
    for (int n = lowestNote; n <= highestNote; ++n)
        if (isBlack (n) && holds (keyBounds (n)))
            return n;
    for (int n = lowestNote; n <= highestNote; ++n)
        if (! isBlack (n) && holds (keyBounds (n)))
            return n;
    return x < 0.0f ? lowestNote : highestNote;
}

juce::RangedAudioParameter* Keyboard::edgeParameter (int section, bool high) const
{
    const auto& p = sections[(size_t) section];
    return high ? p.hi : p.lo;
}

int Keyboard::rangeValue (int section, bool high) const
{
    auto* p = edgeParameter (section, high);
    return p != nullptr ? (int) p->convertFrom0to1 (p->getValue()) : 0;
}

float Keyboard::switchValue (int section) const
{
    auto* p = sections[(size_t) section].on;
    // A section without a switch parameter counts as off.
    return p != nullptr ? p->convertFrom0to1 (p->getValue()) : 0.0f;
}

void Keyboard::mouseDown (const juce::MouseEvent& e) { pointerDown (e.source.getIndex(), e.position); }
void Keyboard::mouseDrag (const juce::MouseEvent& e) { pointerDrag (e.source.getIndex(), e.position); }
void Keyboard::mouseUp (const juce::MouseEvent& e) { pointerUp (e.source.getIndex()); }

void Keyboard::pointerDown (int pointerIndex, juce::Point<float> position)
{
    // One pointer owns the keyboard from press to release; other fingers are ignored meanwhile.
    if (activePointer >= 0)
        return;
    // Claimed before the checks below, so even a press on a section that is off holds the keyboard
    // until its release.
    activePointer = pointerIndex;

    if (position.y < stripHeight)
    {
        const auto s = sectionRow (position.y);
        if (switchValue (s) < 0.5f || edgeParameter (s, false) == nullptr || edgeParameter (s, true) == nullptr)
            return;

        const auto n = noteAtX (position.x);
        const auto lo = rangeValue (s, false), hi = rangeValue (s, true);
        dragSection = s;
        // The nearer edge is taken, and a tie goes to the low one: with a range of 48 to 72, note
        // 60 moves the low edge and 61 the high edge.
        dragHigh = std::abs (n - hi) < std::abs (lo - n);
        // The gesture has to be open before dragZoneEdge sets a value, as the press itself already
        // moves the edge.
        edgeParameter (s, dragHigh)->beginChangeGesture();
        dragZoneEdge (position.x);
        return;
    }

    pressedNote = noteAt (position);
    if (pressedNote >= 0)
        processor.keyboardState.noteOn (1, pressedNote, 0.8f);
}

void Keyboard::pointerDrag (int pointerIndex, juce::Point<float> position)
{
    if (pointerIndex != activePointer)
        return;

    // What the press began decides the whole drag: an edge drag that strays over the keys plays
    // nothing.
    if (dragSection >= 0)
    {
        dragZoneEdge (position.x);
        return;
    }

    const auto n = noteAt (position);
    if (n == pressedNote)
        return;
    // The old note ends before the new one starts, so sliding over the keys holds one at a time.
    // Off the keys n is -1, which leaves silence until the pointer comes back.
    releasePressedNote();
    pressedNote = n;
    if (n >= 0)
        processor.keyboardState.noteOn (1, n, 0.8f);
}

void Keyboard::pointerUp (int pointerIndex)
{
    if (pointerIndex != activePointer)
        return;

    if (dragSection >= 0)
        endEdgeDrag();
    else
        releasePressedNote();
    activePointer = -1;
}

void Keyboard::releasePressedNote()
{
    if (pressedNote >= 0)
        processor.keyboardState.noteOff (1, pressedNote, 0.0f);
    // Reset so that a second call, such as the destructor's, sends no further note off.
    pressedNote = -1;
}

void Keyboard::endEdgeDrag()
{
    if (auto* p = edgeParameter (dragSection, dragHigh))
        p->endChangeGesture();
    dragSection = -1;
}

void Keyboard::dragZoneEdge (float x)
{
    const auto lo = rangeValue (dragSection, false), hi = rangeValue (dragSection, true);
    const auto n = noteAtX (x);
    // The dragged edge stops at the other one, so the range cannot turn inside out: with lo at 48,
    // pulling the high edge to 40 gives 48.
    const auto m = dragHigh ? juce::jmax (n, lo) : juce::jmin (n, hi);

    auto* p = edgeParameter (dragSection, dragHigh);
    // Set only on a change, so small moves within one key do not flood the host. The status below
    // is still sent for each move.
    if (m != (dragHigh ? hi : lo))
        p->setValueNotifyingHost (p->convertTo0to1 (p->getNormalisableRange().snapToLegalValue ((float) m)));

    if (status)
        status (juce::String (statusNames[dragSection]) + (dragHigh ? " HIGH " : " LOW ") + noteName (m));
    repaint();
}

std::uint32_t Keyboard::zoneHash() const
{
    std::uint32_t h = 0;
    for (int s = 0; s < 3; ++s)
    {
        const auto lo = (std::uint32_t) rangeValue (s, false), hi = (std::uint32_t) rangeValue (s, true);
        // The low bit holds the switch and the rest mixes in the range and the sections before it;
        // unsigned arithmetic may wrap freely. From h 0, a range of 36 to 96 switched on gives (96
        // + 31 * 36) * 2 + 1 = 2425. Two different settings could share a hash, which would cost a
        // strip repaint and nothing more.
        h = ((hi + 961u * h + 31u * lo) << 1) | (switchValue (s) > 0.5f ? 1u : 0u);
    }
    return h;
}

std::array<std::uint32_t, 4> Keyboard::readHeldMask() const noexcept
{
    std::array<std::uint32_t, 4> mask {};
    // The words are loaded one by one without ordering, so the mask may mix two moments. It is
    // used only for drawing, and the next timer tick picks up any difference.
    for (size_t i = 0; i < mask.size(); ++i)
        mask[i] = processor.engine.heldKeys[i].load (std::memory_order_relaxed);
    return mask;
}

void Keyboard::timerCallback()
{
    const auto heldNow = readHeldMask();
    const auto hash = zoneHash();
    if (heldNow == heldCache && hash == zoneHashCache)
        return;

    if (hash != zoneHashCache)
        repaint (0, 0, getWidth(), (int) keysTop);
    // Must run before heldCache is replaced, since it compares the new mask with the old one.
    repaintChangedKeys (heldNow);

    heldCache = heldNow;
    zoneHashCache = hash;
}

// Only the keys whose held state changed are repainted; a white key's rectangle also covers the
// halves of the black keys over it, which paint redraws inside the clip.
void Keyboard::repaintChangedKeys (const std::array<std::uint32_t, 4>& heldNow)
{
    for (int n = lowestNote; n <= highestNote; ++n)
        if (held (heldNow, n) != held (heldCache, n))
            repaint (keyBounds (n).getSmallestIntegerContainer());
}

void Keyboard::paintStrip (juce::Graphics& g) const
{
    const auto w = (float) getWidth();
    g.setColour (juce::Colour (0xff0c0d10));
    g.fillRect (0.0f, 0.0f, w, stripHeight);

    g.setFont (uiFont (8.5f, true));
    for (int i = 0; i < 3; ++i)
    {
        const auto lo = rangeValue (i, false), hi = rangeValue (i, true);
        // A range entirely off the keys has nothing to mark.
        if (switchValue (i) < 0.5f || hi < lo || hi < lowestNote || lo > highestNote)
            continue;

        // Ranges wider than the keys are drawn clamped to the keyboard's ends.
        auto left = juce::jlimit (lowestNote, highestNote, lo);
        auto right = juce::jlimit (lowestNote, highestNote, hi);
        // A bar starts and ends on whole white keys. Black keys are never adjacent, so one step
        // outwards is enough.
        if (isBlack (left))
            --left;
        if (isBlack (right))
            ++right;
        const auto L = keyBounds (left), R = keyBounds (right);
        // The bars sit at y 3, 12 and 21, each inside the band that sectionRow gives to its
        // section.
        const juce::Rectangle<float> bar (L.getX() + 1.0f, 3.0f + rowHeight * (float) i,
                                          R.getRight() - L.getX() - 2.0f, 7.0f);
        g.setColour (juce::Colour (Palette::sections[i]));
        g.fillRoundedRectangle (bar, 3.5f);

        g.setColour (juce::Colour (0xff000000).withAlpha (0.85f));
        // The label names the real range, even where the bar is clamped to the keys.
        drawTextLine (g, juce::String (barNames[i]) + " " + noteName (lo) + "-" + noteName (hi),
                         juce::Rectangle<float> (bar.getX() + 6.0f, bar.getY(), juce::jmax (bar.getWidth() - 6.0f, 0.0f), 7.0f),
                         juce::Justification::centredLeft);
    }

    g.setColour (juce::Colour (0xff6a1610));
    g.fillRect (0.0f, stripHeight, w, 2.0f);
}

void Keyboard::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    // Read afresh instead of taken from heldCache, so a paint between two ticks shows the present
    // state.
    const auto heldNow = readHeldMask();

    if (g.clipRegionIntersects ({ 0, 0, getWidth(), (int) keysTop }))
    {
        CachedDrawing::Key key;
        // Three values a section and the width below make ten, within the twelve a key can hold.
        for (int i = 0; i < 3; ++i)
            key.add ((std::uint64_t) rangeValue (i, false)).add ((std::uint64_t) rangeValue (i, true)).add (switchValue (i));
        strip.draw (g, { 0.0f, 0.0f, w, keysTop }, key.add (w), [this] (juce::Graphics& layer) { paintStrip (layer); });
    }

    // White keys go first, as the black keys and their shadows lie over them.
    for (int n = lowestNote; n <= highestNote; ++n)
    {
        if (isBlack (n))
            continue;
        const auto k = keyBounds (n);
        const juce::Rectangle<float> key (k.getX() + 0.5f, keysTop, juce::jmax (k.getWidth() - 1.0f, 0.0f),
                                          juce::jmax (k.getHeight(), 0.0f));
        if (! g.clipRegionIntersects (key.getSmallestIntegerContainer()))
            continue;
        g.setGradientFill (juce::ColourGradient::vertical (juce::Colour (held (heldNow, n) ? 0xffe8b0a2 : 0xfff3eee3), key.getY(),
                                                           juce::Colour (0xffd2ccbe), key.getBottom()));
        g.fillRoundedRectangle (key, 2.5f);
        g.setColour (juce::Colour (0xff000000).withAlpha (0.5f));
        g.drawRoundedRectangle (key, 2.5f, 0.6f);
    }

    for (int n = lowestNote; n <= highestNote; ++n)
    {
        if (! isBlack (n))
            continue;
        const auto k = keyBounds (n);
        // Widened because the shadow falls outside the key; without it, a repaint beside the key
        // would leave the shadow cut off.
        if (! g.clipRegionIntersects (k.expanded (6.0f).getSmallestIntegerContainer()))
            continue;
        juce::Path path;
        path.addRoundedRectangle (k.getX(), k.getY(), k.getWidth(), k.getHeight(), 2.0f, 2.0f, false, false, true, true);
        shadows.draw (g, path, juce::Colour (0xff000000).withAlpha (0.6f), 4, { 1, 2 });
        g.setGradientFill (juce::ColourGradient::vertical (juce::Colour (held (heldNow, n) ? 0xff7a2a20 : 0xff2c2d31), k.getY(),
                                                           juce::Colour (0xff060607), k.getBottom()));
        g.fillPath (path);
        g.setColour (juce::Colour (0xffffffff).withAlpha (0.15f));
        g.fillRect (k.getX() + 0.3f * k.getWidth(), k.getY(), 1.5f, 0.75f * k.getHeight());
    }
}
} // namespace TeskGui
