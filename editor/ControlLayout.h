#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The main panel's controls as data: one row per control, in the order the panel creates them
// (the creation order is the child order, so it decides which control a click reaches first).
namespace ControlLayout
{
using TextFunction = std::function<juce::String (int)>;

// The text lists a stepper shows on its display or in its click menu, by index.
enum class Texts
{
    none,
    octaveFootage,   // "32'" .. "2'" for -2 .. 2
    osc2Code,        // "SAW", "PULS", ...
    osc2Wave,        // "Saw", "Pulse", ...
    wavetableShort,
    wavetableLong,
    effectShort,     // "----", "ROT", ...
    effectLong,      // "None", "Rotary", ...
    filterMode,
    echoTime,
    lfoShapeShort,   // "SINE" .. "S+H"
    lfoShapeLong,    // "Sine" .. "S&H"
    scannerMode,     // "OFF", "V1" .. "C3"
    noteName         // "C-2" .. "G8"
};

// Empty function for Texts::none, so a stepper without menu texts uses its display texts.
TextFunction textsFor (Texts);

// Sharp note name with middle C (60) in octave 3; empty outside 0..127.
juce::String noteName (int note);

struct Box
{
    int x = 0, y = 0, w = 0, h = 0;
    juce::Rectangle<int> rect() const { return { x, y, w, h }; }
    Box movedBy (int dx) const { return { x + dx, y, w, h }; }
};

enum class Kind
{
    knobSmall, knobMedium, knobLarge, // bounds (x, y); the size class gives the extent
    fader,
    toggle,
    radio,       // `cells` holds the columns
    stepper,     // `cells` holds the character cells
    lamp,        // a push button; `hook` says what it does
    drawbarRail,
    editButtons,
    lfoLamp
};

// Which panel member remembers the control, or which list it joins.
enum class Keep
{
    nothing,
    brillFader, pwKnob, detuneKnob, vowelKnob, breathKnob, formantFader,
    pdKnob, sweepAttackFader, sweepDecayFader,
    filterKnob, filterFader, // joined to the shared filter lists with the parameter's suffix
    lfoRateKnob, lfoShapeStepper, lfoLamp
};

// What a control's own callback does beyond reporting its value.
enum class Hook
{
    none,
    coupleChoir,   // the strings voicing radio: brings Choir into slot 3 and out again
    removeDuplicate, // a slot stepper: the effect leaves the section's other slots
    keepRangeOrder,  // a key-range stepper: Low never passes High
    openFx,        // an "FX" button: the section's effects panel
    panic,         // "Panic": all notes off
    selectFilter,  // the "Org" / "Str" / "Syn" buttons
    toggleLfoSync  // the filter LFO lamp
};

enum class Names { none, voicing, stringsWave };

struct Row
{
    Kind kind;
    const char* caption;
    const char* parameter; // a whole ID, or a section suffix where the table is per section
    Box bounds;
    int cells = 0;
    Texts display = Texts::none;
    Texts menu = Texts::none;
    Keep keep = Keep::nothing;
    Hook hook = Hook::none;
    Names names = Names::none;
};

juce::StringArray namesFor (Names);

// The routing strip of one section: its left edge and width on the panel.
struct RouteStrip
{
    int left, width, keyWidth;
    int step() const { return (width - 68) / 4; }
    int cellWidth() const { return step() - 4; }
};

inline constexpr RouteStrip routeStrips[3] = {
    { 46, 340, 50 },  // organ
    { 394, 292, 42 }, // strings
    { 694, 470, 50 }  // synth
};

// Drawbar colours by harmonic family, for drawbars 1 .. 9.
struct DrawbarLook
{
    const char* footage;
    juce::uint32 bar, caption;
};

extern const DrawbarLook drawbarLooks[9];

// Every drawbar sits at the same height; drawbar n (1..9) is 34 px right of the one before.
inline juce::Rectangle<int> drawbarBounds (int n) { return { 62 + 34 * (n - 1), 142, 28, 200 }; }

// The extent a knob of each size class is given.
juce::Rectangle<int> knobBounds (Kind kind, int x, int y);
} // namespace ControlLayout
