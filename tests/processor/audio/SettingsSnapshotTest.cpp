/*
 * Checks how processor parameters turn into the EngineSettings snapshot that buildSettings
 * returns. A table of named field readers lets two snapshots be compared field by field, so a test
 * can state which fields a parameter may move and catch extra changes as well as missing ones. The
 * fixture starts each test from defaults with the organ linked to a distinctive synth filter. On
 * that base the tests cover field ownership, derived values, filter linking, untouched host
 * fields, allocation-free building and non-finite parameter values.
 */
#include "engine/EngineSettings.h"
#include "engine/dsp/ExactCompare.h"

#include "common/AllocationCounter.h"
#include "common/ProcessorFixture.h"
#include "processor/ChoiceLists.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

using ProcessorFixture::setAllToDefaults;
using ProcessorFixture::setParameter;

namespace
{
// Every field of the snapshot under the name of the parameter it belongs to: section fields as
// prefix + member, globals as their member name.
struct Field
{
    std::string name;
    // Reads widen to double, so switches, integers and floats share one signature and a float
    // keeps its exact value for the equality checks.
    std::function<double (const EngineSettings&)> read;
};

// The tests see only the fields listed here: a member added to the settings but not to this table
// could change without any test noticing.
const std::vector<Field>& snapshotFields()
{
    // Built once by the immediately invoked lambda; later calls return a reference to the same
    // vector.
    static const std::vector<Field> fields = []
    {
        std::vector<Field> f;
        const char* prefixes[] = { "org_", "str_", "syn_" };
        for (size_t s = 0; s < 3; ++s)
        {
// The member name supplies both the text and the access, so the two cannot drift apart: with s =
// 1, cutoff becomes "str_cutoff" reading sections[1].cutoff. The reader captures s by value
// because it outlives the loop.
#define SECTION_FIELD(m) f.push_back ({ std::string (prefixes[s]) + #m, [s] (const EngineSettings& e) { return (double) e.sections[s].m; } });
// Effects sit one level deeper but get the same flat naming, so rotaryFast of section 0 is found
// as "org_rotaryFast".
#define EFFECT_FIELD(m) f.push_back ({ std::string (prefixes[s]) + #m, [s] (const EngineSettings& e) { return (double) e.sections[s].effects.m; } });
            SECTION_FIELD (on) SECTION_FIELD (lo) SECTION_FIELD (hi) SECTION_FIELD (level) SECTION_FIELD (pan)
            SECTION_FIELD (echo) SECTION_FIELD (reverb) SECTION_FIELD (fmode) SECTION_FIELD (ftype)
            SECTION_FIELD (cutoff) SECTION_FIELD (res) SECTION_FIELD (fdrive) SECTION_FIELD (key) SECTION_FIELD (fenv)
            SECTION_FIELD (fvel) SECTION_FIELD (fa) SECTION_FIELD (fd) SECTION_FIELD (fs) SECTION_FIELD (fr)
            SECTION_FIELD (flforate) SECTION_FIELD (flfodep) SECTION_FIELD (divisionBeats) SECTION_FIELD (flfoshape)
            SECTION_FIELD (flfosync) SECTION_FIELD (lfoValue) SECTION_FIELD (slot1) SECTION_FIELD (slot2)
            SECTION_FIELD (slot3)
            EFFECT_FIELD (rotaryFast) EFFECT_FIELD (rotbal) EFFECT_FIELD (rotdrv) EFFECT_FIELD (rotwid)
            EFFECT_FIELD (enstype) EFFECT_FIELD (ensdep) EFFECT_FIELD (ensmix) EFFECT_FIELD (vxsing)
            EFFECT_FIELD (vxdrift) EFFECT_FIELD (vxmix) EFFECT_FIELD (phbyp) EFFECT_FIELD (phrate)
            EFFECT_FIELD (phdep) EFFECT_FIELD (phfb) EFFECT_FIELD (chrate) EFFECT_FIELD (chdep) EFFECT_FIELD (chmix)
            EFFECT_FIELD (trrate) EFFECT_FIELD (trdep) EFFECT_FIELD (trpan) EFFECT_FIELD (drvtype) EFFECT_FIELD (drive)
            EFFECT_FIELD (drvtone) EFFECT_FIELD (amptype) EFFECT_FIELD (ampcab) EFFECT_FIELD (ampgain)
            EFFECT_FIELD (ampbass) EFFECT_FIELD (ampmid) EFFECT_FIELD (amptreb) EFFECT_FIELD (amplevel)
#undef SECTION_FIELD
#undef EFFECT_FIELD
        }
// These members live directly in EngineSettings, some with a section-like prefix in their own
// name, so the name is used unchanged and nothing needs capturing.
#define GLOBAL_FIELD(m) f.push_back ({ #m, [] (const EngineSettings& e) { return (double) e.m; } });
        GLOBAL_FIELD (org_bar1) GLOBAL_FIELD (org_bar2) GLOBAL_FIELD (org_bar3) GLOBAL_FIELD (org_bar4)
        GLOBAL_FIELD (org_bar5) GLOBAL_FIELD (org_bar6) GLOBAL_FIELD (org_bar7) GLOBAL_FIELD (org_bar8)
        GLOBAL_FIELD (org_bar9) GLOBAL_FIELD (org_perc) GLOBAL_FIELD (org_perc3) GLOBAL_FIELD (org_percsoft)
        GLOBAL_FIELD (org_percfast) GLOBAL_FIELD (org_click) GLOBAL_FIELD (org_leak) GLOBAL_FIELD (org_scanner)
        GLOBAL_FIELD (str_f16) GLOBAL_FIELD (str_f8) GLOBAL_FIELD (str_f4) GLOBAL_FIELD (str_pw)
        GLOBAL_FIELD (str_brill) GLOBAL_FIELD (str_cresc) GLOBAL_FIELD (str_release) GLOBAL_FIELD (str_detune)
        GLOBAL_FIELD (str_vowel) GLOBAL_FIELD (str_breath) GLOBAL_FIELD (str_wave) GLOBAL_FIELD (str_voicing)
        GLOBAL_FIELD (str_formant) GLOBAL_FIELD (str_free)
        GLOBAL_FIELD (syn_w1) GLOBAL_FIELD (syn_w2) GLOBAL_FIELD (syn_coarse) GLOBAL_FIELD (syn_oct1)
        GLOBAL_FIELD (syn_oct2) GLOBAL_FIELD (syn_sweep) GLOBAL_FIELD (syn_swa) GLOBAL_FIELD (syn_swd)
        GLOBAL_FIELD (syn_width) GLOBAL_FIELD (syn_move) GLOBAL_FIELD (syn_pd) GLOBAL_FIELD (syn_fine)
        GLOBAL_FIELD (syn_sync) GLOBAL_FIELD (syn_m1) GLOBAL_FIELD (syn_m2) GLOBAL_FIELD (syn_sub)
        GLOBAL_FIELD (syn_noise) GLOBAL_FIELD (syn_ring) GLOBAL_FIELD (syn_a) GLOBAL_FIELD (syn_d)
        GLOBAL_FIELD (syn_s) GLOBAL_FIELD (syn_r) GLOBAL_FIELD (syn_vel) GLOBAL_FIELD (syn_glide)
        GLOBAL_FIELD (syn_lforate) GLOBAL_FIELD (syn_lfopitch) GLOBAL_FIELD (syn_spread)
        GLOBAL_FIELD (mst_echo) GLOBAL_FIELD (echoBeats) GLOBAL_FIELD (mst_echofb) GLOBAL_FIELD (mst_reverb)
        GLOBAL_FIELD (mst_revsize) GLOBAL_FIELD (mst_volume) GLOBAL_FIELD (patchGain)
        GLOBAL_FIELD (tempo) GLOBAL_FIELD (ppqPosition) GLOBAL_FIELD (isPlaying) GLOBAL_FIELD (pitchBend)
#undef GLOBAL_FIELD
        return f;
    }();
    return fields;
}

// Compares exactly, without a tolerance, so even a last-place difference counts as a change. The
// result is a set, which makes the order of the field table irrelevant to the comparison with the
// expected names.
std::set<std::string> changedFields (const EngineSettings& before, const EngineSettings& after)
{
    std::set<std::string> changed;
    for (const auto& field : snapshotFields())
        if (! exactlyEqual (field.read (before), field.read (after)))
            changed.insert (field.name);
    return changed;
}

double fieldValue (const EngineSettings& settings, const std::string& name)
{
    for (const auto& field : snapshotFields())
        if (field.name == name)
            return field.read (settings);
    // A misspelt or unlisted name is recorded as a non-fatal failure, and the 0.0 merely lets the
    // calling test carry on.
    ADD_FAILURE() << "no field " << name;
    return 0.0;
}

// The filter fields a link switch redirects (everything from ftype on; fmode stays the section's).
const std::vector<std::string> linkedSuffixes = { "ftype", "cutoff", "res", "fdrive", "key", "fenv", "fvel", "fa", "fd",
                                                  "fs", "fr", "flforate", "flfodep", "flfodiv", "flfoshape", "flfosync" };

bool isLinkedSuffix (const std::string& suffix)
{
    for (const auto& s : linkedSuffixes)
        if (s == suffix)
            return true;
    return false;
}

// The snapshot field a section parameter suffix lands in.
std::string fieldOfSuffix (const std::string& suffix)
{
    // The division parameter holds a list index while the snapshot holds its length in beats,
    // hence the different name. The other linked suffixes match their field names.
    return suffix == "flfodiv" ? "divisionBeats" : suffix;
}

// A legal value of the parameter that differs from `current`.
float otherLegalValue (const ParameterDefinition& definition, float current)
{
    const auto& range = definition.range;
    switch (definition.kind)
    {
        case ParameterDefinition::Kind::boolean:
            return current > 0.5f ? 0.0f : 1.0f;
        case ParameterDefinition::Kind::integer:
        case ParameterDefinition::Kind::choice:
            // Steps up by one, or down when that would pass the end: in a range of 0 to 3, a
            // current 2 gives 3 and a current 3 gives 2.
            return current + 1.0f <= range.end ? current + 1.0f : current - 1.0f;
        case ParameterDefinition::Kind::floating:
            break;
    }
    // Three spread-out candidates are tried because one may snap onto the current value. In a
    // continuous 0 to 1 range with current 0.37, the first candidate is rejected and 0.61 is
    // returned.
    for (float proportion : { 0.37f, 0.61f, 0.83f })
    {
        const float candidate = range.snapToLegalValue (range.start + proportion * (range.end - range.start));
        if (std::abs (candidate - current) > 1.0e-3f)
            return candidate;
    }
    // Reached when all three candidates lie within 0.001 of the current value; the unchanged value
    // returned then also trips the caller's check that the parameter moved.
    ADD_FAILURE() << definition.id;
    return current;
}
} // namespace

// Baseline: defaults, the organ linked to a synth filter block whose every value differs from the
// defaults, so that each link switch shows what it redirects.
class SettingsSnapshot : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Defaults go first, since applying them later would wipe out the filter values and the
        // organ link set below.
        setAllToDefaults (processor);
        // Covers each suffix in linkedSuffixes. A value equal to its default would not show up as
        // a change when a link is switched, and the expected sets would no longer match.
        const std::pair<const char*, float> synthFilter[] = {
            { "syn_ftype", 3 }, { "syn_cutoff", 5000 }, { "syn_res", 0.7f }, { "syn_fdrive", 0.4f },
            { "syn_key", 0.8f }, { "syn_fenv", -1 }, { "syn_fvel", 0.9f }, { "syn_fa", 0.1f }, { "syn_fd", 1 },
            { "syn_fs", 0.7f }, { "syn_fr", 1.5f }, { "syn_flforate", 3 }, { "syn_flfodep", 0.6f },
            { "syn_flfodiv", 5 }, { "syn_flfoshape", 2 }, { "syn_flfosync", 1 },
        };
        for (const auto& [id, value] : synthFilter)
            setParameter (processor, id, value);
        setParameter (processor, "org_flink", 1);
    }

    TeskProcessor processor;
};

TEST_F (SettingsSnapshot, EachParameterChangesExactlyItsOwnFields)
{
    const char* prefixes[] = { "org_", "str_", "syn_" };

    for (const auto& definition : parameterDefinitions())
    {
        const std::string id = definition.id.toStdString();
        // Taken afresh for each parameter, with the same tempo and pitch bend as the later
        // snapshot, so only the parameter under test can cause a difference.
        const auto baseline = processor.buildSettings (120.0, 0.0f);
        const float before = processor.parameterValue (definition.id);
        setParameter (processor, definition.id, otherLegalValue (definition, before));
        const float value = processor.parameterValue (definition.id);   // as the parameter holds it
        // Without a real move the comparison would say nothing about this parameter. The fatal
        // assertion ends the whole test here.
        ASSERT_NE (value, before) << id;

        std::set<std::string> expected;
        std::vector<std::string> plainCopies;   // fields that must hold the raw value itself
        const std::string prefix = id.substr (0, 4);
        // Splitting at four characters relies on each id being at least that long; substr throws
        // for a shorter one.
        const std::string suffix = id.substr (4);
        const int section = prefix == "org_" ? 0 : prefix == "str_" ? 1 : prefix == "syn_" ? 2 : -1;
        // Section parameters occupy the first three blocks of the definition list. The position is
        // needed because globals such as org_bar1 share the prefixes. Subtracting the addresses
        // requires parameterDefinitions() to hand out the same storage on each call.
        const bool sectionParameter = section >= 0 && (&definition - parameterDefinitions().data()) < 3 * parametersPerSection;

        // These three feed fields under other names, and the rotary switch fans out to three
        // sections. Their values may be converted on the way, so they are left out of plainCopies.
        if (id == "mst_echotime")
            expected = { "echoBeats" };
        else if (id == "mst_patch")
            expected = { "patchGain" };
        else if (id == "mst_rotfast")
            expected = { "org_rotaryFast", "str_rotaryFast", "syn_rotaryFast" };
        else if (sectionParameter && suffix == "flink")
        {
            // Toggling a link swaps the section's whole filter block. The organ starts linked and
            // falls back to its own defaults, while the strings pick up the synth's values; either
            // way the linked fields all change.
            if (section != 2)   // the synth's own switch redirects nothing
                for (const auto& s : linkedSuffixes)
                    expected.insert (prefix + fieldOfSuffix (s));
        }
        else if (sectionParameter && isLinkedSuffix (suffix))
        {
            if (section == 0)
                ;   // the organ is linked: its own filter parameters are not read
            else
            {
                expected.insert (prefix + fieldOfSuffix (suffix));
                // The linked organ follows the synth, so changing syn_cutoff must move both
                // syn_cutoff and org_cutoff.
                if (section == 2)
                    expected.insert (std::string (prefixes[0]) + fieldOfSuffix (suffix));
            }
            // A division index never equals its field by design: index 5 is stored as 0.5 beats.
            // The remaining linked parameters must arrive unconverted.
            if (suffix != "flfodiv")
                for (const auto& name : expected)
                    plainCopies.push_back (name);
        }
        else
        {
            // For a section parameter, prefix plus suffix rebuilds the id, so the parameter and
            // its field carry the same name.
            expected = { sectionParameter ? prefix + suffix : id };
            plainCopies.push_back (*expected.begin());
        }

        const auto after = processor.buildSettings (120.0, 0.0f);
        EXPECT_EQ (changedFields (baseline, after), expected) << id;
        for (const auto& name : plainCopies)
            EXPECT_EQ (fieldValue (after, name), (double) value) << id << " -> " << name;

        // Restoring matters beyond tidiness: leaving org_flink off, for instance, would invalidate
        // the expectations for the synth filter parameters that follow.
        setParameter (processor, definition.id, before);
    }
}

TEST_F (SettingsSnapshot, DerivedValues)
{
    struct EchoCase { int index; float beats; };
    // Indices outside the list clamp to its ends: -1 reads as the first entry, 0.25, and 6 as the
    // last, 2.0.
    for (const auto& c : { EchoCase { -1, 0.25f }, { 0, 0.25f }, { 1, 0.5f }, { 2, 0.75f }, { 3, 1.0f },
                           { 4, 1.5f }, { 5, 2.0f }, { 6, 2.0f } })
        EXPECT_EQ (echoBeats (c.index), c.beats) << c.index;

    // Every division through the parameter, then the clamped ends.
    const float divisions[] = { 16, 8, 4, 2, 1, 0.5f, 0.25f, 4.0f / 3.0f, 2.0f / 3.0f, 1.0f / 3.0f, 1.5f, 0.75f };
    for (int i = 0; i < 12; ++i)
    {
        setParameter (processor, "str_flfodiv", (float) i);
        // The comparison allows a few units in the last place, which suits the entries that are
        // thirds.
        EXPECT_FLOAT_EQ (processor.buildSettings (120.0, 0.0f).sections[1].divisionBeats, divisions[i]) << i;
    }
    EXPECT_EQ (divisionBeats (-1), 16.0f);
    EXPECT_EQ (divisionBeats (12), 0.75f);

    struct GainCase { float decibels; float gain; float tolerance; };
    // Gain is 10^(dB/20), so 6 dB gives 10^0.3, about 1.99526. At -100 dB and below the result
    // must be exactly 0, not the 0.00001 the formula would give, hence the zero tolerance.
    for (const auto& c : { GainCase { 0, 1.0f, 0 }, { -30, 0.0316228f, 1e-6f }, { 24, 15.8489f, 1e-3f },
                           { 6, 1.99526f, 1e-4f }, { -100, 0, 0 }, { -150, 0, 0 } })
        EXPECT_NEAR (patchGain (c.decibels), c.gain, c.tolerance) << c.decibels;

    struct RotaryCase { float rotaryFastValue; bool modWheel; bool fast; };
    // Either source is enough for fast. The parameter must exceed one half, so 0.5 itself still
    // counts as slow.
    for (const auto& c : { RotaryCase { 0, false, false }, { 1, false, true }, { 0, true, true }, { 1, true, true },
                           { 0.5f, false, false } })
        EXPECT_EQ (rotaryFast (c.rotaryFastValue, c.modWheel), c.fast) << c.rotaryFastValue << " " << c.modWheel;

    // The modulation wheel alone switches every section's rotary.
    setParameter (processor, "mst_rotfast", 0);
    processor.modWheelSwitch = true;
    const auto fromWheel = processor.buildSettings (120.0, 0.0f);
    for (const auto& section : fromWheel.sections)
        EXPECT_TRUE (section.effects.rotaryFast);
    processor.modWheelSwitch = false;
    for (const auto& section : processor.buildSettings (120.0, 0.0f).sections)
        EXPECT_FALSE (section.effects.rotaryFast);
}

TEST_F (SettingsSnapshot, LinkedSectionPlaysThroughTheSynthFilterInItsOwnMode)
{
    // Parameters hold a value as the round trip through their normalised range leaves it.
    auto nearlyEqual = [] (const std::vector<double>& a, const std::vector<double>& b)
    {
        // The tolerance is relative for large values and absolute for small ones: 0.05 around
        // 5000, but 0.00001 for magnitudes up to 1.
        for (size_t i = 0; i < a.size(); ++i)
            if (std::abs (a[i] - b[i]) > 1.0e-5 * std::max (1.0, std::abs (b[i])))
                return false;
        return a.size() == b.size();
    };
    // Gathers the fields a link redirects and omits fmode, which is checked separately because it
    // must stay with the section.
    auto filterBlock = [] (const SectionSettings& s)
    {
        return std::vector<double> { (double) s.ftype, s.cutoff, s.res, s.fdrive, s.key, s.fenv, s.fvel, s.fa, s.fd,
                                     s.fs, s.fr, s.flforate, s.flfodep, s.divisionBeats, (double) s.flfoshape,
                                     (double) s.flfosync };
    };

    // Three distinct modes make a leak visible: a linked section that wrongly took the synth's
    // mode would read 0 instead of 2 or 1.
    setParameter (processor, "org_fmode", 2);
    setParameter (processor, "str_fmode", 1);
    setParameter (processor, "syn_fmode", 0);

    // Reference copy of the synth's own block, against which every case below is compared.
    SectionSettings synth;
    readSectionFilter (processor, 2, synth);

    struct Case { int section; bool linked; int ownMode; };
    for (const auto& c : { Case { 0, true, 2 }, { 0, false, 2 }, { 1, true, 1 }, { 1, false, 1 }, { 2, true, 0 }, { 2, false, 0 } })
    {
        setParameter (processor, makeParamId (c.section, "flink"), c.linked ? 1.0f : 0.0f);
        SectionSettings s;
        readSectionFilter (processor, c.section, s);
        EXPECT_EQ (s.fmode, c.ownMode) << c.section;
        // The synth reads its own block whichever way its switch is set.
        const bool readsSynth = c.linked || c.section == 2;
        // Exact equality works here because both blocks come from the same parameters. In the
        // unlinked cases the blocks must differ, which depends on the non-default synth values
        // from SetUp.
        EXPECT_EQ (filterBlock (s) == filterBlock (synth), readsSynth) << c.section << " linked " << c.linked;
        if (! readsSynth)
        {
            EXPECT_TRUE (nearlyEqual (filterBlock (s), filterBlock (SectionSettings {}))) << "own defaults, section " << c.section;
        }
    }
}

TEST_F (SettingsSnapshot, FreshSnapshotLeavesEngineAndHostFieldsAtDefaults)
{
    // Both arguments are exactly representable in binary, so they can be compared without
    // tolerance after passing through.
    const auto settings = processor.buildSettings (97.5, -1.25f);
    EXPECT_EQ (settings.tempo, 97.5);
    EXPECT_EQ (settings.pitchBend, -1.25f);
    EXPECT_EQ (settings.ppqPosition, 0.0);
    EXPECT_FALSE (settings.isPlaying);
    for (const auto& section : settings.sections)
        EXPECT_EQ (section.lfoValue, 0.0f);
}

TEST_F (SettingsSnapshot, BuildingAllocatesNothing)
{
    // An uncounted first build keeps any one-time setup allocation out of the measured scope.
    processor.buildSettings (120.0, 0.0f);
    AllocationCounter::Scope scope;
    float sum = 0.0f;
    // The tempo varies from 120 to 135, and summing a field makes use of each result; the cutoff
    // set in SetUp keeps that sum above zero.
    for (int i = 0; i < 16; ++i)
        sum += processor.buildSettings (120.0 + i, 0.0f).sections[2].cutoff;
    EXPECT_EQ (scope.count(), 0u);
    EXPECT_GT (sum, 0.0f);
}

// The framework's conversions can let a value through that is not a number; the engine never
// sees one: each such parameter reads as its default.
TEST_F (SettingsSnapshot, AValueThatIsNotANumberReadsAsTheDefault)
{
    // Clears the synth filter values and organ link from SetUp, so the reference snapshot really
    // holds defaults.
    setAllToDefaults (processor);
    const auto defaults = processor.buildSettings (120.0, 0.0f);
    for (const float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        for (const auto& definition : parameterDefinitions())
            processor.parameters.getRawParameterValue (definition.id)->store (bad);
        const auto settings = processor.buildSettings (120.0, 0.0f);
        // The defaults as the framework stores them may differ from the exact default in the last place.
        for (const auto& field : snapshotFields())
            EXPECT_NEAR (field.read (settings), field.read (defaults), 1e-5 * (1.0 + std::abs (field.read (defaults))))
                << field.name << " " << bad;
        // Puts finite values back before the next round and after the last one.
        setAllToDefaults (processor);
    }
}
