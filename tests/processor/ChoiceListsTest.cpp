#include <gtest/gtest.h>

#include "processor/ChoiceLists.h"

TEST (ChoiceLists, SizesAndLandmarkEntries)
{
    struct Case { const juce::StringArray& list; int size; int index; const char* text; };
    const Case cases[] = {
        { wavetableNames(), 64, 0, "Sine" },
        { wavetableNames(), 64, 10, "Cluster 2" },
        { wavetableNames(), 64, 11, "Peaked sine" },
        { wavetableNames(), 64, 63, "Digital 3" },
        { wavetableShortNames(), 64, 9, "CLU1" },
        { osc2WaveNames(), 13, 12, "PD Reso Trap" },
        { osc2ShortNames(), 13, 4, "SWSQ" },
        { effectShortNames(), 9, 3, "VOX" },
        { effectNames(), 9, 8, "Amp" },
        { filterTypeNames(), 6, 5, "Vowel" },
        { filterModeNames(), 3, 1, "PARA" },
        { scannerModeNames(), 7, 6, "C3" },
        { voicingNames(), 5, 4, "Choir" },
        { divisionNames(), 12, 11, "1/8." },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (c.list.size(), c.size);
        EXPECT_EQ (c.list[c.index], juce::String (c.text));
    }
}

TEST (ChoiceLists, ShortWaveNamesFollowTheDigitRule)
{
    const auto& names = wavetableNames();
    const auto& shortNames = wavetableShortNames();
    struct Case { const char* name; const char* shortName; };
    const Case cases[] = {
        { "Sine", "SINE" }, { "Saw", "SAW" }, { "Cluster 1", "CLU1" }, { "Formant 11", "FO11" },
        { "Organ 8' 4' 2'", "O842" }, { "All 1/n", "ALL1" }, { "All flat 16", "AL16" },
        { "Sync 2.5", "SY25" }, { "Double rect.", "DOUB" }, { "Peak Ramp", "PEAK" }, { "Peak", "PEAK" },
        { "Peaked sine", "PEAK" },
    };
    for (const auto& c : cases)
    {
        const int index = names.indexOf (c.name);
        ASSERT_GE (index, 0) << c.name;
        EXPECT_EQ (shortNames[index], juce::String (c.shortName)) << c.name;
    }
    for (int i = 42; i <= 46; ++i)
        EXPECT_EQ (shortNames[i], "VOWE");
    for (auto& s : shortNames)
        EXPECT_LE (s.length(), 4);
}

TEST (ChoiceLists, DivisionBeatsClampAtBothEnds)
{
    struct Case { int index; float beats; };
    const Case cases[] = { { -3, 16.0f }, { 0, 16.0f }, { 2, 4.0f }, { 6, 0.25f }, { 7, 4.0f / 3.0f },
                           { 9, 1.0f / 3.0f }, { 10, 1.5f }, { 11, 0.75f }, { 40, 0.75f } };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (divisionBeats (c.index), c.beats) << c.index;
}

TEST (ParameterText, ReadoutsByRule)
{
    struct Case { const char* id; float value; const char* text; };
    const Case cases[] = {
        { "org_cutoff", 999.6f, "1000" }, { "org_cutoff", 1000.0f, "1.0K" }, { "syn_cutoff", 440.0f, "440" },
        { "str_cutoff", 2000.0f, "2.0K" },
        { "syn_pan", 0.019f, "C" }, { "syn_pan", -0.5f, "L50" }, { "str_pan", -0.2f, "L20" },
        { "str_trpan", 0.4f, "R40" }, { "org_trpan", 0.0f, "C" },
        { "syn_sweep", 0.0f, "+0 ST" }, { "syn_sweep", -0.4f, "0 ST" }, { "syn_sweep", 12.0f, "+12 ST" },
        { "syn_sweep", -7.0f, "-7 ST" },
        { "syn_swa", 0.001f, "1MS" }, { "syn_swa", 1.0f, "1.00S" }, { "syn_swd", 0.25f, "250MS" },
        { "syn_swd", 1.5f, "1.50S" },
        { "str_formant", 0.0f, "DEEP 0.70" }, { "str_formant", 1.0f, "TINY 1.70" },
        { "org_flfodiv", 2.0f, "1 BAR" }, { "org_flfodiv", 0.0f, "4 BARS" }, { "org_flfodiv", 7.0f, "1/2T" },
        { "org_flfodiv", 12.0f, "" }, { "org_flfodiv", -1.0f, "" },
        { "syn_flforate", 0.5f, "0.50HZ" }, { "syn_lforate", 12.0f, "12.0HZ" },
        { "org_fenv", 2.0f, "+2.0" }, { "org_fenv", -1.5f, "-1.5" },
        { "syn_a", 0.25f, "250MS" }, { "syn_glide", 0.0f, "0MS" }, { "str_cresc", 2.0f, "2.00S" },
        { "str_release", 1.1f, "1.10S" }, { "org_fr", 0.3f, "300MS" },
        // Proportions read as percentages, halfway values to the even neighbour.
        { "org_level", 0.75f, "75" }, { "org_level", 0.125f, "12" }, { "str_pw", 0.3f, "30" },
        // Values with a range of their own read as themselves.
        { "syn_fine", -7.0f, "-7" }, { "str_brill", 6.0f, "6" }, { "str_detune", 8.0f, "8" },
        { "org_vxsing", 6.0f, "6" }, { "mst_patch", -12.0f, "-12" }, { "syn_coarse", 7.0f, "7" },
        { "org_lo", 36.0f, "36" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (formatParameterValue (c.id, c.value), juce::String (c.text)) << c.id << " " << c.value;
}
