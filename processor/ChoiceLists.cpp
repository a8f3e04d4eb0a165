/*
 * Holds the names behind the instrument's choice parameters and turns parameter values into short
 * readouts. The lists are read by index, so the order of entries is what ties a full name, its
 * short form and, for divisions, its length in beats together; inserting or moving an entry means
 * doing the same in its counterpart. Readouts are chosen by the ending of the parameter ID, with
 * the parameter's range deciding for IDs that match no ending.
 */
#include "processor/ChoiceLists.h"

#include "processor/ParameterLayout.h"

#include <cmath>

namespace
{
juce::StringArray makeList (std::initializer_list<const char*> texts)
{
    juce::StringArray list;
    for (auto* t : texts)
        list.add (juce::String::fromUTF8 (t));
    return list;
}

// Builds a label of at most four characters that keeps the digits and fills the room before them
// with leading letters. "Resonant 16" becomes "RE16" and "Organ 8' 4' 2'" becomes "O842". Labels
// are not unique: "Peak" and "Peaked sine" both give "PEAK", so a label can't be used to find its
// wave.
juce::String shortWaveName (const juce::String& name)
{
    juce::String base;
    for (auto c : name)
        if (c != ' ' && c != '.' && c != '&' && c != '\'')
            base += juce::String::charToString (c);
    base = base.toUpperCase();

    juce::String digits;
    for (auto c : base)
        if (c >= '0' && c <= '9')
            digits += juce::String::charToString (c);

    // The letters are simply the start of `base`, so a name needs its digits after them; a digit
    // among those first characters would show up twice.
    const int letterCount = 4 - digits.length();
    const auto letters = letterCount > 0 ? base.substring (0, letterCount) : juce::String();
    const auto text = letters.isEmpty() ? digits : letters + digits;
    return text.substring (0, 4);
}

// Milliseconds below a second, seconds with two decimals above.
juce::String timeText (float v)
{
    if (v < 1.0f)
        return juce::String (juce::roundToInt (v * 1000.0f)) + "MS";
    return juce::String (v, 2) + "S";
}

// A negative number brings its own minus, so just the plus is added here. Zero counts as positive.
juce::String signedPrefix (float v) { return v >= 0.0f ? "+" : ""; }
} // namespace

const juce::StringArray& wavetableNames()
{
    static const juce::StringArray list = makeList ({
        "Sine", "Saw", "Ramp", "Soft Ramp", "Peak Ramp", "Square", "Triangle", "Peak", "Octava",
        "Cluster 1", "Cluster 2",
        "Peaked sine", "Half sine", "Half peaked", "Double sine", "Double peaked", "Double rect.",
        "Double rect. pk", "All bright", "All 1/n", "All soft", "All flat 16", "Odd bright", "Odd 1/n",
        "Odd soft", "Odd flat 9", "Even", "Organ 8' 4' 2'", "Organ full", "Formant 2", "Formant 3",
        "Formant 4", "Formant 5", "Formant 6", "Formant 8", "Formant 11", "Formant 15", "Formant 20",
        "Resonant 4", "Resonant 8", "Resonant 16", "Resonant 32", "Vowel A", "Vowel E", "Vowel I",
        "Vowel O", "Vowel U", "Strings", "Brass", "Reed", "Clarinet", "Oboe", "Flute", "Pipe",
        "Harpsichord", "Glass", "Metal", "Fifths", "Sync 2.5", "Sync 3.5", "Sync 5.5", "Digital 1",
        "Digital 2", "Digital 3" });
    return list;
}

const juce::StringArray& wavetableShortNames()
{
    static const juce::StringArray list = []
    {
        juce::StringArray shortNames;
        // Derived in the order of the full names, so a wave has the same index in both lists and a
        // new wave gets its label automatically.
        for (auto& name : wavetableNames())
            shortNames.add (shortWaveName (name));
        return shortNames;
    }();
    return list;
}

const juce::StringArray& osc2WaveNames()
{
    static const juce::StringArray list = makeList ({
        "Saw", "Pulse", "Triangle", "Sine", "Saw+Square", "PD Saw", "PD Square", "PD Pulse",
        "PD Double Sine", "PD Saw-Pulse", "PD Reso Saw", "PD Reso Tri", "PD Reso Trap" });
    return list;
}

const juce::StringArray& osc2ShortNames()
{
    // Written by hand, entry for entry beside osc2WaveNames: index 9 is "PD Saw-Pulse" there and
    // "PDSP" here.
    static const juce::StringArray list = makeList ({
        "SAW", "PULS", "TRI", "SINE", "SWSQ", "PDSW", "PDSQ", "PDPL", "PDDS", "PDSP", "RSAW", "RTRI", "RTRP" });
    return list;
}

const juce::StringArray& effectShortNames()
{
    // Follows the order of effectNames, where index 3 is "Choir" for the "VOX" here.
    static const juce::StringArray list = makeList ({ "----", "ROT", "ENS", "VOX", "PHAS", "CHOR", "TREM", "DRV", "AMP" });
    return list;
}

const juce::StringArray& effectNames()
{
    static const juce::StringArray list = makeList ({
        "None", "Rotary", "Ensemble", "Choir", "Phaser", "Chorus", "Tremolo", "Drive", "Amp" });
    return list;
}

const juce::StringArray& filterTypeNames()
{
    static const juce::StringArray list = makeList ({ "LP24", "LP12", "BP", "HP", "Notch", "Vowel" });
    return list;
}

const juce::StringArray& filterModeNames()
{
    static const juce::StringArray list = makeList ({ "OFF", "PARA", "POLY" });
    return list;
}

const juce::StringArray& scannerModeNames()
{
    static const juce::StringArray list = makeList ({ "Off", "V1", "V2", "V3", "C1", "C2", "C3" });
    return list;
}

const juce::StringArray& voicingNames()
{
    static const juce::StringArray list = makeList ({ "Violin", "Viola", "Cello", "Full", "Choir" });
    return list;
}

const juce::StringArray& divisionNames()
{
    static const juce::StringArray list = makeList ({
        "4 Bars", "2 Bars", "1 Bar", "1/2", "1/4", "1/8", "1/16", "1/2T", "1/4T", "1/8T", "1/4.", "1/8." });
    return list;
}

float divisionBeats (int divisionIndex) noexcept
{
    // Runs parallel to divisionNames, with a quarter note as one beat and a bar as four. Triplets
    // last two thirds of the plain length, so "1/2T" is 4/3; dotted ones last one and a half times
    // it, so "1/4." is 1.5.
    static constexpr float beats[] = { 16.0f, 8.0f, 4.0f, 2.0f, 1.0f, 0.5f, 0.25f,
                                       4.0f / 3.0f, 2.0f / 3.0f, 1.0f / 3.0f, 1.5f, 0.75f };
    // Taken from the table itself, so the clamp follows when entries are added.
    constexpr int last = int (sizeof (beats) / sizeof (beats[0])) - 1;
    return beats[divisionIndex < 0 ? 0 : (divisionIndex > last ? last : divisionIndex)];
}

juce::String formatParameterValue (const juce::String& parameterId, float v)
{
    // Endings are compared so that parameters with different prefixes share one format. The first
    // match returns, which keeps these cases ahead of the range-based fallback at the end.
    const auto& id = parameterId;

    if (id.endsWith ("cutoff"))
        return v >= 1000.0f ? juce::String (v / 1000.0f, 1) + "K" : juce::String (juce::roundToInt (v));

    if (id.endsWith ("pan"))
    {
        // Values this close to the middle read as centred; beyond them the side becomes a letter
        // and the amount a percentage, so -0.5 shows "L50".
        if (std::abs (v) < 0.02f)
            return "C";
        return juce::String (v < 0.0f ? "L" : "R") + juce::String (juce::roundToInt (std::abs (v) * 100.0f));
    }

    if (id.endsWith ("sweep"))
        return signedPrefix (v) + juce::String (juce::roundToInt (v)) + " ST";

    if (id.endsWith ("swa") || id.endsWith ("swd"))
        return timeText (v);

    if (id.endsWith ("formant"))
    {
        // An exponential curve from 0.7 at v = 0 to about 1.7 at v = 1. The word comes from the
        // resulting factor, not from v: 0.5 gives about 1.09 and reads "MALE 1.09".
        const float f = 0.7f * std::pow (2.4285715f, v);
        const char* word = f < 0.9f ? "DEEP " : f < 1.1f ? "MALE " : f < 1.25f ? "FEMALE " : f < 1.45f ? "CHILD " : "TINY ";
        return juce::String (word) + juce::String (f, 2);
    }

    if (id.endsWith ("flfodiv"))
    {
        const int index = juce::roundToInt (v);
        const auto& names = divisionNames();
        // An index outside the list gives an empty readout, whereas divisionBeats clamps it to an
        // end.
        return juce::isPositiveAndBelow (index, names.size()) ? names[index].toUpperCase() : juce::String();
    }

    // Slow rates keep a second decimal: 0.85 shows "0.85HZ", while 12.34 shows "12.3HZ".
    if (id.endsWith ("flforate") || id.endsWith ("lforate"))
        return juce::String (v, v < 10.0f ? 2 : 1) + "HZ";

    if (id.endsWith ("fenv"))
        return signedPrefix (v) + juce::String (v, 1);

    for (auto* end : { "fa", "fd", "fr", "_a", "_d", "_r", "cresc", "release", "glide" })
        if (id.endsWith (end))
            return timeText (v);

    // Proportions read as percentages; values with a range of their own (cents, dB, singers)
    // read as themselves.
    if (auto* def = findParameterDefinition (id); def == nullptr || (def->range.start >= -1.0f && def->range.end <= 1.0f))
        return juce::String (juce::roundToInt (v * 100.0f));
    // Reached just for a known parameter whose range goes beyond -1 to 1. An ID without a
    // definition has already been treated as a proportion, 0.5 reading "50".
    return juce::String (juce::roundToInt (v));
}
