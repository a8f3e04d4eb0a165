#pragma once

#include "gui/Knob.h"
#include "gui/CachedDrawing.h"
#include "gui/ShadowCache.h"

#include <array>
#include <cstdint>

class TeskProcessor;

namespace TeskGui
{
// The five-octave keyboard (notes 36..96): plays notes into the processor's keyboard state,
// shows the notes the engine holds, and shows and edits the sections' key ranges in a strip of
// three rows above the keys. Polls the held-key mask and the ranges every 33 ms and repaints
// only when they changed.
class Keyboard : public juce::Component, public juce::Timer
{
public:
    explicit Keyboard (TeskProcessor& processor);
    // Releases a note still held by the mouse and ends an edge drag's gesture.
    ~Keyboard() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void timerCallback() override;

    // Pointer-level entry points the mouse handlers forward to: the pointer that pressed the
    // keyboard owns it until released; other fingers are ignored meanwhile.
    void pointerDown (int pointerIndex, juce::Point<float> position);
    void pointerDrag (int pointerIndex, juce::Point<float> position);
    void pointerUp (int pointerIndex);

    juce::Rectangle<float> keyBounds (int note) const;
    int noteAt (juce::Point<float> position) const; // -1 off the keys
    int noteAtX (float x) const;                    // clamped to the keyboard's ends
    static bool isBlack (int note) noexcept;
    static juce::String noteName (int note); // 60 is "C3"

    int getPressedNote() const noexcept { return pressedNote; }
    int getDragSection() const noexcept { return dragSection; }

    std::function<void (const juce::String&)> status; // set by the owner; may stay empty

    static constexpr int lowestKey = 36;
    static constexpr int highestKey = 96;
    static constexpr float stripHeight = 30.0f;
    static constexpr float keysTop = 32.0f;

private:
    // The zone bars over the keys, with their captions.
    void paintStrip (juce::Graphics&) const;

    void dragZoneEdge (float x);
    std::uint32_t zoneHash() const;
    std::array<std::uint32_t, 4> readHeldMask() const noexcept;
    void repaintChangedKeys (const std::array<std::uint32_t, 4>& held);
    juce::RangedAudioParameter* edgeParameter (int section, bool high) const;
    int rangeValue (int section, bool high) const;
    float switchValue (int section) const;
    void releasePressedNote();
    void endEdgeDrag();

    // A section's key-range edges and switch, resolved once so painting builds no IDs.
    struct SectionParameters
    {
        juce::RangedAudioParameter* lo = nullptr;
        juce::RangedAudioParameter* hi = nullptr;
        juce::RangedAudioParameter* on = nullptr;
    };

    TeskProcessor& processor;
    int lowestNote = lowestKey;
    int highestNote = highestKey;
    int pressedNote = -1;
    std::array<std::uint32_t, 4> heldCache {};
    std::uint32_t zoneHashCache = 0;
    int dragSection = -1;
    bool dragHigh = false;
    int activePointer = -1;
    std::array<SectionParameters, 3> sections;
    ShadowCache shadows;
    CachedDrawing strip; // the zone bars over the keys

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Keyboard)
};
} // namespace TeskGui
