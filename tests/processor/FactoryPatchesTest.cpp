/*
 * Checks the factory bank against a second copy of it, typed as text and expanded here into the
 * same id and value pairs. The first test compares the two row by row; the next two check the
 * built table by itself for names, legal values and trims. The last two go through TeskProcessor,
 * to see that a row becomes live values on construction and on selection. Pair order matters
 * throughout, because the rows are compared by index and the trim has to come last.
 */
#include <gtest/gtest.h>

#include "engine/dsp/ExactCompare.h"
#include "processor/FactoryPatches.h"
#include "processor/ParameterLayout.h"
#include "processor/TeskProcessor.h"

#include <cmath>
#include <map>
#include <set>

namespace
{
using Kind = ParameterDefinition::Kind;

bool isLegalValue (const ParameterDefinition& def, float value)
{
    // Written as a negated "inside" test so that NaN, for which both comparisons are false, is
    // rejected too.
    if (! (value >= def.range.start && value <= def.range.end))
        return false;
    // Whole numbers are required of the non-floating kinds and of floats with a step, so 3.5 fails
    // for a drawbar but passes for an unstepped level.
    if (def.kind != Kind::floating || def.range.interval > 0.0f)
        return exactlyEqual (value, std::round (value));
    return true;
}

// Expected live values; every parameter not listed must sit at its layout default.
void expectLiveValues (const TeskProcessor& processor, const std::map<juce::String, float>& expected)
{
    for (const auto& def : parameterDefinitions())
    {
        const auto it = expected.find (def.id);
        const float want = it != expected.end() ? it->second : def.defaultValue;
        // The tolerance is absolute up to 1 and relative above it: 0.0001 for a level of 0.5, but
        // 0.2 for a cutoff of 2000.
        EXPECT_NEAR (processor.parameterValue (def.id), want, 1.0e-4f * std::max (1.0f, std::abs (want))) << def.id;
    }
}
// One line of the text table after expansion. The pairs keep the order in which the calls append
// them, and the trim is held both here and as the last pair.
struct TypedRow
{
    juce::String name;
    std::vector<FactoryValue> values;
    float trim = 0;
};

// The factory table as typed into tests/processor/data, expanded here call by call into the
// pairs each builder call appends, then the row's trim as "mst_patch".
std::vector<TypedRow> typedFactoryTable()
{
    juce::StringArray lines;
    // A file that cannot be read gives an empty string and so no rows, which the check for 32 rows
    // in the first test reports.
    lines.addLines (juce::File (TESK_SOURCE_DIR "/tests/processor/data/factory_patches.txt").loadFileAsString());

    std::vector<TypedRow> rows;
    for (const auto& line : lines)
    {
        if (line.trim().isEmpty() || line.startsWith ("#"))
            continue;

        juce::StringArray cells;
        cells.addTokens (line, "|", "");
        cells.trim();
        if (cells.size() != 3)
        {
            // The failure is recorded and the row left out, but parsing goes on, so one run
            // reports each malformed line.
            ADD_FAILURE() << "not name | calls | trim: " << line;
            continue;
        }

        TypedRow row { cells[0], {}, cells[2].getFloatValue() };
        // Captures the row by reference, so the row may be moved into the list only after the last
        // add().
        const auto add = [&] (const juce::String& id, float value) { row.values.push_back ({ id, value }); };

        juce::StringArray calls;
        calls.addTokens (cells[1], ";", "");
        calls.trim();
        for (const auto& call : calls)
        {
            juce::StringArray words;
            words.addTokens (call, " ", "");
            // Without empty words, repeated spaces cannot shift the word positions used below.
            words.removeEmptyStrings();
            // An index past the last word reads as empty text and so as 0. A call with too few
            // numbers therefore shows up as a wrong value in the comparison.
            const auto number = [&] (int i) { return words[i].getFloatValue(); };
            // Reads the section from the second word, and only when called, since some calls have
            // a number there. Anything but organ or strings gives the synth prefix.
            const auto prefix = [&] { return words[1] == "organ" ? juce::String ("org_") : words[1] == "strings" ? "str_" : "syn_"; };
            const auto& what = words[0];

            if (what == "solo")
            {
                // Switches one section on and the other two off, then gives that section a wide
                // key range. "solo organ" appends org_on 1, str_on 0, syn_on 0, org_lo 21 and
                // org_hi 108, in that order.
                const std::pair<const char*, const char*> sections[] = { { "organ", "org_on" }, { "strings", "str_on" }, { "synth", "syn_on" } };
                for (const auto& [section, id] : sections)
                    add (id, words[1] == section ? 1.0f : 0.0f);
                add (prefix() + "lo", 21.0f);
                add (prefix() + "hi", 108.0f);
            }
            else if (what == "keyRange")
            {
                add (prefix() + "lo", number (2));
                add (prefix() + "hi", number (3));
            }
            else if (what == "drawbars")
            {
                // The digits of one word are the nine drawbars: 888000000 sets org_bar1 to
                // org_bar3 to 8 and the other six to 0.
                for (int i = 0; i < 9; ++i)
                    add ("org_bar" + juce::String (i + 1), (float) (words[1][i] - '0'));
            }
            else if (what == "slots")
            {
                // Slot numbers start at 1 and their values at word 2, hence i + 1: "slots organ 7
                // 1 0" gives org_slot1 7, org_slot2 1 and org_slot3 0.
                for (int i = 1; i <= 3; ++i)
                    add (prefix() + "slot" + juce::String (i), number (i + 1));
            }
            else if (what == "filter")
            {
                // Words 0 and 1 are the call and the section, so the nine values are words 2 to
                // 10, in the order of the suffixes.
                int i = 2;
                for (auto* suffix : { "fmode", "ftype", "cutoff", "res", "fenv", "fa", "fd", "fs", "fr" })
                    add (prefix() + suffix, number (i++));
            }
            else if (what == "ampEnvelope")
            {
                // This call names no section; its values start at word 1 and go to the synth.
                int i = 1;
                for (auto* id : { "syn_a", "syn_d", "syn_s", "syn_r" })
                    add (id, number (i++));
            }
            else if (what == "sends")
            {
                add (prefix() + "echo", number (2));
                add (prefix() + "reverb", number (3));
            }
            else if (words.size() == 2)
            {
                // Any other two-word call is a parameter id and its value. This has to come after
                // the named calls, because "solo organ" and the drawbars call have two words as
                // well.
                add (what, number (1));
            }
            else
            {
                ADD_FAILURE() << "unknown call: " << call;
            }
        }

        add ("mst_patch", row.trim);
        rows.push_back (std::move (row));
    }
    return rows;
}
} // namespace

TEST (FactoryPatches, EveryRowMatchesTheTypedTableNameByNameValueByValue)
{
    const auto typed = typedFactoryTable();
    const auto& rows = factoryPatches();
    // The fixed count catches a row removed from both tables at once, which comparing their sizes
    // would miss.
    ASSERT_EQ (typed.size(), 32u);
    ASSERT_EQ (rows.size(), typed.size());

    for (size_t i = 0; i < rows.size(); ++i)
    {
        SCOPED_TRACE ("row " + std::to_string (i + 1) + " " + typed[i].name.toStdString());
        EXPECT_EQ (rows[i].name, typed[i].name);
        EXPECT_FLOAT_EQ (factoryPatchTrims[i], typed[i].trim);
        // Stops the test on a length mismatch, since the loop below indexes both lists with one
        // counter.
        ASSERT_EQ (rows[i].values.size(), typed[i].values.size());
        for (size_t k = 0; k < rows[i].values.size(); ++k)
        {
            EXPECT_EQ (rows[i].values[k].id, typed[i].values[k].id) << "value " << k;
            EXPECT_FLOAT_EQ (rows[i].values[k].value, typed[i].values[k].value) << typed[i].values[k].id;
        }
    }
}

TEST (FactoryPatches, ThirtyTwoUniquelyNamedRowsInBankOrder)
{
    const auto& rows = factoryPatches();
    ASSERT_EQ (rows.size(), 32u);
    EXPECT_EQ (rows.front().name, "Jazz Organ");
    EXPECT_EQ (rows.back().name, "Strings Thru Rotary");

    std::set<juce::String> names;
    for (const auto& row : rows)
        EXPECT_TRUE (names.insert (row.name).second) << row.name;

    // The same table on every call: built once.
    EXPECT_EQ (&factoryPatches(), &rows);
}

TEST (FactoryPatches, EveryRowSetsKnownParametersOnceToLegalValuesAndEndsWithItsTrim)
{
    const auto& rows = factoryPatches();
    ASSERT_EQ (rows.size(), factoryPatchTrims.size());

    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto& row = rows[i];
        SCOPED_TRACE (row.name.toStdString());
        ASSERT_FALSE (row.values.empty());

        std::set<juce::String> seen;
        for (const auto& value : row.values)
        {
            const auto* def = findParameterDefinition (value.id);
            // Asserted rather than expected, because the definition is dereferenced below.
            ASSERT_NE (def, nullptr) << value.id;
            EXPECT_TRUE (seen.insert (value.id).second) << value.id << " set twice";
            EXPECT_TRUE (isLegalValue (*def, value.value)) << value.id << " = " << value.value;
        }

        EXPECT_NE (factoryPatchTrims[i], 0.0f);
        EXPECT_EQ (row.values.back().id, "mst_patch");
        // The trim exists twice, in the parallel array and as the row's last value. Changing one
        // without the other fails here.
        EXPECT_FLOAT_EQ (row.values.back().value, factoryPatchTrims[i]);
    }

    // The iterators' offsets into the trims serve as row numbers, which works because both tables
    // share one order.
    const auto [lowest, highest] = std::minmax_element (factoryPatchTrims.begin(), factoryPatchTrims.end());
    EXPECT_FLOAT_EQ (*lowest, -12.2f);
    EXPECT_EQ (rows[(size_t) (lowest - factoryPatchTrims.begin())].name, "Vox Synth");
    EXPECT_FLOAT_EQ (*highest, 18.4f);
    EXPECT_EQ (rows[(size_t) (highest - factoryPatchTrims.begin())].name, "Funky Clav Synth");
}

TEST (FactoryPatches, FreshInstancePlaysJazzOrganOverTheDefaults)
{
    TeskProcessor processor;
    EXPECT_EQ (processor.bank[0].name, "Jazz Organ");
    // Nothing is selected first, so these values come from construction alone. Zeros are listed
    // where the patch departs from a default, as with str_on, which defaults to 1.
    expectLiveValues (processor, {
        { "org_on", 1 }, { "str_on", 0 }, { "syn_on", 0 }, { "org_lo", 21 }, { "org_hi", 108 },
        { "org_bar1", 8 }, { "org_bar2", 8 }, { "org_bar3", 8 }, { "org_bar4", 0 }, { "org_bar5", 0 },
        { "org_bar6", 0 }, { "org_bar7", 0 }, { "org_bar8", 0 }, { "org_bar9", 0 },
        { "org_perc", 1 }, { "org_perc3", 1 }, { "org_percfast", 1 }, { "org_click", 0.5f }, { "org_scanner", 6 },
        { "org_slot1", 7 }, { "org_slot2", 1 }, { "org_slot3", 0 }, { "org_drive", 0.15f },
        { "org_echo", 0 }, { "org_reverb", 0.2f }, { "mst_patch", 3.4f } });
}

TEST (FactoryPatches, SplitPatchesGiveEachSectionItsKeys)
{
    struct Case
    {
        int index;
        const char* name;
        std::map<juce::String, float> keys;
    };
    // In the two splits the ranges meet without a gap or overlap, 59 to 60 and 47 to 48; in the
    // stack the three sections cover the same keys.
    const Case cases[] = {
        { 26, "Split Organ / Strings",
          { { "org_on", 1 }, { "str_on", 1 }, { "syn_on", 0 },
            { "org_lo", 21 }, { "org_hi", 59 }, { "str_lo", 60 }, { "str_hi", 108 } } },
        { 30, "Bass + Choir Split",
          { { "org_on", 0 }, { "str_on", 1 }, { "syn_on", 1 },
            { "syn_lo", 21 }, { "syn_hi", 47 }, { "str_lo", 48 }, { "str_hi", 108 } } },
        { 29, "Ensemble Stack",
          { { "org_lo", 21 }, { "org_hi", 108 }, { "str_lo", 21 }, { "str_hi", 108 }, { "syn_lo", 21 }, { "syn_hi", 108 } } },
    };

    // One processor serves the three cases, so each selection also has to replace the ranges left
    // by the one before.
    TeskProcessor processor;
    for (const auto& c : cases)
    {
        processor.selectPatch (c.index);
        EXPECT_EQ (processor.bank[(size_t) c.index].name, c.name);
        for (const auto& [id, value] : c.keys)
            EXPECT_FLOAT_EQ (processor.parameterValue (id), value) << c.name << ": " << id;
    }
}
