/*
 * Pins down the parameter list a host sees: order, ids, names, types, ranges, defaults and skews.
 * The fixture builds a fresh processor for each of its tests, which reach parameters either by
 * host position or by id. Full order is checked against a checked-in list, while tables of chosen
 * parameters cover the rest. The last two tests check the helper functions that make ids, names
 * and ranges, and the properties left at the framework's defaults.
 */
#include <gtest/gtest.h>

#include "processor/ChoiceLists.h"
#include "processor/ParameterLayout.h"
#include "processor/TeskProcessor.h"

#include <set>

namespace
{
// The line number in the file is the expected host position, so inserting an id shifts those after
// it. Blank lines are removed so that they do not count as positions.
juce::StringArray checkedInIds()
{
    juce::StringArray ids;
    ids.addLines (juce::File (TESK_SOURCE_DIR "/tests/processor/data/parameter_ids.txt").loadFileAsString());
    ids.removeEmptyStrings();
    return ids;
}

// The processor's own parameters, as a host lists them.
struct ProcessorFixture : ::testing::Test
{
    TeskProcessor processor;
    // A reference into the processor, not a copy. Members are initialised in declaration order, so
    // the processor has to stay declared above it.
    const juce::Array<juce::AudioProcessorParameter*>& params = processor.getParameters();

    // Looks up by id, so the tests that use it do not depend on the parameter's position in the
    // host's list.
    juce::RangedAudioParameter& param (const juce::String& id)
    {
        auto* p = processor.parameters.getParameter (id);
        EXPECT_NE (p, nullptr) << id;
        return *p;
    }
};
} // namespace

TEST_F (ProcessorFixture, HostOrderMatchesTheCheckedInIdList)
{
    const auto expected = checkedInIds();
    // Both sizes are asserted first, because the loop indexes the two lists with one counter.
    ASSERT_EQ (expected.size(), numParameters);
    ASSERT_EQ (params.size(), numParameters);

    std::set<juce::String> unique;
    for (int i = 0; i < params.size(); ++i)
    {
        // The host's list holds base-class pointers, which have no id; the cast reaches the class
        // that does.
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (params[i]);
        ASSERT_NE (withId, nullptr);
        EXPECT_EQ (withId->getParameterID(), expected[i]) << "position " << i;
        EXPECT_EQ (withId->getVersionHint(), 1);
        unique.insert (withId->getParameterID());
    }
    // A set drops repeats, so the full count proves that no id occurs twice. As the ids were
    // matched with the file above, this covers a line repeated there as well.
    EXPECT_EQ ((int) unique.size(), numParameters);
}

TEST_F (ProcessorFixture, LandmarkPositionsAndNames)
{
    struct Case { int position; const char* id; const char* name; };
    // The three sections start at 0, 57 and 114 and the drawbars at 171, which puts these blocks
    // 57 apart. A parameter added to or removed from a section moves the landmarks after it.
    const Case cases[] = {
        { 0, "org_on", "Organ On" },
        { 56, "org_amplevel", "Organ Amp Level" },
        { 57, "str_on", "Strings On" },
        { 114, "syn_on", "Synth On" },
        { 139, "syn_slot1", "Synth Slot 1" },
        { 171, "org_bar1", "Drawbar 16'" },
        { 172, "org_bar2", "Drawbar 5 1/3'" },
        { 179, "org_bar9", "Drawbar 1'" },
        { 187, "str_f16", "Strings 16'" },
        { 201, "syn_w1", "Osc 1 Wave" },
        { 228, "mst_echo", "Echo Level" },
        { 233, "mst_volume", "Volume" },
        { 235, "mst_rotfast", "Rotary Fast" },
    };
    for (const auto& c : cases)
    {
        auto* p = dynamic_cast<juce::AudioProcessorParameterWithID*> (params[c.position]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), juce::String (c.id)) << c.position;
        // The argument is the longest name allowed; 100 is well above the names listed, so none is
        // cut short.
        EXPECT_EQ (p->getName (100), juce::String (c.name)) << c.position;
    }
}

TEST_F (ProcessorFixture, KindsRangesAndDefaultsAcrossEveryFamily)
{
    enum class K { boolean, integer, choice, floating };
    // The last field is filled in for choices alone. There the maximum is the count less one,
    // since a choice is held as an index from 0: nine slot effects give 0 to 8.
    struct Case { const char* id; K kind; float min, max, def; int choices = 0; };
    const Case cases[] = {
        // bool, with per-section differences
        { "org_on", K::boolean, 0, 1, 1 },
        { "org_phbyp", K::boolean, 0, 1, 0 },
        { "str_phbyp", K::boolean, 0, 1, 1 },
        { "syn_phbyp", K::boolean, 0, 1, 0 },
        { "org_percsoft", K::boolean, 0, 1, 0 },
        { "mst_rotfast", K::boolean, 0, 1, 0 },
        // int
        { "org_lo", K::integer, 0, 127, 36 },
        { "org_hi", K::integer, 0, 127, 59 },
        { "str_lo", K::integer, 0, 127, 60 },
        { "syn_hi", K::integer, 0, 127, 96 },
        { "org_bar3", K::integer, 0, 8, 8 },
        { "org_bar4", K::integer, 0, 8, 0 },
        { "syn_coarse", K::integer, -24, 24, 0 },
        { "syn_oct2", K::integer, -2, 2, 0 },
        // choice
        { "syn_fmode", K::choice, 0, 2, 2, 3 },
        { "org_fmode", K::choice, 0, 2, 0, 3 },
        { "org_slot1", K::choice, 0, 8, 7, 9 },
        { "str_slot1", K::choice, 0, 8, 4, 9 },
        { "syn_slot1", K::choice, 0, 8, 5, 9 },
        { "org_slot2", K::choice, 0, 8, 1, 9 },
        { "str_slot2", K::choice, 0, 8, 2, 9 },
        { "syn_slot2", K::choice, 0, 8, 0, 9 },
        { "str_flfodiv", K::choice, 0, 11, 2, 12 },
        { "syn_w1", K::choice, 0, 63, 1, 64 },
        { "syn_w2", K::choice, 0, 12, 0, 13 },
        { "org_scanner", K::choice, 0, 6, 6, 7 },
        { "mst_echotime", K::choice, 0, 5, 2, 6 },
        { "org_ampcab", K::choice, 0, 2, 0, 3 },
        // unit and linear
        { "str_level", K::floating, 0, 1, 0.75f },
        { "org_pan", K::floating, -1, 1, 0 },
        { "str_pan", K::floating, -1, 1, -0.2f },
        { "syn_pan", K::floating, -1, 1, 0.2f },
        { "syn_echo", K::floating, 0, 1, 0.25f },
        { "org_reverb", K::floating, 0, 1, 0.15f },
        { "org_drive", K::floating, 0, 1, 0.3f },
        { "str_drive", K::floating, 0, 1, 0.2f },
        { "org_fenv", K::floating, -4, 4, 2 },
        { "str_pw", K::floating, 0.1f, 0.5f, 0.3f },
        { "str_brill", K::floating, -12, 12, 0 },
        { "syn_fine", K::floating, -50, 50, -7 },
        { "mst_patch", K::floating, -30, 24, 0 },
        // skewed, env time, proportions
        { "org_cutoff", K::floating, 20, 20000, 2000 },
        { "str_cresc", K::floating, 0.005f, 4, 0.18f },
        { "syn_fa", K::floating, 0.001f, 10, 0.005f },
        { "syn_r", K::floating, 0.001f, 10, 0.3f },
        { "syn_swa", K::floating, 0.001f, 5, 0.001f },
        { "syn_glide", K::floating, 0, 2, 0 },
        { "syn_lforate", K::floating, 0.05f, 20, 5 },
        // stepped float
        { "org_vxsing", K::floating, 2, 8, 6 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        auto& p = param (c.id);
        const auto& range = p.getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, c.min);
        EXPECT_FLOAT_EQ (range.end, c.max);
        // The default is held as a position from 0 to 1 and is converted back to real units here.
        // The tolerance grows with the value, to 0.2 for a cutoff of 2000, to allow for rounding
        // on a skewed range.
        EXPECT_NEAR (p.convertFrom0to1 (p.getDefaultValue()), c.def, 1.0e-4f * std::max (1.0f, std::abs (c.def)));
        // The concrete class is checked because the range alone cannot tell a switch from an
        // integer that runs from 0 to 1.
        switch (c.kind)
        {
            case K::boolean:  EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (&p), nullptr); break;
            case K::integer:  EXPECT_NE (dynamic_cast<juce::AudioParameterInt*> (&p), nullptr); break;
            case K::floating: EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (&p), nullptr); break;
            case K::choice:
            {
                auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&p);
                ASSERT_NE (choice, nullptr);
                EXPECT_EQ (choice->choices.size(), c.choices);
                break;
            }
        }
    }
}

TEST_F (ProcessorFixture, SkewedRangesPutTheirMidAtHalfTravel)
{
    struct Case { const char* id; float mid; float skew; };
    // For a range that starts at s and ends at e, the skew that puts mid at half travel is ln 0.5
    // / ln((mid - s) / (e - s)). For syn_glide that is ln 0.5 / ln(0.2 / 2), or 0.3010.
    const Case cases[] = {
        { "org_cutoff", 1000.0f, 0.2299f },
        { "syn_flforate", 1.0f, 0.2299f },
        { "str_fd", 0.5f, 0.2312f },      // envelope time
        { "str_cresc", 0.3f, 0.2660f },
        { "str_release", 1.0f, 0.3305f },
        { "syn_swa", 0.2f, 0.2150f },     // proportion ranges
        { "syn_swd", 0.4f, 0.2732f },
        { "syn_glide", 0.2f, 0.3010f },
        { "syn_lforate", 4.0f, 0.4280f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        auto& p = param (c.id);
        EXPECT_NEAR (p.getNormalisableRange().skew, c.skew, 1.0e-4f);
        EXPECT_NEAR (p.convertFrom0to1 (0.5f), c.mid, c.mid * 1.0e-4f);
        // A symmetric skew would bend the range around its centre instead of from its start, and
        // the mid values above would no longer follow from the skew.
        EXPECT_FALSE (p.getNormalisableRange().symmetricSkew);
    }

    // 2000 lies 1980 / 19980 = 0.0991 of the way up the range, and 0.0991 to the power 0.2299 is
    // about 0.588. The next default equals the start of its range, so it sits at exactly 0.
    EXPECT_NEAR (param ("org_cutoff").getDefaultValue(), 0.588f, 0.001f);
    EXPECT_FLOAT_EQ (param ("syn_swa").getDefaultValue(), 0.0f);
}

TEST_F (ProcessorFixture, ChoirSingersSnapToWholeNumbers)
{
    auto& singers = param ("str_vxsing");
    // The parameter is a float, so whole numbers come from the step of its range and not from its
    // type. On a linear range from 2 to 8, position 0.37 would be 4.22 before snapping.
    for (float normalised : { 0.0f, 0.1f, 0.37f, 0.5f, 0.93f, 1.0f })
    {
        const float v = singers.convertFrom0to1 (normalised);
        EXPECT_FLOAT_EQ (v, std::round (v));
        EXPECT_GE (v, 2.0f);
        EXPECT_LE (v, 8.0f);
    }
}

TEST (ParameterHelpers, IdsNamesAndRanges)
{
    EXPECT_EQ (makeParamId (0, "cutoff"), "org_cutoff");
    EXPECT_EQ (makeParamId (1, "slot2"), "str_slot2");
    EXPECT_EQ (makeParamId (2, "fenv"), "syn_fenv");
    // Sections 0 and 1 are organ and strings. An index outside the three, such as 7 here or -3
    // below, gives the synth rather than an error.
    EXPECT_EQ (makeParamId (7, "on"), "syn_on");
    EXPECT_EQ (sectionName (0), "Organ");
    EXPECT_EQ (sectionName (1), "Strings");
    EXPECT_EQ (sectionName (-3), "Synth");

    const auto unit = unitRange();
    EXPECT_EQ (unit.start, 0.0f);
    EXPECT_EQ (unit.end, 1.0f);
    EXPECT_EQ (unit.skew, 1.0f);
    const auto env = envelopeTimeRange();
    EXPECT_FLOAT_EQ (env.start, 0.001f);
    EXPECT_FLOAT_EQ (env.end, 10.0f);
    // Half travel gives 0.5 although the range ends at 10, so short times get as much travel as
    // the long ones.
    EXPECT_NEAR (env.convertFrom0to1 (0.5f), 0.5f, 1.0e-5f);
}

TEST (ParameterHelpers, EveryParameterUsesTheFrameworkDefaults)
{
    TeskProcessor processor;
    for (auto* p : processor.getParameters())
    {
        // Hosts can show the label and group by the category, so giving even one parameter a unit
        // or a category changes what they see and fails here.
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_FALSE (p->isMetaParameter());
        EXPECT_EQ (p->getLabel(), juce::String());
        EXPECT_EQ (p->getCategory(), juce::AudioProcessorParameter::genericParameter);
    }
}
