/*
 * Builds the controls of the editor's panel from tables of rows, one table or more for each area.
 * A Row gives the kind, caption, parameter and place of a control, and may name its texts, a panel
 * member to store it in and an action. The build functions walk the tables and pass rows to
 * addRow, which makes the component through the matching add function, connects its callbacks and
 * lets keep store the pointer. Rows added later lie in front of earlier ones, and some steps use
 * pointers that earlier rows stored, so the order of rows and build calls matters. Edits in turn
 * write parameters and send status text through statusCallback.
 */
#include "editor/ControlLayout.h"

#include "editor/DrawbarRail.h"
#include "editor/EditButtons.h"
#include "editor/LfoLamp.h"
#include "editor/Panel.h"
#include "editor/TeskEditor.h"
#include "gui/Drawbar.h"
#include "gui/Keyboard.h"
#include "gui/Lamp.h"
#include "gui/Look.h"
#include "gui/Stepper.h"
#include "processor/ChoiceLists.h"
#include "processor/ParameterLayout.h"
#include "processor/TeskProcessor.h"

namespace ControlLayout
{
namespace
{
// An index outside the list gives an empty string, so a control shows blank text for a value that
// has no name.
juce::String entry (const juce::StringArray& list, int i)
{
    return juce::isPositiveAndBelow (i, list.size()) ? list[i] : juce::String();
}

TextFunction listTexts (juce::StringArray list)
{
    // The lambda holds its own copy of the list, because the function is kept by a control long
    // after the caller's list, often a temporary, is gone.
    return [list] (int i) { return entry (list, i); };
}

// Built on the first call and then shared. Returning a reference to the static is fine for
// textsFor, since listTexts takes its own copy.
const juce::StringArray& scannerCapitals()
{
    static const juce::StringArray list = []
    {
        juce::StringArray upper;
        for (auto& name : scannerModeNames())
            upper.add (name.toUpperCase());
        return upper;
    }();
    return list;
}
} // namespace

juce::String noteName (int note)
{
    // The keyboard names every note the same way; a stepper shows nothing outside MIDI's range.
    return juce::isPositiveAndBelow (note, 128) ? TeskGui::Keyboard::noteName (note) : juce::String();
}

TextFunction textsFor (Texts texts)
{
    // There is no default case, so a compiler with switch warnings on can point out a new
    // enumerator without texts. The return after the switch covers a value that matches no case.
    switch (texts)
    {
        case Texts::none:           return {};
        // The value counts octaves around 8', so 2 is added to reach the list index: -2 gives 32',
        // 0 gives 8' and 2 gives 2'. Values outside -2 to 2 give an empty string.
        case Texts::octaveFootage:  return [] (int i) { return entry ({ "32'", "16'", "8'", "4'", "2'" }, i + 2); };
        case Texts::osc2Code:       return listTexts (osc2ShortNames());
        case Texts::osc2Wave:       return listTexts (osc2WaveNames());
        case Texts::wavetableShort: return listTexts (wavetableShortNames());
        case Texts::wavetableLong:  return listTexts (wavetableNames());
        case Texts::effectShort:    return listTexts (effectShortNames());
        case Texts::effectLong:     return listTexts (effectNames());
        case Texts::filterMode:     return listTexts (filterModeNames());
        case Texts::echoTime:       return listTexts ({ "1/16", "1/8", "1/8.", "1/4", "1/4.", "1/2" });
        case Texts::lfoShapeShort:  return listTexts ({ "SINE", "TRI", "SQR", "SAW", "S+H" });
        case Texts::lfoShapeLong:   return listTexts ({ "Sine", "Triangle", "Square", "Saw", "S&H" });
        case Texts::scannerMode:    return listTexts (scannerCapitals());
        case Texts::noteName:       return [] (int i) { return noteName (i); };
    }
    return {};
}

// Button captions for a radio row. Their order is the order of the parameter's choices, so an
// entry moved here would label a different choice.
juce::StringArray namesFor (Names names)
{
    switch (names)
    {
        case Names::none:        return {};
        case Names::voicing:     return voicingNames();
        case Names::stringsWave: return { "Saw", "Pulse", "Mix" };
    }
    return {};
}

// Each entry holds the footage caption, the bar colour and the caption colour, both as ARGB. The
// position is the link to the parameter: entry 0 belongs to org_bar1 and entry 8 to org_bar9, so
// swapping entries changes the labels and colours but not what the bars control. The second bar, 5
// 1/3, breaks the falling order of footages on purpose of position, not pitch.
const DrawbarLook drawbarLooks[9] = {
    { "16'",   0xff6a3a22, 0xfff1e6d6 }, // brown
    { "5 1/3", 0xff6a3a22, 0xfff1e6d6 }, // brown
    { "8'",    0xffece6d8, 0xff1a1a1a }, // white
    { "4'",    0xffece6d8, 0xff1a1a1a }, // white
    { "2 2/3", 0xff1c1c1e, 0xffeeeeee }, // black
    { "2'",    0xffece6d8, 0xff1a1a1a }, // white
    { "1 3/5", 0xff1c1c1e, 0xffeeeeee }, // black
    { "1 1/3", 0xff1c1c1e, 0xffeeeeee }, // black
    { "1'",    0xffece6d8, 0xff1a1a1a }  // white
};

// A knob's size comes from its kind alone, which is why knob rows give only x and y. The large
// Cutoff knob at 840, 304 covers x 840 to 916, leaving 6 px before Res at 922.
juce::Rectangle<int> knobBounds (Kind kind, int x, int y)
{
    switch (kind)
    {
        case Kind::knobSmall: return { x, y, 38, 44 };
        case Kind::knobLarge: return { x, y, 76, 86 };
        case Kind::knobMedium:
        case Kind::fader: case Kind::toggle: case Kind::radio: case Kind::stepper: case Kind::lamp:
        case Kind::drawbarRail: case Kind::editButtons: case Kind::lfoLamp:
            break;
    }
    // The medium size, which is also the answer for the kinds that aren't knobs. Those take their
    // width and height from their rows, so addRow doesn't ask for them here.
    return { x, y, 50, 58 };
}

namespace
{
// Rows after the nine drawbars.
const Row organRows[] = {
    { Kind::drawbarRail, "",            "",             { 52, 136, 328, 24 } },
    { Kind::toggle,      "Perc",        "org_perc",     { 60, 364, 76, 34 } },
    { Kind::toggle,      "3rd",         "org_perc3",    { 138, 364, 76, 34 } },
    { Kind::toggle,      "Soft",        "org_percsoft", { 216, 364, 76, 34 } },
    { Kind::toggle,      "Fast",        "org_percfast", { 294, 364, 76, 34 } },
    { Kind::knobMedium,  "Click",       "org_click",    { 58, 420 } },
    { Kind::knobMedium,  "Leakage",     "org_leak",     { 110, 420 } },
    { Kind::stepper,     "Vib / Ch",    "org_scanner",  { 166, 420, 66, 50 }, 3, Texts::scannerMode },
    { Kind::toggle,      "Rotary Fast", "mst_rotfast",  { 244, 424, 126, 40 } },
};

// After the bounds come the cell count, the display texts, the menu texts, the Keep target, the
// Hook and the radio names. For a radio the cell count is its number of columns. The vertical
// faders are 40 px wide and 42 px apart, leaving 2 px between neighbours, with a wider gap before
// Brill. Vowel and Breath are 48 px apart and so overlap by 2 px.
const Row stringsRows[] = {
    { Kind::fader,      "16'",     "str_f16",     { 410, 140, 40, 150 } },
    { Kind::fader,      "8'",      "str_f8",      { 452, 140, 40, 150 } },
    { Kind::fader,      "4'",      "str_f4",      { 494, 140, 40, 150 } },
    { Kind::fader,      "Brill",   "str_brill",   { 548, 140, 40, 150 }, 0, Texts::none, Texts::none, Keep::brillFader },
    { Kind::fader,      "Cresc",   "str_cresc",   { 590, 140, 40, 150 } },
    { Kind::fader,      "Rel",     "str_release", { 632, 140, 40, 150 } },
    { Kind::radio,      "",        "str_voicing", { 406, 316, 268, 40 }, 5, Texts::none, Texts::none, Keep::nothing, Hook::coupleChoir, Names::voicing },
    { Kind::radio,      "",        "str_wave",    { 406, 378, 170, 36 }, 3, Texts::none, Texts::none, Keep::nothing, Hook::none, Names::stringsWave },
    { Kind::toggle,     "Free",    "str_free",    { 584, 378, 88, 36 } },
    { Kind::knobSmall,  "PW",      "str_pw",      { 404, 438 }, 0, Texts::none, Texts::none, Keep::pwKnob },
    { Kind::knobSmall,  "Detune",  "str_detune",  { 442, 438 }, 0, Texts::none, Texts::none, Keep::detuneKnob },
    { Kind::knobMedium, "Vowel",   "str_vowel",   { 486, 434 }, 0, Texts::none, Texts::none, Keep::vowelKnob },
    { Kind::knobMedium, "Breath",  "str_breath",  { 534, 434 }, 0, Texts::none, Texts::none, Keep::breathKnob },
    { Kind::fader,      "Formant", "str_formant", { 584, 440, 90, 50 }, 0, Texts::none, Texts::none, Keep::formantFader },
};

// A Wave stepper displays the short names and offers the long ones in its menu. It ends at y 172,
// exactly where the Octave stepper below it starts. PD/PW, Coarse and Fine are 36 px apart but 38
// px wide, so they overlap by 2 px, and end at y 178, just above the Sync toggle at 180.
const Row synthRows[] = {
    { Kind::stepper,    "Octave",   "syn_oct1",     { 708, 172, 70, 34 }, 3, Texts::octaveFootage },
    { Kind::stepper,    "Wave",     "syn_w1",       { 708, 136, 70, 36 }, 4, Texts::wavetableShort, Texts::wavetableLong },
    { Kind::knobMedium, "Width",    "syn_width",    { 784, 140 } },
    { Kind::knobMedium, "Move",     "syn_move",     { 836, 140 } },
    { Kind::stepper,    "Octave",   "syn_oct2",     { 906, 172, 70, 34 }, 3, Texts::octaveFootage },
    { Kind::stepper,    "Wave",     "syn_w2",       { 906, 136, 70, 36 }, 4, Texts::osc2Code, Texts::osc2Wave },
    { Kind::knobSmall,  "PD/PW",    "syn_pd",       { 978, 134 }, 0, Texts::none, Texts::none, Keep::pdKnob },
    { Kind::knobSmall,  "Coarse",   "syn_coarse",   { 1014, 134 } },
    { Kind::knobSmall,  "Fine",     "syn_fine",     { 1050, 134 } },
    { Kind::toggle,     "Sync",     "syn_sync",     { 980, 180, 104, 24 } },
    { Kind::knobSmall,  "Sweep",    "syn_sweep",    { 1088, 134 } },
    { Kind::fader,      "A",        "syn_swa",      { 1126, 132, 18, 72 }, 0, Texts::none, Texts::none, Keep::sweepAttackFader },
    { Kind::fader,      "D",        "syn_swd",      { 1144, 132, 18, 72 }, 0, Texts::none, Texts::none, Keep::sweepDecayFader },
    // The mixer row: 48 px apart, so neighbouring 50 px knobs overlap by 2 px.
    { Kind::knobMedium, "Osc 1",    "syn_m1",       { 706, 222 } },
    { Kind::knobMedium, "Osc 2",    "syn_m2",       { 754, 222 } },
    { Kind::knobMedium, "Sub",      "syn_sub",      { 802, 222 } },
    { Kind::knobMedium, "Noise",    "syn_noise",    { 850, 222 } },
    { Kind::knobMedium, "Ring",     "syn_ring",     { 898, 222 } },
    { Kind::knobMedium, "Vib Rate", "syn_lforate",  { 960, 222 } },
    { Kind::knobMedium, "Vibrato",  "syn_lfopitch", { 1010, 222 } },
    { Kind::knobMedium, "Glide",    "syn_glide",    { 1060, 222 } },
    { Kind::knobMedium, "Spread",   "syn_spread",   { 1110, 222 } },
};

// The shared filter controls start out on the synth section; filter editing moves them.
const Row filterRows[] = {
    { Kind::editButtons, "",       "",           { 1010, 280, 104, 22 }, 0, Texts::none, Texts::none, Keep::nothing, Hook::selectFilter },
    { Kind::knobLarge,   "Cutoff", "syn_cutoff", { 840, 304 }, 0, Texts::none, Texts::none, Keep::filterKnob },
    { Kind::knobMedium,  "Res",    "syn_res",    { 922, 314 }, 0, Texts::none, Texts::none, Keep::filterKnob },
    { Kind::knobMedium,  "Drive",  "syn_fdrive", { 968, 314 }, 0, Texts::none, Texts::none, Keep::filterKnob },
    { Kind::knobMedium,  "Key",    "syn_key",    { 1014, 314 }, 0, Texts::none, Texts::none, Keep::filterKnob },
    { Kind::knobMedium,  "Env",    "syn_fenv",   { 1060, 314 }, 0, Texts::none, Texts::none, Keep::filterKnob },
    { Kind::knobMedium,  "Vel",    "syn_fvel",   { 1106, 314 }, 0, Texts::none, Texts::none, Keep::filterKnob },
};

// Only rows with a Keep value are stored for later use, so the four amplitude faders stay as
// addRow bound them. The filter faders are stored in the order A, D, S, R. LFO Depth is kept as a
// filter knob although it stands in this table, and so follows the knobs of filterRows in that
// list.
const Row envelopeRows[] = {
    // Filter envelope.
    { Kind::fader,      "A",         "syn_fa",        { 708, 420, 30, 76 }, 0, Texts::none, Texts::none, Keep::filterFader },
    { Kind::fader,      "D",         "syn_fd",        { 738, 420, 30, 76 }, 0, Texts::none, Texts::none, Keep::filterFader },
    { Kind::fader,      "S",         "syn_fs",        { 768, 420, 30, 76 }, 0, Texts::none, Texts::none, Keep::filterFader },
    { Kind::fader,      "R",         "syn_fr",        { 798, 420, 30, 76 }, 0, Texts::none, Texts::none, Keep::filterFader },
    // Amplitude envelope of the synth voices.
    { Kind::fader,      "A",         "syn_a",         { 1000, 420, 30, 76 } },
    { Kind::fader,      "D",         "syn_d",         { 1030, 420, 30, 76 } },
    { Kind::fader,      "S",         "syn_s",         { 1060, 420, 30, 76 } },
    { Kind::fader,      "R",         "syn_r",         { 1090, 420, 30, 76 } },
    { Kind::knobSmall,  "Vel",       "syn_vel",       { 1122, 440 } },
    // The rate knob's binding follows the LFO's sync state on the panel's refresh.
    { Kind::knobMedium, "LFO Rate",  "syn_flforate",  { 840, 430 }, 0, Texts::none, Texts::none, Keep::lfoRateKnob },
    { Kind::lfoLamp,    "",          "",              { 846, 417, 46, 12 }, 0, Texts::none, Texts::none, Keep::lfoLamp, Hook::toggleLfoSync },
    { Kind::knobMedium, "LFO Depth", "syn_flfodep",   { 890, 430 }, 0, Texts::none, Texts::none, Keep::filterKnob },
    { Kind::stepper,    "Shape",     "syn_flfoshape", { 942, 438, 52, 36 }, 4, Texts::lfoShapeShort, Texts::lfoShapeLong, Keep::lfoShapeStepper },
};

// These rows write out full parameter ids because they belong to no section. Knobs stand 52 px
// apart across and 62 px apart down, which leaves gaps of 2 px and 4 px around the 50 by 58 px
// medium size.
const Row masterRows[] = {
    { Kind::knobMedium, "Echo",      "mst_echo",     { 1180, 120 } },
    { Kind::knobMedium, "Repeats",   "mst_echofb",   { 1232, 120 } },
    { Kind::stepper,    "Echo Time", "mst_echotime", { 1288, 124, 56, 36 }, 4, Texts::echoTime },
    { Kind::knobMedium, "Reverb",    "mst_reverb",   { 1180, 182 } },
    { Kind::knobMedium, "Size",      "mst_revsize",  { 1232, 182 } },
};

// Repeated for the organ, strings and synth, each 46 px right of the one before.
const Row mixerRows[] = {
    { Kind::knobSmall, "Pan",   "pan",   { 1183, 278 } },
    { Kind::fader,     "Level", "level", { 1180, 324, 44, 128 } },
    { Kind::lamp,      "FX",    "",      { 1180, 458, 44, 28 }, 0, Texts::none, Texts::none, Keep::nothing, Hook::openFx },
};

// Panic has no parameter: a lamp isn't bound to one, and its hook alone decides what a click does.
const Row masterEndRows[] = {
    { Kind::knobLarge, "Volume", "mst_volume", { 1178, 506 } },
    { Kind::lamp,      "Panic",  "",           { 1262, 540, 84, 32 }, 0, Texts::none, Texts::none, Keep::nothing, Hook::panic },
};

// The 44 px width of a mixer strip plus a 2 px gap. A wider Level fader or FX lamp needs a larger
// pitch, or the strips would overlap.
constexpr int mixerPitch = 46;
} // namespace
} // namespace ControlLayout

using namespace ControlLayout;

//==============================================================================
TeskGui::Knob* TeskEditor::Panel::addKnob (const juce::String& id, const juce::String& label, int x, int y,
                                           TeskGui::Knob::Size size)
{
    auto* knob = own (new TeskGui::Knob (label, size, statusCallback));
    // Translated to a Kind so that knobs made from a row and knobs made by a direct call take
    // their size from the one table in knobBounds.
    const auto kind = size == TeskGui::Knob::Size::Small ? Kind::knobSmall
                    : size == TeskGui::Knob::Size::Large ? Kind::knobLarge : Kind::knobMedium;
    knob->setBounds (knobBounds (kind, x, y));
    // The slider refers to this look without owning it, so editor.look has to stay alive for as
    // long as the slider uses it.
    knob->slider.setLookAndFeel (&editor.look);
    knob->bind (processor.parameters, id);
    return knob;
}

TeskGui::Fader* TeskEditor::Panel::addFader (const juce::String& id, const juce::String& label,
                                             int x, int y, int width, int height)
{
    // Unlike a knob, a fader takes its full size from the caller, since the rows use several
    // widths and heights.
    auto* fader = own (new TeskGui::Fader (label, statusCallback));
    fader->setBounds (x, y, width, height);
    fader->slider.setLookAndFeel (&editor.look);
    fader->bind (processor.parameters, id);
    return fader;
}

TeskGui::Toggle* TeskEditor::Panel::addToggle (const juce::String& id, const juce::String& label,
                                               juce::Rectangle<int> bounds)
{
    // The id must name an existing parameter, because the result of the lookup is dereferenced at
    // once and the toggle is constructed on it. The same holds for radios, steppers and drawbars.
    auto* toggle = own (new TeskGui::Toggle (*TeskGui::findParameter (processor, id), label, statusCallback));
    toggle->setBounds (bounds);
    return toggle;
}

TeskGui::Radio* TeskEditor::Panel::addRadio (const juce::String& id, const juce::StringArray& names, int columns,
                                             juce::Rectangle<int> bounds)
{
    // The names fill rows of the given number of columns, so three names in three columns make a
    // single row.
    auto* radio = own (new TeskGui::Radio (*TeskGui::findParameter (processor, id), names, columns, statusCallback));
    radio->setBounds (bounds);
    return radio;
}

TeskGui::Stepper* TeskEditor::Panel::addStepper (const juce::String& id, const juce::String& label, int cells,
                                                 juce::Rectangle<int> bounds,
                                                 std::function<juce::String (int)> display,
                                                 std::function<juce::String (int)> menu)
{
    // The ordinary case, reporting through the panel's own statusCallback. Key-range steppers call
    // makeStepper directly to supply a different status function.
    return makeStepper (id, label, cells, bounds, std::move (display), std::move (menu), statusCallback);
}

TeskGui::Stepper* TeskEditor::Panel::makeStepper (const juce::String& id, const juce::String& label, int cells,
                                                  juce::Rectangle<int> bounds,
                                                  std::function<juce::String (int)> display,
                                                  std::function<juce::String (int)> menu,
                                                  std::function<void (const juce::String&)> status)
{
    // The status function goes in at construction, while the texts go in with bind. All three are
    // moved, so they must not be used here afterwards.
    auto* stepper = own (new TeskGui::Stepper (label, cells, std::move (status)));
    stepper->setBounds (bounds);
    stepper->bind (*TeskGui::findParameter (processor, id), std::move (display), std::move (menu));
    return stepper;
}

TeskGui::Drawbar* TeskEditor::Panel::addDrawbar (int n)
{
    // n runs from 1 to 9, matching the parameter names, while the table starts at 0. Any other n
    // would read outside the table.
    const auto& drawbar = drawbarLooks[n - 1];
    auto* bar = own (new TeskGui::Drawbar (*TeskGui::findParameter (processor, "org_bar" + juce::String (n)),
                                           drawbar.footage, juce::Colour (drawbar.bar),
                                           juce::Colour (drawbar.caption), statusCallback));
    bar->setBounds (drawbarBounds (n));
    return bar;
}

// Puts a new component into controls and shows it on the panel. It returns the same pointer with
// its concrete type, so a caller can construct and configure in one go. The component becomes
// visible before it has bounds, which the callers set right after.
template <typename ComponentType>
ComponentType* TeskEditor::Panel::own (ComponentType* component)
{
    controls.add (component);
    addAndMakeVisible (component);
    return component;
}

//==============================================================================
juce::Component* TeskEditor::Panel::addRow (const Row& row, int section)
{
    // With a section of 0 or more, the row holds only the end of an id, such as "pan", and
    // makeParamId completes it for that section. A negative section means that the row already
    // holds the full id, such as "mst_echo".
    const auto id = section >= 0 ? makeParamId (section, row.parameter) : juce::String (row.parameter);
    const auto& b = row.bounds;
    juce::Component* made = nullptr;

    // Each case must set made, since keep and the caller receive it. buildRoute casts the result
    // without testing it for null.
    switch (row.kind)
    {
        case Kind::knobSmall:  made = addKnob (id, row.caption, b.x, b.y, TeskGui::Knob::Size::Small); break;
        case Kind::knobMedium: made = addKnob (id, row.caption, b.x, b.y, TeskGui::Knob::Size::Medium); break;
        case Kind::knobLarge:  made = addKnob (id, row.caption, b.x, b.y, TeskGui::Knob::Size::Large); break;
        case Kind::fader:      made = addFader (id, row.caption, b.x, b.y, b.w, b.h); break;
        case Kind::toggle:     made = addToggle (id, row.caption, b.rect()); break;

        case Kind::radio:
        {
            auto* radio = addRadio (id, namesFor (row.names), row.cells, b.rect());
            // The callback is set only for the hooked row, so the wave radio, which has no hook,
            // changes its parameter without touching the choir slot.
            if (row.hook == Hook::coupleChoir)
                radio->onChange = [this] (int index) { coupleChoirSlot (index); };
            made = radio;
            break;
        }

        case Kind::stepper:
            made = addStepper (id, row.caption, row.cells, b.rect(), textsFor (row.display), textsFor (row.menu));
            break;

        case Kind::lamp:
        {
            // The section is captured by value, so each of the three FX lamps opens its own. A
            // lamp row with neither hook gets no click action here.
            auto* lamp = own (new TeskGui::Lamp (row.caption));
            lamp->setBounds (b.rect());
            if (row.hook == Hook::openFx)
                lamp->onClick = [this, section] { openFx (section); };
            else if (row.hook == Hook::panic)
                lamp->onClick = [this] { panic(); };
            made = lamp;
            break;
        }

        case Kind::drawbarRail:
            made = own (new DrawbarRail());
            made->setBounds (b.rect());
            break;

        case Kind::editButtons:
        {
            auto* buttons = own (new EditButtons());
            buttons->setBounds (b.rect());
            // The starting section is selected before onPick is set, so building the panel can't
            // run selectFilterSection.
            buttons->select (filterSection);
            // The lambda may hold the raw pointer because it is stored in those same buttons and
            // can't outlive them. They are passed along so that selectFilterSection can work on
            // them.
            buttons->onPick = [this, buttons] (int s) { selectFilterSection (s, *buttons); };
            made = buttons;
            break;
        }

        case Kind::lfoLamp:
        {
            auto* lamp = own (new LfoLamp());
            lamp->setBounds (b.rect());
            lamp->setMouseCursor (juce::MouseCursor::PointingHandCursor);
            // The kind alone decides this action; the row's hook isn't read here or for the edit
            // buttons.
            lamp->onClick = [this] { toggleLfoSync(); };
            made = lamp;
            break;
        }
    }

    // Runs for every row that comes through addRow, after the control is complete. A key-range
    // stepper bypasses addRow, so a Keep value on its row would have no effect.
    keep (row, made);
    return made;
}

void TeskEditor::Panel::keep (const Row& row, juce::Component* made)
{
    // Each cast gives null when the component is of another type. A Keep value must therefore suit
    // the row's kind, or a null pointer is stored.
    auto* knob = dynamic_cast<TeskGui::Knob*> (made);
    auto* fader = dynamic_cast<TeskGui::Fader*> (made);
    // The part after the first underscore, so "syn_cutoff" becomes "cutoff". That is the form
    // makeParamId takes, which lets the control be matched to the same parameter of another
    // section.
    const auto suffix = juce::String (row.parameter).fromFirstOccurrenceOf ("_", false, false);

    switch (row.keep)
    {
        case Keep::nothing:          break;
        case Keep::brillFader:       brillFader = fader; break;
        case Keep::pwKnob:           pwKnob = knob; break;
        case Keep::detuneKnob:       detuneKnob = knob; break;
        case Keep::vowelKnob:        vowelKnob = knob; break;
        case Keep::breathKnob:       breathKnob = knob; break;
        case Keep::formantFader:     formantFader = fader; break;
        case Keep::pdKnob:           pdKnob = knob; break;
        case Keep::sweepAttackFader: sweepAttackFader = fader; break;
        case Keep::sweepDecayFader:  sweepDecayFader = fader; break;
        case Keep::lfoRateKnob:      lfoRateKnob = knob; break;
        case Keep::lfoShapeStepper:  lfoShapeStepper = dynamic_cast<TeskGui::Stepper*> (made); break;
        case Keep::lfoLamp:          lfoLamp = dynamic_cast<LfoLamp*> (made); break;
        // The two lists run in parallel: the suffix at an index belongs to the knob at that index.
        // Both must grow together, and a kept null would take up a place as well.
        case Keep::filterKnob:
            filterKnobs.push_back (knob);
            filterKnobSuffixes.push_back (suffix);
            break;
        // The same pairing as for the knobs, in lists of their own because faders are a different
        // type.
        case Keep::filterFader:
            filterFaders.push_back (fader);
            filterFaderSuffixes.push_back (suffix);
            break;
    }
}

//==============================================================================
void TeskEditor::Panel::buildOrgan()
{
    // The drawbars come first so that the rail, added from organRows, is drawn in front of them.
    for (int n = 1; n <= 9; ++n)
        addDrawbar (n);

    // The rail lies over the top 18 px of the drawbars and lets every click through to them.
    for (auto& row : organRows)
        addRow (row);
}

void TeskEditor::Panel::buildStrings()
{
    // The loop must finish first, since formantFader is set by keep when its row is added. Without
    // Keep::formantFader on that row, the style change below would have no fader to work on.
    for (auto& row : stringsRows)
        addRow (row);

    // The only horizontal fader of the panel.
    formantFader->slider.setSliderStyle (juce::Slider::LinearHorizontal);
}

void TeskEditor::Panel::buildSynth()
{
    for (auto& row : synthRows)
        addRow (row);

    // The filter controls come before the envelopes, so the knobs of filterRows take the first
    // places in filterKnobs and LFO Depth follows them.
    buildFilterControls();
    buildEnvelopes();
}

void TeskEditor::Panel::buildFilterControls()
{
    for (auto& row : filterRows)
        addRow (row);

    // Called once the filter knobs are stored. During buildSynth the filter faders and the LFO
    // controls don't exist yet at this point, so rebuildFilterType can't count on them here.
    rebuildFilterType();
}

void TeskEditor::Panel::buildEnvelopes()
{
    for (auto& row : envelopeRows)
        addRow (row);
}

void TeskEditor::Panel::buildMaster()
{
    for (auto& row : masterRows)
        addRow (row);

    // The section number selects both the parameters and the position. The row is copied in the
    // inner loop because its bounds are shifted while the table is constant: the Level fader at x
    // 1180 moves to 1226 for section 1 and 1272 for section 2.
    for (int s = 0; s < 3; ++s)
        for (auto row : mixerRows)
        {
            row.bounds = row.bounds.movedBy (mixerPitch * s);
            addRow (row, s);
        }

    for (auto& row : masterEndRows)
        addRow (row);
}

void TeskEditor::Panel::buildRoute (int section)
{
    // section indexes routeStrips directly, so it must be one of the sections that has a strip.
    const auto& strip = routeStrips[section];
    const int b = strip.left, step = strip.step(), cw = strip.cellWidth(), kw = strip.keyWidth;

    // The table is local because its x positions depend on the strip. The filter and the three
    // slots follow one another at one step each from b + 58. Low and High are 4 px apart, Echo
    // starts 6 px after High, and Reverb 42 px after Echo, which leaves 4 px beside the 38 px
    // knob.
    const Row rows[] = {
        { Kind::toggle,    "On",     "on",    { b + 14, 512, 40, 32 } },
        { Kind::stepper,   "Filter", "fmode", { b + 58, 510, cw, 36 }, 4, Texts::filterMode },
        { Kind::stepper,   "Slot 1", "slot1", { b + 58 + step, 510, cw, 36 }, 4, Texts::effectShort, Texts::effectLong, Keep::nothing, Hook::removeDuplicate },
        { Kind::stepper,   "Slot 2", "slot2", { b + 58 + 2 * step, 510, cw, 36 }, 4, Texts::effectShort, Texts::effectLong, Keep::nothing, Hook::removeDuplicate },
        { Kind::stepper,   "Slot 3", "slot3", { b + 58 + 3 * step, 510, cw, 36 }, 4, Texts::effectShort, Texts::effectLong, Keep::nothing, Hook::removeDuplicate },
        { Kind::stepper,   "Low",    "lo",    { b + 14, 556, kw, 36 }, 4, Texts::noteName, Texts::none, Keep::nothing, Hook::keepRangeOrder },
        { Kind::stepper,   "High",   "hi",    { b + 18 + kw, 556, kw, 36 }, 4, Texts::noteName, Texts::none, Keep::nothing, Hook::keepRangeOrder },
        { Kind::knobSmall, "Echo",   "echo",  { b + 24 + 2 * kw, 552 } },   // send to the master echo
        { Kind::knobSmall, "Reverb", "reverb", { b + 66 + 2 * kw, 552 } },  // send to the master reverb
    };

    for (auto& row : rows)
    {
        // These two rows need their own status text and no menu, which addRow doesn't offer, so
        // they are built separately and the rest of the loop is skipped.
        if (row.hook == Hook::keepRangeOrder)
        {
            addKeyRangeStepper (row, section);
            continue;
        }

        auto* made = addRow (row, section);
        // This hook is handled here and not in addRow, because it needs the slot number. The
        // static_cast relies on every row with this hook being a stepper.
        if (row.hook == Hook::removeDuplicate)
        {
            // The number at the end of the suffix, so "slot2" gives 2. Slots therefore count from
            // 1, and renaming the parameters would break this.
            const int slot = juce::String (row.parameter).getTrailingIntValue();
            static_cast<TeskGui::Stepper*> (made)->onChange = [this, section, slot] (int index)
            {
                removeDuplicateSlot (section, slot, index);
            };
        }
    }
}

// A key-range stepper never passes the other edge of its range (as the keyboard's drag does not),
// and its status text names the edge's value as it stands after that limit.
void TeskEditor::Panel::addKeyRangeStepper (const Row& row, int section)
{
    // Every suffix other than "hi" counts as the low edge.
    const bool high = juce::String (row.parameter) == "hi";
    const auto id = makeParamId (section, row.parameter);
    const auto caption = sectionName (section) + (high ? " High" : " Low");

    // The text offered by the stepper is ignored and the parameter is read again when the status
    // is sent, so a value that was pushed back is reported as it now stands. id and caption are
    // captured by value because they are locals of this function.
    auto status = [this, id, caption] (const juce::String&)
    {
        statusCallback (caption + " " + noteName (juce::roundToInt (processor.parameterValue (id))));
    };

    auto* stepper = makeStepper (id, row.caption, row.cells, row.bounds.rect(), textsFor (row.display), {},
                                 std::move (status));
    stepper->menuEnabled = false;
    stepper->statusLabel = caption;
    // The new index isn't needed, since keepKeyRangeOrder reads both edges from the parameters.
    stepper->onChange = [this, section, high] (int) { keepKeyRangeOrder (section, high); };
}

// Only the edge that moved is corrected, by setting it to the other one. With Low at 60, moving
// High to 55 puts High back to 60; with High at 60, moving Low to 64 puts Low back to 60. Equal
// edges are allowed and leave a range of one key.
void TeskEditor::Panel::keepKeyRangeOrder (int section, bool highMoved)
{
    const auto loId = makeParamId (section, "lo"), hiId = makeParamId (section, "hi");
    // Parameter values are floats, so both are rounded to whole notes before they are compared.
    // The moved edge must already be written to its parameter when this runs.
    const int lo = juce::roundToInt (processor.parameterValue (loId));
    const int hi = juce::roundToInt (processor.parameterValue (hiId));

    if (lo > hi)
        setRealValue (highMoved ? hiId : loId, (float) (highMoved ? lo : hi));
}

// Each write is a gesture of its own: a host recording touch automation keeps only the values
// set between a begin and an end.
void TeskEditor::Panel::setRealValue (const juce::String& id, float value)
{
    auto* parameter = TeskGui::findParameter (processor, id);
    parameter->beginChangeGesture();
    // The value arrives in the parameter's own units, such as a note number, while the host
    // expects 0 to 1, hence the conversion.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    parameter->endChangeGesture();
}

void TeskEditor::Panel::panic()
{
    // Only raises a flag on the processor; no note is stopped within this call. Pressing again
    // while the flag is still set changes nothing, and the status text appears at once either way.
    processor.panicRequested.exchange (true);
    statusCallback ("ALL NOTES OFF");
}
