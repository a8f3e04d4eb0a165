/*
 * Declares the parameters in one table and turns that table into the layout JUCE's value tree
 * state takes. Small helpers append a definition each; a common block is added for each of the
 * three sections, then the organ, strings, synth and master parameters follow.
 * parameterDefinitions builds the table once, and both findParameterDefinition and
 * createParameterLayout read it. Defaults are held as floats in real units whatever the kind, and
 * converted when the JUCE parameter is made.
 */
#include "processor/ParameterLayout.h"

#include "processor/ChoiceLists.h"

#include <cmath>

// organSection with "lo" gives "org_lo". A number that is neither organ nor strings falls through
// to "syn_", so a wrong section yields a synth id, not an error. The table and the factory patches
// both build section ids here, which keeps them matching.
juce::String makeParamId (int section, const juce::String& suffix)
{
    const char* prefix = section == organSection ? "org_" : section == stringsSection ? "str_" : "syn_";
    return juce::String (prefix) + suffix;
}

juce::String sectionName (int section)
{
    return section == organSection ? "Organ" : section == stringsSection ? "Strings" : "Synth";
}

// Puts mid at half the travel. JUCE raises a value's share of the span to the power skew, so skew
// must solve share ^ skew = 0.5. For 20, 20000 and 1000 the share is 980 / 19980, about 0.049, and
// the skew about 0.23. mid must lie strictly between min and max: at max the divisor would be log
// 1 = 0.
juce::NormalisableRange<float> skewedRange (float min, float max, float mid)
{
    const float skew = std::log (0.5f) / std::log ((mid - min) / (max - min));
    return { min, max, 0.0f, skew };
}

juce::NormalisableRange<float> unitRange() { return { 0.0f, 1.0f, 0.0f, 1.0f }; }

// Half the travel covers 0.001 to 0.5, which gives short times finer control than long ones.
juce::NormalisableRange<float> envelopeTimeRange() { return skewedRange (0.001f, 10.0f, 0.5f); }

namespace
{
using Kind = ParameterDefinition::Kind;
using Range = juce::NormalisableRange<float>;

// A range whose mid point is given as its proportion p of the travel.
Range proportionRange (float min, float max, float p) { return { min, max, 0.0f, std::log (0.5f) / std::log (p) }; }
Range linearRange (float min, float max) { return { min, max, 0.0f, 1.0f }; }
Range steppedRange (int min, int max) { return { float (min), float (max), 1.0f, 1.0f }; }

// Keeps definitions in call order, which becomes the order in which parameters join the layout.
struct DefinitionList
{
    std::vector<ParameterDefinition> list;

    void boolean (const juce::String& id, const juce::String& name, bool value)
    {
        list.push_back ({ id, name, Kind::boolean, steppedRange (0, 1), value ? 1.0f : 0.0f, {} });
    }
    void integer (const juce::String& id, const juce::String& name, int min, int max, int value)
    {
        list.push_back ({ id, name, Kind::integer, steppedRange (min, max), float (value), {} });
    }
    // The range follows from the list: five names give 0 to 4. index counts from 0 and must fall
    // inside the list, which must not be empty, or the range would end at -1.
    void choice (const juce::String& id, const juce::String& name, const juce::StringArray& choices, int index)
    {
        list.push_back ({ id, name, Kind::choice, steppedRange (0, choices.size() - 1), float (index), choices });
    }
    void floating (const juce::String& id, const juce::String& name, Range range, float value)
    {
        list.push_back ({ id, name, Kind::floating, range, value, {} });
    }
};

// Per-section defaults that differ between organ, strings and synth.
struct SectionDefaults
{
    // The organ's 36 to 59 lies below the 60 to 96 that strings and synth share, so the defaults
    // form a keyboard split.
    int lo, hi;
    float pan, echo, reverb;
    int fmode;
    int slots[3];
    bool phaserBypass;
    float drive;
};

// Indexed by section number, so the rows must stay in that order. Values follow the fields above:
// the third row reads keys 60 to 96, pan 0.2, echo 0.25, reverb 0.35, filter mode 2, slots 5, 0,
// 0, bypass off, drive 0.2.
constexpr SectionDefaults sectionDefaults[3] = {
    { 36, 59, 0.0f, 0.0f, 0.15f, 0, { 7, 1, 0 }, false, 0.3f },
    { 60, 96, -0.2f, 0.0f, 0.35f, 0, { 4, 2, 0 }, true, 0.2f },
    { 60, 96, 0.2f, 0.25f, 0.35f, 2, { 5, 0, 0 }, false, 0.2f },
};

// Appends the 57 parameters the sections have in common; defaults differ only where def is read. s
// must be 0 to 2, as it indexes sectionDefaults directly. One parameter added here adds three to
// the table.
void addSectionBlock (DefinitionList& d, int s)
{
    const auto& def = sectionDefaults[s];
    const auto unit = unitRange();
    const auto envTime = envelopeTimeRange();
    const auto id = [s] (const char* suffix) { return makeParamId (s, suffix); };
    // Name suffixes start with a space because they are joined straight onto the section name.
    const auto name = [s] (const char* suffix) { return sectionName (s) + suffix; };

    d.boolean (id ("on"), name (" On"), true);
    d.integer (id ("lo"), name (" Low Key"), 0, 127, def.lo);
    d.integer (id ("hi"), name (" High Key"), 0, 127, def.hi);
    d.floating (id ("level"), name (" Level"), unit, 0.75f);
    d.floating (id ("pan"), name (" Pan"), linearRange (-1.0f, 1.0f), def.pan);
    d.floating (id ("echo"), name (" Echo Send"), unit, def.echo);
    d.floating (id ("reverb"), name (" Reverb Send"), unit, def.reverb);
    d.choice (id ("fmode"), name (" Filter Mode"), filterModeNames(), def.fmode);
    d.choice (id ("ftype"), name (" Filter Type"), filterTypeNames(), 0);
    d.boolean (id ("flink"), name (" Filter Link"), false);
    d.floating (id ("cutoff"), name (" Cutoff"), skewedRange (20.0f, 20000.0f, 1000.0f), 2000.0f);
    d.floating (id ("res"), name (" Resonance"), unit, 0.2f);
    d.floating (id ("fdrive"), name (" Filter Drive"), unit, 0.0f);
    d.floating (id ("key"), name (" Key Track"), unit, 0.5f);
    d.floating (id ("fenv"), name (" Filter Env"), linearRange (-4.0f, 4.0f), 2.0f);
    d.floating (id ("fvel"), name (" Filter Velocity"), unit, 0.3f);
    d.floating (id ("fa"), name (" Filter Attack"), envTime, 0.005f);
    d.floating (id ("fd"), name (" Filter Decay"), envTime, 0.4f);
    d.floating (id ("fs"), name (" Filter Sustain"), unit, 0.4f);
    d.floating (id ("fr"), name (" Filter Release"), envTime, 0.3f);
    d.floating (id ("flforate"), name (" Filter LFO Rate"), skewedRange (0.02f, 20.0f, 1.0f), 0.5f);
    d.floating (id ("flfodep"), name (" Filter LFO Depth"), unit, 0.0f);
    d.choice (id ("flfoshape"), name (" Filter LFO Shape"), { "Sine", "Triangle", "Square", "Saw", "S&H" }, 0);
    d.boolean (id ("flfosync"), name (" Filter LFO Sync"), false);
    d.choice (id ("flfodiv"), name (" Filter LFO Division"), divisionNames(), 2);
    // Ids count slots from 1 and the defaults array from 0, hence slot - 1. The organ's first pass
    // gives "org_slot1", "Organ Slot 1" and default 7.
    for (int slot = 1; slot <= 3; ++slot)
        d.choice (makeParamId (s, "slot" + juce::String (slot)), sectionName (s) + " Slot " + juce::String (slot),
                  effectShortNames(), def.slots[slot - 1]);
    d.boolean (id ("phbyp"), name (" Phaser Bypass"), def.phaserBypass);
    d.floating (id ("rotbal"), name (" Rotary Horn/Drum"), unit, 0.5f);
    d.floating (id ("rotdrv"), name (" Rotary Drive"), unit, 0.2f);
    d.floating (id ("rotwid"), name (" Rotary Width"), unit, 0.8f);
    d.choice (id ("enstype"), name (" Ensemble Type"), { "Three-phase", "Lattice" }, 0);
    d.floating (id ("ensdep"), name (" Ensemble Depth"), unit, 0.7f);
    d.floating (id ("ensmix"), name (" Ensemble Mix"), unit, 0.7f);
    // Snaps to whole numbers from 2 to 8 but stays a floating kind, so it becomes an
    // AudioParameterFloat, not an AudioParameterInt.
    d.floating (id ("vxsing"), name (" Choir Singers"), Range (2.0f, 8.0f, 1.0f, 1.0f), 6.0f);
    d.floating (id ("vxdrift"), name (" Choir Drift"), unit, 0.5f);
    d.floating (id ("vxmix"), name (" Choir Mix"), unit, 0.6f);
    d.floating (id ("phrate"), name (" Phaser Rate"), unit, 0.3f);
    d.floating (id ("phdep"), name (" Phaser Depth"), unit, 0.7f);
    d.floating (id ("phfb"), name (" Phaser Feedback"), unit, 0.3f);
    d.floating (id ("chrate"), name (" Chorus Rate"), unit, 0.3f);
    d.floating (id ("chdep"), name (" Chorus Depth"), unit, 0.5f);
    d.floating (id ("chmix"), name (" Chorus Mix"), unit, 0.4f);
    d.floating (id ("trrate"), name (" Tremolo Rate"), unit, 0.5f);
    d.floating (id ("trdep"), name (" Tremolo Depth"), unit, 0.4f);
    d.floating (id ("trpan"), name (" Tremolo Auto-pan"), unit, 0.0f);
    d.choice (id ("drvtype"), name (" Drive Type"), { "Valve", "Transistor", "Fuzz" }, 0);
    d.floating (id ("drive"), name (" Drive"), unit, def.drive);
    d.floating (id ("drvtone"), name (" Drive Tone"), unit, 0.5f);
    d.choice (id ("amptype"), name (" Amp Type"), { "Combo", "British", "Stack", "Bass" }, 0);
    d.floating (id ("ampgain"), name (" Amp Gain"), unit, 0.35f);
    d.floating (id ("ampbass"), name (" Amp Bass"), unit, 0.5f);
    d.floating (id ("ampmid"), name (" Amp Mid"), unit, 0.5f);
    d.floating (id ("amptreb"), name (" Amp Treble"), unit, 0.5f);
    d.choice (id ("ampcab"), name (" Amp Cabinet"), { "1x12 Open", "4x12 Closed", "Direct" }, 0);
    d.floating (id ("amplevel"), name (" Amp Level"), unit, 0.5f);
}

void addOrganParameters (DefinitionList& d)
{
    static const char* footages[] = { "16'", "5 1/3'", "8'", "4'", "2 2/3'", "2'", "1 3/5'", "1 1/3'", "1'" };
    static const int barDefaults[] = { 8, 8, 8, 0, 0, 0, 0, 0, 0 };
    // Footage and default are matched by position: org_bar1 is "Drawbar 16'" with default 8,
    // org_bar9 is "Drawbar 1'" with default 0. FactoryPatch::drawbars writes to the same nine ids.
    for (int i = 0; i < 9; ++i)
        d.integer ("org_bar" + juce::String (i + 1), juce::String ("Drawbar ") + footages[i], 0, 8, barDefaults[i]);

    d.boolean ("org_perc", "Percussion", true);
    d.boolean ("org_perc3", "Percussion 3rd", true);
    d.boolean ("org_percsoft", "Percussion Soft", false);
    d.boolean ("org_percfast", "Percussion Fast", true);
    d.floating ("org_click", "Key Click", unitRange(), 0.4f);
    d.floating ("org_leak", "Leakage", unitRange(), 0.15f);
    d.choice ("org_scanner", "Vibrato Chorus", scannerModeNames(), 6);
}

void addStringsParameters (DefinitionList& d)
{
    const auto unit = unitRange();
    d.floating ("str_f16", "Strings 16'", unit, 0.0f);
    d.floating ("str_f8", "Strings 8'", unit, 1.0f);
    d.floating ("str_f4", "Strings 4'", unit, 0.75f);
    d.choice ("str_wave", "Strings Wave", { "Saw", "Pulse", "Mix" }, 0);
    d.floating ("str_pw", "Strings Pulse Width", linearRange (0.1f, 0.5f), 0.3f);
    d.choice ("str_voicing", "Strings Voicing", voicingNames(), 0);
    d.floating ("str_brill", "Brilliance", linearRange (-12.0f, 12.0f), 0.0f);
    d.floating ("str_cresc", "Crescendo", skewedRange (0.005f, 4.0f, 0.3f), 0.18f);
    d.floating ("str_release", "Strings Release", skewedRange (0.02f, 8.0f, 1.0f), 1.1f);
    d.boolean ("str_free", "Strings Free Mode", false);
    d.floating ("str_detune", "Strings Free Detune", linearRange (0.0f, 25.0f), 8.0f);
    d.floating ("str_vowel", "Vowel", unit, 0.35f);
    d.floating ("str_formant", "Formant", unit, 0.33f);
    d.floating ("str_breath", "Breath", unit, 0.15f);
}

void addSynthParameters (DefinitionList& d)
{
    const auto unit = unitRange();
    const auto envTime = envelopeTimeRange();
    d.choice ("syn_w1", "Osc 1 Wave", wavetableNames(), 1);
    d.floating ("syn_width", "Osc 1 Width", unit, 0.3f);
    d.floating ("syn_move", "Osc 1 Move", unit, 0.4f);
    d.choice ("syn_w2", "Osc 2 Wave", osc2WaveNames(), 0);
    d.floating ("syn_pd", "Osc 2 PD Amount", unit, 0.5f);
    d.integer ("syn_oct1", "Osc 1 Octave", -2, 2, 0);
    d.integer ("syn_oct2", "Osc 2 Octave", -2, 2, 0);
    d.integer ("syn_coarse", "Osc 2 Coarse", -24, 24, 0);
    d.floating ("syn_fine", "Osc 2 Fine", linearRange (-50.0f, 50.0f), -7.0f);
    d.boolean ("syn_sync", "Osc 2 Sync", false);
    d.floating ("syn_sweep", "Osc 2 Sweep", linearRange (-48.0f, 48.0f), 0.0f);
    // The last argument is a share of the span, not a time: 0.001 + 0.03980796 x 4.999 puts 0.2 at
    // half travel. The decay below likewise comes to 0.4.
    d.floating ("syn_swa", "Sweep Attack", proportionRange (0.001f, 5.0f, 0.03980796f), 0.001f);
    d.floating ("syn_swd", "Sweep Decay", proportionRange (0.005f, 5.0f, 0.079079084f), 0.3f);
    d.floating ("syn_m1", "Osc 1 Level", unit, 0.8f);
    d.floating ("syn_m2", "Osc 2 Level", unit, 0.6f);
    d.floating ("syn_sub", "Sub Level", unit, 0.2f);
    d.floating ("syn_noise", "Noise Level", unit, 0.0f);
    d.floating ("syn_ring", "Ring Level", unit, 0.0f);
    d.floating ("syn_a", "Amp Attack", envTime, 0.005f);
    d.floating ("syn_d", "Amp Decay", envTime, 0.4f);
    d.floating ("syn_s", "Amp Sustain", unit, 0.8f);
    d.floating ("syn_r", "Amp Release", envTime, 0.3f);
    d.floating ("syn_vel", "Velocity", unit, 0.6f);
    d.floating ("syn_glide", "Glide", proportionRange (0.0f, 2.0f, 0.1f), 0.0f);
    // 0.05 + 0.19799498 x 19.95 puts 4 at half travel, so the default of 5 lies a little above the
    // middle.
    d.floating ("syn_lforate", "Vibrato Rate", proportionRange (0.05f, 20.0f, 0.19799498f), 5.0f);
    d.floating ("syn_lfopitch", "LFO Pitch", unit, 0.0f);
    d.floating ("syn_spread", "Voice Spread", unit, 0.4f);
}

void addMasterParameters (DefinitionList& d)
{
    const auto unit = unitRange();
    d.floating ("mst_echo", "Echo Level", unit, 0.25f);
    d.choice ("mst_echotime", "Echo Time", { "1/16", "1/8", "1/8.", "1/4", "1/4.", "1/2" }, 2);
    d.floating ("mst_echofb", "Echo Repeats", unit, 0.35f);
    d.floating ("mst_reverb", "Reverb Level", unit, 0.35f);
    d.floating ("mst_revsize", "Reverb Size", unit, 0.5f);
    d.floating ("mst_volume", "Volume", unit, 0.75f);
    // Takes the factory patch trims, whose extremes of -12.2 and 18.4 fit inside this range.
    d.floating ("mst_patch", "Patch Level", linearRange (-30.0f, 24.0f), 0.0f);
    d.boolean ("mst_rotfast", "Rotary Fast", false);
}
} // namespace

// The lambda runs once, on the first call. The table is constant afterwards, so pointers and
// references into it stay valid.
const std::vector<ParameterDefinition>& parameterDefinitions()
{
    static const std::vector<ParameterDefinition> definitions = []
    {
        DefinitionList d;
        d.list.reserve (numParameters);
        for (int s = 0; s < 3; ++s)
            addSectionBlock (d, s);
        addOrganParameters (d);
        addStringsParameters (d);
        addSynthParameters (d);
        addMasterParameters (d);
        // 3 x 57 for the sections plus 16, 14, 27 and 8 for organ, strings, synth and master makes
        // 236, which numParameters must equal. jassert checks this in debug builds only, so change
        // the constant together with the table.
        jassert (d.list.size() == numParameters);
        // A member of a local is not moved by return alone; without std::move the vector would be
        // copied.
        return std::move (d.list);
    }();
    return definitions;
}

// Scans from the front with a case-sensitive compare and returns a pointer into the static table,
// which the caller must not delete. An unknown id gives null, so test the result before using it.
const ParameterDefinition* findParameterDefinition (const juce::String& id)
{
    for (auto& def : parameterDefinitions())
        if (def.id == id)
            return &def;
    return nullptr;
}

// Gives the id version hint 1, as the three helpers below do, and passes ownership of the
// parameter to the layout.
void addBoolParameter (juce::AudioProcessorValueTreeState::ParameterLayout& layout, const juce::String& id,
                       const juce::String& name, bool defaultValue)
{
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, 1 }, name, defaultValue));
}

void addIntParameter (juce::AudioProcessorValueTreeState::ParameterLayout& layout, const juce::String& id,
                      const juce::String& name, int minimum, int maximum, int defaultValue)
{
    layout.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { id, 1 }, name, minimum, maximum, defaultValue));
}

// Needs no range, as JUCE derives 0 to size - 1 from the choices, the same as the table holds.
void addChoiceParameter (juce::AudioProcessorValueTreeState::ParameterLayout& layout, const juce::String& id,
                         const juce::String& name, const juce::StringArray& choices, int defaultIndex)
{
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { id, 1 }, name, choices, defaultIndex));
}

void addFloatParameter (juce::AudioProcessorValueTreeState::ParameterLayout& layout, const juce::String& id,
                        const juce::String& name, juce::NormalisableRange<float> range, float defaultValue)
{
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 1 }, name, range, defaultValue));
}

// Makes new parameter objects on each call, in table order, and returns the layout that owns them.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    for (auto& def : parameterDefinitions())
    {
        switch (def.kind)
        {
            // The default is stored as 0 or 1, so comparing with 0.5 recovers the switch.
            case Kind::boolean:  addBoolParameter (layout, def.id, def.name, def.defaultValue >= 0.5f); break;
            // The casts lose nothing: these limits and defaults started as small ints, which a
            // float holds exactly.
            case Kind::integer:  addIntParameter (layout, def.id, def.name, int (def.range.start), int (def.range.end), int (def.defaultValue)); break;
            case Kind::choice:   addChoiceParameter (layout, def.id, def.name, def.choices, int (def.defaultValue)); break;
            case Kind::floating: addFloatParameter (layout, def.id, def.name, def.range, def.defaultValue); break;
        }
    }
    return layout;
}
