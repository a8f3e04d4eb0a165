/*
 * Pins the texts and readouts that the instrument shows for its parameters. Spot checks cover list
 * sizes, landmark entries, short names, tempo divisions and formatted values. Two further tests
 * parse a hand-typed text file with typedChoiceLists() and compare it in full, first with the
 * accessor functions and then with the choices a constructed TeskProcessor offers. A deliberate
 * change to a list therefore has to be made in the typed file as well, and often in the tables
 * here.
 */
#include <gtest/gtest.h>

#include "processor/ChoiceLists.h"
#include "processor/TeskProcessor.h"

#include <map>

TEST (ChoiceLists, SizesAndLandmarkEntries)
{
    struct Case { const juce::StringArray& list; int size; int index; const char* text; };
    // Most rows name a list's last entry, so an insertion or removal shows up as a shifted text as
    // well as a wrong size.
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
        // An index past the end of a StringArray gives an empty string, so a list that is too
        // short fails here instead of crashing.
        EXPECT_EQ (c.list[c.index], juce::String (c.text));
    }
}

TEST (ChoiceLists, ShortWaveNamesFollowTheDigitRule)
{
    const auto& names = wavetableNames();
    const auto& shortNames = wavetableShortNames();
    struct Case { const char* name; const char* shortName; };
    // The expected texts keep a name's digits and fill up to four characters with its first
    // letters: "Sync 2.5" has the digits 25, which leaves room for SY. Names without digits are
    // simply cut to four.
    const Case cases[] = {
        { "Sine", "SINE" }, { "Saw", "SAW" }, { "Cluster 1", "CLU1" }, { "Formant 11", "FO11" },
        { "Organ 8' 4' 2'", "O842" }, { "All 1/n", "ALL1" }, { "All flat 16", "AL16" },
        { "Sync 2.5", "SY25" }, { "Double rect.", "DOUB" }, { "Peak Ramp", "PEAK" }, { "Peak", "PEAK" },
        { "Peaked sine", "PEAK" },
    };
    for (const auto& c : cases)
    {
        // indexOf() compares whole strings, so "Peak" does not find "Peak Ramp".
        const int index = names.indexOf (c.name);
        // Stops at a missing name, since looking up index -1 would only report a confusing empty
        // short name.
        ASSERT_GE (index, 0) << c.name;
        EXPECT_EQ (shortNames[index], juce::String (c.shortName)) << c.name;
    }
    // Short names are not unique: these five entries share one, as do the three Peak names above.
    // Code must identify a wavetable by index, not by short text.
    for (int i = 42; i <= 46; ++i)
        EXPECT_EQ (shortNames[i], "VOWE");
    for (auto& s : shortNames)
        EXPECT_LE (s.length(), 4);
}

TEST (ChoiceLists, DivisionBeatsClampAtBothEnds)
{
    struct Case { int index; float beats; };
    // Lengths are in quarter-note beats. A half-note triplet (7) is 2 * 2/3 = 4/3, and a dotted
    // eighth (11) is 0.5 * 1.5 = 0.75. Out-of-range indices take the nearest end: -3 reads as 0
    // and 40 as 11.
    const Case cases[] = { { -3, 16.0f }, { 0, 16.0f }, { 2, 4.0f }, { 6, 0.25f }, { 7, 4.0f / 3.0f },
                           { 9, 1.0f / 3.0f }, { 10, 1.5f }, { 11, 0.75f }, { 40, 0.75f } };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (divisionBeats (c.index), c.beats) << c.index;
}

TEST (ParameterText, ReadoutsByRule)
{
    struct Case { const char* id; float value; const char* text; };
    // Many rows sit on a rule's edge. 999.6 rounds to "1000" because the switch to K looks at the
    // unrounded value; a sweep of -0.4 loses its minus but gets no plus; a pan of 0.019 still
    // reads as centre. Times change from MS to S at one second. Division indices outside the list
    // give an empty text, whereas divisionBeats() clamps them.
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

namespace
{
// The lists as typed into tests/processor/data: accessor = "text" "text" ...
std::map<juce::String, juce::StringArray> typedChoiceLists()
{
    juce::StringArray lines;
    // A file that cannot be read gives an empty string and so an empty map, which the size check
    // in the next test reports.
    lines.addLines (juce::File (TESK_SOURCE_DIR "/tests/processor/data/choice_lists.txt").loadFileAsString());

    std::map<juce::String, juce::StringArray> lists;
    for (const auto& line : lines)
    {
        // A comment's # must be in the first column, because the line is not trimmed for that
        // check.
        if (line.trim().isEmpty() || line.startsWith ("#"))
            continue;
        juce::StringArray texts;
        auto rest = line.fromFirstOccurrenceOf ("=", false, false);
        // Each pass uses up one pair of quotes: from "A" "B" it drops the opening quote, takes A,
        // drops the closing quote and leaves "B". A text can hold spaces or an equals sign, but
        // not a double quote.
        while (rest.containsChar ('"'))
        {
            rest = rest.fromFirstOccurrenceOf ("\"", false, false);
            texts.add (rest.upToFirstOccurrenceOf ("\"", false, false));
            rest = rest.fromFirstOccurrenceOf ("\"", false, false);
        }
        // If an accessor is typed twice, the later line replaces the earlier one.
        lists[line.upToFirstOccurrenceOf ("=", false, false).trim()] = texts;
    }
    return lists;
}
} // namespace

TEST (ChoiceLists, EveryTextOfEveryListMatchesTheTypedLists)
{
    // The pairs hold references, so each accessor has to return a list that outlives this table.
    const std::pair<const char*, const juce::StringArray&> accessors[] = {
        { "wavetableNames", wavetableNames() }, { "wavetableShortNames", wavetableShortNames() },
        { "osc2WaveNames", osc2WaveNames() }, { "osc2ShortNames", osc2ShortNames() },
        { "effectShortNames", effectShortNames() }, { "effectNames", effectNames() },
        { "filterTypeNames", filterTypeNames() }, { "filterModeNames", filterModeNames() },
        { "scannerModeNames", scannerModeNames() }, { "voicingNames", voicingNames() },
        { "divisionNames", divisionNames() },
    };

    const auto typed = typedChoiceLists();
    // Equal counts here, plus finding each name below, mean the file and this table name the same
    // lists; one added on only one side fails.
    ASSERT_EQ (typed.size(), std::size (accessors));
    for (const auto& [name, list] : accessors)
    {
        SCOPED_TRACE (name);
        ASSERT_EQ (typed.count (name), 1u);
        const auto& expected = typed.at (name);
        // Must hold before the loop, which runs to the accessor's size and would miss extra typed
        // entries.
        ASSERT_EQ (list.size(), expected.size());
        for (int i = 0; i < list.size(); ++i)
            EXPECT_EQ (list[i], expected[i]) << "entry " << i;
    }
}

// The choice parameters offer hosts exactly these texts.
TEST (ChoiceLists, ChoiceParametersOfferTheTypedTexts)
{
    const auto typed = typedChoiceLists();
    // Effect slots offer the short names while the oscillators offer the full ones. A list name
    // missing from the typed file makes typed.at() throw.
    const std::pair<juce::String, const char*> users[] = {
        { "syn_w1", "wavetableNames" }, { "syn_w2", "osc2WaveNames" }, { "org_scanner", "scannerModeNames" },
        { "str_voicing", "voicingNames" },
        { "org_slot1", "effectShortNames" }, { "str_slot2", "effectShortNames" }, { "syn_slot3", "effectShortNames" },
        { "org_ftype", "filterTypeNames" }, { "str_ftype", "filterTypeNames" }, { "syn_ftype", "filterTypeNames" },
        { "org_fmode", "filterModeNames" }, { "str_fmode", "filterModeNames" }, { "syn_fmode", "filterModeNames" },
        { "org_flfodiv", "divisionNames" }, { "str_flfodiv", "divisionNames" }, { "syn_flfodiv", "divisionNames" },
    };

    TeskProcessor processor;
    for (const auto& [id, list] : users)
    {
        SCOPED_TRACE (id);
        auto* choice = dynamic_cast<juce::AudioParameterChoice*> (processor.parameters.getParameter (id));
        // Null means either that no parameter has this ID or that it is not a choice parameter;
        // the next line needs both.
        ASSERT_NE (choice, nullptr);
        // The comparison covers order as well, which matters because a choice parameter's value is
        // an index into these texts.
        EXPECT_EQ (choice->choices, typed.at (list));
    }
}
