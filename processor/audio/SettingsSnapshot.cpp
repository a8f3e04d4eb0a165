/*
 * Turns the processor's live parameter values into one plain EngineSettings value. Names are
 * looked up in two ordered tables while compiling, and at run time a ParameterReader adds a
 * section's base to the resulting position and asks the processor for the value. buildSettings
 * drives it all: it walks the three section blocks, handing the filter to readSectionFilter and
 * the effects to readEffects, then reads the globals and adds tempo and bend. The tables must keep
 * the processor's parameter order, since positions are all that connects a name to its value.
 */
#include "engine/EngineSettings.h"

#include "processor/ChoiceLists.h"
#include "processor/TeskProcessor.h"

#include <cmath>
#include <iterator>
#include <type_traits>

// The snapshot runs on the audio thread once per block: every value is read by its host-order
// position through the handles the processor resolved at construction, so no ID is ever built here.

namespace
{
// Written out by hand because std::strcmp cannot be used in a constant expression, and positionIn
// has to run during compilation.
constexpr bool sameText (const char* a, const char* b)
{
    while (*a != 0 && *a == *b)
    {
        ++a;
        ++b;
    }
    // The loop also stops at the end of a, so this last comparison rejects a mere prefix: "syn_s"
    // against "syn_sub" ends with 0 against 'u' and gives false.
    return *a == *b;
}

// Linear search that returns the index of the first match, so names within one table must be
// unique: a second entry of the same name could not be reached.
template <size_t count>
constexpr int positionIn (const char* const (&names)[count], const char* name)
{
    for (size_t i = 0; i < count; ++i)
        if (sameText (names[i], name))
            return (int) i;
    throw "not a parameter of the layout";   // a compile error wherever a position is a constant
}

// The per-section block, in host order; section s occupies positions s * 57 .. s * 57 + 56.
constexpr const char* sectionSuffixes[] = {
    "on", "lo", "hi", "level", "pan", "echo", "reverb", "fmode", "ftype", "flink",
    "cutoff", "res", "fdrive", "key", "fenv", "fvel", "fa", "fd", "fs", "fr",
    "flforate", "flfodep", "flfoshape", "flfosync", "flfodiv", "slot1", "slot2", "slot3", "phbyp", "rotbal",
    "rotdrv", "rotwid", "enstype", "ensdep", "ensmix", "vxsing", "vxdrift", "vxmix", "phrate", "phdep",
    "phfb", "chrate", "chdep", "chmix", "trrate", "trdep", "trpan", "drvtype", "drive", "drvtone",
    "amptype", "ampgain", "ampbass", "ampmid", "amptreb", "ampcab", "amplevel",
};

// The organ, strings, synth and master globals that follow the three section blocks, in host order.
constexpr const char* globalIds[] = {
    "org_bar1", "org_bar2", "org_bar3", "org_bar4", "org_bar5", "org_bar6", "org_bar7", "org_bar8", "org_bar9",
    "org_perc", "org_perc3", "org_percsoft", "org_percfast", "org_click", "org_leak", "org_scanner",
    "str_f16", "str_f8", "str_f4", "str_wave", "str_pw", "str_voicing", "str_brill", "str_cresc",
    "str_release", "str_free", "str_detune", "str_vowel", "str_formant", "str_breath",
    "syn_w1", "syn_width", "syn_move", "syn_w2", "syn_pd", "syn_oct1", "syn_oct2", "syn_coarse", "syn_fine",
    "syn_sync", "syn_sweep", "syn_swa", "syn_swd", "syn_m1", "syn_m2", "syn_sub", "syn_noise", "syn_ring",
    "syn_a", "syn_d", "syn_s", "syn_r", "syn_vel", "syn_glide", "syn_lforate", "syn_lfopitch", "syn_spread",
    "mst_echo", "mst_echotime", "mst_echofb", "mst_reverb", "mst_revsize", "mst_volume", "mst_patch", "mst_rotfast",
};

// Catches a name added to or dropped from a table without the layout's count changing too. Only
// the counts are compared: two names swapped within a table still compile, and each would then
// read the other's value.
static_assert (std::size (sectionSuffixes) == (size_t) parametersPerSection);
static_assert (3 * std::size (sectionSuffixes) + std::size (globalIds) == (size_t) numParameters);

// With 57 parameters a section this is 171, so "org_bar1" sits at 171 and "mst_rotfast", the last
// of the 65 globals, at 235.
constexpr int globalsStart = 3 * parametersPerSection;

// Positions resolved at compile time (a misspelt name does not compile).
#define TESK_SECTION_POSITION(suffix) std::integral_constant<int, positionIn (sectionSuffixes, suffix)>::value
// Already includes globalsStart, so it belongs with globalReader, whose base is 0; through a
// section reader the offset would be added twice. The integral_constant forces the search to
// happen at compile time.
#define TESK_GLOBAL_POSITION(id) std::integral_constant<int, globalsStart + positionIn (globalIds, id)>::value

// Parameter values are whole numbers for ints and choices; anything that is not a number reads as 0.
int truncated (float value) noexcept
{
    // NaN fails both comparisons and so gives 0, as do infinities and huge values. The range test
    // must come before the cast, because converting a float that does not fit an int is undefined
    // behaviour. The cast drops the fraction rather than rounding.
    return (value > -1.0e9f && value < 1.0e9f) ? (int) value : 0;
}

// Any index other than the organ's or the strings' falls back to the synth, so a stray section
// number cannot lead to a base outside the three blocks.
int clampedSection (int section) noexcept
{
    return section == organSection || section == stringsSection ? section : synthSection;
}

// Reads one section's block (or the globals) of the live parameters.
struct ParameterReader
{
    // Held by reference, so a reader must not outlive the processor; the readers here are locals
    // that last for one call.
    const TeskProcessor& processor;
    int base;   // 0 for the globals, whose positions are absolute

    // For example "cutoff" is entry 10 of the section table: with a base of 57 it is read at
    // position 67, with a base of 114 at 124.
    float value (int position) const noexcept { return processor.parameterValue (base + position); }
    int integer (int position) const noexcept { return truncated (value (position)); }
    // Switches are floats too; the threshold lies midway between 0 and 1, and NaN reads as off.
    bool flag (int position) const noexcept { return value (position) > 0.5f; }
};

ParameterReader sectionReader (const TeskProcessor& processor, int section) noexcept
{
    return { processor, clampedSection (section) * parametersPerSection };
}

ParameterReader globalReader (const TeskProcessor& processor) noexcept
{
    return { processor, 0 };
}

// Copies the effect values from the block that `in` points at. The filter link has no influence
// here: a linked section keeps its own effects. `fast` comes from the caller because it is not a
// section parameter.
void readEffects (const ParameterReader& in, bool fast, EffectSettings& out) noexcept
{
#define TESK_P(suffix) TESK_SECTION_POSITION (suffix)
    out.rotaryFast = fast;
    out.rotbal = in.value (TESK_P ("rotbal"));
    out.rotdrv = in.value (TESK_P ("rotdrv"));
    out.rotwid = in.value (TESK_P ("rotwid"));
    out.enstype = in.integer (TESK_P ("enstype"));
    out.ensdep = in.value (TESK_P ("ensdep"));
    out.ensmix = in.value (TESK_P ("ensmix"));
    out.vxsing = in.value (TESK_P ("vxsing"));
    out.vxdrift = in.value (TESK_P ("vxdrift"));
    out.vxmix = in.value (TESK_P ("vxmix"));
    out.phbyp = in.flag (TESK_P ("phbyp"));
    out.phrate = in.value (TESK_P ("phrate"));
    out.phdep = in.value (TESK_P ("phdep"));
    out.phfb = in.value (TESK_P ("phfb"));
    out.chrate = in.value (TESK_P ("chrate"));
    out.chdep = in.value (TESK_P ("chdep"));
    out.chmix = in.value (TESK_P ("chmix"));
    out.trrate = in.value (TESK_P ("trrate"));
    out.trdep = in.value (TESK_P ("trdep"));
    out.trpan = in.value (TESK_P ("trpan"));
    out.drvtype = in.integer (TESK_P ("drvtype"));
    out.drive = in.value (TESK_P ("drive"));
    out.drvtone = in.value (TESK_P ("drvtone"));
    out.amptype = in.integer (TESK_P ("amptype"));
    out.ampcab = in.integer (TESK_P ("ampcab"));
    out.ampgain = in.value (TESK_P ("ampgain"));
    out.ampbass = in.value (TESK_P ("ampbass"));
    out.ampmid = in.value (TESK_P ("ampmid"));
    out.amptreb = in.value (TESK_P ("amptreb"));
    out.amplevel = in.value (TESK_P ("amplevel"));
#undef TESK_P
}
} // namespace

// Converts the echo time choice to a length in beats. Indices outside the table are clamped to its
// ends: -1 gives 0.25, 3 gives 1.0 and 9 gives 2.0.
float echoBeats (int echoTimeIndex) noexcept
{
    static constexpr float beats[] = { 0.25f, 0.5f, 0.75f, 1.0f, 1.5f, 2.0f };
    constexpr int last = (int) std::size (beats) - 1;
    return beats[echoTimeIndex < 0 ? 0 : (echoTimeIndex > last ? last : echoTimeIndex)];
}

// Decibels to linear gain, 10^(dB/20): 0 dB gives 1, -20 dB gives 0.1. At -100 dB and below the
// result is exactly 0 instead of a tiny remainder, and NaN also ends up as 0.
float patchGain (float decibels) noexcept
{
    return decibels > -100.0f ? std::pow (10.0f, 0.05f * decibels) : 0.0f;
}

// Either source alone is enough for fast, so releasing the wheel's switch does not slow the rotary
// while the parameter is on.
bool rotaryFast (float rotaryFastValue, bool modWheelSwitch) noexcept
{
    return rotaryFastValue > 0.5f || modWheelSwitch;
}

// Fills only the filter fields of `out`; the caller sets the others.
void readSectionFilter (const TeskProcessor& processor, int section, SectionSettings& out) noexcept
{
#define TESK_P(suffix) TESK_SECTION_POSITION (suffix)
    const auto own = sectionReader (processor, section);
    // With "flink" on, the values below come from the synth's block instead of the section's. The
    // link itself is read from the section's own block, and for the synth it changes nothing, as
    // both readers then have the same base.
    const auto source = own.flag (TESK_P ("flink")) ? sectionReader (processor, synthSection) : own;

    // Read from `own` even when linked, so a linked section still keeps its own fmode.
    out.fmode = own.integer (TESK_P ("fmode"));
    out.ftype = source.integer (TESK_P ("ftype"));
    out.cutoff = source.value (TESK_P ("cutoff"));
    out.res = source.value (TESK_P ("res"));
    out.fdrive = source.value (TESK_P ("fdrive"));
    out.key = source.value (TESK_P ("key"));
    out.fenv = source.value (TESK_P ("fenv"));
    out.fvel = source.value (TESK_P ("fvel"));
    out.fa = source.value (TESK_P ("fa"));
    out.fd = source.value (TESK_P ("fd"));
    out.fs = source.value (TESK_P ("fs"));
    out.fr = source.value (TESK_P ("fr"));
    out.flfosync = source.flag (TESK_P ("flfosync"));
    // The engine receives the division as a length in beats, not as the choice's index.
    out.divisionBeats = divisionBeats (source.integer (TESK_P ("flfodiv")));
    out.flforate = source.value (TESK_P ("flforate"));
    out.flfodep = source.value (TESK_P ("flfodep"));
    out.flfoshape = source.integer (TESK_P ("flfoshape"));
#undef TESK_P
}

// Builds the whole snapshot by value and leaves the processor unchanged. Tempo and bend are not
// read from parameters here, so the caller supplies them for the block.
EngineSettings TeskProcessor::buildSettings (double tempo, float bend) const
{
#define TESK_P(suffix) TESK_SECTION_POSITION (suffix)
#define TESK_G(id) TESK_GLOBAL_POSITION (id)
    EngineSettings settings;
    const auto global = globalReader (*this);
    // Worked out once ahead of the loop, so all three sections get the same rotary speed within a
    // snapshot.
    const bool fast = rotaryFast (global.value (TESK_G ("mst_rotfast")), modWheelSwitch);

    // `s` picks both the parameter block and the slot in settings.sections, so the two must stay
    // in the same order.
    for (int s = 0; s < 3; ++s)
    {
        const auto in = sectionReader (*this, s);
        auto& out = settings.sections[(size_t) s];
        out.on = in.flag (TESK_P ("on"));
        out.lo = in.integer (TESK_P ("lo"));
        out.hi = in.integer (TESK_P ("hi"));
        out.level = in.value (TESK_P ("level"));
        out.pan = in.value (TESK_P ("pan"));
        out.echo = in.value (TESK_P ("echo"));
        out.reverb = in.value (TESK_P ("reverb"));
        // Takes the processor and index rather than `in`, because a linked filter has to reach
        // into the synth's block.
        readSectionFilter (*this, s, out);
        out.slot1 = in.integer (TESK_P ("slot1"));
        out.slot2 = in.integer (TESK_P ("slot2"));
        out.slot3 = in.integer (TESK_P ("slot3"));
        readEffects (in, fast, out.effects);
    }

    // A second name for the same object, not a copy; what is written through it is returned below.
    auto& g = settings;
    g.org_bar1 = global.integer (TESK_G ("org_bar1"));
    g.org_bar2 = global.integer (TESK_G ("org_bar2"));
    g.org_bar3 = global.integer (TESK_G ("org_bar3"));
    g.org_bar4 = global.integer (TESK_G ("org_bar4"));
    g.org_bar5 = global.integer (TESK_G ("org_bar5"));
    g.org_bar6 = global.integer (TESK_G ("org_bar6"));
    g.org_bar7 = global.integer (TESK_G ("org_bar7"));
    g.org_bar8 = global.integer (TESK_G ("org_bar8"));
    g.org_bar9 = global.integer (TESK_G ("org_bar9"));
    g.org_perc = global.flag (TESK_G ("org_perc"));
    g.org_perc3 = global.flag (TESK_G ("org_perc3"));
    g.org_percsoft = global.flag (TESK_G ("org_percsoft"));
    g.org_percfast = global.flag (TESK_G ("org_percfast"));
    g.org_click = global.value (TESK_G ("org_click"));
    g.org_leak = global.value (TESK_G ("org_leak"));
    g.org_scanner = global.integer (TESK_G ("org_scanner"));

    g.str_f16 = global.value (TESK_G ("str_f16"));
    g.str_f8 = global.value (TESK_G ("str_f8"));
    g.str_f4 = global.value (TESK_G ("str_f4"));
    g.str_pw = global.value (TESK_G ("str_pw"));
    g.str_brill = global.value (TESK_G ("str_brill"));
    g.str_cresc = global.value (TESK_G ("str_cresc"));
    g.str_release = global.value (TESK_G ("str_release"));
    g.str_detune = global.value (TESK_G ("str_detune"));
    g.str_vowel = global.value (TESK_G ("str_vowel"));
    g.str_breath = global.value (TESK_G ("str_breath"));
    g.str_wave = global.integer (TESK_G ("str_wave"));
    g.str_voicing = global.integer (TESK_G ("str_voicing"));
    g.str_formant = global.value (TESK_G ("str_formant"));
    g.str_free = global.flag (TESK_G ("str_free"));

    g.syn_w1 = global.integer (TESK_G ("syn_w1"));
    g.syn_w2 = global.integer (TESK_G ("syn_w2"));
    g.syn_coarse = global.integer (TESK_G ("syn_coarse"));
    g.syn_oct1 = global.integer (TESK_G ("syn_oct1"));
    g.syn_oct2 = global.integer (TESK_G ("syn_oct2"));
    g.syn_sweep = global.value (TESK_G ("syn_sweep"));
    g.syn_swa = global.value (TESK_G ("syn_swa"));
    g.syn_swd = global.value (TESK_G ("syn_swd"));
    g.syn_width = global.value (TESK_G ("syn_width"));
    g.syn_move = global.value (TESK_G ("syn_move"));
    g.syn_pd = global.value (TESK_G ("syn_pd"));
    g.syn_fine = global.value (TESK_G ("syn_fine"));
    g.syn_sync = global.flag (TESK_G ("syn_sync"));
    g.syn_m1 = global.value (TESK_G ("syn_m1"));
    g.syn_m2 = global.value (TESK_G ("syn_m2"));
    g.syn_sub = global.value (TESK_G ("syn_sub"));
    g.syn_noise = global.value (TESK_G ("syn_noise"));
    g.syn_ring = global.value (TESK_G ("syn_ring"));
    g.syn_a = global.value (TESK_G ("syn_a"));
    g.syn_d = global.value (TESK_G ("syn_d"));
    g.syn_s = global.value (TESK_G ("syn_s"));
    g.syn_r = global.value (TESK_G ("syn_r"));
    g.syn_vel = global.value (TESK_G ("syn_vel"));
    g.syn_glide = global.value (TESK_G ("syn_glide"));
    g.syn_lforate = global.value (TESK_G ("syn_lforate"));
    g.syn_lfopitch = global.value (TESK_G ("syn_lfopitch"));
    g.syn_spread = global.value (TESK_G ("syn_spread"));

    g.mst_echo = global.value (TESK_G ("mst_echo"));
    // Index and decibels are converted here and in patchGain below, so the engine gets beats and a
    // plain factor.
    g.echoBeats = echoBeats (global.integer (TESK_G ("mst_echotime")));
    g.mst_echofb = global.value (TESK_G ("mst_echofb"));
    g.mst_reverb = global.value (TESK_G ("mst_reverb"));
    g.mst_revsize = global.value (TESK_G ("mst_revsize"));
    g.mst_volume = global.value (TESK_G ("mst_volume"));
    g.patchGain = patchGain (global.value (TESK_G ("mst_patch")));

    g.tempo = tempo;
    g.pitchBend = bend;
    return settings;
#undef TESK_G
#undef TESK_P
}
